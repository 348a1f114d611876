#include "browser/browser_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "support/x11_windows.h"

namespace zelto {
namespace {

const std::string kBrowser = std::string(ZELTO_BINARY_DIR) + "/tarvok";

TEST(BrowserProcess, McpSwitchAnywhereSelectsTheStdioBridge) {
  struct Case {
    std::vector<const char*> argv;
    bool bridge;
  } cases[] = {
      {{"tarvok", "--mcp"}, true},
      {{"tarvok", "a", "--mcp", "b"}, true},
      {{"tarvok", "--mcpx"}, false},
      {{"tarvok", "--mcp=1"}, false},
      {{"tarvok", "-mcp"}, false},
      {{"--mcp"}, false},  // the program name itself does not count
      {{"tarvok"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(HasMcpSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.bridge);
  }
}

// Without a display the browser cannot start, which tells the two paths
// apart: the bridge path never gets that far.
TEST(BrowserProcess, BridgePathNeverStartsTheEngine) {
  testing::TempDir dir;
  const std::string env = "env -u DISPLAY ZELTO_USER_DATA_DIR=" + dir.Child("data") + " ";
  for (const char* arguments : {"--mcp", "a --mcp b"}) {
    SCOPED_TRACE(arguments);
    int exit_code = 0;
    std::string output = testing::RunCommand(env + kBrowser + " " + arguments + " 2>&1", &exit_code);
    EXPECT_NE(exit_code, 0);
    EXPECT_NE(output.find("MCP stdio bridge"), std::string::npos) << output;
    EXPECT_EQ(output.find("display"), std::string::npos) << output;
  }
  int exit_code = 0;
  std::string output = testing::RunCommand(env + kBrowser + " --mcpx 2>&1", &exit_code);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(output.find("MCP"), std::string::npos) << output;
  EXPECT_NE(output.find("cannot open the display"), std::string::npos) << output;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(BrowserProcess, ClosingTheWindowEndsTheBrowserWithExitCodeZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::TempDir dir;
  // The restored tab names the window: its title, then the space's name.
  testing::LoopbackServer server("<!doctype html><title>Closing</title>page");
  core::Workspace workspace;
  core::Workspace::SpacePatch patch;
  patch.name = "Exit";
  workspace.UpdateSpace(workspace.data.active_space_id, patch);
  const std::string tab = workspace.AddTab(workspace.data.active_space_id, server.url(), "", "");
  workspace.UpdateTab(tab, std::nullopt, std::string("Closing"), std::nullopt);
  workspace.SetActiveTab(tab);
  workspace.data.settings.onboarded = true;
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
  const std::string title = "Fixture \u2014 Work";

  auto run = std::async(std::launch::async, [&] {
    int exit_code = -1;
    testing::RunCommand("ZELTO_USER_DATA_DIR=" + dir.Child("data") + " " + kBrowser + " 2>/dev/null", &exit_code);
    return exit_code;
  });
  auto finished = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // The page server answers from this process's main loop, so it spins.
  ASSERT_TRUE(testing::SpinUntil([&] { return testing::X11WindowShown(title) || finished(); }, 30000));
  ASSERT_FALSE(finished()) << "the browser ended before it showed a window";
  EXPECT_EQ(testing::CloseX11Windows(title), 1);
  ASSERT_TRUE(testing::SpinUntil(finished, 30000));
  EXPECT_EQ(run.get(), 0);
  // The second-launch socket goes with the browser; the tab stays.
  EXPECT_EQ(testing::FileMode(dir.Child("data/SingletonSocket")), -1);
  auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tabs.size(), 1u);
  EXPECT_EQ(saved->tabs[0].id, tab);
}

}  // namespace
}  // namespace zelto
