// A second start of the browser with several links while the running one has
// to ask where links open (a space with two accounts): the running browser
// asks about each link in turn, in the order given, and every link opens
// where the user chose. The whole browser runs in this test binary, on a
// display of its own so that the clicks reach its sheet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "browser/app/browser_app.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/store.h"
#include "support/app_engine.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

const std::string kBrowser = std::string(ZELTO_BINARY_DIR) + "/tarvok";

TEST(SecondLaunchLinks, EveryLinkIsAskedAboutInTurnAndOpensWhereChosen) {
  if (!std::getenv("DISPLAY") || !testing::HaveXdotool()) GTEST_SKIP() << "needs a display and xdotool";
  // The process's own display, kept for its whole life: GTK holds on to the
  // display it opened first, and ends the process once that display goes.
  testing::TestDisplay();
  testing::TempDir dir;
  testing::TestSite site;

  core::Workspace workspace;
  const std::string space = workspace.data.active_space_id;
  const std::string work = workspace.AddFolder(space, "Work", true, "", "", "");
  const std::string home = workspace.AddFolder(space, "Home", true, "", "", "");
  ASSERT_FALSE(work.empty());
  ASSERT_FALSE(home.empty());
  workspace.data.settings.onboarded = true;
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
  setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
  setenv("ZELTO_UI_DIR", (testing::SourceDir() + "/ui").c_str(), 1);
  setenv("LANGUAGE", "en", 1);
  platform::InitPaths();

  BrowserApp app;
  ASSERT_TRUE(testing::StartEngineForApp(app));
  BrowserController* c = nullptr;
  ASSERT_TRUE(testing::SpinUntil([&] {
    c = BrowserController::Get();
    if (!c || !c->window() || !c->external_links().link_queue().links_ready()) return false;
    for (size_t i = 0; i < kUiSurfaceCount; ++i) {
      if (!c->ui_loaded(static_cast<UiSurface>(i))) return false;
    }
    return true;
  }, 30000));

  // Three hosts, so that each question names its own.
  struct Link {
    std::string host;
    std::string url;
    std::string choice;
  };
  const std::vector<Link> links = {
      {"127.0.0.1", site.Url("127.0.0.1", "/one"), work},
      {"localhost", site.Url("localhost", "/two"), space},
      {"127.0.0.2", site.Url("127.0.0.2", "/three"), home},
  };
  auto second = std::async(std::launch::async, [&] {
    int exit_code = -1;
    testing::RunCommand(kBrowser + " " + links[0].url + " " + links[1].url + " " + links[2].url + " 2>&1", &exit_code);
    return exit_code;
  });
  ASSERT_TRUE(testing::SpinUntil(
      [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  EXPECT_EQ(second.get(), 0);

  WebKitWebView* sheet = c->ui_browser(UiSurface::kSheet);
  auto asks_about = [&](const Link& link) {
    return testing::SpinUntil([&] {
      return c->window()->IsSheetVisible() && c->sheets().sheet_mode() == "openwith" &&
             testing::RunScript(sheet, "const m=document.querySelector('.panel-openwith .message');"
                                       "return !!m&&m.textContent.includes(" + testing::Quoted(link.host) + ");") ==
                 "true";
    });
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.url);
    ASSERT_TRUE(asks_about(link)) << "no question about this link";
    if (&link == &links[1]) {
      EXPECT_EQ(testing::LiveScreenshot(*c, "sheet-openwith-second-link"), "");
      // Another sheet in its place only puts the question off.
      c->sheets().ShowSheet("settings", json::Value::object());
      ASSERT_TRUE(testing::SheetShowsMode(*c, "settings"));
      c->sheets().HideSheet(false);
      ASSERT_TRUE(asks_about(link)) << "the question did not come back";
    }
    ASSERT_TRUE(testing::ClickElement(sheet, ".openwith-choice[data-id=" + testing::Quoted(link.choice) + "]"));
    ASSERT_TRUE(testing::SpinUntil([&] {
      for (const core::Tab& tab : c->workspace().data.tabs) {
        if (tab.url == link.url) return true;
      }
      return false;
    }));
  }
  EXPECT_TRUE(testing::SpinUntil([&] { return !c->window()->IsSheetVisible() && c->sheets().sheet_mode().empty(); }));
  for (const Link& link : links) {
    SCOPED_TRACE(link.url);
    int found = 0;
    for (const core::Tab& tab : c->workspace().data.tabs) {
      if (tab.url != link.url) continue;
      ++found;
      EXPECT_EQ(c->workspace().SessionOf(tab), link.choice);
    }
    EXPECT_EQ(found, 1);
  }

  EXPECT_FALSE(app.Shutdown());
  engine::Shutdown();
}

}  // namespace
}  // namespace zelto
