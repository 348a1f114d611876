// A restart asked for by a UI page ("app.restart") ends the browser process
// cleanly and relaunches it. The whole process runs in this test binary, with
// the relaunch replaced so the test sees it instead of a new browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "browser/app/browser_app.h"
#include "browser/app/browser_process.h"
#include "core/files.h"
#include "core/store.h"
#include "support/test_support.h"

namespace zelto {
namespace {

constexpr char kPlainPage[] = "<!doctype html><title>ui</title>";
// Asks for the restart as soon as the page has its bridge.
constexpr char kRestartingToolbar[] =
    "<!doctype html><title>ui</title><script>addEventListener('load', () => {"
    "  if (window.zeltoQuery) zeltoQuery({request: JSON.stringify({cmd: 'app.restart'}),"
    "                                     onSuccess() {}, onFailure() {}});"
    "});</script>";

TEST(BrowserRestart, AppRestartFromTheToolbarEndsTheProcessAndRelaunchesIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  zelto::testing::TempDir dir;
  core::WriteFileAtomic(dir.Child("ui/sidebar.html"), kPlainPage);
  core::WriteFileAtomic(dir.Child("ui/sheet.html"), kPlainPage);
  core::WriteFileAtomic(dir.Child("ui/toolbar.html"), kRestartingToolbar);
  core::Workspace workspace;
  workspace.data.settings.onboarded = true;
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
  setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
  setenv("ZELTO_UI_DIR", dir.Child("ui").c_str(), 1);

  std::vector<std::string> relaunches;
  SetRelaunchForTesting([&](const std::string& staged) { relaunches.push_back(staged); });
  BrowserApp app;
  const char* argv[] = {"tarvok"};
  EXPECT_EQ(RunBrowserProcess(1, argv, app), 0);
  SetRelaunchForTesting({});
  // Once, without a staged update.
  EXPECT_EQ(relaunches, std::vector<std::string>{""});
  // The close sequence saved the session before the process ended.
  auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 1u);  // the new-tab page the start opened
}

}  // namespace
}  // namespace zelto
