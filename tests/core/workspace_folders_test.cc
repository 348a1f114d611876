/*
 * Checks folder edits on a Workspace: adding, renaming, routing, moving and removing, with their
 * effect on tabs, closed tabs, link settings and the purge queue. Folders form a tree of at most
 * two levels through parent ids, with no account inside another account, and edits that would
 * break this are refused. An account, or a plain folder with its own route, has a network context
 * whose id is queued in pending_purge when that context ends; TakePendingPurge later hands the
 * queue out. Some tests assign data.folders after construction, because the constructor repairs
 * the document it is given.
 */
#include "core/workspace.h"

#include <gtest/gtest.h>

#include "support/workspace_builder.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

TEST(WorkspaceFolderEdits, AddFolderGatesAndDefaults) {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("t")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("nested", "s", FolderKind::kPlain, "acct"),
                 MakeFolder("elsewhere", "t", FolderKind::kPlain)};
  // Kept unchanged so that the four refusals below can be compared with it in one go.
  const Workspace original(std::move(doc));
  Workspace w = original;
  // The refusals are, in turn: a third level under "nested", an account inside an account, a
  // parent from another space, and an unknown space.
  EXPECT_EQ(w.AddFolder("s", "x", false, "", "nested", ""), "");
  EXPECT_EQ(w.AddFolder("s", "x", true, "", "acct", ""), "");
  EXPECT_EQ(w.AddFolder("s", "x", false, "", "elsewhere", ""), "");
  EXPECT_EQ(w.AddFolder("missing", "x", false, "", "", ""), "");
  EXPECT_EQ(w, original);

  // Bad optional fields do not stop the add: the blank name becomes "New group", the bad colour
  // becomes empty, and the route is trimmed before "inherit" is recognised.
  std::string group = w.AddFolder("s", " ", false, "bad", "acct", " inherit ");
  const Folder* folder = w.FindFolder(group);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->name, "New group");
  EXPECT_EQ(folder->color, "");
  EXPECT_EQ(folder->parent_id, "acct");
  EXPECT_EQ(folder->proxy, "");
  EXPECT_FALSE(folder->collapsed);
  EXPECT_EQ(w.data.folders.back().id, group);

  Workspace fresh(MakeDocument({MakeSpace("s")}));
  std::string first = fresh.AddFolder("s", "", true, "", "", "node");
  // Accounts always end up with a colour: a missing or malformed one is replaced from the palette,
  // and two accounts in a row get different ones. A plain folder may have none.
  std::string second = fresh.AddFolder("s", "Two", true, "#12345", "", "");
  EXPECT_EQ(fresh.FindFolder(first)->name, "New account");
  EXPECT_EQ(fresh.FindFolder(first)->color, "#E36397");
  EXPECT_EQ(fresh.FindFolder(first)->proxy, "node");
  EXPECT_EQ(fresh.FindFolder(second)->color, "#9B7BEA");
  EXPECT_EQ(fresh.FindFolder(fresh.AddFolder("s", "c", false, "#ABCDEF", "", ""))->color, "#ABCDEF");
}

TEST(WorkspaceFolderEdits, RenameCollapseColour) {
  Workspace w(MakeDocument({MakeSpace("s")}));
  w.data.folders = {MakeFolder("f", "s", FolderKind::kAccount)};
  // Unlike adding, renaming to blank is refused instead of falling back to a default name.
  EXPECT_FALSE(w.RenameFolder("f", "  "));
  EXPECT_TRUE(w.RenameFolder("f", " Name "));
  EXPECT_EQ(w.FindFolder("f")->name, "Name");
  EXPECT_TRUE(w.SetFolderCollapsed("f", true));
  EXPECT_TRUE(w.FindFolder("f")->collapsed);
  // A malformed colour makes this call return false, while UpdateSpace ignores one and still
  // returns true.
  EXPECT_FALSE(w.SetFolderColor("f", "#12"));
  EXPECT_EQ(w.FindFolder("f")->color, "#E36397");
  EXPECT_TRUE(w.SetFolderColor("f", "#000000"));
  EXPECT_EQ(w.FindFolder("f")->color, "#000000");
  EXPECT_FALSE(w.RenameFolder("missing", "x"));
  EXPECT_FALSE(w.SetFolderCollapsed("missing", true));
}

TEST(WorkspaceFolderEdits, ClearingAPlainFoldersRouteRecordsAPurge) {
  Workspace w(MakeDocument({MakeSpace("s")}));
  w.data.folders = {MakeFolder("plain", "s", FolderKind::kPlain, "", "node"),
                    MakeFolder("acct", "s", FolderKind::kAccount, "", "node")};
  // Changing from one route to another keeps the folder's context alive, so nothing is queued.
  EXPECT_TRUE(w.SetFolderProxy("plain", "other"));
  EXPECT_TRUE(w.data.pending_purge.empty());
  // An account is a context with or without a route, so clearing its route ends nothing.
  EXPECT_TRUE(w.SetFolderProxy("acct", "inherit"));
  EXPECT_TRUE(w.data.pending_purge.empty());
  // Without a route the plain folder shares the context around it, and the data stored under its
  // own id is left over.
  EXPECT_TRUE(w.SetFolderProxy("plain", "inherit"));
  EXPECT_EQ(w.FindFolder("plain")->proxy, "");
  EXPECT_EQ(w.data.pending_purge, (std::vector<std::string>{"plain"}));
  // The route is already empty, so no context ends and the id is not queued a second time.
  EXPECT_TRUE(w.SetFolderProxy("plain", ""));
  EXPECT_EQ(w.data.pending_purge.size(), 1u);
  EXPECT_FALSE(w.SetFolderProxy("missing", ""));
}

TEST(WorkspaceFolderEdits, APurgeSparesContextsInUseAgainWhenItRuns) {
  Workspace w(MakeDocument({MakeSpace("s")}));
  w.data.folders = {MakeFolder("plain", "s", FolderKind::kPlain, "", "node"),
                    MakeFolder("gone", "s", FolderKind::kPlain, "", "node")};
  // Both ids are now queued. The folders still exist, so it is their missing route, not their
  // absence, that makes their old contexts unused.
  ASSERT_TRUE(w.SetFolderProxy("plain", ""));
  ASSERT_TRUE(w.SetFolderProxy("gone", ""));
  // The route comes back before the next start: its cookies must stay.
  ASSERT_TRUE(w.SetFolderProxy("plain", "node"));
  w.data.pending_purge.push_back("s");  // a damaged queue naming a live space
  // The queue is checked against the contexts in use at this moment. Of plain, gone and s, the
  // first has its route back and the last is a live space, so just "gone" is handed out.
  EXPECT_EQ(w.TakePendingPurge(), (std::vector<std::string>{"gone"}));
  // The spared ids leave the queue as well, so a later call does not bring them up again.
  EXPECT_TRUE(w.data.pending_purge.empty());
}

// Space s: top (plain) > child (plain); acct (account); leaf (plain).
// Space t: other (plain).
Workspace MoveWorkspace() {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("t")});
  doc.folders = {MakeFolder("top", "s", FolderKind::kPlain),
                 MakeFolder("child", "s", FolderKind::kPlain, "top"),
                 MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("leaf", "s", FolderKind::kPlain),
                 MakeFolder("other", "t", FolderKind::kPlain)};
  doc.tabs = {MakeTab("in-child", "s", "child"), MakeTab("in-top", "s", "top"),
              MakeTab("loose", "s")};
  // The active tab lies inside the tree under "top", so moving that tree to another space has to
  // deal with it.
  doc.spaces[0].active_tab_id = "in-child";
  return Workspace(std::move(doc));
}

// In these calls an empty space means the folder's current one. "top" brings its child along, so
// under "leaf" it would make three levels. "child" is a neighbour under "top", which contradicts
// the requested top level.
TEST(WorkspaceFolderEdits, MoveFolderRefusals) {
  struct Case {
    const char* name;
    const char* folder;
    const char* space;
    const char* before;
    // Absent and empty differ: nullopt takes the parent from the neighbour or keeps the current
    // one, while an empty string asks for the top level.
    std::optional<std::string_view> parent;
  } cases[] = {
      {"tree would reach three levels", "top", "", "", "leaf"},
      {"before itself", "leaf", "", "leaf", std::nullopt},
      {"unknown folder", "missing", "", "", std::nullopt},
      {"unknown space", "leaf", "missing", "", std::nullopt},
      {"before of another parent", "leaf", "", "child", std::string_view("")},
      {"before in another space", "leaf", "", "other", std::nullopt},
      {"parent in another space", "leaf", "", "", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w = MoveWorkspace();
    EXPECT_FALSE(w.MoveFolder(c.folder, c.space, c.before, c.parent));
    EXPECT_EQ(w, MoveWorkspace());
  }
  // An account never goes into another account.
  Workspace w = MoveWorkspace();
  w.data.folders[3].isolated = true;  // "leaf" becomes an account
  w.data.folders[3].color = "#E36397";
  const Workspace before = w;
  // "leaf" has no children, so the depth limit would allow this move; the refusal comes from the
  // rule about accounts.
  EXPECT_FALSE(w.MoveFolder("leaf", "", "", std::string_view("acct")));
  EXPECT_EQ(w, before);
}

TEST(WorkspaceFolderEdits, MoveFolderWithinItsSpace) {
  Workspace w = MoveWorkspace();
  // No neighbour is given, so the folder goes to the end of the flat list: top child acct other
  // leaf.
  ASSERT_TRUE(w.MoveFolder("leaf", "", "", std::string_view("top")));
  EXPECT_EQ(w.FindFolder("leaf")->parent_id, "top");
  EXPECT_EQ(IdsOf(w.data.folders).back(), "leaf");
  ASSERT_TRUE(w.MoveFolder("leaf", "", "child", std::nullopt));  // parent taken from "child"
  EXPECT_EQ(IdsOf(w.data.folders), (std::vector<std::string>{"top", "leaf", "child", "acct", "other"}));
  // The explicit empty parent lifts "child" out of "top"; nullopt would have left it there.
  ASSERT_TRUE(w.MoveFolder("child", "", "", std::string_view("")));
  EXPECT_EQ(w.FindFolder("child")->parent_id, "");
  ASSERT_TRUE(w.MoveFolder("leaf", "", "", std::nullopt));  // keeps its parent, goes last
  EXPECT_EQ(w.FindFolder("leaf")->parent_id, "top");
  EXPECT_EQ(IdsOf(w.data.folders).back(), "leaf");
}

TEST(WorkspaceFolderEdits, MoveFolderToAnotherSpaceCarriesItsTree) {
  Workspace w = MoveWorkspace();
  // The subfolder and the tabs in both folders follow, since a folder, its parent and its tabs
  // must share one space.
  ASSERT_TRUE(w.MoveFolder("top", "t", "", std::nullopt));
  EXPECT_EQ(w.FindFolder("top")->parent_id, "");
  EXPECT_EQ(w.FindFolder("top")->space_id, "t");
  EXPECT_EQ(w.FindFolder("child")->space_id, "t");
  EXPECT_EQ(w.FindFolder("child")->parent_id, "top");
  EXPECT_EQ(w.FindTab("in-child")->space_id, "t");
  EXPECT_EQ(w.FindTab("in-child")->folder_id, "child");
  EXPECT_EQ(w.FindTab("in-top")->space_id, "t");
  EXPECT_EQ(w.FindTab("loose")->space_id, "s");
  // The active tab has left s, and a space may not point at a tab held elsewhere.
  EXPECT_EQ(w.FindSpace("s")->active_tab_id, "");
  // Only the moved folder goes to the end. "child" now stands before its parent in the list, which
  // is fine because parent ids, not positions, define the tree.
  EXPECT_EQ(IdsOf(w.data.folders).back(), "top");
  // Neither folder had a context of its own and s still exists, so there is nothing to purge.
  EXPECT_TRUE(w.data.pending_purge.empty());
}

TEST(WorkspaceFolderEdits, RemoveFolderLiftsChildrenIntoItsPlace) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  // One child is stored before its parent and the other after it, so the lifting must not rely on
  // parents coming first.
  doc.folders = {MakeFolder("first", "s", FolderKind::kPlain),
                 MakeFolder("a1", "s", FolderKind::kAccount, "group"),
                 MakeFolder("group", "s", FolderKind::kPlain),
                 MakeFolder("a2", "s", FolderKind::kAccount, "group"),
                 MakeFolder("last", "s", FolderKind::kPlain)};
  doc.tabs = {MakeTab("t", "s", "group"), MakeTab("u", "s", "a1")};
  Workspace w(std::move(doc));
  w.PushClosed({"s", "https://x/", "group"});
  w.PushClosed({"s", "https://y/", "a1"});
  ASSERT_TRUE(w.RemoveFolder("group"));
  EXPECT_EQ(IdsOf(w.data.folders), (std::vector<std::string>{"first", "a1", "a2", "last"}));
  EXPECT_EQ(w.FindFolder("a1")->parent_id, "");
  EXPECT_EQ(w.FindFolder("a2")->parent_id, "");
  EXPECT_EQ(w.FindTab("t")->folder_id, "");
  // A tab in a lifted subfolder stays in that subfolder; just the tabs directly in the removed
  // folder move out.
  EXPECT_EQ(w.FindTab("u")->folder_id, "a1");
  // The closed tab recorded in "group" is dropped with it. RemoveFolderTree differs here: it
  // redirects such entries to the parent.
  ASSERT_EQ(w.closed_tabs.size(), 1u);
  EXPECT_EQ(w.closed_tabs[0].folder_id, "a1");
  EXPECT_TRUE(w.data.pending_purge.empty());
  EXPECT_FALSE(w.RemoveFolder("group"));
}

TEST(WorkspaceFolderEdits, RemoveAccountPurgesAndPrunesLinkRoutes) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("kid", "s", FolderKind::kPlain, "acct")};
  doc.tabs = {MakeTab("pinned", "s", "acct", Pin::kYes), MakeTab("plain", "s", "acct"),
              MakeTab("in-kid", "s", "kid")};
  doc.settings.external_open = "acct";
  doc.settings.site_sessions = {{"a.com", "acct"}, {"b.com", "s"}};
  Workspace w(std::move(doc));
  ASSERT_TRUE(w.RemoveFolder("acct"));
  EXPECT_EQ(w.FindTab("pinned")->folder_id, "");
  // Losing the account does not unpin the tab; a loose tab may be pinned.
  EXPECT_TRUE(w.FindTab("pinned")->pinned);
  EXPECT_EQ(w.FindTab("plain")->folder_id, "");
  EXPECT_EQ(w.FindTab("in-kid")->folder_id, "kid");
  EXPECT_EQ(w.FindFolder("kid")->parent_id, "");
  // The kid folder has no route and so no context, which leaves the account as the sole entry.
  EXPECT_EQ(w.data.pending_purge, (std::vector<std::string>{"acct"}));
  EXPECT_EQ(w.data.settings.external_open, "ask");
  // The b.com entry names the space, which is still a session, so it stays.
  EXPECT_EQ(w.data.settings.site_sessions, (std::map<std::string, std::string>{{"b.com", "s"}}));
}

TEST(WorkspaceFolderEdits, RemoveFolderTreePurgesEveryContextInTreeOrder) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("routed", "s", FolderKind::kPlain, "acct", "node"),
                 MakeFolder("acct", "s", FolderKind::kAccount, "top"),
                 MakeFolder("top", "s", FolderKind::kPlain),
                 MakeFolder("plain", "s", FolderKind::kPlain, "acct")};
  // Sanitize lifts "routed" and "plain" (three levels); rebuild the tree by hand.
  Workspace w(std::move(doc));
  // The assignment bypasses the repair, so these folders stay exactly as written, including the
  // nested one with its own route.
  w.data.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                    MakeFolder("routed", "s", FolderKind::kPlain, "acct", "node"),
                    MakeFolder("plain", "s", FolderKind::kPlain, "acct"),
                    MakeFolder("stay", "s", FolderKind::kPlain)};
  w.data.tabs = {MakeTab("pinned", "s", "acct", Pin::kYes), MakeTab("deep", "s", "routed"),
                 MakeTab("out", "s", "stay")};
  w.PushClosed({"s", "https://a/", "acct"});
  w.PushClosed({"s", "https://b/", "routed"});
  w.PushClosed({"s", "https://c/", "stay"});
  ASSERT_TRUE(w.RemoveFolderTree("acct"));
  EXPECT_EQ(IdsOf(w.data.folders), (std::vector<std::string>{"stay"}));
  // The root comes first and then its descendants. "plain" shared the account's context and adds
  // nothing.
  EXPECT_EQ(w.data.pending_purge, (std::vector<std::string>{"acct", "routed"}));
  // The open tabs are not closed by this call; they move out to where the tree stood, here the top
  // level.
  EXPECT_EQ(w.FindTab("pinned")->folder_id, "");
  EXPECT_EQ(w.FindTab("deep")->folder_id, "");
  EXPECT_EQ(w.FindTab("out")->folder_id, "stay");
  // The closed tabs from "acct" and "routed" both used the login of the removed account, so
  // neither may be reopened.
  ASSERT_EQ(w.closed_tabs.size(), 1u);
  EXPECT_EQ(w.closed_tabs[0].folder_id, "stay");
  EXPECT_FALSE(w.RemoveFolderTree("acct"));
}

// Removing a folder with its tabs can be undone: the tabs closed with it
// reopen where they keep their login, around the removed tree (loose when it
// was top level), while those of an account in the tree go with its jar.
TEST(WorkspaceFolderEdits, RemoveFolderTreeKeepsItsClosedTabsReopenable) {
  Workspace w(MakeDocument({MakeSpace("s")}));
  w.data.folders = {MakeFolder("group", "s", FolderKind::kPlain),
                    MakeFolder("inner", "s", FolderKind::kAccount, "group"),
                    MakeFolder("acct", "s", FolderKind::kAccount),
                    MakeFolder("sub", "s", FolderKind::kPlain, "acct")};
  // Each entry meets a different fate: "group" was top level, so its tab will reopen loose;
  // "inner" is an account, so its tab is forgotten; "sub" lies in an account that survives, so its
  // tab will reopen there.
  w.PushClosed({"s", "https://top/", "group"});
  w.PushClosed({"s", "https://inner/", "inner"});
  w.PushClosed({"s", "https://sub/", "sub"});
  ASSERT_TRUE(w.RemoveFolderTree("group"));
  ASSERT_TRUE(w.RemoveFolderTree("sub"));
  struct Reopened {
    std::string url;
    std::string folder_id;
  };
  // The expected order is newest first, because PopClosed returns the last entry pushed.
  for (const Reopened& expected : {Reopened{"https://sub/", "acct"}, Reopened{"https://top/", ""}}) {
    SCOPED_TRACE(expected.url);
    const std::optional<Workspace::ClosedTab> closed = w.PopClosed();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->url, expected.url);
    EXPECT_EQ(closed->space_id, "s");
    EXPECT_EQ(closed->folder_id, expected.folder_id);
  }
  EXPECT_FALSE(w.PopClosed());
}

TEST(WorkspaceFolderEdits, RemoveNestedFolderTreeMovesTabsToTheParent) {
  Workspace w(MakeDocument({MakeSpace("s")}));
  w.data.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                    MakeFolder("group", "s", FolderKind::kPlain, "acct")};
  w.data.tabs = {MakeTab("t", "s", "group")};
  ASSERT_TRUE(w.RemoveFolderTree("group"));
  // The tab moves one level up, not out to the space, and so keeps the account's session.
  EXPECT_EQ(w.FindTab("t")->folder_id, "acct");
  EXPECT_TRUE(w.data.pending_purge.empty());
}

}  // namespace
}  // namespace zelto::core
