/*
 * Checks how edits to spaces, tabs and bookmarks change a Workspace, by making an edit and then
 * reading the public data or the lookups. Two helpers build the starting state, and calling one
 * again gives a fresh copy to compare with. Edits report a refusal through their return value
 * (false, an empty id or an empty result), and several tests compare whole workspaces to show that
 * a refusal left nothing behind. List order matters, because spaces, tabs and bookmarks are moved
 * by naming the entry they should precede.
 */
#include "core/workspace.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "support/workspace_builder.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

Workspace FourSpaces() {
  return Workspace(MakeDocument({MakeSpace("a"), MakeSpace("b"), MakeSpace("c"), MakeSpace("d")}));
}

TEST(WorkspaceSpaceEdits, AddSpaceAppliesFieldRules) {
  Workspace w;
  // Each argument exercises one rule: a blank name gets the default, a five-digit colour gives way
  // to the palette, the icon is trimmed, and "inherit" is stored as an empty route.
  std::string id = w.AddSpace("  \t", "#12345", " i:star ", "inherit");
  const Space* space = w.FindSpace(id);
  ASSERT_NE(space, nullptr);
  EXPECT_TRUE(IsValidId(id));
  EXPECT_EQ(space->name, "New workspace");
  EXPECT_EQ(space->color, "#F08A5D");  // one space before it
  EXPECT_EQ(space->icon, "i:star");
  EXPECT_EQ(space->proxy, "");
  // Adding a space does not switch to it.
  EXPECT_NE(w.data.active_space_id, id);
  EXPECT_EQ(w.FindSpace(w.AddSpace(" Work ", "#abcdef", "", "node"))->name, "Work");
}

TEST(WorkspaceSpaceEdits, UpdateSpaceIgnoresInvalidNameAndColour) {
  Workspace w(MakeDocument({MakeSpace("a", "Old")}));
  w.data.spaces[0].icon = "i:x";
  w.data.spaces[0].proxy = "node";
  Workspace before = w;
  // The result says that the space was found, not that a field changed: the blank name is dropped
  // and the call still returns true.
  EXPECT_TRUE(w.UpdateSpace("a", {.name = "  "}));
  EXPECT_EQ(w, before);
  // Bad values are not all treated alike: the 17-character icon clears the old "i:x" instead of
  // leaving it, and "inherit" clears the route.
  EXPECT_TRUE(w.UpdateSpace("a", {.color = "blue", .icon = std::string(17, 'x'), .proxy = "inherit"}));
  EXPECT_EQ(w.data.spaces[0].color, "#6E7BF2");
  EXPECT_EQ(w.data.spaces[0].icon, "");
  EXPECT_EQ(w.data.spaces[0].proxy, "");
  // A space remains a network context of its own without a route, so clearing the route leaves no
  // data to purge.
  EXPECT_TRUE(w.data.pending_purge.empty());
  EXPECT_FALSE(w.UpdateSpace("missing", {.name = "x"}));
}

TEST(WorkspaceSpaceEdits, MoveSpace) {
  Workspace w = FourSpaces();
  EXPECT_FALSE(w.MoveSpace("b", "b"));
  EXPECT_FALSE(w.MoveSpace("missing", ""));
  // The second id is the space to land in front of: a b c d becomes a d b c.
  EXPECT_TRUE(w.MoveSpace("d", "b"));
  EXPECT_EQ(IdsOf(w.data.spaces), (std::vector<std::string>{"a", "d", "b", "c"}));
  // An unknown neighbour is no refusal here; the space goes to the end.
  EXPECT_TRUE(w.MoveSpace("a", "no-such"));
  EXPECT_EQ(IdsOf(w.data.spaces), (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST(WorkspaceSpaceEdits, RemoveSpaceChoosesTheNextActiveSpace) {
  Workspace one(MakeDocument({MakeSpace("only")}));
  // The last remaining space cannot be removed, so there is still a space to be active.
  EXPECT_FALSE(one.RemoveSpace("only"));
  Workspace w = FourSpaces();
  EXPECT_FALSE(w.RemoveSpace("missing"));
  w.SetActiveSpace("c");
  ASSERT_TRUE(w.RemoveSpace("c"));
  // The space that moves into the freed position becomes active. Removing c (index 2) from a b c d
  // leaves d at index 2; removing d then leaves nothing there, so the choice falls back to b, the
  // new last one.
  EXPECT_EQ(w.data.active_space_id, "d");
  ASSERT_TRUE(w.RemoveSpace("d"));
  EXPECT_EQ(w.data.active_space_id, "b");
}

TEST(WorkspaceSpaceEdits, RemoveSpaceDropsItsRecordsAndRecordsPurges) {
  WorkspaceData doc = MakeDocument({MakeSpace("keep"), MakeSpace("gone")});
  // These folders differ in whether they hold browsing data of their own: an account does, a plain
  // folder with a route does, and a plain folder without one shares its space's.
  doc.folders = {MakeFolder("acct", "gone", FolderKind::kAccount),
                 MakeFolder("plain", "gone", FolderKind::kPlain),
                 MakeFolder("routed", "gone", FolderKind::kPlain, "", "node"),
                 MakeFolder("kept", "keep", FolderKind::kAccount)};
  doc.tabs = {MakeTab("t1", "gone"), MakeTab("t2", "keep"), MakeTab("t3", "gone", "acct")};
  doc.bookmarks = {{"bm", "https://x/", "x", "", 0}};
  doc.settings.external_open = "acct";
  doc.settings.site_sessions = {{"a.com", "gone"}, {"b.com", "kept"}};
  Workspace w(std::move(doc));
  w.PushClosed({"gone", "https://closed/", ""});
  w.PushClosed({"keep", "https://closed/", ""});
  auto removed = w.RemoveSpace("gone");
  ASSERT_TRUE(removed);
  // The ids of the removed tabs come back in stored order, including t3, which sat inside a
  // folder.
  EXPECT_EQ(*removed, (std::vector<std::string>{"t1", "t3"}));
  EXPECT_EQ(IdsOf(w.data.tabs), (std::vector<std::string>{"t2"}));
  ASSERT_EQ(w.data.folders.size(), 1u);
  // Folder contexts are queued in folder order and the space's own comes last. "plain" is absent
  // because it had no context of its own.
  EXPECT_EQ(w.data.pending_purge, (std::vector<std::string>{"acct", "routed", "gone"}));
  ASSERT_EQ(w.closed_tabs.size(), 1u);
  EXPECT_EQ(w.closed_tabs[0].space_id, "keep");
  // Settings must not point at a removed session, so the external link target falls back to "ask"
  // and the a.com entry goes, while b.com keeps its live account.
  EXPECT_EQ(w.data.settings.external_open, "ask");
  EXPECT_EQ(w.data.settings.site_sessions, (std::map<std::string, std::string>{{"b.com", "kept"}}));
  // Bookmarks belong to no space and outlive the removal.
  EXPECT_EQ(w.data.bookmarks.size(), 1u);
}

// One space with an account holding a plain folder, a top-level plain folder
// and tabs in each place.
Workspace TabsWorkspace() {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("other")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("group", "s", FolderKind::kPlain, "acct"),
                 MakeFolder("top", "s", FolderKind::kPlain),
                 MakeFolder("far", "other", FolderKind::kPlain)};
  doc.tabs = {MakeTab("in-group", "s", "group"), MakeTab("pinned-acct", "s", "acct", Pin::kYes),
              MakeTab("pinned-loose", "s", "", Pin::kYes), MakeTab("loose", "s"),
              MakeTab("elsewhere", "other")};
  return Workspace(std::move(doc));
}

// An opener in the same space decides the folder, ahead of the folder argument. The new tab lands
// right after an unpinned opener (in-group is at 0, so it gets 1) but at the end after a pinned
// one. An opener from another space is ignored, and a folder from another space leaves the tab
// loose.
TEST(WorkspaceTabEdits, AddTabPlacesTheTabByItsOpener) {
  struct Case {
    const char* name;
    const char* space;
    const char* opener;
    const char* folder;
    const char* expected_folder;
    int expected_index;  // -1: at the end
  } cases[] = {
      {"unpinned opener in a group", "s", "in-group", "top", "group", 1},
      {"pinned opener in an account", "s", "pinned-acct", "", "acct", -1},
      {"pinned loose opener", "s", "pinned-loose", "top", "", -1},
      {"opener of another space", "s", "elsewhere", "top", "top", -1},
      {"folder of another space", "s", "", "far", "", -1},
      {"no opener", "other", "", "far", "far", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh workspace, so the expected indexes do not depend on earlier
    // rows.
    Workspace w = TabsWorkspace();
    std::string id = w.AddTab(c.space, "https://new/", c.opener, c.folder);
    const Tab* tab = w.FindTab(id);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->folder_id, c.expected_folder);
    EXPECT_EQ(tab->space_id, c.space);
    // The opener's folder is taken over, but its pin is not.
    EXPECT_FALSE(tab->pinned);
    std::vector<std::string> ids = IdsOf(w.data.tabs);
    size_t index = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    EXPECT_EQ(index, c.expected_index < 0 ? ids.size() - 1 : static_cast<size_t>(c.expected_index));
    EXPECT_EQ(w.active_tab_id(), "");
  }
  Workspace w = TabsWorkspace();
  EXPECT_EQ(w.AddTab("missing", "https://x/", "", ""), "");
  EXPECT_EQ(w, TabsWorkspace());
}

TEST(WorkspaceTabEdits, UpdateAndActivate) {
  Workspace w = TabsWorkspace();
  // An empty string is a value to store, so the favicon must read back empty; nullopt is how an
  // argument is left out.
  EXPECT_TRUE(w.UpdateTab("loose", "https://new/", std::nullopt, ""));
  EXPECT_EQ(w.FindTab("loose")->url, "https://new/");
  EXPECT_EQ(w.FindTab("loose")->favicon_url, "");
  EXPECT_FALSE(w.UpdateTab("missing", "x", "y", "z"));
  EXPECT_TRUE(w.SetActiveTab("elsewhere"));
  // Activating a tab also activates the space that holds it.
  EXPECT_EQ(w.data.active_space_id, "other");
  EXPECT_EQ(w.active_tab_id(), "elsewhere");
  EXPECT_FALSE(w.SetActiveTab("missing"));
  EXPECT_FALSE(w.SetActiveSpace("missing"));
  EXPECT_TRUE(w.SetActiveSpace("s"));
  // Each space remembers its own active tab, so switching back to s leaves this one in place.
  EXPECT_EQ(w.FindSpace("other")->active_tab_id, "elsewhere");
}

TEST(WorkspaceTabEdits, PinningLeavesPlainFolders) {
  Workspace w = TabsWorkspace();
  ASSERT_TRUE(w.SetTabPinned("in-group", true));
  // A pinned tab cannot stay in a plain folder, so it rises to the enclosing account and keeps its
  // login. Unpinning does not bring it back to the group.
  EXPECT_EQ(w.FindTab("in-group")->folder_id, "acct");
  ASSERT_TRUE(w.SetTabPinned("in-group", false));
  EXPECT_EQ(w.FindTab("in-group")->folder_id, "acct");
  w.MoveTab("loose", "top", "");
  ASSERT_TRUE(w.SetTabPinned("loose", true));
  // "top" has no account around it, so the pinned tab ends up loose.
  EXPECT_EQ(w.FindTab("loose")->folder_id, "");
  EXPECT_FALSE(w.SetTabPinned("missing", true));
}

TEST(WorkspaceTabEdits, MoveTab) {
  Workspace w = TabsWorkspace();
  // Moving to another folder drops the pin. The neighbour sits in a different folder, yet it still
  // fixes the position in the flat tab list.
  ASSERT_TRUE(w.MoveTab("pinned-acct", "top", "in-group"));
  EXPECT_FALSE(w.FindTab("pinned-acct")->pinned);
  EXPECT_EQ(w.FindTab("pinned-acct")->folder_id, "top");
  EXPECT_EQ(IdsOf(w.data.tabs)[0], "pinned-acct");

  Workspace v = TabsWorkspace();
  // With an empty folder argument a pinned tab keeps its pin and its account, and only its
  // position changes. The same argument makes the unpinned in-group tab below loose.
  ASSERT_TRUE(v.MoveTab("pinned-acct", "", ""));
  EXPECT_TRUE(v.FindTab("pinned-acct")->pinned);
  EXPECT_EQ(v.FindTab("pinned-acct")->folder_id, "acct");
  EXPECT_EQ(IdsOf(v.data.tabs).back(), "pinned-acct");
  ASSERT_TRUE(v.MoveTab("in-group", "", "loose"));
  EXPECT_EQ(v.FindTab("in-group")->folder_id, "");

  const Workspace before = v;
  EXPECT_FALSE(v.MoveTab("loose", "", "elsewhere"));  // neighbour in another space
  EXPECT_FALSE(v.MoveTab("loose", "far", ""));        // folder in another space
  EXPECT_FALSE(v.MoveTab("loose", "", "loose"));
  EXPECT_FALSE(v.MoveTab("missing", "", ""));
  EXPECT_EQ(v, before);
}

TEST(WorkspaceTabEdits, RemoveTabClearsOnlyTheSpacesActiveTab) {
  Workspace w = TabsWorkspace();
  w.SetActiveTab("loose");
  ASSERT_TRUE(w.RemoveTab("loose"));
  // No neighbouring tab is chosen in its place; the space is left without an active tab.
  EXPECT_EQ(w.FindSpace("s")->active_tab_id, "");
  EXPECT_EQ(w.data.active_space_id, "s");
  EXPECT_EQ(IdsOf(w.data.tabs), (std::vector<std::string>{"in-group", "pinned-acct", "pinned-loose", "elsewhere"}));
  EXPECT_FALSE(w.RemoveTab("loose"));
}

TEST(WorkspaceBookmarkEdits, AddRenameMoveRemove) {
  Workspace w;
  EXPECT_EQ(w.AddBookmark("", "t", "", 1), "");
  std::string a = w.AddBookmark("https://a/", "  A  ", "https://a/icon", 10);
  EXPECT_EQ(w.FindBookmark(a)->title, "A");
  EXPECT_EQ(w.FindBookmark(a)->added_at, 10);
  // A URL is bookmarked once: adding it again returns the existing id and leaves the title as it
  // was.
  EXPECT_EQ(w.AddBookmark("https://a/", "Other", "", 11), a);
  EXPECT_EQ(w.FindBookmark(a)->title, "A");
  std::string b = w.AddBookmark("https://b/", " ", "", 12);
  // A blank title falls back to the URL when adding, whereas a blank rename is refused.
  EXPECT_EQ(w.FindBookmark(b)->title, "https://b/");
  EXPECT_FALSE(w.RenameBookmark(a, " \t"));
  EXPECT_EQ(w.FindBookmark(a)->title, "A");
  EXPECT_TRUE(w.RenameBookmark(a, " New "));
  EXPECT_EQ(w.FindBookmark(a)->title, "New");
  EXPECT_FALSE(w.MoveBookmark(a, a));
  EXPECT_TRUE(w.MoveBookmark(b, a));
  EXPECT_EQ(w.data.bookmarks[0].id, b);
  // An unknown neighbour sends the bookmark to the end, so b a becomes a b.
  EXPECT_TRUE(w.MoveBookmark(b, "unknown"));
  EXPECT_EQ(w.data.bookmarks[1].id, b);
  EXPECT_TRUE(w.RemoveBookmark(a));
  EXPECT_FALSE(w.RemoveBookmark(a));
  EXPECT_EQ(w.FindBookmarkByUrl("https://b/")->id, b);
}

}  // namespace
}  // namespace zelto::core
