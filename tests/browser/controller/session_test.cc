// The controller's whole life under a display: start with fixture UI pages
// and a fixture workspace, restore the session, push the state to the pages,
// and close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/window_chrome.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// A UI page that counts the states it receives and remembers the last
// whole one.
constexpr char kFixturePage[] =
    "<!doctype html><title>ui</title><script>window.zelto={_state(s){window.__states=(window.__states||0)+1;"
    "window.__doc=s;},_patch(){window.__states=(window.__states||0)+1;},"
    "_event(n,p){(window.__events=window.__events||[]).push(n);}};</script>";

void WriteFixtureUi(const std::string& dir) {
  for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
    core::WriteFileAtomic(dir + "/" + page, kFixturePage);
  }
}

// Two spaces: "Work" (active) with two tabs, the second active, and "Home"
// with one tab.
struct FixtureWorkspace {
  core::Workspace workspace;
  std::string work, home, first, second, third;

  explicit FixtureWorkspace(const std::string& url) {
    work = workspace.data.active_space_id;
    core::Workspace::SpacePatch patch;
    patch.name = "Work";
    workspace.UpdateSpace(work, patch);
    home = workspace.AddSpace("Home", "", "", "");
    first = workspace.AddTab(work, url + "first", "", "");
    second = workspace.AddTab(work, url + "second", "", "");
    third = workspace.AddTab(home, url + "third", "", "");
    workspace.UpdateTab(second, std::nullopt, std::string("Fixture"), std::nullopt);
    workspace.SetActiveSpace(work);
    workspace.SetActiveTab(second);
    workspace.data.settings.onboarded = true;
  }
};

TEST(ControllerSession, RestoresTwoSpacesPushesStateAndClosesCleanly) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  zelto::testing::TempDir dir;
  zelto::testing::LoopbackServer server("<!doctype html><title>Fixture</title>page");
  WriteFixtureUi(dir.Child("ui"));
  FixtureWorkspace fixture(server.url());
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(fixture.workspace.data));
  setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
  setenv("ZELTO_UI_DIR", dir.Child("ui").c_str(), 1);
  platform::InitPaths();
  zelto::testing::EnsureEngineStarted();

  BrowserController controller;
  std::map<UiSurface, int> states;
  controller.SetScriptSinkForTesting([&](UiSurface surface, const std::string& script) {
    if (script.rfind("window.zelto&&zelto._state(", 0) == 0 || script.rfind("window.zelto&&zelto._patch(", 0) == 0) {
      ++states[surface];
    }
  });
  controller.Start();
  ASSERT_NE(controller.window(), nullptr);

  // Every tab has its runtime; only the active tab of the active space runs.
  ASSERT_TRUE(SpinUntil([&] { return controller.runtimes().size() == 3; }));
  ASSERT_TRUE(SpinUntil([&] {
    auto it = controller.runtimes().find(fixture.second);
    return it != controller.runtimes().end() && it->second.browser;
  }));
  EXPECT_FALSE(controller.runtimes().at(fixture.first).view);
  EXPECT_FALSE(controller.runtimes().at(fixture.third).view);
  EXPECT_EQ(controller.workspace().data.spaces.size(), 2u);
  EXPECT_EQ(std::string(gtk_window_get_title(controller.window()->window())), "Fixture \u2014 Work");

  // Every page loads and holds the state document.
  ASSERT_TRUE(SpinUntil([&] {
    for (size_t i = 0; i < kUiSurfaceCount; ++i) {
      if (!controller.ui_loaded(static_cast<UiSurface>(i))) return false;
    }
    return true;
  }));
  WebKitWebView* sidebar = controller.ui_browser(UiSurface::kSidebar);
  ASSERT_TRUE(SpinUntil([&] { return zelto::testing::RunScript(sidebar, "return window.__states > 0;") == "true"; }));
  EXPECT_EQ(zelto::testing::RunScript(sidebar, "return window.__doc.activeTabId;"), "\"" + fixture.second + "\"");
  EXPECT_EQ(zelto::testing::RunScript(sidebar, "return window.__doc.spaces.length;"), "2");

  // The hidden sheet page got the state at its load end; pushes within the
  // next second pass it by, and one catch-up push follows.
  states.clear();
  for (const char* title : {"First", "Second"}) {
    controller.workspace().UpdateTab(fixture.second, std::nullopt, title, std::nullopt);
    controller.state_pusher().FlushState(BrowserController::PushMode::kSkipHiddenPages);
  }
  EXPECT_EQ(states[UiSurface::kSidebar], 2);
  EXPECT_EQ(states[UiSurface::kToolbar], 2);
  EXPECT_EQ(states[UiSurface::kSheet], 0);
  ASSERT_TRUE(SpinUntil([&] { return states[UiSurface::kSheet] == 1; }, 3000));
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(states[UiSurface::kSheet], 1);

  // A resize that leaves the window as maximised as it was tells the
  // toolbar nothing.
  std::vector<std::string> toolbar_events;
  controller.SetScriptSinkForTesting([&](UiSurface surface, const std::string& script) {
    if (surface == UiSurface::kToolbar && script.rfind("window.zelto&&zelto._event(", 0) == 0) {
      toolbar_events.push_back(script);
    }
  });
  controller.OnWindowResized();
  for (const std::string& event : toolbar_events) EXPECT_EQ(event.find("windowState"), std::string::npos) << event;

  // Without an active tab the window carries the browser's name alone.
  controller.workspace().FindSpaceMut(fixture.work)->active_tab_id.clear();
  controller.chrome().UpdateWindowChrome();
  EXPECT_EQ(std::string(gtk_window_get_title(controller.window()->window())), "Tarvok");
  controller.workspace().SetActiveTab(fixture.second);

  // The restart closes the tab browsers, then the UI pages, then the window.
  controller.close_sequence().RequestRestart();
  ASSERT_TRUE(SpinUntil([&] { return controller.window() == nullptr; }, 20000));
  EXPECT_TRUE(controller.close_sequence().restart_requested());
  EXPECT_TRUE(controller.runtimes().empty());
  auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 3u);
  EXPECT_TRUE(controller.workspace().closed_tabs.empty());
  EXPECT_TRUE(core::ReadFile(dir.Child("data/history.json")).has_value());
}

TEST(ControllerSession, CorruptWorkspaceStartsFreshWithTheWelcomeSheetAndKeepsTheOldText) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  zelto::testing::TempDir dir;
  WriteFixtureUi(dir.Child("ui"));
  const std::string corrupt = "{\"version\": 5, \"spaces\": [{\"id\": \"a\"";
  core::WriteFileAtomic(dir.Child("data/workspace.json"), corrupt);
  setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
  setenv("ZELTO_UI_DIR", dir.Child("ui").c_str(), 1);
  platform::InitPaths();
  zelto::testing::EnsureEngineStarted();

  BrowserController controller;
  controller.Start();
  EXPECT_EQ(core::ReadFile(dir.Child("data/workspace.corrupt.json")), corrupt);
  // The default workspace is on disk at once, under the first-run name.
  ASSERT_TRUE(SpinUntil([&] {
    auto saved = core::ParseWorkspace(core::ReadFile(dir.Child("data/workspace.json")).value_or(""));
    return saved && saved->spaces.size() == 1 && saved->spaces[0].name == l10n::Text("default.personal");
  }));
  // The welcome sheet opens once the sheet page has loaded.
  ASSERT_TRUE(SpinUntil([&] { return controller.sheets().sheet_mode() == "welcome"; }));

  controller.close_sequence().RequestQuit();
  ASSERT_TRUE(SpinUntil([&] { return controller.window() == nullptr; }, 20000));
  EXPECT_FALSE(controller.close_sequence().restart_requested());
}

}  // namespace
}  // namespace zelto
