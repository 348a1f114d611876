#include "core/url_input.h"

#include <gtest/gtest.h>

#include <string>

#include "core/search_engines.h"

namespace zelto::core {
namespace {

constexpr char kTemplate[] = "https://s.test/?q=%s";

std::string Searched(const std::string& text) { return SearchTemplateUrl(kTemplate, text); }

struct InputCase {
  std::string typed;
  std::string expected;
};

template <size_t N>
void ExpectResolves(const InputCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE("typed: [" + c.typed + "]");
    EXPECT_EQ(ResolveUserInput(c.typed, kTemplate), c.expected);
  }
}

TEST(ResolveUserInput, BlankTextGivesNothingAndWordsAreSearched) {
  const InputCase cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n", ""},
      {"shop", Searched("shop")},
      {"two words", "https://s.test/?q=two+words"},
      {"shop.test/cart now", Searched("shop.test/cart now")},
      {"shop.test\tcart", Searched("shop.test\tcart")},
      {"\"quoted text\"", Searched("\"quoted text\"")},
      {"\"quoted\"", Searched("\"quoted\"")},
      {"data:text/plain,a b", Searched("data:text/plain,a b")},
      {"what is 2+2?", Searched("what is 2+2?")},
      {"  padded words  ", Searched("padded words")},
  };
  ExpectResolves(cases);
}

TEST(ResolveUserInput, KnownSchemesAndSchemeSlashSlashAreLoadedAsTyped) {
  const InputCase cases[] = {
      {"about:blank", "about:blank"},
      {"ABOUT:BLANK", "ABOUT:BLANK"},
      {"about:config", "about:config"},
      {"Https://Shop.Test/X", "Https://Shop.Test/X"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"mailto:me@mail.test", "mailto:me@mail.test"},
      {"view-source:https://shop.test/", "view-source:https://shop.test/"},
      {"blob:https://shop.test/1234", "blob:https://shop.test/1234"},
      {"ftp://files.test/a", "ftp://files.test/a"},
      {"chrome:version", "chrome:version"},
      {"tarvok://ui/settings", "tarvok://ui/settings"},
      {"chrome-extension://abcdef/popup.html", "chrome-extension://abcdef/popup.html"},
      {"a+b-c.d://rest", "a+b-c.d://rest"},
      {"  about:blank\n", "about:blank"},
      // An unknown scheme without "//" is not a scheme: "news" is no host.
      {"news:comp.lang", Searched("news:comp.lang")},
  };
  ExpectResolves(cases);
}

TEST(ResolveUserInput, HostsGetHttpsAndLocalOrLiteralHostsGetHttp) {
  const InputCase cases[] = {
      {"  shop.test/cart  ", "https://shop.test/cart"},
      {"Shop.Test", "https://Shop.Test"},
      {"shop.test:8443/x?y#z", "https://shop.test:8443/x?y#z"},
      {"shop.xn--p1ai", "https://shop.xn--p1ai"},
      {"b\xC3\xBC" "cher.d\xC3\xA9", "https://b\xC3\xBC" "cher.d\xC3\xA9"},
      {"my_host.example.test", "https://my_host.example.test"},
      {"user:secret@shop.test/x", "https://user:secret@shop.test/x"},
      {"a@b@shop.test", "https://a@b@shop.test"},
      {"localhost", "http://localhost"},
      {"LOCALHOST:3000", "http://LOCALHOST:3000"},
      {"localhost:3000/app", "http://localhost:3000/app"},
      {"localhost:3000/x", "http://localhost:3000/x"},
      {"api.localhost/x", "http://api.localhost/x"},
      {"192.168.0.1:8080", "http://192.168.0.1:8080"},
      {"10.0.0.1", "http://10.0.0.1"},
      {"999.1.1.1", "http://999.1.1.1"},
      {"[::1]:8080/", "http://[::1]:8080/"},
      {"[2001:db8::1]", "http://[2001:db8::1]"},
  };
  ExpectResolves(cases);
}

TEST(ResolveUserInput, TextThatOnlyResemblesAHostIsSearched) {
  const InputCase cases[] = {
      {"shop.c", Searched("shop.c")},
      {"shop.c0m", Searched("shop.c0m")},
      {"shop.test.", Searched("shop.test.")},
      {".test", Searched(".test")},
      {"1.2.3", Searched("1.2.3")},
      {"1.2.3.4.5", Searched("1.2.3.4.5")},
      {"1.2.3.1234", Searched("1.2.3.1234")},
      {"1..2.3", Searched("1..2.3")},
      {"intranet", Searched("intranet")},
      {"intranet:8080", Searched("intranet:8080")},
      {"sh!op.test", Searched("sh!op.test")},
      {"user@", Searched("user@")},
      {"/usr/share", Searched("/usr/share")},
      {"?what", Searched("?what")},
      {":8080", Searched(":8080")},
      {"3.14", Searched("3.14")},
  };
  ExpectResolves(cases);
}

// Script URLs run in the page that is open; typing or pasting one must never
// run it, however it is spelt.
TEST(ResolveUserInput, ScriptUrlsAreSearchedInEverySpelling) {
  const std::string spellings[] = {
      "javascript:alert(1)",
      "JavaScript:alert(1)",
      "JAVASCRIPT:alert(document.cookie)",
      "javascript://%0Aalert(1)",
      "JaVaScRiPt://x.test/%0aalert(1)",
      "javascript:alert(1)//shop.test",
      "javascript:void(0)/x.test",
      "view-source:javascript:alert(1)",
      "VIEW-SOURCE:view-source:javascript://x",
      "\x01javascript:alert(1)",
      "\x1fjavascript://x",
      "\x0bjavascript:alert(1)",
      "java\nscript:alert(1)",
      "java\rscript://x.test",
      "javascript\n:alert(1)",
      "\x7fjavascript:alert(1)",
  };
  for (const std::string& typed : spellings) {
    SCOPED_TRACE("typed: [" + typed + "]");
    EXPECT_EQ(ResolveUserInput(typed, kTemplate), Searched(typed));
  }
  // Blanks around the text are trimmed before the search, as for any search.
  EXPECT_EQ(ResolveUserInput("  javascript:alert(1)", kTemplate), Searched("javascript:alert(1)"));
  EXPECT_EQ(ResolveUserInput("\tjavascript://x\r\n", kTemplate), Searched("javascript://x"));
  // Before a "@" the scheme name is only a user name of a web address.
  EXPECT_EQ(ResolveUserInput("javascript:x@shop.test", kTemplate), "https://javascript:x@shop.test");
  // Words that merely start like the scheme are not script URLs.
  EXPECT_EQ(ResolveUserInput("javascript.info", kTemplate), "https://javascript.info");
  EXPECT_EQ(ResolveUserInput("javascripts://x", kTemplate), "javascripts://x");
}

TEST(ResolveUserInput, TemplateWithoutPlaceholderStillSearches) {
  EXPECT_EQ(ResolveUserInput("a b", "https://s.test/?q="), "https://s.test/?q=a+b");
}

TEST(DisplayHost, DropsUserInfoPortAndLowerCaseWww) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://user:pw@www.shop.test:8443/path?q#f", "shop.test"},
      {"https://WWW.Shop.Test/", "WWW.Shop.Test"},
      {"http://Shop.Test./", "Shop.Test."},
      {"file:///etc/hosts", ""},
      {"http://[::1]:8080/", "[::1]"},
      {"http://[::1/", ""},
      {"about:blank", "about:blank"},
      {"https://www./", ""},
      {"https://www", "www"},
      {"https://a@b@host.test", "host.test"},
      {"https://user@/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(DisplayHost(c.url), c.expected);
  }
}

}  // namespace
}  // namespace zelto::core
