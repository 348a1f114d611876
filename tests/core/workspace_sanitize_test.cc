/*
 * Builds damaged WorkspaceData documents and checks what the Workspace constructor makes of them.
 * Each test fills a document, hands it to a Workspace and reads the repaired records from its data
 * or through the Find calls. Repairs range from dropping a record, through lifting a folder or tab
 * out of a place it may not be in, to resetting a single field. The document is usually moved
 * from, so expected values are written as literals instead of being read back from it.
 */
#include "core/workspace.h"

#include <gtest/gtest.h>

#include "support/workspace_builder.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

// Looks up a folder by id and records a failure if there is none. In that case it returns a static
// empty folder, so the caller can still read a field and the test goes on without a null
// dereference. Being static, that folder outlives the call and the returned reference doesn't
// dangle.
const Folder& FolderOf(const Workspace& w, const char* id) {
  const Folder* folder = w.FindFolder(id);
  EXPECT_NE(folder, nullptr) << id;
  static const Folder kNone;
  return folder ? *folder : kNone;
}

TEST(WorkspaceSanitize, NoUsableSpaceGivesTheDefaultSpace) {
  WorkspaceData doc;
  // Both ids are invalid, so neither space survives. The folder and the tab name an id that can't
  // be brought back as a space either, so they go as well and the default space stands alone.
  doc.spaces = {MakeSpace("Bad Id"), MakeSpace("")};
  doc.folders = {MakeFolder("f", "Bad Id", FolderKind::kPlain)};
  doc.tabs = {MakeTab("t", "Bad Id")};
  Workspace w(std::move(doc));
  ASSERT_EQ(w.data.spaces.size(), 1u);
  EXPECT_EQ(w.data.spaces[0].name, "Personal");
  EXPECT_EQ(w.data.spaces[0].color, "#6E7BF2");
  EXPECT_EQ(w.data.spaces[0].icon, "i:house");
  EXPECT_EQ(w.data.active_space_id, w.data.spaces[0].id);
  EXPECT_TRUE(w.data.folders.empty());
  EXPECT_TRUE(w.data.tabs.empty());
}

TEST(WorkspaceSanitize, DuplicateIdsKeepTheFirstRecord) {
  WorkspaceData doc = MakeDocument({MakeSpace("s", "First"), MakeSpace("s", "Second"),
                                    MakeSpace("other")});
  doc.folders = {MakeFolder("f", "s", FolderKind::kPlain), MakeFolder("f", "s", FolderKind::kAccount),
                 MakeFolder("other", "s", FolderKind::kPlain)};  // equals a space id
  doc.tabs = {MakeTab("t", "s"), MakeTab("t", "other"), MakeTab("u", "s")};
  doc.bookmarks = {{"b", "https://a/", "A", "", 1}, {"b", "https://b/", "B", "", 2},
                   {"c", "", "no url", "", 3},       {"UPPER", "https://c/", "", "", 4}};
  Workspace w(std::move(doc));
  EXPECT_EQ(IdsOf(w.data.spaces), (std::vector<std::string>{"s", "other"}));
  EXPECT_EQ(w.data.spaces[0].name, "First");
  // One of three folders is left: the second "f" repeats an id, and "other" is already taken by a
  // space, since ids are unique across both kinds.
  ASSERT_EQ(w.data.folders.size(), 1u);
  // Not isolated means that the plain "f" won, not the account folder listed after it.
  EXPECT_FALSE(w.data.folders[0].isolated);
  ASSERT_EQ(w.data.tabs.size(), 2u);
  // The second "t" lies in "other", so finding "s" here proves that the first record was kept.
  EXPECT_EQ(w.data.tabs[0].space_id, "s");
  EXPECT_EQ(w.data.tabs[1].id, "u");
  // Three of the four bookmarks go: the second "b", the one without a url, and the one whose id is
  // "UPPER".
  ASSERT_EQ(w.data.bookmarks.size(), 1u);
  EXPECT_EQ(w.data.bookmarks[0].title, "A");
}

TEST(WorkspaceSanitize, SpaceFieldsAreRepaired) {
  WorkspaceData doc = MakeDocument({MakeSpace("a", " \t "), MakeSpace("b", "  Kept  ")});
  doc.spaces[0].color = "#12345";
  // One character over the limit of 16, so the icon is cleared.
  doc.spaces[0].icon = std::string(17, 'i');
  doc.spaces[0].proxy = "inherit";
  doc.spaces[1].icon = " i:star ";
  doc.spaces[1].proxy = " node ";
  Workspace w(std::move(doc));
  // A name made only of blanks counts as missing and gets the fallback name.
  EXPECT_EQ(w.data.spaces[0].name, "Untitled workspace");
  EXPECT_EQ(w.data.spaces[0].color, "#6E7BF2");
  EXPECT_EQ(w.data.spaces[0].icon, "");
  EXPECT_EQ(w.data.spaces[0].proxy, "");
  // A name with text in it keeps its outer blanks, unlike the icon and the proxy below, which are
  // stored trimmed.
  EXPECT_EQ(w.data.spaces[1].name, "  Kept  ");
  EXPECT_EQ(w.data.spaces[1].icon, "i:star");
  EXPECT_EQ(w.data.spaces[1].proxy, "node");
}

// The replacement for a bad colour depends on the folder's kind: an account folder gets #E36397, a
// plain folder gets no colour. A valid colour keeps its letter case, as "#aBc123" does.
TEST(WorkspaceSanitize, FolderColours) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("acct-none", "s", FolderKind::kAccount),
                 MakeFolder("acct-bad", "s", FolderKind::kAccount),
                 MakeFolder("plain-bad", "s", FolderKind::kPlain),
                 MakeFolder("plain-ok", "s", FolderKind::kPlain)};
  doc.folders[0].color = "";
  doc.folders[1].color = "blue";
  doc.folders[2].color = "#zzzzzz";
  doc.folders[3].color = "#aBc123";
  Workspace w(std::move(doc));
  EXPECT_EQ(FolderOf(w, "acct-none").color, "#E36397");
  EXPECT_EQ(FolderOf(w, "acct-bad").color, "#E36397");
  EXPECT_EQ(FolderOf(w, "plain-bad").color, "");
  EXPECT_EQ(FolderOf(w, "plain-ok").color, "#aBc123");
}

// A cycle is broken by cutting one link. Once "x" is at the top level, "y" inside "x" is an
// ordinary nesting and may stay. A folder that names itself is a cycle of one and is lifted too.
TEST(WorkspaceSanitize, ParentCycleLiftsTheFirstFolder) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("x", "s", FolderKind::kPlain, "y"),
                 MakeFolder("y", "s", FolderKind::kPlain, "x"),
                 MakeFolder("self", "s", FolderKind::kPlain, "self")};
  Workspace w(std::move(doc));
  EXPECT_EQ(FolderOf(w, "x").parent_id, "");
  EXPECT_EQ(FolderOf(w, "y").parent_id, "x");
  EXPECT_EQ(FolderOf(w, "self").parent_id, "");
}

// Folders nest two levels deep at most, so "bottom" in "middle" in "top" is one too many. "bottom"
// is listed before both its ancestors, so the depth has to come out right whatever the list order.
TEST(WorkspaceSanitize, ThreeLevelsLiftTheBottomFolder) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("bottom", "s", FolderKind::kPlain, "middle"),
                 MakeFolder("top", "s", FolderKind::kPlain),
                 MakeFolder("middle", "s", FolderKind::kPlain, "top")};
  Workspace w(std::move(doc));
  // The folder goes to the top level; it isn't moved up one step into "top".
  EXPECT_EQ(FolderOf(w, "bottom").parent_id, "");
  EXPECT_EQ(FolderOf(w, "middle").parent_id, "top");
  EXPECT_EQ(w.data.folders[0].id, "bottom");  // places in the list are kept
}

TEST(WorkspaceSanitize, AccountInsideAccountBecomesTopLevel) {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("t")});
  doc.folders = {MakeFolder("outer", "s", FolderKind::kAccount),
                 MakeFolder("inner", "s", FolderKind::kAccount, "outer"),
                 MakeFolder("plain", "s", FolderKind::kPlain),
                 MakeFolder("in-plain", "s", FolderKind::kAccount, "plain"),
                 MakeFolder("other-space", "t", FolderKind::kPlain, "plain"),
                 MakeFolder("dangling", "s", FolderKind::kPlain, "gone")};
  Workspace w(std::move(doc));
  // An account folder can't lie inside another account folder, and only the inner one is changed.
  EXPECT_EQ(FolderOf(w, "inner").parent_id, "");
  // A plain parent is allowed for an account folder, so this link stays.
  EXPECT_EQ(FolderOf(w, "in-plain").parent_id, "plain");
  // The parent must be in the same space: "plain" belongs to "s" while this folder belongs to "t".
  // The next check covers a parent that doesn't exist.
  EXPECT_EQ(FolderOf(w, "other-space").parent_id, "");
  EXPECT_EQ(FolderOf(w, "dangling").parent_id, "");
}

TEST(WorkspaceSanitize, TabsLeavePlacesTheyMayNotBe) {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("t")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("group", "s", FolderKind::kPlain, "acct"),
                 MakeFolder("top-group", "s", FolderKind::kPlain),
                 MakeFolder("elsewhere", "t", FolderKind::kPlain)};
  doc.tabs = {MakeTab("pin-nested", "s", "group", Pin::kYes),
              MakeTab("pin-top", "s", "top-group", Pin::kYes),
              MakeTab("other-space", "s", "elsewhere"), MakeTab("gone", "s", "missing"),
              MakeTab("fine", "s", "group"), MakeTab("orphan", "nowhere")};
  doc.spaces[0].active_tab_id = "fine";
  doc.spaces[1].active_tab_id = "fine";  // a tab of another space
  Workspace w(std::move(doc));
  // A pinned tab may not stay in a plain folder and moves to that folder's parent. From "group" it
  // goes up to "acct"; from "top-group", which has no parent, it ends outside all folders.
  EXPECT_EQ(w.FindTab("pin-nested")->folder_id, "acct");
  EXPECT_EQ(w.FindTab("pin-top")->folder_id, "");
  // "elsewhere" is a folder of "t" but the tab is in "s". As with the missing folder below, the
  // tab loses its folder and stays in its space.
  EXPECT_EQ(w.FindTab("other-space")->folder_id, "");
  EXPECT_EQ(w.FindTab("gone")->folder_id, "");
  EXPECT_EQ(w.FindTab("fine")->folder_id, "group");
  // The space the orphan names comes back rather than the tab being lost.
  ASSERT_NE(w.FindTab("orphan"), nullptr);
  ASSERT_NE(w.FindSpace("nowhere"), nullptr);
  EXPECT_EQ(w.data.spaces[0].active_tab_id, "fine");
  // The active tab must belong to the space that names it. "fine" lies in "s", so "t" is left with
  // no active tab while "s" keeps its own.
  EXPECT_EQ(w.data.spaces[1].active_tab_id, "");
}

// Starts with no spaces at all, only records that name them. "lost" is named by a folder and two
// tabs but comes back just once, and the account folder in it keeps its tab.
TEST(WorkspaceSanitize, SpacesMissingFromADamagedDocumentComeBackForTheirFoldersAndTabs) {
  WorkspaceData doc;
  // "clash" gives a folder's id as its space, the one kind of valid id that can't be brought back.
  doc.folders = {MakeFolder("acct", "lost", FolderKind::kAccount), MakeFolder("clash", "acct", FolderKind::kPlain)};
  doc.tabs = {MakeTab("a", "lost", "acct"), MakeTab("b", "lost"), MakeTab("c", "other"),
              MakeTab("d", "Bad Id"), MakeTab("e", "acct")};
  Workspace w(std::move(doc));
  // A recovered space keeps the id its cookie jar is named after.
  EXPECT_EQ(IdsOf(w.data.spaces), (std::vector<std::string>{"lost", "other"}));
  EXPECT_EQ(w.data.spaces[0].name, "Untitled workspace");
  EXPECT_EQ(w.data.spaces[0].color, "#6E7BF2");
  // "d" is dropped because "Bad Id" is no valid id, and "e" because "acct" already belongs to a
  // folder.
  EXPECT_EQ(IdsOf(w.data.tabs), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.FindTab("a")->folder_id, "acct");
  // A folder's id never becomes a space.
  EXPECT_EQ(w.FindFolder("clash"), nullptr);
  // Running the result through the constructor again must change nothing, recovered spaces
  // included. A repair that gave a different answer on the second pass would fail here.
  Workspace again(w.data);
  EXPECT_EQ(again.data, w.data);
}

TEST(WorkspaceSanitize, ActiveSpaceFallsBackToTheFirst) {
  WorkspaceData doc = MakeDocument({MakeSpace("a"), MakeSpace("b")});
  doc.active_space_id = "gone";
  // The temporary Workspace lives until the end of the full expression, so its data can be
  // compared in place.
  EXPECT_EQ(Workspace(std::move(doc)).data.active_space_id, "a");
}

// Each case changes one setting in a fresh document and checks that one alone. Widths 180 and 480
// are the inclusive ends of the range; 179 and 481 both give the default 240, not the nearest end.
TEST(WorkspaceSanitize, OutOfRangeSettingsAreReset) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*set)(Settings&);
    void (*check)(const Settings&);
  } cases[] = {
      {"width 179", [](Settings& s) { s.sidebar_width = 179; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_width, 240); }},
      {"width 481", [](Settings& s) { s.sidebar_width = 481; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_width, 240); }},
      {"width 180", [](Settings& s) { s.sidebar_width = 180; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_width, 180); }},
      {"width 480", [](Settings& s) { s.sidebar_width = 480; },
       [](const Settings& s) { EXPECT_EQ(s.sidebar_width, 480); }},
      {"translate empty", [](Settings& s) { s.translate_to = ""; },
       [](const Settings& s) { EXPECT_EQ(s.translate_to, "zh-Hans"); }},
      {"translate 13", [](Settings& s) { s.translate_to = std::string(13, 'x'); },
       [](const Settings& s) { EXPECT_EQ(s.translate_to, "zh-Hans"); }},
      {"translate 12", [](Settings& s) { s.translate_to = std::string(12, 'x'); },
       [](const Settings& s) { EXPECT_EQ(s.translate_to, std::string(12, 'x')); }},
      {"ui language", [](Settings& s) { s.ui_language = "zh_tw.UTF-8"; },
       [](const Settings& s) { EXPECT_EQ(s.ui_language, "zh-TW"); }},
      {"ui language bad", [](Settings& s) { s.ui_language = "english"; },
       [](const Settings& s) { EXPECT_EQ(s.ui_language, "system"); }},
      {"region", [](Settings& s) { s.region = "de"; },
       [](const Settings& s) { EXPECT_EQ(s.region, "system"); }},
      {"region ok", [](Settings& s) { s.region = "DE"; },
       [](const Settings& s) { EXPECT_EQ(s.region, "DE"); }},
      {"appearance", [](Settings& s) { s.appearance = "Dark"; },
       [](const Settings& s) { EXPECT_EQ(s.appearance, "system"); }},
      {"appearance ok", [](Settings& s) { s.appearance = "light"; },
       [](const Settings& s) { EXPECT_EQ(s.appearance, "light"); }},
      {"startup", [](Settings& s) { s.startup = "blank"; },
       [](const Settings& s) { EXPECT_EQ(s.startup, "restore"); }},
      {"startup ok", [](Settings& s) { s.startup = "newtab"; },
       [](const Settings& s) { EXPECT_EQ(s.startup, "newtab"); }},
  };
  // Only the ui language is normalised: "zh_tw.UTF-8" loses its charset and becomes "zh-TW".
  // Region and appearance must match as written, so "de" and "Dark" are reset while "DE" and
  // "light" stay. A translation target may have up to 12 characters; 13 or none give "zh-Hans".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceData doc = MakeDocument({MakeSpace("s")});
    c.set(doc.settings);
    c.check(Workspace(std::move(doc)).data.settings);
  }
}

TEST(WorkspaceSanitize, WebLanguagesDropInvalidThenKeepTen) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  // Twelve entries with one invalid at index 3. Dropping it first leaves 11, which are then cut to
  // 10; cutting first would leave only 9.
  for (int i = 0; i < 12; ++i) doc.settings.web_languages.push_back(i == 3 ? "e" : "en_US");
  doc.settings.web_languages[0] = "de_DE";  // kept as written, not normalised
  Workspace w(std::move(doc));
  // Repeated tags aren't merged: the ten kept are "de_DE" and nine times "en_US".
  ASSERT_EQ(w.data.settings.web_languages.size(), 10u);
  EXPECT_EQ(w.data.settings.web_languages[0], "de_DE");
  for (const auto& tag : w.data.settings.web_languages) EXPECT_NE(tag, "e");
}

// A link route may name a space, an account folder or one of the words "ask" and "current". A
// plain folder has no session of its own, so its id falls back to "ask" just like an unknown one.
TEST(WorkspaceSanitize, LinkRoutesNameOnlySessions) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("plain", "s", FolderKind::kPlain)};
  struct Case {
    const char* external_open;
    const char* expected;
  } cases[] = {{"plain", "ask"}, {"gone", "ask"}, {"current", "current"},
               {"acct", "acct"}, {"s", "s"},      {"ask", "ask"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.external_open);
    // The constructor is handed the copy, so the document stays whole for the next case and for
    // the map test below.
    WorkspaceData copy = doc;
    copy.settings.external_open = c.external_open;
    EXPECT_EQ(Workspace(std::move(copy)).data.settings.external_open, c.expected);
  }
  // Here a bad entry is removed, not reset. The one with an empty key goes although its target "s"
  // is valid; "b.com" and "d.com" go because of their targets.
  doc.settings.site_sessions = {{"", "s"}, {"a.com", "acct"}, {"b.com", "plain"},
                                {"c.com", "s"}, {"d.com", "gone"}};
  Workspace w(std::move(doc));
  EXPECT_EQ(w.data.settings.site_sessions,
            (std::map<std::string, std::string>{{"a.com", "acct"}, {"c.com", "s"}}));
}

}  // namespace
}  // namespace zelto::core
