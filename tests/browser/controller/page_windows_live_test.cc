// Windows a page makes the browser open, used as a person and a hostile page
// would: the developer tools opened and closed again and again by their
// window's own close button (a window manager draws it) and by closing the
// inspected tab, and a page whose click handler tries to open hundreds of
// tabs at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/devtools_calls.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

class PageWindowsLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite(testing::PrivateDisplay::kWithWindowManager)) return;
    site_->Serve("/inspected", "text/html", "<!doctype html><title>Inspected</title><p id=here>inspected</p>");
    site_->Serve("/target", "text/html", "<!doctype html><title>Target</title><p id=here>target</p>");
    // One click runs 300 window.open calls and 50 clicks on a link with a
    // blank target, and counts the windows the page was given.
    site_->Serve("/flood", "text/html",
                 "<!doctype html><title>Flood</title><a id=link target=_blank href=/target?link>link</a>"
                 "<button id=flood style='font-size:30px'>Flood</button><script>window.opened=0;window.runs=0;"
                 "function flood(){for(let i=0;i<300;i++){if(window.open('/target?'+i))opened++;}"
                 "for(let i=0;i<50;i++)link.click();runs++;}"
                 "document.getElementById('flood').addEventListener('click',flood);</script>");
    StartBrowser();
    // The window manager is asked once the display is open.
    framed_ = display_->WaitForWindowManager();
  }
  void SetUp() override {
    LiveSuite::SetUp();
    if (!IsSkipped() && !framed_) GTEST_SKIP() << "no window manager frames the windows (no openbox?)";
  }

  static std::string Url(const std::string& path) { return site_->Url("127.0.0.1", path); }
  static size_t TabCount() { return c().workspace().data.tabs.size(); }

  // The shown window of the developer tools of the page at `address`, or null.
  static GtkWindow* ToolsWindow(const std::string& address) {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
      g_object_unref(window);
      const char* title = gtk_window_get_title(window);
      if (title && std::string(title).find(address) != std::string::npos && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        return window;
      }
    }
    return nullptr;
  }

  // Clicks the close button the window manager drew on `window`'s frame: the
  // rightmost button of the title bar, whose height the frame extents give.
  static bool ClickCloseButton(GtkWindow* window) {
    const std::string xid = std::to_string(testing::XWindowOf(GTK_WIDGET(window)));
    int left = 0, right = 0, top = 0, bottom = 0;
    SpinUntil([&] {
      std::istringstream extents(testing::RunCommand("xprop -id " + xid + " _NET_FRAME_EXTENTS | tr -dc '0-9 ,\\n' | tr ',' ' '"));
      return static_cast<bool>(extents >> left >> right >> top >> bottom) && top > 0;
    }, 5000);
    if (top <= 0) return false;
    int x = 0, y = 0, width = 0;
    std::istringstream geometry(testing::RunCommand(
        "xwininfo -id " + xid + " | awk '/Absolute upper-left X/{print $NF} /Absolute upper-left Y/{print $NF} /Width/{print $NF}'"));
    if (!(geometry >> x >> y >> width)) return false;
    const int at_x = x + width + right - top / 2 - 2;
    const int at_y = y - top / 2;
    testing::RunCommand("xdotool mousemove " + std::to_string(at_x - 1) + " " + std::to_string(at_y));
    int code = -1;
    testing::RunCommand("xdotool mousemove --sync " + std::to_string(at_x) + " " + std::to_string(at_y) + " click 1", &code);
    return code == 0;
  }

  // Opens the developer tools of `view` and waits for their window, which
  // the window manager has framed.
  static GtkWindow* OpenTools(WebKitWebView* view) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    const std::string address = webkit_web_view_get_uri(view);
    GtkWindow* tools = nullptr;
    SpinUntil([&] { return (tools = ToolsWindow(address)) != nullptr; });
    return tools;
  }

  inline static bool framed_ = false;
};

// Twenty times each: the window's close button ends the tools, half of the
// times with the settings sheet open, and closing the inspected tab ends
// them as well. The browser is still there to answer at the end.
TEST_F(PageWindowsLive, DeveloperToolsCloseByTheirButtonAndWithTheirTab) {
  WebKitWebView* page = testing::OpenLivePage(c(), Url("/inspected"), "#here");
  ASSERT_NE(page, nullptr);
  const std::string address = webkit_web_view_get_uri(page);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("button, round " + std::to_string(round));
    if (round % 2 == 1) {
      c().sheets().ShowSheet("settings", json::Value::object());
      ASSERT_TRUE(testing::SheetShowsMode(c(), "settings"));
    }
    GtkWindow* tools = OpenTools(page);
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(ClickCloseButton(tools));
    ASSERT_TRUE(SpinUntil([&] { return ToolsWindow(address) == nullptr; }));
    if (round % 2 == 1) {
      c().sheets().HideSheet(false);
      ASSERT_TRUE(SpinUntil([] { return !c().window()->IsSheetVisible(); }));
    }
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("tab, round " + std::to_string(round));
    WebKitWebView* inspected = testing::OpenLivePage(c(), Url("/inspected?" + std::to_string(round)), "#here");
    ASSERT_NE(inspected, nullptr);
    const std::string inspected_address = webkit_web_view_get_uri(inspected);
    ASSERT_NE(OpenTools(inspected), nullptr);
    c().CloseTab(c().workspace().active_tab_id(), true);
    ASSERT_TRUE(SpinUntil([&] { return ToolsWindow(inspected_address) == nullptr; }));
  }
  EXPECT_EQ(RunScript(page, "return document.title;"), "\"Inspected\"");
}

// A click is one user activation, and one activation opens one page: the
// handler's other 299 window.open calls get no window, as calls without a
// click do, and its clicks on a link with a blank target open nothing. A second click opens one
// more, and so does an agent's press; a script without a click opens none.
TEST_F(PageWindowsLive, OneClickOpensAtMostOnePopup) {
  WebKitWebView* page = testing::OpenLivePage(c(), Url("/flood"), "#flood");
  ASSERT_NE(page, nullptr);
  const std::string flood_tab = c().workspace().active_tab_id();
  const size_t before = TabCount();
  // Clicks the button and waits until its handler ran for the `runs`th time
  // and the tabs it opened came to the front.
  const auto click = [&](int runs) {
    c().ActivateTab(flood_tab, true);
    if (!SpinUntil([&] { return c().ActiveBrowser() == page && gtk_widget_get_mapped(GTK_WIDGET(page)); }) ||
        !testing::ClickElement(page, "#flood")) {
      return ::testing::AssertionFailure() << "could not click the button";
    }
    if (!SpinUntil([&] { return RunScript(page, "return runs;") == std::to_string(runs); })) {
      return ::testing::AssertionFailure() << "the handler ran " << RunScript(page, "return runs;") << " times";
    }
    if (!SpinUntil([&] { return TabCount() > before && c().workspace().active_tab_id() != flood_tab; })) {
      return ::testing::AssertionFailure() << "no tab came to the front";
    }
    return ::testing::AssertionSuccess();
  };

  ASSERT_TRUE(click(1));
  EXPECT_EQ(RunScript(page, "return opened;"), "1");
  ASSERT_TRUE(click(2));
  EXPECT_EQ(RunScript(page, "return opened;"), "2");
  EXPECT_EQ(TabCount(), before + 2);

  // Without a click nothing opens; the click after it shows that nothing
  // opened in between and that the next activation opens one again.
  c().ActivateTab(flood_tab, true);
  ASSERT_TRUE(SpinUntil([&] { return c().ActiveBrowser() == page; }));
  EXPECT_EQ(RunScript(page, "flood(); return opened;"), "2");
  ASSERT_TRUE(click(4));
  EXPECT_EQ(RunScript(page, "return opened;"), "3");
  EXPECT_EQ(TabCount(), before + 3);

  // An agent's press on the button counts as one activation too.
  c().ActivateTab(flood_tab, true);
  ASSERT_TRUE(SpinUntil([&] { return c().ActiveBrowser() == page; }));
  const json::Value at = json::Parse(RunScript(
      page, "const r=document.querySelector('#flood').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];"));
  ASSERT_TRUE(at.is_array());
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    std::optional<bool> done;
    c().devtools().DevToolsCall(page, "Input.dispatchMouseEvent",
                     {{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}},
                     [&](bool ok, const json::Value&) { done = ok; });
    ASSERT_TRUE(SpinUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(*done) << type;
  }
  ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return runs;") == "5"; }));
  EXPECT_EQ(RunScript(page, "return opened;"), "4");
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() != flood_tab; }));
  EXPECT_EQ(TabCount(), before + 4);
}

}  // namespace
}  // namespace zelto
