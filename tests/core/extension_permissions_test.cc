/*
 * Checks how the permissions in an extension's manifest decide which pages and resources it can
 * reach. ReadPermissions turns manifest.json into two tab flags and a list of host patterns, while
 * MatchesPattern tests one such pattern against one address. IsWebAccessible joins path globs with
 * page patterns to decide who may load an extension's own files. CachedPermissions finds the
 * folder through an ExtensionRegistry and keeps the answer in a map owned by the caller, so the
 * entry has to be registered first and the map's life decides how long an answer lasts.
 */
#include "core/extension_permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/extensions.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

TEST(MatchesPattern, FollowsChromeMatchPatterns) {
  struct Case {
    const char* pattern;
    const char* address;
    bool expected;
  };
  const Case cases[] = {
      {"<all_urls>", "https://example.com/", true},
      {"<all_urls>", "http://example.com/a?b#c", true},
      {"<all_urls>", "file:///home/user/a.html", true},
      {"<all_urls>", "chrome://newtab/", false},
      {"<all_urls>", "tarvok://ui/sidebar.html", false},
      {"<all_urls>", "about:blank", false},
      {"*://*/*", "http://example.com/x", true},
      {"*://*/*", "HTTPS://EXAMPLE.COM/x", true},
      {"*://*/*", "file:///etc/hosts", false},
      {"*://*/*", "ftp://example.com/x", false},
      {"https://*.example.com/*", "https://example.com/", true},
      {"https://*.example.com/*", "https://a.b.example.com/x", true},
      {"https://*.example.com/*", "https://badexample.com/", false},
      {"https://*.example.com/*", "http://example.com/", false},
      {"https://example.com", "https://example.com/any/path?q", true},
      {"https://example.com", "https://example.com", true},
      {"https://example.com/*", "https://example.com", true},
      {"https://example.com/docs/*", "https://example.com/other", false},
      {"https://example.com/docs/*", "https://example.com/DOCS/a", true},
      {"HTTPS://Example.COM/*", "https://example.com/", true},
      {"https://example.com/*", "https://user:pw@example.com:8443/x", true},
      {"https://example.com:8443/*", "https://example.com:8443/x", false},
      {"http://[::1]/*", "http://[::1]:8080/", false},
      {"http://[::1]:8080/*", "http://[::1]:8080/", true},
      {"https://example.com/a?b", "https://example.com/a?b", true},
      {"https://example.com/a?b", "https://example.com/aXb", false},
      {"*://*.b.com/*", "https://evil.com?.b.com", false},
      {"*://*.b.com/*", "https://evil.com#.b.com", false},
      {"*://*.b.com/*", "https://evil.com:443?.b.com/", false},
      {"*://*.b.com/*", "https://a.b.com?q", true},
      {"https://example.com/*", "https://example.com#top", true},
      {"example.com/*", "https://example.com/", false},
      {"https://example.com/*", "example.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.address);
    EXPECT_EQ(MatchesPattern(c.pattern, c.address), c.expected);
  }
}

TEST(Glob, StarIsTheOnlyWildcard) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // The whole text has to be used up and letter case is ignored: "a*b" takes "AxxxB" with the star
  // covering "xxx", but fails on "abc" because the "c" is left over. A star may also cover
  // nothing, so "a**" matches "a". The question mark stands for itself.
  const Case cases[] = {
      {"", "", true},       {"", "a", false},          {"*", "", true},         {"*", "anything", true},
      {"a*b", "ab", true},  {"a*b", "AxxxB", true},    {"a*b", "abc", false},   {"a*b", "xab", false},
      {"?", "?", true},     {"?", "x", false},         {"*.html", "/a/b.HTML", true},
      {"a*b*c", "aXbYbZc", true}, {"a**", "a", true}, {"Docs", "docs", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.text);
    EXPECT_EQ(Glob(c.pattern, c.text), c.expected);
  }
}

// Both lists feed the same result, so "tabs" counts even when it stands under host_permissions.
// The number 7, "storage" and "not a pattern" are passed over without spoiling the entries around
// them.
TEST(ReadPermissions, CollectsTabGrantsAndHostPatternsFromBothLists) {
  TempDir dir;
  WriteFileForTest(dir.Child("manifest.json"), R"({
    "permissions": ["storage", "activeTab", "https://a.example/*", 7, "<all_urls>", "https://a.example/*"],
    "host_permissions": ["tabs", "*://b.example/*", "not a pattern"]
  })");
  ExtPermissionSet set = ReadPermissions(dir.path());
  EXPECT_TRUE(set.tabs);
  EXPECT_TRUE(set.active_tab);
  // Patterns keep manifest order, with "permissions" ahead of "host_permissions", and a pattern
  // listed twice stays twice.
  EXPECT_EQ(set.host_patterns, (std::vector<std::string>{"https://a.example/*", "<all_urls>",
                                                         "https://a.example/*", "*://b.example/*"}));

  // activeTab sets its own flag and does not imply the wider tabs grant.
  WriteFileForTest(dir.Child("manifest.json"), R"({"permissions": ["activeTab", "storage", "alarms"]})");
  set = ReadPermissions(dir.path());
  EXPECT_TRUE(set.active_tab);
  EXPECT_FALSE(set.tabs);
  EXPECT_TRUE(set.host_patterns.empty());

  // A bare string is not read as a list of one.
  WriteFileForTest(dir.Child("manifest.json"), R"({"permissions": "tabs"})");
  EXPECT_FALSE(ReadPermissions(dir.path()).tabs);
}

TEST(CachedPermissions, ReadsAManifestOnceForTheLifeOfTheProcess) {
  TempDir dir;
  const std::string folder = dir.Child("ext");
  std::filesystem::create_directory(folder);
  // The manifest starts out unreadable to show that a failed read is cached like a good one.
  WriteFileForTest(folder + "/manifest.json", "{ broken");
  ExtensionRegistry registry(dir.path());
  ExtensionInfo entry;
  entry.id = "aaaabbbbccccddddeeeeffffgggghhhh";
  entry.dir = folder;
  registry.Upsert(entry);

  std::map<std::string, ExtPermissionSet> cache;
  EXPECT_FALSE(CachedPermissions(cache, registry, entry.id).tabs);
  // Repairing the manifest takes effect only after a restart.
  WriteFileForTest(folder + "/manifest.json", R"({"permissions": ["tabs"]})");
  EXPECT_FALSE(CachedPermissions(cache, registry, entry.id).tabs);
  EXPECT_TRUE(CachedPermissions(cache, registry, "unknown").host_patterns.empty());
  // The unknown id was stored as well, as an empty set beside the one for entry.id.
  EXPECT_EQ(cache.size(), 2u);

  // An empty map plays the part of a restarted process: the same registry and folder now yield the
  // repaired manifest.
  std::map<std::string, ExtPermissionSet> fresh;
  EXPECT_TRUE(CachedPermissions(fresh, registry, entry.id).tabs);
}

TEST(IsWebAccessible, ListedPathsForThePagesTheManifestNames) {
  const json::Value v2 = json::Value::parse(R"({"manifest_version": 2, "web_accessible_resources": ["img/*.png", "/page.html"]})");
  // Version 3 groups paths with the pages that may load them, and both halves have to match. A
  // group without "matches" opens its files to nobody, and one whose "resources" is a string
  // instead of a list is ignored, as is an entry that is no object.
  const json::Value v3 = json::Value::parse(R"({"manifest_version": 3, "web_accessible_resources": [
      {"resources": ["inject.js"], "matches": ["https://example.com/*"]},
      {"resources": ["*.css"], "matches": ["<all_urls>"]},
      {"resources": ["nowhere.js"]}, "bad", {"resources": "x.js", "matches": ["<all_urls>"]}]})");
  const json::Value none = json::Value::parse(R"({"manifest_version": 3})");
  const struct {
    const json::Value* manifest;
    const char* path;
    const char* page;
    bool accessible;
  } cases[] = {
      {&v2, "img/a.png", "https://any.site/", true},
      {&v2, "img/deep/a.png", "https://any.site/", true},
      {&v2, "img/a.jpg", "https://any.site/", false},
      {&v2, "page.html", "https://any.site/", true},
      {&v2, "bg.js", "https://any.site/", false},
      {&v3, "inject.js", "https://example.com/path?q", true},
      {&v3, "inject.js", "https://other.com/", false},
      {&v3, "theme/dark.css", "http://127.0.0.1:8080/x", true},
      {&v3, "nowhere.js", "https://example.com/", false},
      {&v3, "x.js", "https://example.com/", false},
      {&none, "anything.js", "https://example.com/", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.path) + " from " + item.page);
    EXPECT_EQ(IsWebAccessible(*item.manifest, item.path, item.page), item.accessible);
  }
}

}  // namespace
}  // namespace zelto::core
