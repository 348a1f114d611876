// What the address bar opens, and where, without a window: the tab the text
// lands in is read back from the workspace.
#include "browser/controller/command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/ui/newtab_scheme.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

// Each test gets a fresh controller and workspace holding two spaces and two folders in the first
// space. The tests look up spaces, folders and tabs by the ids kept here, not by pointers into the
// workspace.
class AddressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    controller_.SetDataDirForTesting(dir_.path());
    core::Workspace& workspace = controller_.workspace();
    // Read before the second space is added, so this is the space that is active at the start.
    home_ = workspace.data.active_space_id;
    other_space_ = workspace.AddSpace("Other", "", "", "");
    // The third argument makes the difference the cases rely on: true gives an account folder,
    // which counts as a login, false a plain folder, which does not.
    account_ = workspace.AddFolder(home_, "Alice", true, "", "", "");
    group_ = workspace.AddFolder(home_, "Reading", false, "", "", "");
  }

  // The active tab: a tab of the home space showing `url`, with its record,
  // and a loose tab after it, so that a tab opened from it shows its place.
  std::string ActiveTabShowing(const std::string& url) {
    core::Workspace& workspace = controller_.workspace();
    const std::string id = workspace.AddTab(home_, url, "", "");
    workspace.AddTab(home_, "https://after.test/", "", "");
    workspace.SetActiveTab(id);
    // The record carries only its id and no page, so results have to be read from the workspace.
    TabRuntime runtime;
    runtime.id = id;
    controller_.SetRuntimeForTesting(id, std::move(runtime));
    return id;
  }

  // Lists ids space by space in tab order, so comparing two lists shows a tab that was added,
  // removed or moved.
  std::vector<std::string> TabIds() const {
    std::vector<std::string> ids;
    for (const core::Space& space : controller_.workspace().data.spaces) {
      for (const core::Tab* tab : controller_.workspace().TabsOf(space.id)) ids.push_back(tab->id);
    }
    return ids;
  }

  // Declared before the controller, so the directory outlives it: members are destroyed in reverse
  // order.
  testing::TempDir dir_;
  BrowserController controller_;
  std::string home_, other_space_, account_, group_;
};

TEST_F(AddressBarTest, TextOpensInTheLoginItNamesInPlaceOrBesideThePage) {
  // The first two leave the tab list unchanged and differ only in the address the active tab ends
  // up with.
  enum class Lands { kNothing, kInPlace, kNewTab };
  const struct {
    const char* name;
    std::string active_url;
    std::string text;
    bool in_place;
    // The folder selected in the sidebar: "" or "group".
    std::string selected;
    std::string login;  // "account", "space", "group" or a literal id.
    Lands lands;
    std::string space;  // For a new tab: "home" or "other".
    std::string folder;  // For a new tab: "", "account" or "group".
  } cases[] = {
      {"a page opens a new tab", "https://a.test/", "b.test", false, "", "", Lands::kNewTab, "home", ""},
      {"in place", "https://a.test/", "b.test", true, "", "", Lands::kInPlace, "", ""},
      {"a new tab page is replaced", std::string(newtab::kPrefix), "b.test", false, "", "", Lands::kInPlace, "", ""},
      {"an empty tab is replaced", "", "b.test", false, "", "", Lands::kInPlace, "", ""},
      {"the selected folder", "https://a.test/", "b.test", false, "group", "", Lands::kNewTab, "home", "group"},
      {"an account folder", "https://a.test/", "b.test", false, "", "account", Lands::kNewTab, "home", "account"},
      {"an account even in place", "https://a.test/", "b.test", true, "", "account", Lands::kNewTab, "home", "account"},
      {"another space", "https://a.test/", "b.test", false, "", "space", Lands::kNewTab, "other", ""},
      {"a plain folder is no login", "https://a.test/", "b.test", true, "", "group", Lands::kInPlace, "", ""},
      {"an unknown login", "https://a.test/", "b.test", true, "", "nope", Lands::kInPlace, "", ""},
      {"no text", "https://a.test/", "", false, "", "account", Lands::kNothing, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Workspace& workspace = controller_.workspace();
    // The cases share one workspace and its tabs pile up, so each case adds its own active tab and
    // takes its count after that.
    const std::string active = ActiveTabShowing(c.active_url);
    // Set in every case, so that a folder selected by an earlier case does not carry over.
    controller_.folders().set_selected_folder_id(c.selected == "group" ? group_ : "");
    const std::vector<std::string> before = TabIds();
    // The table is written with words because the real ids exist only at run time; "nope" and ""
    // pass through as they are.
    const std::string login = c.login == "account" ? account_
                              : c.login == "space" ? other_space_
                              : c.login == "group" ? group_
                                                   : c.login;
    controller_.commands().OpenFromAddressBar(c.text, c.in_place, login);

    const std::vector<std::string> after = TabIds();
    const core::Tab* tab = workspace.FindTab(active);
    ASSERT_NE(tab, nullptr);
    if (c.lands != Lands::kNewTab) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(tab->url, c.lands == Lands::kInPlace ? "https://b.test" : c.active_url);
      continue;
    }
    EXPECT_EQ(tab->url, c.active_url);
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string added;
    for (const std::string& id : after) {
      // Finds the new tab by its absence from the earlier list, without assuming where it was
      // inserted.
      if (std::find(before.begin(), before.end(), id) == before.end()) added = id;
    }
    const core::Tab* opened = workspace.FindTab(added);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->url, "https://b.test");
    EXPECT_EQ(opened->space_id, c.space == "other" ? other_space_ : home_);
    EXPECT_EQ(opened->folder_id, c.folder == "account" ? account_ : c.folder == "group" ? group_ : "");
    // A login or a selected folder puts the tab elsewhere, so its place is checked only without
    // them. The list goes from page, after.test to page, new tab, after.test; a tab appended at
    // the end would fail here.
    if (c.login.empty() && c.selected.empty()) {
      // Opened from the page, so it sits right after it.
      const auto at = std::find(after.begin(), after.end(), active);
      ASSERT_NE(at + 1, after.end());
      EXPECT_EQ(*(at + 1), added);
    }
  }
}

}  // namespace
}  // namespace zelto
