/*
 * Runs the built browser as a child process, and calls its switch check directly, to pin down how
 * a launch picks between the MCP bridge and the full browser and how closing the window ends it.
 * The launches get a temporary data directory through ZELTO_USER_DATA_DIR, so no run touches a
 * real profile or another run's. Output and exit code are the main evidence; in the last case a
 * background thread holds the running browser while the test thread works on its window.
 */
#include "browser/browser_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/private_display.h"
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

// The condition is tried before the clock, so it runs at least once even with a zero timeout, and
// then about every 20 ms.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(BrowserProcess, ClosingTheWindowEndsTheBrowserWithExitCodeZero) {
  // A display of its own, so the window found and closed is this browser's.
  testing::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testing::TempDir dir;
  // `run` is declared after `display` and `dir`, and the future of an async launch blocks in its
  // destructor, so both outlive the child even when an assertion returns early; `timeout 120`
  // bounds that wait.
  auto run = std::async(std::launch::async, [&] {
    int exit_code = -1;
    testing::RunCommand("DISPLAY=" + display.name() + " ZELTO_USER_DATA_DIR=" + dir.Child("data") + " timeout 120 " +
                            kBrowser + " 2>/dev/null",
                        &exit_code);
    return exit_code;
  });
  auto finished = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // An early exit also ends the wait, so a browser that fails to start is reported at once, not
  // after 30 seconds.
  ASSERT_TRUE(WaitFor([&] { return testing::X11WindowShown("Tarvok", display.name()) || finished(); },
                      std::chrono::seconds(30)));
  ASSERT_FALSE(finished()) << "the browser ended before it showed a window";
  EXPECT_EQ(testing::CloseX11Windows("Tarvok", display.name()), 1);
  ASSERT_TRUE(WaitFor(finished, std::chrono::seconds(30)));
  EXPECT_EQ(run.get(), 0);
  // The second-launch socket goes with the browser.
  EXPECT_EQ(testing::FileMode(dir.Child("data/SingletonSocket")), -1);
}

}  // namespace
}  // namespace zelto
