#include "browser/app/browser_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"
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
// apart: the bridge never gets that far, and with its input at an end it
// relays nothing and ends with 0.
TEST(BrowserProcess, BridgePathNeverStartsTheEngine) {
  testing::TempDir dir;
  const std::string env = "env -u DISPLAY ZELTO_USER_DATA_DIR=" + dir.Child("data") + " ";
  for (const char* arguments : {"--mcp", "a --mcp b"}) {
    SCOPED_TRACE(arguments);
    int exit_code = -1;
    std::string output = testing::RunCommand(env + kBrowser + " " + arguments + " </dev/null 2>&1", &exit_code);
    EXPECT_EQ(exit_code, 0) << output;
    EXPECT_EQ(output.find("display"), std::string::npos) << output;
  }
  int exit_code = 0;
  std::string output = testing::RunCommand(env + kBrowser + " --mcpx </dev/null 2>&1", &exit_code);
  EXPECT_EQ(exit_code, 1);
  EXPECT_NE(output.find("cannot open the display"), std::string::npos) << output;
}

// A home folder that does not exist, or a data folder that cannot be made,
// ends the start with a line that names the folder and exit code 1, not with
// a crash inside the engine.
TEST(BrowserProcess, AMissingHomeEndsTheStartWithALineThatNamesIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::TempDir dir;
  ASSERT_TRUE(core::WriteFileAtomic(dir.Child("file"), "not a folder"));
  const std::string missing = dir.Child("missing-home");
  struct Case {
    std::string variables;
    std::string line;
  } cases[] = {
      {"HOME=" + missing + " ZELTO_USER_DATA_DIR=" + dir.Child("data"),
       "the home folder " + missing + " does not exist"},
      {"HOME=" + missing + " XDG_CONFIG_HOME=" + dir.Child("config"), "the home folder " + missing + " does not exist"},
      {"HOME=" + dir.Child("file/home"), "cannot make the data folder " + dir.Child("file/home/.config/Tarvok")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variables);
    int exit_code = -1;
    const std::string output = testing::RunCommand(
        "env -u ZELTO_USER_DATA_DIR -u XDG_CONFIG_HOME " + c.variables + " timeout -s KILL 60 " + kBrowser + " 2>&1",
        &exit_code);
    EXPECT_EQ(exit_code, 1) << output;
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Starts the browser with its own user data directory and its standard error
// in `log`, and returns its pid.
pid_t StartBrowser(const std::string& user_data_dir, const std::string& log) {
  const std::string variable = "ZELTO_USER_DATA_DIR=" + user_data_dir;
  pid_t pid = fork();
  if (pid == 0) {
    putenv(const_cast<char*>(variable.c_str()));
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log_fd, STDERR_FILENO);
    execl(kBrowser.c_str(), kBrowser.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Whatever fails in a test, the browser it started does not outlive it.
struct Reaper {
  pid_t pid;
  bool done = false;
  ~Reaper() {
    if (!done && pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The exit code once the process has ended, or nothing while it runs.
std::optional<int> ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A browser started over a data directory and watched until it ends; one
// still running when the test is over is killed.
struct WatchedBrowser {
  WatchedBrowser(const std::string& user_data_dir, const std::string& log)
      : pid(StartBrowser(user_data_dir, log)), reaper{pid} {}
  // Whether the browser has ended; its exit code is then in `exit_code`.
  bool Ended() {
    if (!exit_code) exit_code = ExitCodeOf(pid);
    reaper.done = exit_code.has_value();
    return reaper.done;
  }

  pid_t pid;
  Reaper reaper;
  std::optional<int> exit_code;
};

// Writes a profile past the welcome sheet into `dir`'s "data": one space
// named `space_name`, whose one tab, at `url` (titled `title` when given), is
// the active one. The workspace, for its ids.
core::Workspace WriteOneTabProfile(const testing::TempDir& dir, const std::string& space_name, const std::string& url,
                                   const std::string& title = "") {
  core::Workspace workspace;
  core::Workspace::SpacePatch patch;
  patch.name = space_name;
  workspace.UpdateSpace(workspace.data.active_space_id, patch);
  const std::string tab = workspace.AddTab(workspace.data.active_space_id, url, "", "");
  if (!title.empty()) workspace.UpdateTab(tab, std::nullopt, title, std::nullopt);
  workspace.SetActiveTab(tab);
  workspace.data.settings.onboarded = true;
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
  return workspace;
}

TEST(BrowserProcess, ClosingTheWindowEndsTheBrowserWithExitCodeZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::TempDir dir;
  // The restored tab names the window: its title, then the space's name.
  testing::LoopbackServer server("<!doctype html><title>Closing</title>page");
  const std::string tab = WriteOneTabProfile(dir, "Exit", server.url(), "Closing").data.tabs[0].id;
  const std::string title = "Closing \u2014 Exit";

  WatchedBrowser browser(dir.Child("data"), dir.Child("stderr.txt"));
  ASSERT_GT(browser.pid, 0);
  // The page server answers from this process's main loop, so it spins.
  ASSERT_TRUE(testing::SpinUntil([&] { return testing::X11WindowShown(title, browser.pid) || browser.Ended(); }, 30000));
  ASSERT_FALSE(browser.exit_code) << "the browser ended with " << *browser.exit_code << " before it showed a window: "
                                  << core::ReadFile(dir.Child("stderr.txt")).value_or("");
  EXPECT_EQ(testing::CloseX11Windows(title, browser.pid), 1);
  ASSERT_TRUE(testing::SpinUntil([&] { return browser.Ended(); }, 30000))
      << "the browser did not end after its window closed";
  EXPECT_EQ(browser.exit_code, 0);
  // The second-launch socket goes with the browser; the tab stays.
  EXPECT_EQ(testing::FileMode(dir.Child("data/SingletonSocket")), -1);
  auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tabs.size(), 1u);
  EXPECT_EQ(saved->tabs[0].id, tab);
}

// A session that ends (logout, `kill`, Ctrl+C) closes the browser as its
// window would: the session's cookies and the workspace are on disk, and the
// exit is a clean one.
TEST(BrowserProcess, TerminationSignalsCloseTheBrowserAndKeepTheSession) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::LoopbackServer server(
      "<!doctype html><script>document.cookie = 'sid=kept-at-the-end; path=/';</script><title>Ending</title>page");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    testing::TempDir dir;
    const core::Workspace workspace = WriteOneTabProfile(dir, "Session", server.url());

    WatchedBrowser browser(dir.Child("data"), dir.Child("stderr.txt"));
    ASSERT_GT(browser.pid, 0);
    ASSERT_TRUE(testing::SpinUntil(
        [&] { return testing::X11WindowShown("Ending \u2014 Session", browser.pid) || browser.Ended(); }, 30000));
    ASSERT_FALSE(browser.exit_code) << core::ReadFile(dir.Child("stderr.txt")).value_or("");
    ASSERT_EQ(kill(browser.pid, signal), 0);
    ASSERT_TRUE(testing::SpinUntil([&] { return browser.Ended(); }, 30000)) << "the browser did not end on the signal";
    EXPECT_EQ(browser.exit_code, 0) << core::ReadFile(dir.Child("stderr.txt")).value_or("");
    const std::string cookies = dir.Child("data/Account-" + workspace.data.active_space_id + "/session-cookies.json");
    EXPECT_NE(core::ReadFile(cookies).value_or("").find("kept-at-the-end"), std::string::npos);
    auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->tabs.size(), 1u);
    EXPECT_EQ(saved->tabs[0].title, "Ending");
  }
}

// Starts the browser as `StartBrowser` does and waits until it shows a
// window titled `title`. A start that could not open the display (a busy
// test display turns one away now and then) is made again, twice at most.
// The pid of the browser that shows the window, or -1.
pid_t StartShownBrowser(const std::string& user_data_dir, const std::string& log, const std::string& title) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t browser = StartBrowser(user_data_dir, log);
    if (browser <= 0) return -1;
    std::optional<int> exit_code;
    testing::SpinUntil([&] { return testing::X11WindowShown(title, browser) || (exit_code = ExitCodeOf(browser)); },
                       30000);
    if (!exit_code && testing::X11WindowShown(title, browser)) return browser;
    if (!exit_code) {
      kill(browser, SIGKILL);
      waitpid(browser, nullptr, 0);
    }
    if (core::ReadFile(log).value_or("").find("cannot open the display") == std::string::npos) return -1;
  }
  return -1;
}

// A single-page application logs in with `fetch`: no page loads, nothing of
// the workspace changes, only a session cookie arrives. Killed without a
// chance to close, the browser still comes back logged in.
TEST(BrowserProcess, ASessionCookieSetByAScriptSurvivesAKill) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  testing::ScopedEnv env;
  env.Set("DISPLAY", std::getenv("DISPLAY"));
  // The click must reach this browser's window and no other test's.
  testing::PrivateDisplay display(testing::PrivateDisplay::kNoWindowManager);
  ASSERT_TRUE(testing::SpinUntil([] {
    int code = -1;
    testing::RunCommand("xdotool getmouselocation >/dev/null 2>&1", &code);
    return code == 0;
  }, 10000)) << "the test's display does not answer";
  testing::TestSite site;
  site.Serve("/app", "text/html",
             "<!doctype html><title>App</title><style>button{position:fixed;inset:0;width:100%;height:100%}</style>"
             "<button onclick=\"fetch('/set?c='+encodeURIComponent('sid=fetched-login; Path=/'))\">Log in</button>");
  testing::TempDir dir;
  const core::Workspace workspace = WriteOneTabProfile(dir, "Session", site.Url("127.0.0.1", "/app"));
  const std::string cookies = dir.Child("data/Account-" + workspace.data.active_space_id + "/session-cookies.json");
  const std::string title = "App \u2014 Session";

  {
    const pid_t browser = StartShownBrowser(dir.Child("data"), dir.Child("stderr.txt"), title);
    ASSERT_GT(browser, 0) << core::ReadFile(dir.Child("stderr.txt")).value_or("");
    Reaper reaper{browser};
    // The workspace saves what the page load changed before the login.
    ASSERT_TRUE(testing::SpinUntil([&] {
      auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
      return saved && saved->tabs.size() == 1 && saved->tabs[0].title == "App";
    }, 30000));
    ASSERT_TRUE(testing::SpinUntil([&] {
      return site.Count("/set?c=sid") > 0 || (testing::ClickX11WindowMiddle(title, browser) &&
                                              testing::SpinUntil([&] { return site.Count("/set?c=sid") > 0; }, 3000));
    }, 30000));
    EXPECT_TRUE(testing::SpinUntil(
        [&] { return core::ReadFile(cookies).value_or("").find("fetched-login") != std::string::npos; }, 15000))
        << "the login was not saved";
  }  // killed (SIGKILL) here, with no close sequence

  const int loads = site.Count("/app");
  const pid_t browser = StartShownBrowser(dir.Child("data"), dir.Child("stderr-2.txt"), title);
  ASSERT_GT(browser, 0) << core::ReadFile(dir.Child("stderr-2.txt")).value_or("");
  Reaper reaper{browser};
  ASSERT_TRUE(testing::SpinUntil([&] { return site.Count("/app") > loads; }, 30000))
      << core::ReadFile(dir.Child("stderr-2.txt")).value_or("");
  EXPECT_EQ(site.Find("/app")->cookie, "sid=fetched-login");
}

// A display that goes away (its server stopped) closes the browser as a
// termination signal does: the page visited last is in the history, and the
// exit is a clean one.
TEST(BrowserProcess, LosingTheDisplayClosesTheBrowserAndKeepsTheLastVisit) {
  const char* shared_display = std::getenv("DISPLAY");
  ASSERT_NE(shared_display, nullptr) << "needs a display";
  const std::string restore = shared_display;
  // The first page moves on to the last one after the history has been
  // saved once, so only the close can save the last visit in time.
  testing::LoopbackServer server(
      "<!doctype html><script>document.title = location.pathname == '/last' ? 'Last' : 'First';"
      "if (location.pathname != '/last') setTimeout(() => location.href = '/last', 6000);</script>page");
  testing::TempDir dir;
  WriteOneTabProfile(dir, "Lost", server.url());

  testing::PrivateDisplay display(testing::PrivateDisplay::kNoWindowManager);
  ASSERT_FALSE(display.name().empty()) << "needs Xvfb";
  WatchedBrowser browser(dir.Child("data"), dir.Child("stderr.txt"));
  ASSERT_GT(browser.pid, 0);
  const bool shown = testing::SpinUntil(
      [&] { return testing::X11WindowShown("Last \u2014 Lost", browser.pid) || browser.Ended(); }, 60000);
  display.Stop();
  setenv("DISPLAY", restore.c_str(), 1);
  ASSERT_TRUE(shown);
  ASSERT_FALSE(browser.exit_code) << core::ReadFile(dir.Child("stderr.txt")).value_or("");
  ASSERT_TRUE(testing::SpinUntil([&] { return browser.Ended(); }, 30000))
      << "the browser did not end without its display: " << core::ReadFile(dir.Child("stderr.txt")).value_or("");
  EXPECT_EQ(browser.exit_code, 0) << core::ReadFile(dir.Child("stderr.txt")).value_or("");
  const std::string history = core::ReadFile(dir.Child("data/history.json")).value_or("");
  EXPECT_NE(history.find(server.url() + "last"), std::string::npos) << history;
  auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tabs.size(), 1u);
  EXPECT_EQ(saved->tabs[0].url, server.url() + "last");
}

}  // namespace
}  // namespace zelto