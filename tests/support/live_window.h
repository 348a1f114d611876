// The browser in its real window for live tests: a controller started over
// the environment's data directory and waited for until every UI page has
// loaded, quit and waited for again, real clicks (xdotool) on elements of
// its pages, and the fixture of a suite that runs its cases in one such
// browser. Header-only, since only the controller's tests link the
// controller.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/platform.h"
#include "core/json.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto::testing {

// A started controller with its window and all its pages up, or null.
inline BrowserController* StartLiveBrowser() {
  auto* controller = new BrowserController();
  controller->Start();
  SpinUntil(
      [&] {
        if (!controller->window()) return false;
        for (size_t i = 0; i < kUiSurfaceCount; ++i) {
          if (!controller->ui_loaded(static_cast<UiSurface>(i))) return false;
        }
        return true;
      },
      20000);
  return controller;
}

// Closes the first start's welcome sheet, for tests that look at other things.
inline void SkipWelcome(BrowserController& c);

// The browser over a fresh data directory, in English, with the source
// tree's pages, past its welcome sheet; null without a window.
inline BrowserController* StartLiveBrowserIn(const std::string& data_dir) {
  setenv("ZELTO_USER_DATA_DIR", data_dir.c_str(), 1);
  setenv("ZELTO_UI_DIR", (SourceDir() + "/ui").c_str(), 1);
  setenv("LANGUAGE", "en", 1);
  platform::InitPaths();
  EnsureEngineStarted();
  BrowserController* controller = StartLiveBrowser();
  if (controller->window()) SkipWelcome(*controller);
  return controller;
}

inline void StopLiveBrowser(BrowserController*& controller) {
  if (!controller) return;
  controller->close_sequence().RequestQuit();
  SpinUntil([&] { return controller->window() == nullptr; }, 20000);
  delete controller;
  controller = nullptr;
}

// Closes the first start's welcome sheet, for tests that look at other things.
inline void SkipWelcome(BrowserController& c) {
  SpinUntil([&] { return c.sheets().sheet_mode() == "welcome"; }, 3000);
  c.settings().FinishOnboarding(json::Value::object());
  c.sheets().HideSheet(false);
  SpinUntil([&] { return !c.window()->IsSheetVisible(); }, 3000);
}

// `text` as a JSON (and so JavaScript) string literal.
inline std::string Quoted(const std::string& text) { return json::Value(text).dump(); }

// Opens `url` in a new foreground tab of the active space (in `folder_id`
// when given) and waits until the page at `url` itself has loaded and holds
// `selector`: a new tab shows a blank document of its own first, which a
// selector such as "body" finds as well.
inline WebKitWebView* OpenLivePage(BrowserController& c, const std::string& url, const std::string& selector,
                                   const std::string& folder_id = "") {
  const std::string tab = c.NewTab(c.workspace().data.active_space_id, url, true, "", folder_id);
  WebKitWebView* view = nullptr;
  SpinUntil([&] {
    const TabRuntime* runtime = c.runtime(tab);
    view = runtime && tab == c.workspace().active_tab_id() ? runtime->browser.get() : nullptr;
    return view && RunScript(view, "return location.href===new URL(" + Quoted(url) +
                                       ").href&&document.readyState==='complete'&&!!document.querySelector(" +
                                       Quoted(selector) + ");") == "true";
  });
  return view;
}

// The address of the active tab, or empty.
inline std::string ActiveTabUrl(const BrowserController& c) {
  const core::Tab* tab = c.workspace().FindTab(c.workspace().active_tab_id());
  return tab ? tab->url : "";
}

// Clicks the centre of the first element `selector` matches in `view` (with
// `button`, 1 unless given), once it is drawn and has stopped moving (a
// sheet's panel slides in).
inline bool ClickElement(WebKitWebView* view, const std::string& selector, int button = 1) {
  json::Value point;
  SpinUntil([&] {
    point = json::Value::parse(
        RunScript(view, "const e=document.querySelector(" + json::Value(selector).dump() +
                            ");if(!e)return null;const at=()=>{const r=e.getBoundingClientRect();"
                            "return r.width>0?[r.left+r.width/2,r.top+r.height/2]:null;};const a=at();"
                            "await new Promise(r=>setTimeout(r,120));const b=at();"
                            "return a&&b&&a[0]===b[0]&&a[1]===b[1]&&document.elementFromPoint(b[0],b[1])&&"
                            "(e===document.elementFromPoint(b[0],b[1])||e.contains(document.elementFromPoint(b[0],b[1])))?b:null;"),
        nullptr, false);
    return point.is_array() && point.size() == 2;
  }, 10000);
  if (!point.is_array() || point.size() != 2) return false;
  return ClickAt(GTK_WIDGET(view), point[0].get<double>(), point[1].get<double>(), button);
}

// The popover menu shown now inside `widget`'s window, or null.
inline GtkWidget* OpenPopoverMenu(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER_MENU(child) && gtk_widget_get_mapped(child)) return child;
    if (GtkWidget* found = OpenPopoverMenu(child)) return found;
  }
  return nullptr;
}

// Waits until the sheet overlay shows `mode` and its page has drawn it.
inline bool SheetShowsMode(BrowserController& c, const std::string& mode) {
  return SpinUntil([&] {
    return c.window()->IsSheetVisible() && c.sheets().sheet_mode() == mode &&
           RunScript(c.ui_browser(UiSurface::kSheet), "return !!document.querySelector('.panel-" + mode + "');") ==
               "true";
  });
}

// Saves the window as shown once every page has drawn its last frame.
inline std::string LiveScreenshot(BrowserController& c, const std::string& name) {
  for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar, UiSurface::kSheet}) {
    RunScript(c.ui_browser(surface),
              "await new Promise(r=>{requestAnimationFrame(()=>requestAnimationFrame(r));setTimeout(r,150);});return 1;");
  }
  SpinUntil([] { return false; }, 300);
  return SaveWindowScreenshot(GTK_WIDGET(c.window()->window()), name);
}

// The fixture of a suite whose cases run in order in one browser: a display
// of its own (without a window manager unless asked for), a scratch directory, a loopback site,
// and the browser over `dir_`'s "data" in English with the source tree's
// pages, past its welcome sheet. A suite's SetUpTestSuite calls OpenSuite(),
// serves its pages and prepares what else the start needs, then calls
// StartBrowser(); every case is skipped when the browser did not come up.
class LiveSuite : public ::testing::Test {
 protected:
  // Makes the display, the directory and the site; false, making nothing,
  // without a display or without xdotool.
  static bool OpenSuite(PrivateDisplay::WindowManager window_manager = PrivateDisplay::kNoWindowManager) {
    if (!std::getenv("DISPLAY") || !HaveXdotool()) return false;
    display_ = TestDisplay(window_manager);
    dir_ = new TempDir();
    site_ = new TestSite();
    return true;
  }
  static void StartBrowser() { controller_ = StartLiveBrowserIn(dir_->Child("data")); }
  static void TearDownTestSuite() {
    StopLiveBrowser(controller_);
    delete site_;
    delete dir_;
    site_ = nullptr;
    dir_ = nullptr;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!controller_ || !controller_->window()) GTEST_SKIP() << "the browser did not start (no display or xdotool?)";
  }

  // Quits the browser and starts it again over the same profile.
  static void Restart() {
    StopLiveBrowser(controller_);
    controller_ = StartLiveBrowser();
  }

  static BrowserController& c() { return *controller_; }
  // Runs `body` in the page of `surface`; its answer as JSON text.
  static std::string Ui(UiSurface surface, const std::string& body) { return RunScript(c().ui_browser(surface), body); }
  static bool SheetShows(const std::string& mode) { return SheetShowsMode(c(), mode); }
  // Waits until no sheet is shown.
  static bool SheetHidden() {
    return SpinUntil([] { return !c().window()->IsSheetVisible() && c().sheets().sheet_mode().empty(); });
  }
  static std::string Screenshot(const std::string& name) { return LiveScreenshot(c(), name); }
  static WebKitWebView* SheetPage() { return c().ui_browser(UiSurface::kSheet); }
  static std::string Sheet(const std::string& body) { return RunScript(SheetPage(), body); }
  // Whether `body` run in the sheet page comes to give `expected`; what the
  // sheet shows is reported when it does not.
  static ::testing::AssertionResult SheetGives(const std::string& body, const std::string& expected) {
    std::string last;
    if (SpinUntil([&] { return (last = Sheet(body)) == expected; }, 10000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << body << " gave " << last << "; the sheet shows: "
                                         << Sheet("return document.querySelector('#sheet')?.innerText ?? '';");
  }
  // Clicks an element of the sheet once it is there and enabled, scrolled
  // into sight.
  static bool ClickInSheet(const std::string& selector) {
    if (!SpinUntil([&] {
          return Sheet("const e=document.querySelector(" + Quoted(selector) +
                       ");if(!e||e.disabled)return false;e.scrollIntoView({block:'nearest'});return true;") == "true";
        })) {
      return false;
    }
    return ClickElement(SheetPage(), selector);
  }
  // A desktop of the suite's own, so that nothing of the real one starts or
  // changes: a HOME in the suite's directory with an empty list of
  // applications, and no desktop named by the environment. The folder the
  // desktop entries go in.
  static std::string MakePrivateHome() {
    const std::string home = dir_->Child("home");
    const std::string applications = home + "/.local/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(dir_->Child("share"));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", dir_->Child("share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir_->Child("share").c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"}) {
      unsetenv(name);
    }
    return applications;
  }
  // Keys go to the window under the pointer (there is no window manager to
  // give it the focus), so the pointer rests over the toolbar first, one
  // pixel aside each time, since a move to where the pointer is never
  // completes.
  static bool Keys(const std::string& keys) {
    static int moves = 0;
    const Rect toolbar = c().window()->ToolbarBounds();
    MovePointerTo(GTK_WIDGET(c().window()->window()), toolbar.x + toolbar.width / 2 + (++moves % 2), toolbar.y + 4);
    return PressKeys(keys);
  }
  // Types `text` at xdotool's own speed, as a person types.
  static bool Type(const std::string& text) {
    Keys("shift");
    int code = -1;
    RunCommand("xdotool type " + Quoted(text), &code);
    return code == 0;
  }

  inline static PrivateDisplay* display_ = nullptr;
  inline static TempDir* dir_ = nullptr;
  inline static TestSite* site_ = nullptr;
  inline static BrowserController* controller_ = nullptr;
};

}  // namespace zelto::testing
