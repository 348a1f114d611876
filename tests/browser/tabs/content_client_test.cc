// The address tests the content client decides by.
#include "browser/tabs/content_client.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(ContentClient, AddressesOfOtherApplicationsAreTheOnesWithSchemesTheBrowserDoesNotLoad) {
  struct Case {
    const char* url;
    bool external;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", true}, {"MAILTO:someone@example.com", true}, {"zoommtg://join?x=1", true},
      {"ms-settings:privacy", true},        {"web+app:thing", true},              {"http://example.com/", false},
      {"HTTPS://example.com/", false},      {"about:blank", false},               {"data:text/plain,x", false},
      {"blob:https://a/b", false},          {"file:///tmp/x", false},             {"javascript:void(0)", false},
      {"tarvok://newtab/", false},          {"", false},                          {"no scheme here", false},
      {":missing", false},                  {"1app://x", true},                   {"ws://host/", false},
      {"View-Source:http://a/", false},     {"zelto://x", false},                 {"my app:x", false},
      {"a;b:x", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_EQ(IsExternalAppUrl(test.url), test.external);
  }
}

// Blocking is a separate question from being external. file: and javascript: are blocked here
// although the table above says that IsExternalAppUrl is false for them, so neither answer can be
// derived from the other.
TEST(ContentClient, DangerousSchemesAreBlockedWhateverTheirCase) {
  for (const char* url : {"vbscript:run", "MS-MSDT:/id", "search-ms:query=x", "shell:startup", "ms-cxh-full://x",
                          "file:///etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(IsBlockedExternalScheme(SchemeOf(url)));
  }
  for (const char* url : {"mailto:a@b", "news:x", "zoommtg://join", "ms-settings:privacy"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(IsBlockedExternalScheme(SchemeOf(url)));
  }
  EXPECT_EQ(SchemeOf("HTTPS://a/"), "https");
  EXPECT_TRUE(IsBrowserScheme(SchemeOf("HTTPS://a/")));
  // A missing scheme counts as the browser's own, in line with the "" row of the first table,
  // which is not external.
  EXPECT_TRUE(IsBrowserScheme(""));
}

TEST(ContentClient, StorePagesMatchTheirPrefixesExactly) {
  struct Case {
    const char* url;
    bool store;
  };
  // The slash after the host belongs to the prefix. That is why the bare host without it fails,
  // and why a longer host that merely starts with the same letters fails too. The comparison is
  // case-sensitive, so the upper-case host is no store page.
  const Case cases[] = {
      {"https://chromewebstore.google.com/detail/abc", true},
      {"https://chromewebstore.google.com/", true},
      {"https://chromewebstore.google.com", false},
      {"http://chromewebstore.google.com/detail/abc", false},
      {"https://CHROMEWEBSTORE.google.com/", false},
      {"https://chrome.google.com/webstore/detail/x", true},
      {"https://chrome.google.com/extensions", false},
      {"https://microsoftedge.microsoft.com/addons/detail/x", true},
      {"https://microsoftedge.microsoft.com/", false},
      {"https://chromewebstore.google.com.evil.test/", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_EQ(IsWebStoreUrl(test.url), test.store);
  }
}

}  // namespace
}  // namespace zelto
