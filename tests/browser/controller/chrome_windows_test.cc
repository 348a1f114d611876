// Addresses that a window of the engine's own asks for open as tabs of the
// session its request context belongs to, found by the context's directory.
#include <gtest/gtest.h>

#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"

namespace zelto {
namespace {

TEST(ChromeWindowsTest, AnAddressOpensInTheSessionOfItsContextDirectory) {
  BrowserController controller;
  core::Workspace& workspace = controller.workspace();
  const std::string home = workspace.AddSpace("Home", "", "", "");
  const std::string work = workspace.AddSpace("Work", "", "", "");
  const std::string account = workspace.AddFolder(work, "Mail", true, "", "", "");
  const std::string plain = workspace.AddFolder(work, "Reading", false, "", "", "");
  ASSERT_TRUE(workspace.SetActiveSpace(home));

  struct Case {
    std::string url;
    std::string path;
    std::string space;   // empty: no tab opens
    std::string folder;
  };
  const Case cases[] = {
      {"https://a.example/", "/data/Tarvok/Account-" + work, work, ""},
      {"https://b.example/", "/data/Tarvok/Account-" + account + "/", work, account},
      // Not a session of its own: a plain folder, an unknown id, another
      // directory, none.
      {"https://c.example/", "/data/Tarvok/Account-" + plain, home, ""},
      {"https://d.example/", "/data/Tarvok/Account-nobody", home, ""},
      {"https://e.example/", "/data/Tarvok/Cache", home, ""},
      {"https://f.example/", "", home, ""},
      {"about:blank", "/data/Tarvok/Account-" + work, "", ""},
      {"", "/data/Tarvok/Account-" + work, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.path);
    const size_t before = workspace.data.tabs.size();
    controller.external_links().OpenFromChromeWindow(c.url, c.path);
    if (c.space.empty()) {
      EXPECT_EQ(workspace.data.tabs.size(), before);
      continue;
    }
    ASSERT_EQ(workspace.data.tabs.size(), before + 1);
    const core::Tab* opened = nullptr;
    for (const core::Tab& tab : workspace.data.tabs) {
      if (tab.url == c.url) opened = &tab;
    }
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->space_id, c.space);
    EXPECT_EQ(opened->folder_id, c.folder);
  }
}

}  // namespace
}  // namespace zelto
