/*
 * Checks that cookies keep their fields, first from CookieFields to Cookie and back, then through
 * a network session. In the second part AddCookies and GetAllCookies answer by callback while the
 * test spins the loop, so the reading starts only after the adding has answered.
 */
#include "engine/cookies.h"

#include <gtest/gtest.h>

#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto::engine {
namespace {

using testing::SpinUntil;

CookieFields Fields(std::string name, std::string domain, std::optional<int64_t> expires = std::nullopt) {
  CookieFields fields;
  fields.name = std::move(name);
  // Built from the member, because the parameter has already been moved from.
  fields.value = "v-" + fields.name;
  fields.domain = std::move(domain);
  fields.expires = expires;
  return fields;
}

TEST(CookiesTest, FieldsRoundTripAndInvalidOnesAreRefused) {
  CookieFields host_only = Fields("host", "site.test", 1893456000);
  host_only.path = "/account";
  host_only.secure = true;
  host_only.http_only = true;
  host_only.same_site = "Strict";
  // The leading dot makes this a domain cookie; without it the cookie belongs to the one host.
  // Both forms must come back as they were given.
  CookieFields domain = Fields("domain", ".site.test");
  domain.same_site = "Lax";
  for (const CookieFields& fields : {host_only, domain}) {
    SCOPED_TRACE(fields.name);
    std::optional<Cookie> cookie = Cookie::FromFields(fields);
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->fields(), fields);
    EXPECT_EQ(Cookie(*cookie).fields(), fields);
    // A cookie without an expiry is a session cookie.
    EXPECT_EQ(cookie->is_session(), !fields.expires);
  }
  CookieFields no_path = Fields("no-path", "site.test");
  no_path.path = "";
  // An empty path is no error and becomes "/", unlike an empty name or domain, which is refused
  // below.
  EXPECT_EQ(Cookie::FromFields(no_path)->fields().path, "/");

  CookieFields bad_same_site = Fields("x", "site.test");
  // The value is matched by letter case: "Lax" is accepted above, "lax" is refused.
  bad_same_site.same_site = "lax";
  for (const CookieFields& fields : {Fields("", "site.test"), Fields("x", ""), bad_same_site}) {
    EXPECT_FALSE(Cookie::FromFields(fields)) << fields.name << "@" << fields.domain << " " << fields.same_site;
  }
}

// Cookies pass through the engine unchanged: a host-only cookie does not come
// back as a domain cookie, and expiry and flags survive.
TEST(CookiesTest, SessionKeepsCookiesAsTheyWereAdded) {
  testing::EnsureEngineStarted();
  RequestContext session = CreateEphemeralNetworkSession();
  CookieFields host_only = Fields("host", "site.test", 1893456000);
  host_only.secure = true;
  host_only.same_site = "Lax";
  const CookieFields domain = Fields("domain", ".site.test");
  CookieList cookies;
  for (const CookieFields& fields : {host_only, domain}) cookies.push_back(*Cookie::FromFields(fields));

  bool added = false;
  AddCookies(session.get(), cookies, [&] { added = true; });
  // The callback must not run inside the call, so a caller can finish its own setup first.
  EXPECT_FALSE(added);
  ASSERT_TRUE(SpinUntil([&] { return added; }));

  std::optional<CookieList> read;
  // Kept apart from the list, because an answer may also come without one.
  bool answered = false;
  GetAllCookies(session.get(), [&](std::optional<CookieList> all) {
    read = std::move(all);
    answered = true;
  });
  EXPECT_FALSE(answered);
  ASSERT_TRUE(SpinUntil([&] { return answered; }));
  ASSERT_TRUE(read);
  std::vector<CookieFields> fields;
  for (const Cookie& cookie : *read) fields.push_back(cookie.fields());
  // Sorted by name so that the check doesn't depend on the order the session returns; "domain"
  // then comes before "host".
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(fields, (std::vector<CookieFields>{domain, host_only}));

  // Nothing to add still answers, later.
  bool empty_done = false;
  AddCookies(session.get(), {}, [&] { empty_done = true; });
  EXPECT_FALSE(empty_done);
  EXPECT_TRUE(SpinUntil([&] { return empty_done; }));
}

}  // namespace
}  // namespace zelto::engine
