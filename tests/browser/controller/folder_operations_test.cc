// Which folder of the active space is selected: the folder the sidebar
// shows as selected and the one new tabs and the agent's calls go into.
#include "browser/controller/folder_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/document_writer.h"
#include "browser/controller/session_store.h"
#include "browser/controller/space_operations.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

TEST(FolderSelectionTest, OnlyAFolderOfTheActiveSpaceIsSelectedOrTargeted) {
  testing::EnsureEngineStarted();
  testing::TempDir dir;
  BrowserController controller;
  controller.SetDataDirForTesting(dir.path());
  controller.session_store().document_writer().SetFileWriterForTesting([](const std::string&, const std::string&) { return true; });
  core::Workspace& workspace = controller.workspace();
  const std::string here = workspace.AddSpace("Here", "", "", "");
  const std::string there = workspace.AddSpace("There", "", "", "");
  workspace.SetActiveSpace(here);
  const std::string mine = workspace.AddFolder(here, "Mine", false, "", "", "");
  const std::string other = workspace.AddFolder(here, "Other", false, "", "", "");
  const std::string theirs = workspace.AddFolder(there, "Theirs", false, "", "", "");
  FolderOperations& folders = controller.folders();

  struct Case {
    std::string before;
    std::string select;
    std::string after;
  };
  const Case cases[] = {
      {"", mine, mine},
      {mine, other, other},
      {mine, theirs, mine},
      {mine, "no-such-folder", mine},
      {mine, "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    folders.set_selected_folder_id(c.before);
    folders.SelectFolder(c.select);
    EXPECT_EQ(folders.selected_folder_id(), c.after) << "'" << c.before << "' then '" << c.select << "'";
    EXPECT_EQ(folders.ActiveTargetFolder(), c.after) << "'" << c.before << "' then '" << c.select << "'";
  }

  // A selection left in a space that is not shown targets nothing until
  // that space is shown again.
  folders.set_selected_folder_id(mine);
  workspace.SetActiveSpace(there);
  EXPECT_EQ(folders.ActiveTargetFolder(), "");
  workspace.SetActiveSpace(here);
  EXPECT_EQ(folders.ActiveTargetFolder(), mine);
  // Choosing the space shown again, or deleting the selected folder, clears
  // the selection.
  controller.spaces().ActivateSpace(here);
  EXPECT_EQ(folders.selected_folder_id(), "");
  folders.set_selected_folder_id(other);
  folders.DeleteFolder(other, false);
  EXPECT_EQ(workspace.FindFolder(other), nullptr);
  EXPECT_EQ(folders.selected_folder_id(), "");
}

}  // namespace
}  // namespace zelto
