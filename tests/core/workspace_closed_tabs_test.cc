#include "core/workspace.h"

#include <gtest/gtest.h>

#include "support/workspace_builder.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

TEST(ClosedTabStack, IgnoresOwnPagesAndKeepsTheNewest25) {
  Workspace w;
  const std::string space = w.data.active_space_id;
  for (const char* url : {"", "tarvok://newtab/", "zelto://settings"}) {
    w.PushClosed({space, url, ""});
  }
  EXPECT_TRUE(w.closed_tabs.empty());
  w.PushClosed({space, "about:blank", ""});
  EXPECT_EQ(w.closed_tabs.size(), 1u);
  for (int i = 0; i < 25; ++i) w.PushClosed({space, "https://x/" + std::to_string(i), ""});
  ASSERT_EQ(w.closed_tabs.size(), 25u);
  EXPECT_EQ(w.closed_tabs.front().url, "https://x/0");
  EXPECT_EQ(w.closed_tabs.back().url, "https://x/24");
}

TEST(ClosedTabStack, PopSkipsVanishedSpacesAndClearsStaleFolders) {
  WorkspaceData doc = MakeDocument({MakeSpace("s"), MakeSpace("t")});
  doc.folders = {MakeFolder("f", "s", FolderKind::kPlain), MakeFolder("g", "t", FolderKind::kPlain)};
  Workspace w(std::move(doc));
  w.PushClosed({"s", "https://a/", "f"});
  w.PushClosed({"s", "https://b/", "g"});       // folder now in another space
  w.PushClosed({"s", "https://c/", "deleted"});
  w.PushClosed({"gone", "https://d/", ""});
  auto first = w.PopClosed();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Workspace::ClosedTab{"s", "https://c/", ""}));
  EXPECT_EQ(w.closed_tabs.size(), 2u);
  EXPECT_EQ(w.PopClosed()->folder_id, "");
  EXPECT_EQ(w.PopClosed()->folder_id, "f");
  EXPECT_FALSE(w.PopClosed());
}

std::vector<Tab> UnpinnedRow(const std::vector<std::string>& folders) {
  std::vector<Tab> tabs;
  for (size_t i = 0; i < folders.size(); ++i) {
    tabs.push_back(MakeTab("t" + std::to_string(i + 1), "s", folders[i]));
  }
  return tabs;
}

TEST(ClosedTabSuccessor, NearestVisibleOnTheLeftWins) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("closed", "s", FolderKind::kPlain),
                 MakeFolder("open", "s", FolderKind::kPlain)};
  doc.folders[0].collapsed = true;
  // Display order: folder "closed" (t2), folder "open" (t1), loose t3, t4, t5.
  doc.tabs = UnpinnedRow({"open", "closed", "", "", ""});
  Workspace w(std::move(doc));
  std::vector<std::string> order;
  for (const Tab* t : w.TabsOf("s")) order.push_back(t->id);
  ASSERT_EQ(order, (std::vector<std::string>{"t2", "t1", "t3", "t4", "t5"}));
  EXPECT_EQ(w.SuccessorForClosedTab("t3"), "t1");
  EXPECT_EQ(w.SuccessorForClosedTab("t1"), "t3");  // t2 on its left is hidden
  EXPECT_EQ(w.SuccessorForClosedTab("missing"), "");
}

TEST(ClosedTabSuccessor, HiddenByACollapsedParentAndRelaxedPass) {
  WorkspaceData doc = MakeDocument({MakeSpace("s")});
  doc.folders = {MakeFolder("acct", "s", FolderKind::kAccount),
                 MakeFolder("inner", "s", FolderKind::kPlain, "acct")};
  doc.folders[0].collapsed = true;
  doc.tabs = {MakeTab("p1", "s", "", Pin::kYes), MakeTab("p2", "s", "acct", Pin::kYes),
              MakeTab("hidden", "s", "inner"), MakeTab("only", "s")};
  Workspace w(std::move(doc));
  // "hidden" lies under a collapsed account; the relaxed pass then takes the
  // tab just before "only": "hidden" itself.
  EXPECT_EQ(w.SuccessorForClosedTab("only"), "hidden");
  EXPECT_EQ(w.SuccessorForClosedTab("p1"), "p2");  // pinned tabs ignore collapsing
  w.RemoveTab("hidden");
  EXPECT_EQ(w.SuccessorForClosedTab("only"), "p2");
  Workspace single(MakeDocument({MakeSpace("s")}));
  single.data.tabs = {MakeTab("t", "s")};
  EXPECT_EQ(single.SuccessorForClosedTab("t"), "");
}

TEST(AdjacentTab, WrapsBothWays) {
  Workspace w(MakeDocument({MakeSpace("s"), MakeSpace("empty")}));
  w.data.tabs = UnpinnedRow({"", "", ""});
  EXPECT_EQ(w.AdjacentTab("t3", 1), "t1");
  EXPECT_EQ(w.AdjacentTab("t1", -1), "t3");
  EXPECT_EQ(w.AdjacentTab("t1", 7), "t2");
  EXPECT_EQ(w.AdjacentTab("t2", -8), "t3");
  EXPECT_EQ(w.AdjacentTab("missing", 1), "t1");
  w.SetActiveSpace("empty");
  EXPECT_EQ(w.AdjacentTab("missing", 1), "");
}

}  // namespace
}  // namespace zelto::core
