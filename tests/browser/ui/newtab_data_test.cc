/*
 * Checks the JSON that feeds the new-tab page: which spaces and accounts get a document, what it
 * holds, how shortcuts are picked and how the text is encoded. A test makes its own Fixture,
 * changes the workspace or history in memory, then passes both to BuildDocuments or Shortcuts and
 * compares the result. Documents are mostly parsed back before comparing, so spacing does not
 * matter there; the encoding and locale tests look at the raw text instead.
 */
#include "browser/ui/newtab_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace zelto::newtab {
namespace {

// A workspace with one space (the default one) plus a second space holding
// an account and a plain folder.
struct Fixture {
  core::Workspace workspace;
  core::History history;
  std::string home;
  std::string work;
  std::string account;

  // Counts on a new Workspace already holding a space, since at(0) throws on an empty list.
  Fixture() {
    home = workspace.data.spaces.at(0).id;
    work = workspace.AddSpace("Work", "#F08A5D", "i:work", "");
    account = workspace.AddFolder(work, "Ops", /*isolated=*/true, "#3FB68B", "", "");
    workspace.AddFolder(work, "Group", /*isolated=*/false, "", "", "");
  }

  // An id without a document gives a null value, which the is_object check in the first test
  // reports before any member is read.
  json::Value Doc(const std::vector<Document>& docs, const std::string& id) const {
    for (const Document& doc : docs) {
      if (doc.id == id) return json::Parse(doc.text);
    }
    return nullptr;
  }
};

TEST(NewTabData, OneDocumentPerSpaceAndAccountWithTheTenMembers) {
  Fixture f;
  f.workspace.data.settings.search_engine = "custom";
  f.workspace.data.settings.custom_search_url = "https://find.test/?q=%s";
  std::vector<Document> docs = BuildDocuments(f.workspace, f.history);
  ASSERT_EQ(docs.size(), 3u) << "two spaces and one account; the plain folder gets none";
  EXPECT_EQ(docs[0].id, f.home);
  EXPECT_EQ(docs[1].id, f.work);
  EXPECT_EQ(docs[2].id, f.account);

  json::Value work = f.Doc(docs, f.work);
  ASSERT_TRUE(work.is_object());
  // Ten members here and ten names found below together prove that there is no eleventh.
  EXPECT_EQ(work.size(), 10u);
  for (const char* key : {"appearance", "localization", "searchEngine", "searchName", "searchUrl", "shortcuts",
                          "showShortcuts", "space", "theme", "wallpaper"}) {
    EXPECT_TRUE(work.contains(key)) << key;
  }
  EXPECT_EQ(work["space"], (json::Value{{"name", "Work"}, {"color", "#F08A5D"}, {"icon", "i:work"}}));
  EXPECT_EQ(work["searchUrl"], "https://find.test/?q=%s");
  // A custom engine is named by the search title (its key while no language is loaded).
  EXPECT_EQ(work["searchName"], "search.title");

  json::Value account = f.Doc(docs, f.account);
  EXPECT_EQ(account["space"], (json::Value{{"name", "Ops"}, {"color", "#3FB68B"}, {"icon", ""}, {"account", true},
                                           {"spaceName", "Work"}}));
  // With "space" taken out of both, the other nine members must match, search settings and
  // shortcuts included.
  account.erase("space");
  work.erase("space");
  EXPECT_EQ(account, work) << "an account's document differs from its space's only in \"space\"";
}

TEST(NewTabData, BuiltInEngineIsNamedAndTemplated) {
  Fixture f;
  f.workspace.data.settings.search_engine = "duckduckgo";
  json::Value doc = f.Doc(BuildDocuments(f.workspace, f.history), f.home);
  EXPECT_EQ(doc["searchName"], "DuckDuckGo");
  // Looks for the placeholder alone, so the engine's address may change without breaking the test.
  EXPECT_NE(doc["searchUrl"].get<std::string>().find("%s"), std::string::npos);
  EXPECT_EQ(doc["searchEngine"], "duckduckgo");
}

TEST(NewTabData, ShortcutsTakeBookmarksFirstThenTopSitesOnePerHost) {
  Fixture f;
  f.workspace.AddBookmark("https://www.example.com/a", "Example", "https://example.com/f.ico", 1);
  f.workspace.AddBookmark("https://example.com/b", "Same host", "", 2);
  f.history.AddVisit("https://example.com/c", "Visited example", f.home, 10);
  f.history.AddVisit("https://news.test/", "", f.home, 11);
  f.history.AddVisit("https://news.test/", "", f.home, 12);
  f.history.AddVisit("https://other-space.test/", "Other", f.work, 13);
  json::Value list = Shortcuts(f.workspace, f.history, f.home);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (json::Value{{"title", "Example"}, {"url", "https://www.example.com/a"},
                                  {"favicon", "https://example.com/f.ico"}}));
  EXPECT_EQ(list[1], (json::Value{{"title", "news.test"}, {"url", "https://news.test/"}, {"favicon", ""}}))
      << "an untitled site is named by its host, with no icon";
}

TEST(NewTabData, AtMostEightShortcuts) {
  Fixture f;
  // Ten different hosts, so the limit and not the one-per-host rule cuts the list; index 7 is then
  // site7.
  for (int i = 0; i < 10; ++i) {
    f.workspace.AddBookmark("https://site" + std::to_string(i) + ".test/", "Site", "", i);
  }
  f.history.AddVisit("https://visited.test/", "Visited", f.home, 5);
  json::Value list = Shortcuts(f.workspace, f.history, f.home);
  ASSERT_EQ(list.size(), kMaxShortcuts);
  EXPECT_EQ(list[7]["url"], "https://site7.test/") << "ten bookmarks: the first eight, no history";
}

TEST(NewTabData, TextIsCompactWithChineseUnescapedAndBadBytesReplaced) {
  Fixture f;
  f.workspace.AddBookmark("https://cn.test/", std::string("中文\xff"), "", 1);
  std::vector<Document> docs = BuildDocuments(f.workspace, f.history);
  const std::string& text = docs.at(0).text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("中文\xEF\xBF\xBD"), std::string::npos);
}

TEST(NewTabData, LocaleScriptCallsThePageOnlyWhenItListens) {
  // The && makes the script do nothing on a page that has not defined the function, where a bare
  // call would throw.
  EXPECT_EQ(LocaleScript(json::Value{{"language", "zh-Hans"}}),
            "window.zeltoNewTabLocale&&window.zeltoNewTabLocale({\"language\":\"zh-Hans\"});");
}

}  // namespace
}  // namespace zelto::newtab
