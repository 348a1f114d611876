/*
 * Checks who may read the new-tab page's files and data through its URL scheme. The first tests
 * call Serve directly with a hand-made Request and a key, so the rules are tried without a
 * browser; the last one runs a real web view, where the key comes from the network session the
 * view belongs to. Data stored with SetData under a key comes back as a script that assigns it to
 * a window variable. That store outlives a test, so the tests here use different keys.
 */
#include "browser/ui/newtab_scheme.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "browser/platform/platform.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"

namespace zelto {
namespace {

using newtab::Request;

using testing::UseFixtureUiDirectory;

// Serves a request and returns its body, or nothing when it is refused. The status and headers are
// checked here, so whatever a test reads through this helper is also known to be uncached and
// marked nosniff.
std::optional<std::string> Body(const Request& request, const std::string& key) {
  UseFixtureUiDirectory();
  std::optional<resource::Response> response = newtab::Serve(request, key);
  if (!response) return std::nullopt;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers,
            (engine::HttpHeaders{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}));
  return response->ReadBody();
}

// The slash after the host is part of the prefix, so the address without it does not match. Case
// counts as well, although URL schemes and hosts normally ignore it.
TEST(NewTabScheme, IsNewTabUrlComparesTheWholePrefixByteForByte) {
  EXPECT_TRUE(newtab::IsNewTabUrl("tarvok://newtab/"));
  EXPECT_TRUE(newtab::IsNewTabUrl("tarvok://newtab/index.html?x#y"));
  EXPECT_FALSE(newtab::IsNewTabUrl("tarvok://newtab"));
  EXPECT_FALSE(newtab::IsNewTabUrl("Tarvok://newtab/"));
  EXPECT_FALSE(newtab::IsNewTabUrl("tarvok://NEWTAB/"));
  EXPECT_FALSE(newtab::IsNewTabUrl("https://newtab/"));
}

// A main frame may load the page itself but not its scripts; a sub-resource is served when the
// request comes from a new-tab page. Climbing out of the directory is refused even then, whether
// the dots are written plainly or as %2e.
TEST(NewTabScheme, MainFrameLoadsOnlyThePageAndSubResourcesOnlyForNewTabPages) {
  const std::string index = "<!doctype html>";
  struct Case {
    const char* url;
    bool main_frame;
    bool from_new_tab_page;
    const char* body_prefix;  // null: refused
  } cases[] = {
      {"tarvok://newtab/", true, false, "<!doctype html>"},
      {"tarvok://newtab/index.html", true, false, "<!doctype html>"},
      {"tarvok://newtab/data.js", true, false, nullptr},
      {"tarvok://newtab/page.js", true, false, nullptr},
      {"tarvok://newtab/page.js", false, true, "window.pageScriptRan"},
      {"tarvok://newtab/page.js", false, false, nullptr},
      {"tarvok://newtab/data.js", false, false, nullptr},
      {"tarvok://newtab/shared/icon.svg", false, true, "<svg"},
      {"tarvok://newtab/shared", false, true, "newtab-shared"},
      {"tarvok://newtab/%2e%2e/sidebar.html", false, true, nullptr},
      {"tarvok://newtab/../sidebar.html", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request request{c.url, c.main_frame, c.from_new_tab_page};
    // No data is stored under this key, and none is needed: the outcomes in the table depend on
    // the request alone.
    std::optional<std::string> body = Body(request, "any");
    if (!c.body_prefix) {
      EXPECT_FALSE(body.has_value());
    } else {
      ASSERT_TRUE(body.has_value());
      // rfind with position 0 can match at the very start only, which makes it a prefix test.
      EXPECT_EQ(body->rfind(c.body_prefix, 0), 0u) << *body;
    }
  }
  std::optional<resource::Response> icon = newtab::Serve({"tarvok://newtab/shared/icon.svg", false, true}, "any");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->mime_type, "image/svg+xml");
}

TEST(NewTabScheme, DataScriptCarriesTheLatestDataOfItsKey) {
  // The query must not stop the path from being recognised as data.js.
  const Request data{"tarvok://newtab/data.js?x=1", false, true};
  // A key without data still gets a valid script with an empty object, so the page can read the
  // variable. No other test may store data under this name.
  EXPECT_EQ(Body(data, "never-stored"), "window.__ZELTO_NEWTAB__={};");
  newtab::SetData("space-a", R"({"space":{"name":"Work"}})");
  EXPECT_EQ(Body(data, "space-a"), R"(window.__ZELTO_NEWTAB__={"space":{"name":"Work"}};)");
  newtab::SetData("space-a", R"({"space":{"name":"Home"}})");
  EXPECT_EQ(Body(data, "space-a"), R"(window.__ZELTO_NEWTAB__={"space":{"name":"Home"}};)");
  std::optional<resource::Response> response = newtab::Serve(data, "space-a");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->mime_type, "text/javascript");
}

TEST(NewTabScheme, ViewsGetTheirSessionsDataAndWebPagesNever) {
  UseFixtureUiDirectory();
  testing::EnsureEngineStarted();
  newtab::RegisterSchemeHandler();
  auto session = engine::Adopt(webkit_network_session_new_ephemeral());
  // Ties the session to its key before a view uses it; the view below never names the key itself.
  newtab::RegisterSession(session.get(), "space-b");
  EXPECT_EQ(newtab::KeyForSession(session.get()), "space-b");
  newtab::SetData("space-b", R"({"space":{"name":"Travel"}})");

  testing::TestView tab(engine::WebContextKind::kWeb, session.get());
  ASSERT_TRUE(tab.Load("tarvok://newtab/"));
  // Both scripts are sub-resources of the page: one sets the flag, the other the data. Seeing both
  // shows that the real view's requests count as coming from a new-tab page.
  EXPECT_EQ(tab.Run("return [window.pageScriptRan === true, window.__ZELTO_NEWTAB__]"),
            R"([true,{"space":{"name":"Travel"}}])");
  // Opened as a page, the data script is refused.
  bool failed = false;
  gulong id = g_signal_connect(tab.get(), "load-failed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
                                 *static_cast<bool*>(data) = true;
                                 return TRUE;  // No error page, whose late load would race the next one.
                               }),
                               &failed);
  // Load gives true for a load that failed too, so the signal handler is what tells the refusal
  // apart.
  ASSERT_TRUE(tab.Load("tarvok://newtab/data.js"));
  // The handler points at a local variable and swallows load errors, so it must not stay connected
  // for the loads that follow.
  g_signal_handler_disconnect(tab.get(), id);
  EXPECT_TRUE(failed);

  // A web page that asks for the script directly, and one that asks while
  // the tab is on its way to the new-tab page, learn nothing.
  testing::LoopbackServer site(R"(<!doctype html><script>
    function probe(tag) {
      const s = document.createElement('script');
      s.src = 'tarvok://newtab/data.js?' + tag;
      s.onload = () => { if (window.__ZELTO_NEWTAB__) new Image().src = '/leak?' + tag; };
      s.onerror = () => { new Image().src = '/refused?' + tag; };
      document.head.appendChild(s);
    }
    probe('direct');
    if (location.search === '?race') {
      location = 'tarvok://newtab/';
      setInterval(() => probe('race'), 0);
    }
  </script>)");
  // The page reports back through its own server: a script that loaded and left data asks for
  // /leak, one that was refused asks for /refused.
  ASSERT_TRUE(tab.Load(site.url()));
  // Waiting for either answer lets a leak fail at the check below instead of running into the
  // timeout.
  ASSERT_TRUE(testing::SpinUntil([&] { return site.Asked("/refused?direct") || site.Asked("/leak"); }))
      << ::testing::PrintToString(site.requests()) << " " << webkit_web_view_get_uri(tab.get());
  EXPECT_FALSE(site.Asked("/leak"));

  // This time the page starts the move to the new-tab page and keeps probing on a timer until its
  // document is gone, so some requests fall in the middle of the navigation.
  ASSERT_TRUE(tab.Load(site.url() + "?race"));
  ASSERT_TRUE(testing::SpinUntil([&] { return newtab::IsNewTabUrl(webkit_web_view_get_uri(tab.get())); }));
  // The new-tab page must still get its own data after that burst of refused requests.
  EXPECT_EQ(tab.RunUntil("return window.__ZELTO_NEWTAB__ ? window.__ZELTO_NEWTAB__.space.name : null", "\"Travel\""),
            "\"Travel\"");
  EXPECT_FALSE(site.Asked("/leak"));
}

}  // namespace
}  // namespace zelto
