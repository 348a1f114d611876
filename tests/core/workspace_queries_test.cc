/*
 * Checks the read side of Workspace: which session, network context and route apply to a tab, in
 * what order tabs and folders are listed, and which folder placements are allowed. Most tests
 * share one routed workspace that mixes accounts, plain folders and routes across two spaces. The
 * session follows the nearest account, or else the space, while the network context is also split
 * off by a plain folder with its own route. The last two tests cover the purge queue and the
 * palette, which do change state.
 */
#include "core/workspace.h"

#include <gtest/gtest.h>

#include "support/workspace_builder.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

// Space s1 has no route of its own, s2 routes through "node-s2".
//   s1: account a (route node-a) > plain g, plain r (route node-r);
//       plain p; plain q (route node-q); account b > plain h
//   s2: plain k
Workspace RoutedWorkspace() {
  WorkspaceData doc = MakeDocument({MakeSpace("s1", "One"), MakeSpace("s2", "Two")});
  doc.spaces[1].proxy = "node-s2";
  doc.folders = {
      MakeFolder("a", "s1", FolderKind::kAccount, "", "node-a"),
      MakeFolder("g", "s1", FolderKind::kPlain, "a"),
      MakeFolder("r", "s1", FolderKind::kPlain, "a", "node-r"),
      MakeFolder("p", "s1", FolderKind::kPlain),
      MakeFolder("q", "s1", FolderKind::kPlain, "", "node-q"),
      MakeFolder("b", "s1", FolderKind::kAccount),
      MakeFolder("h", "s1", FolderKind::kPlain, "b"),
      MakeFolder("k", "s2", FolderKind::kPlain),
  };
  doc.tabs = {MakeTab("t-loose", "s1"),    MakeTab("t-a", "s1", "a"), MakeTab("t-g", "s1", "g"),
              MakeTab("t-r", "s1", "r"),    MakeTab("t-p", "s1", "p"), MakeTab("t-q", "s1", "q"),
              MakeTab("t-h", "s1", "h"),    MakeTab("t-s2", "s2"),     MakeTab("t-k", "s2", "k"),
              MakeTab("t-pin", "s1", "a", Pin::kYes)};
  return Workspace(std::move(doc));
}

// The route is searched from the folder outwards to the space and then the global setting. t-r
// shows the split: its login is that of account a, but its traffic and context belong to r. t-h
// shows that account b is a context even without a route.
TEST(WorkspaceQueries, SessionContextAndRouteOfEveryTabPosition) {
  Workspace w = RoutedWorkspace();
  struct Case {
    const char* tab;
    const char* session;
    const char* context;
    // The final flag is true when the route comes from further out than the tab's own place: t-a
    // uses its folder's route directly, while t-g gets the same one through its parent.
    Workspace::ResolvedProxy route;
  } cases[] = {
      {"t-loose", "s1", "s1", {"direct", "global", "", "", true}},
      {"t-a", "a", "a", {"node-a", "account", "a", "a", false}},
      {"t-pin", "a", "a", {"node-a", "account", "a", "a", false}},
      {"t-g", "a", "a", {"node-a", "account", "a", "a", true}},
      {"t-r", "a", "r", {"node-r", "folder", "r", "r", false}},
      {"t-p", "s1", "s1", {"direct", "global", "", "", true}},
      {"t-q", "s1", "q", {"node-q", "folder", "q", "q", false}},
      {"t-h", "b", "b", {"direct", "global", "", "", true}},
      {"t-s2", "s2", "s2", {"node-s2", "space", "s2", "Two", false}},
      {"t-k", "s2", "s2", {"node-s2", "space", "s2", "Two", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    const Tab* tab = w.FindTab(c.tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(w.SessionOf(c.tab), c.session);
    // The lookup by id and the one by tab must agree.
    EXPECT_EQ(w.SessionOf(*tab), c.session);
    EXPECT_EQ(w.NetworkContextOf(c.tab), c.context);
    EXPECT_EQ(w.ResolveProxy(tab->space_id, tab->folder_id, ""), c.route);
  }
  EXPECT_EQ(w.SessionOf("missing"), "");
  EXPECT_EQ(w.NetworkContextOf("missing"), "");
  // The third argument is the global route, used here because neither p nor s1 sets one. An empty
  // one reads as "direct", as the table shows.
  EXPECT_EQ(w.ResolveProxy("s1", "p", "auto").proxy, "auto");
  EXPECT_EQ(w.ResolveProxy("s1", "", "").inherited, true);
}

TEST(WorkspaceQueries, SessionAndContextLists) {
  Workspace w = RoutedWorkspace();
  EXPECT_EQ(w.Sessions(), (std::vector<std::string>{"s1", "s2", "a", "b"}));
  // Spaces come first, then folders in tree order. r and q are listed here but not among the
  // sessions, since a route separates traffic and not the login.
  EXPECT_EQ(w.NetworkContexts(), (std::vector<std::string>{"s1", "s2", "a", "r", "q", "b"}));
  EXPECT_TRUE(w.IsSession("s2"));
  EXPECT_TRUE(w.IsSession("b"));
  EXPECT_FALSE(w.IsSession("q"));
  EXPECT_FALSE(w.IsSession(""));
  // Without a folder the space id is returned as it is, with no check that the space exists.
  EXPECT_EQ(w.SessionFor("anything", ""), "anything");
  EXPECT_EQ(w.AccountOf("h"), "b");
  EXPECT_EQ(w.AccountOf("p"), "");
}

// An empty id stands for "no folder" or "no parent" elsewhere, so it must never match a record.
TEST(WorkspaceQueries, LookupsOfTheEmptyIdFindNothing) {
  Workspace w = RoutedWorkspace();
  EXPECT_EQ(w.FindSpace(""), nullptr);
  EXPECT_EQ(w.FindFolder(""), nullptr);
  EXPECT_EQ(w.FindTab(""), nullptr);
  EXPECT_EQ(w.FindBookmark(""), nullptr);
  EXPECT_EQ(w.active_space()->id, "s1");
}

TEST(WorkspaceQueries, DisplayOrderPutsPinnedThenFolderTreesThenLooseTabs) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("plain", "s", FolderKind::kPlain, "acct")};
  doc.tabs = {MakeTab("1", "s", "acct"), MakeTab("2", "s"), MakeTab("3", "s", "plain"),
              MakeTab("4", "s", "acct", Pin::kYes), MakeTab("5", "s", "acct")};
  Workspace w(std::move(doc));
  // Pinned tab 4 leads. In the account's tree the subfolder's tab 3 comes before the account's own
  // 1 and 5, and the loose tab 2 closes the list.
  EXPECT_EQ(IdsOf(w.TabsOf("s")), (std::vector<std::string>{"4", "3", "1", "5", "2"}));
  // Pinned tab 4 is left out here although its folder is acct; the tree query below includes it
  // and keeps stored order.
  EXPECT_EQ(IdsOf(w.TabsInFolder("acct")), (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(IdsOf(w.TabsInFolderTree("acct")), (std::vector<std::string>{"1", "3", "4", "5"}));
  EXPECT_TRUE(w.TabsInFolder("").empty());
}

TEST(WorkspaceQueries, FolderTreeShape) {
  Workspace w = RoutedWorkspace();
  EXPECT_EQ(w.FolderDepth("a"), 1);
  EXPECT_EQ(w.FolderDepth("g"), 2);
  // An unknown folder has depth 0, like the top level, but height 1, like a folder without
  // children.
  EXPECT_EQ(w.FolderDepth("missing"), 0);
  EXPECT_EQ(w.FolderHeight("a"), 2);
  EXPECT_EQ(w.FolderHeight("g"), 1);
  EXPECT_EQ(w.FolderHeight("p"), 1);
  EXPECT_EQ(w.FolderHeight("missing"), 1);
  // The folder itself comes first, followed by its children.
  EXPECT_EQ(w.FolderSubtree("a"), (std::vector<std::string>{"a", "g", "r"}));
  EXPECT_TRUE(w.FolderSubtree("missing").empty());
  std::vector<std::string> order;
  for (const Folder* f : w.FoldersOf("s1")) order.push_back(f->id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "g", "r", "p", "q", "b", "h"}));
  EXPECT_EQ(w.AccountsOf("s1").size(), 2u);
  EXPECT_EQ(w.ChildFolders("s1", "b").size(), 1u);
}

TEST(WorkspaceQueries, FolderGates) {
  Workspace w = RoutedWorkspace();
  // The rows combine two limits: at most two levels, and no account inside an account. g is
  // already on the second level, so it accepts nothing.
  struct AddCase {
    const char* parent;
    bool isolated;
    bool allowed;
  } adds[] = {
      {"", true, true},    {"a", false, true},  {"a", true, false}, {"p", true, true},
      {"g", false, false}, {"missing", false, false},
  };
  for (const auto& c : adds) {
    SCOPED_TRACE(std::string(c.parent) + (c.isolated ? " account" : " plain"));
    EXPECT_EQ(w.CanAddFolderIn(c.parent, c.isolated), c.allowed);
  }
  // Depth of the target plus height of the moved folder may not exceed two: a has height 2 and p
  // depth 1, which makes three.
  struct MoveCase {
    const char* folder;
    const char* parent;
    bool allowed;
  } moves[] = {
      {"a", "a", false},  // under itself
      {"a", "g", false},  // under its own child
      {"a", "p", false},  // has children: would reach three levels
      {"b", "", true},    {"p", "a", true},  {"g", "p", true},
      {"missing", "", false}, {"p", "missing", false},
  };
  for (const auto& c : moves) {
    SCOPED_TRACE(std::string(c.folder) + " into " + c.parent);
    EXPECT_EQ(w.CanMoveFolderInto(c.folder, c.parent), c.allowed);
  }
  // A childless account never goes into another account, but may go under a
  // top-level plain folder.
  Workspace leaf(MakeDocument({MakeSpace("s")}));
  leaf.data.folders = {MakeFolder("x", "s", FolderKind::kAccount),
                       MakeFolder("y", "s", FolderKind::kAccount),
                       MakeFolder("z", "s", FolderKind::kPlain)};
  // Neither account has children, so depth is no obstacle and just the account rule can refuse.
  EXPECT_FALSE(leaf.CanMoveFolderInto("y", "x"));
  EXPECT_TRUE(leaf.CanMoveFolderInto("y", "z"));
}

TEST(WorkspaceQueries, PendingPurgeIsHandedOutOnceInOrder) {
  Workspace w;
  w.data.pending_purge = {"b", "a", "b"};
  // Neither id is in use, so both are handed out. The queue is not sorted, and the repeated "b" is
  // kept.
  EXPECT_EQ(w.TakePendingPurge(), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(w.TakePendingPurge().empty());
}

TEST(WorkspaceQueries, NextColorCyclesThePalette) {
  Workspace w;
  EXPECT_EQ(w.NextColor(), "#F08A5D");
  // A new workspace already holds one space, so seven more make eight, and by then the colours
  // have started over.
  for (int i = 0; i < 7; ++i) w.AddSpace("x", "", "", "");
  EXPECT_EQ(w.NextColor(), "#6E7BF2");
  // The first added space received the colour that NextColor had announced before the loop.
  EXPECT_EQ(w.data.spaces[1].color, "#F08A5D");
}

}  // namespace
}  // namespace zelto::core
