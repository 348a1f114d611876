// The browser's commands as a user reaches them: clicks on the real toolbar
// page and key presses into the real window, through the X server (xdotool),
// with the pages of the source tree and a loopback site. Each case checks
// what the user would see: the page the tab shows, what the site was asked
// for, the tabs the workspace holds, the badge in the toolbar, the windows
// that open. One browser start serves the cases; one case restarts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/ui_bridge.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/browser_start.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;
using testing::TestSite;

struct Live {
  testing::PrivateDisplay* display = testing::TestDisplay();
  testing::TempDir dir;
  TestSite site;
  std::string work, home, first, second, home_tab;
  std::unique_ptr<testing::StartedBrowser> started;
  BrowserController* controller = nullptr;
  // Every "findResult" payload the sheet page was sent, in order.
  std::vector<json::Value> find_results;

  Live() {
    site.Serve("/find", "text/html",
               "<!doctype html><title>find</title><p>A needle, a second needle,</p><p>and a third NEEDLE.</p>");
    site.Hold("/slow");
    site.Serve("/greedy", "text/html",
               "<!doctype html><title>greedy</title><script>window.seen=[];addEventListener('keydown',"
               "(e)=>{seen.push(e.key);e.preventDefault();e.stopPropagation();},true);</script><p>keys</p>");
    core::Workspace workspace;
    work = workspace.data.active_space_id;
    home = workspace.AddSpace("Home", "", "", "");
    first = workspace.AddTab(work, site.Url("127.0.0.1", "/first"), "", "");
    second = workspace.AddTab(work, site.Url("127.0.0.1", "/second"), "", "");
    home_tab = workspace.AddTab(home, site.Url("127.0.0.1", "/home"), "", "");
    workspace.SetActiveSpace(home);
    workspace.SetActiveTab(home_tab);
    workspace.SetActiveSpace(work);
    workspace.SetActiveTab(first);
    workspace.data.settings.onboarded = true;
    workspace.data.settings.ui_language = "en";
    core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
    Start();
  }
  ~Live() { Stop(); }

  void Start() {
    started = std::make_unique<testing::StartedBrowser>(dir.Child("data"));
    controller = started->controller.get();
    controller->SetScriptSinkForTesting([this](UiSurface surface, const std::string& script) {
      static const std::string kPrefix = "window.zelto&&zelto._event(\"findResult\",";
      if (surface != UiSurface::kSheet || script.rfind(kPrefix, 0) != 0) return;
      find_results.push_back(json::Parse(script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2)));
    });
  }
  void Stop() {
    started.reset();
    controller = nullptr;
  }
  // Up when the window, the toolbar and the sheet page are loaded and the
  // active tab has a page.
  bool Ready() {
    return SpinUntil([&] {
      return controller->window() && controller->ui_loaded(UiSurface::kToolbar) &&
             controller->ui_loaded(UiSurface::kSheet) && controller->ActiveBrowser() &&
             gtk_widget_get_mapped(GTK_WIDGET(controller->ActiveBrowser())) &&
             Toolbar("return !!document.querySelector('#omnibox input');") == "true";
    }, 20000);
  }

  WebKitWebView* page(UiSurface surface) const { return controller->ui_browser(surface); }
  std::string Toolbar(const std::string& body) const { return RunScript(page(UiSurface::kToolbar), body); }
  bool ToolbarUntil(const std::string& body, const std::string& expected) const {
    return SpinUntil([&] { return Toolbar(body) == expected; }, 10000);
  }

  // Sends a command through a page's own bridge, as the page's code does,
  // and gives its answer.
  json::Value Query(UiSurface surface, const std::string& cmd, json::Value args = json::Value::object()) const {
    args["cmd"] = cmd;
    return json::Parse(RunScript(page(surface), "return await new Promise((resolve) => zeltoQuery({request: " +
                                                    Quoted(args.dump()) +
                                                    ", persistent: false, onSuccess: (t) => resolve(JSON.parse(t)),"
                                                    " onFailure: (code) => resolve({failure: code})}));"));
  }

  // Clicks the middle of the toolbar element that `selector` finds, once
  // the toolbar shows it.
  bool ClickToolbar(const std::string& selector) const {
    json::Value at;
    SpinUntil([&] {
      at = json::Parse(Toolbar("const e=document.querySelector(" + Quoted(selector) +
                               ");if(!e||e.disabled)return null;const r=e.getBoundingClientRect();"
                               "return [r.left+r.width/2,r.top+r.height/2];"));
      return at.is_array();
    }, 10000);
    if (!at.is_array()) return false;
    return testing::ClickAt(GTK_WIDGET(page(UiSurface::kToolbar)), at[0].get<double>(), at[1].get<double>());
  }

  // The keyboard goes to the browser's window (a window manager would give
  // it on a click; this display has none).
  bool FocusWindow() {
    GtkWindow* window = controller->window()->window();
    const unsigned long xid = testing::XWindowOf(GTK_WIDGET(window));
    // A new window (after a restart) takes the focus from the X server
    // itself, even when GTK counts it as active already.
    if (gtk_window_is_active(window) && xid == focused_xid) return true;
    testing::RunCommand("xdotool windowfocus " + std::to_string(xid));
    focused_xid = xid;
    return SpinUntil([&] { return gtk_window_is_active(window); }, 5000);
  }
  unsigned long focused_xid = 0;

  // Gives the keyboard to the page of the active tab, as a click into it
  // does, and types `keys` there.
  bool PressInPage(const std::string& keys) {
    WebKitWebView* content = controller->window()->VisibleContentView();
    if (!content || !FocusWindow()) return false;
    if (!gtk_widget_has_focus(GTK_WIDGET(content)) && !testing::ClickAt(GTK_WIDGET(content), 40, 300)) return false;
    if (!SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(content)); }, 5000)) return false;
    return testing::PressKeys(keys);
  }

  std::string ActiveUrl() const {
    WebKitWebView* browser = controller->ActiveBrowser();
    const char* uri = browser ? webkit_web_view_get_uri(browser) : nullptr;
    return uri ? uri : "";
  }
  // The active tab shows the page at `path`, loaded (the view takes the
  // address before its load even starts).
  bool ShowsPath(const std::string& path) const {
    return SpinUntil([&] {
      const TabRuntime* runtime = controller->runtime(controller->workspace().active_tab_id());
      return runtime && runtime->browser && !runtime->loading &&
             webkit_web_view_get_estimated_load_progress(runtime->browser.get()) == 1.0 &&
             ActiveUrl() == site.Url("127.0.0.1", path);
    });
  }
  size_t TabCount(const std::string& space_id) const { return controller->workspace().TabsOf(space_id).size(); }
};

class CommandsLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !testing::HaveXdotool()) return;
    live_ = new Live();
    if (!live_->Ready()) {
      delete live_;
      live_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete live_;
    live_ = nullptr;
  }
  void SetUp() override {
    if (!live_) GTEST_SKIP() << "the browser did not start (no display or no xdotool?)";
    BrowserController& c = *live_->controller;
    // Every case starts on the first tab of the first space.
    if (c.workspace().data.active_space_id != live_->work) c.spaces().ActivateSpace(live_->work);
    if (c.workspace().FindTab(live_->first)) c.ActivateTab(live_->first, true);
    ASSERT_TRUE(live_->Ready());
    // ... with the keyboard in its page, whatever the case before focused.
    c.window()->FocusContent();
  }

  static Live* live_;
};

Live* CommandsLive::live_ = nullptr;

// Deleting a folder together with its tabs is undone with Ctrl+Shift+T, tab
// by tab: they come back loose in the space, since their folder is gone. The
// tabs of an account deleted with its cookie jar do not come back.
TEST_F(CommandsLive, FolderDeletedWithItsTabsComesBackWithReopenKeys) {
  Live& b = *live_;
  BrowserController& c = *b.controller;
  const std::string folder = c.folders().CreateFolder(b.work, "Reading", {}, false, "", "", "", "");
  const std::string account = c.folders().CreateFolder(b.work, "Gone", {}, true, "", "", "", "");
  ASSERT_FALSE(folder.empty());
  ASSERT_FALSE(account.empty());
  const std::vector<std::string> kept = {b.site.Url("127.0.0.1", "/kept-one"), b.site.Url("127.0.0.1", "/kept-two")};
  for (const std::string& url : kept) ASSERT_FALSE(c.NewTab(b.work, url, false, "", folder).empty());
  const std::string jar = b.site.Url("127.0.0.1", "/in-account");
  ASSERT_FALSE(c.NewTab(b.work, jar, false, "", account).empty());
  auto tabs_at = [&](const std::string& url) {
    std::vector<const core::Tab*> found;
    for (const core::Tab& tab : c.workspace().data.tabs) {
      if (tab.url == url) found.push_back(&tab);
    }
    return found;
  };

  c.folders().DeleteFolder(account, true);
  c.folders().DeleteFolder(folder, true);
  ASSERT_TRUE(tabs_at(kept[0]).empty() && tabs_at(kept[1]).empty() && tabs_at(jar).empty());
  for (int press = 0; press < 2; ++press) {
    const size_t tabs = b.TabCount(b.work);
    ASSERT_TRUE(b.PressInPage("ctrl+shift+t"));
    ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; })) << "press " << press;
  }
  for (const std::string& url : kept) {
    SCOPED_TRACE(url);
    const std::vector<const core::Tab*> back = tabs_at(url);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->space_id, b.work);
    EXPECT_EQ(back[0]->folder_id, "");
  }
  for (const core::Workspace::ClosedTab& closed : c.workspace().closed_tabs) EXPECT_NE(closed.url, jar);
  EXPECT_TRUE(tabs_at(jar).empty());
  // The space has its two tabs again for the other cases.
  for (const std::string& url : kept) {
    for (const core::Tab* tab : tabs_at(url)) c.tabs().DiscardTab(std::string(tab->id));
  }
  EXPECT_TRUE(SpinUntil([&] { return tabs_at(kept[0]).empty() && tabs_at(kept[1]).empty(); }));
}

// A page that takes every key for itself still never gets the browser's.
TEST_F(CommandsLive, APageThatTakesEveryKeyLeavesTheBrowsersKeys) {
  Live& b = *live_;
  const std::string greedy = b.controller->NewTab(b.work, b.site.Url("127.0.0.1", "/greedy"), true, "", "");
  ASSERT_TRUE(b.ShowsPath("/greedy"));
  WebKitWebView* page = b.controller->ActiveBrowser();
  ASSERT_EQ(b.controller->window()->VisibleContentView(), page);
  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(b.PressInPage("x"));
  ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return seen.includes('x');") == "true"; }))
      << RunScript(page, "return document.documentElement.outerHTML + ' ' + location.href;");
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; }));
  EXPECT_EQ(RunScript(page, "return seen.includes('t');"), "false");
  b.controller->CloseTab(b.controller->workspace().active_tab_id(), true);
  b.controller->CloseTab(greedy, true);
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs - 1; }));
}

TEST_F(CommandsLive, BackAndForwardButtonsMoveBetweenTwoPages) {
  Live& b = *live_;
  b.controller->Navigate(b.first, b.site.Url("127.0.0.1", "/page-one"));
  ASSERT_TRUE(b.ShowsPath("/page-one"));
  b.controller->Navigate(b.first, b.site.Url("127.0.0.1", "/page-two"));
  ASSERT_TRUE(b.ShowsPath("/page-two"));
  const std::string back = "button[aria-label=\"Back\"]";
  const std::string forward = "button[aria-label=\"Forward\"]";
  ASSERT_TRUE(b.ToolbarUntil("return document.querySelector('" + back + "').disabled;", "false"));

  ASSERT_TRUE(b.ClickToolbar(back));
  EXPECT_TRUE(b.ShowsPath("/page-one"));
  ASSERT_TRUE(b.ToolbarUntil("return document.querySelector('" + forward + "').disabled;", "false"));
  ASSERT_TRUE(b.ClickToolbar(forward));
  EXPECT_TRUE(b.ShowsPath("/page-two"));
  // And from the keyboard.
  ASSERT_TRUE(b.PressInPage("alt+Left"));
  EXPECT_TRUE(b.ShowsPath("/page-one"));
  ASSERT_TRUE(b.PressInPage("alt+Right"));
  EXPECT_TRUE(b.ShowsPath("/page-two"));
}

TEST_F(CommandsLive, ReloadFetchesThePageAgainAndStopEndsASlowLoad) {
  Live& b = *live_;
  b.controller->Navigate(b.first, b.site.Url("127.0.0.1", "/reloaded"));
  ASSERT_TRUE(b.ShowsPath("/reloaded"));
  ASSERT_EQ(b.site.Count("/reloaded"), 1);
  ASSERT_TRUE(b.ClickToolbar("button[aria-label=\"Reload\"]"));
  EXPECT_TRUE(SpinUntil([&] { return b.site.Count("/reloaded") == 2; }));
  ASSERT_TRUE(b.ShowsPath("/reloaded"));
  ASSERT_TRUE(b.PressInPage("F5"));
  EXPECT_TRUE(SpinUntil([&] { return b.site.Count("/reloaded") == 3; }));
  ASSERT_TRUE(b.ShowsPath("/reloaded"));
  ASSERT_TRUE(b.PressInPage("shift+F5"));
  EXPECT_TRUE(SpinUntil([&] { return b.site.Count("/reloaded") == 4; }));

  ASSERT_TRUE(b.ShowsPath("/reloaded"));
  b.controller->Navigate(b.first, b.site.Url("127.0.0.1", "/slow"));
  ASSERT_TRUE(SpinUntil([&] { return b.site.Count("/slow") == 1; }));
  const std::string stop = "button[aria-label=\"Stop loading\"]";
  ASSERT_TRUE(b.ToolbarUntil("return !!document.querySelector('" + stop + "');", "true"));
  ASSERT_TRUE(b.ClickToolbar(stop));
  EXPECT_TRUE(SpinUntil([&] { return !b.controller->runtime(b.first)->loading; }));
  EXPECT_TRUE(b.ToolbarUntil("return !!document.querySelector('button[aria-label=\"Reload\"]');", "true"));
}

TEST_F(CommandsLive, KeysOpenCloseReopenAndCycleTabs) {
  Live& b = *live_;
  // The space holds its two pages alone, the first before the second: the
  // tab cycling below counts on them, and other cases leave tabs of their own.
  std::vector<std::string> others;
  for (const core::Tab* tab : b.controller->workspace().TabsOf(b.work)) {
    if (tab->id != b.first && tab->id != b.second) others.push_back(tab->id);
  }
  for (const std::string& id : others) b.controller->CloseTab(id, false);
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == 2; }));
  ASSERT_EQ(b.controller->workspace().TabsOf(b.work).front()->id, b.first);
  b.controller->ActivateTab(b.first, true);
  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; }));
  const core::Tab* opened = b.controller->workspace().FindTab(b.controller->workspace().active_tab_id());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->space_id, b.work);
  EXPECT_EQ(opened->url, "tarvok://newtab/");
  // The new-tab page hands the keyboard to the address bar.
  EXPECT_TRUE(b.ToolbarUntil("return document.activeElement === document.querySelector('#omnibox input');", "true"));

  ASSERT_TRUE(b.PressInPage("ctrl+w"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs; }));

  // The second (last) tab goes and comes back where it was, on its page.
  b.controller->ActivateTab(b.second, true);
  ASSERT_TRUE(b.ShowsPath("/second"));
  ASSERT_TRUE(b.PressInPage("ctrl+w"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs - 1; }));
  EXPECT_EQ(b.controller->workspace().FindTab(b.second), nullptr);
  ASSERT_TRUE(b.PressInPage("ctrl+shift+t"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs; }));
  ASSERT_TRUE(b.ShowsPath("/second"));
  const std::vector<const core::Tab*> now = b.controller->workspace().TabsOf(b.work);
  EXPECT_EQ(now.back()->id, b.controller->workspace().active_tab_id());
  b.second = now.back()->id;

  // Ctrl+Tab walks the space's tabs in order and wraps; Ctrl+Shift+Tab goes back.
  b.controller->ActivateTab(b.first, true);
  ASSERT_TRUE(b.PressInPage("ctrl+Tab"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == b.second; }));
  ASSERT_TRUE(b.PressInPage("ctrl+Tab"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == b.first; }));
  ASSERT_TRUE(b.PressInPage("ctrl+shift+Tab"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == b.second; }));
  // Ctrl+8 past the last tab shows the last one, Ctrl+1 the first.
  ASSERT_TRUE(b.PressInPage("ctrl+8"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == now.back()->id; }));
  ASSERT_TRUE(b.PressInPage("ctrl+1"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == now.front()->id; }));
  // Alt+9 names no space here; Alt+2 shows the second one.
  ASSERT_TRUE(b.PressInPage("alt+9"));
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(b.controller->workspace().data.active_space_id, b.work);
  ASSERT_TRUE(b.PressInPage("alt+2"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().data.active_space_id == b.home; }));
}

// Ctrl+W closes a sheet over the page before any tab, but not the find bar,
// which sits beside the page.
TEST_F(CommandsLive, CtrlWClosesASheetFirstButNotTheFindBar) {
  Live& b = *live_;
  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(b.PressInPage("ctrl+k"));
  ASSERT_TRUE(SpinUntil([&] { return b.controller->window()->IsSheetVisible(); }));
  EXPECT_EQ(b.controller->sheets().sheet_mode(), "switch");
  ASSERT_TRUE(b.FocusWindow());
  ASSERT_TRUE(testing::PressKeys("ctrl+w"));
  ASSERT_TRUE(SpinUntil([&] { return !b.controller->window()->IsSheetVisible(); }));
  EXPECT_EQ(b.TabCount(b.work), tabs);

  const std::string extra = b.controller->NewTab(b.work, b.site.Url("127.0.0.1", "/extra"), true, "", "");
  ASSERT_TRUE(b.ShowsPath("/extra"));
  ASSERT_TRUE(b.PressInPage("ctrl+f"));
  ASSERT_TRUE(SpinUntil([&] { return b.controller->sheets().sheet_mode() == "find"; }));
  ASSERT_TRUE(b.FocusWindow());
  ASSERT_TRUE(testing::PressKeys("ctrl+w"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().FindTab(extra) == nullptr; }));
  b.controller->sheets().HideSheet(false);
}

// Ctrl+Shift+C copies a page's address and the address bar says so; on the
// new-tab page there is nothing to copy.
TEST_F(CommandsLive, CopyingTheAddressShowsANotice) {
  Live& b = *live_;
  const std::string notice = "const e=document.querySelector('.resting-text.notice');return e?e.textContent:'';";
  // With the keyboard in the page the address bar is at rest, whatever had
  // the field focused before.
  EXPECT_TRUE(b.ToolbarUntil("return document.activeElement !== document.querySelector('#omnibox input') && "
                             "!!document.querySelector('.address.resting');", "true"));
  ASSERT_TRUE(b.PressInPage("ctrl+shift+c"));
  EXPECT_TRUE(b.ToolbarUntil(notice, Quoted("Address copied")));
  const std::string address = b.controller->workspace().FindTab(b.controller->workspace().active_tab_id())->url;
  EXPECT_TRUE(SpinUntil([&] { return testing::RunCommand("xsel --clipboard --output") == address; }, 5000));
  EXPECT_TRUE(b.ToolbarUntil(notice, "\"\""));
  // A new tab hands the keyboard to the address bar; the key is the
  // browser's there too.
  b.controller->NewTab("", true, "", "");
  ASSERT_TRUE(SpinUntil([&] { return b.ActiveUrl().rfind("tarvok://newtab/", 0) == 0; }));
  ASSERT_TRUE(b.ToolbarUntil("return document.activeElement === document.querySelector('#omnibox input');", "true"));
  ASSERT_TRUE(b.FocusWindow());
  ASSERT_TRUE(testing::PressKeys("ctrl+shift+c"));
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(b.Toolbar(notice), "\"\"");
  EXPECT_EQ(testing::RunCommand("xsel --clipboard --output"), address);
  // The keys did arrive: the next one closes the tab.
  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(testing::PressKeys("ctrl+w"));
  EXPECT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs - 1; }));
}

TEST_F(CommandsLive, CtrlLPutsTheKeyboardInTheAddressBar) {
  Live& b = *live_;
  ASSERT_TRUE(b.ToolbarUntil("return document.activeElement === document.querySelector('#omnibox input');", "false"));
  ASSERT_TRUE(b.PressInPage("ctrl+l"));
  EXPECT_TRUE(b.ToolbarUntil("return document.activeElement === document.querySelector('#omnibox input');", "true"));
  EXPECT_TRUE(SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(b.page(UiSurface::kToolbar))); }));
  // The toolbar page has the keyboard now; the browser's keys still work there.
  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(testing::PressKeys("ctrl+t"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; }));
  b.controller->CloseTab(b.controller->workspace().active_tab_id(), true);
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs; }));
}

TEST_F(CommandsLive, ZoomKeysShowThePercentageInTheBadgeAndStopAtTheLimit) {
  Live& b = *live_;
  const std::string badge = "const e=document.querySelector('.badge.zoom');return e?e.textContent:'';";
  ASSERT_TRUE(b.ToolbarUntil(badge, "\"\""));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.PressInPage("ctrl+equal"));
  // Three half steps of 1.2: 1.2^1.5.
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"131%\""));
  EXPECT_NEAR(webkit_web_view_get_zoom_level(b.controller->ActiveBrowser()), 1.3145, 0.001);
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(testing::PressKeys("ctrl+plus"));
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"430%\""));
  ASSERT_TRUE(testing::PressKeys("ctrl+equal"));
  SpinUntil([] { return false; }, 200);
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"430%\""));
  ASSERT_TRUE(testing::PressKeys("ctrl+0"));
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"\""));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(b.controller->ActiveBrowser()), 1.0);

  // Zooming out, and a click on the badge resets.
  ASSERT_TRUE(b.PressInPage("ctrl+minus"));
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"91%\""));
  ASSERT_TRUE(b.ClickToolbar(".badge.zoom"));
  EXPECT_TRUE(b.ToolbarUntil(badge, "\"\""));
}

TEST_F(CommandsLive, FindCountsTheMatchesAndStepsThroughThemWrapping) {
  Live& b = *live_;
  b.controller->Navigate(b.first, b.site.Url("127.0.0.1", "/find"));
  ASSERT_TRUE(b.ShowsPath("/find"));
  // The bar shows what the newest report says; each step below changes it.
  auto shows = [&](int active, int count) {
    const json::Value expected{{"active", active}, {"count", count}, {"final", true}};
    return SpinUntil([&] { return !b.find_results.empty() && b.find_results.back() == expected; }, 10000);
  };
  auto find = [&](const std::string& text, bool forward, bool next) {
    return b.Query(UiSurface::kSheet, "find.query", {{"text", text}, {"forward", forward}, {"next", next}});
  };
  struct Step {
    const char* name;
    bool forward;
    bool next;
    int active;
  };
  const Step steps[] = {
      {"a new search", true, false, 1}, {"next", true, true, 2},      {"next", true, true, 3},
      {"next wraps", true, true, 1},    {"previous wraps", false, true, 3}, {"previous", false, true, 2},
  };
  b.find_results.clear();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    find("needle", step.forward, step.next);
    EXPECT_TRUE(shows(step.active, 3)) << (b.find_results.empty() ? "" : b.find_results.back().dump());
  }
  find("no such words", true, false);
  EXPECT_TRUE(shows(0, 0));
  // A new search backwards starts at the last match.
  find("needle", false, false);
  EXPECT_TRUE(shows(3, 3));
  b.Query(UiSurface::kSheet, "find.stop");
  // Stepping after a stop is a new search.
  find("needle", true, true);
  EXPECT_TRUE(shows(1, 3));
  b.Query(UiSurface::kSheet, "find.stop");

  // Ctrl+F opens the find bar over a page.
  ASSERT_TRUE(b.PressInPage("ctrl+f"));
  EXPECT_TRUE(SpinUntil([&] { return b.controller->sheets().sheet_mode() == "find"; }));
  b.controller->sheets().HideSheet(false);
}

TEST_F(CommandsLive, PrintAndDeveloperToolsOpenTheirWindows) {
  Live& b = *live_;
  auto window_titled = [](const std::string& prefix) -> GtkWindow* {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
      g_object_unref(window);
      const char* title = gtk_window_get_title(window);
      if (gtk_widget_get_visible(GTK_WIDGET(window)) && title && std::string(title).rfind(prefix, 0) == 0) {
        return window;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(b.PressInPage("ctrl+p"));
  GtkWindow* print = nullptr;
  ASSERT_TRUE(SpinUntil([&] { return (print = window_titled("Print")) != nullptr; }));
  gtk_window_close(print);
  EXPECT_TRUE(SpinUntil([&] { return window_titled("Print") == nullptr; }));

  ASSERT_TRUE(b.PressInPage("F12"));
  GtkWindow* tools = nullptr;
  const std::string page_address = b.ActiveUrl();
  ASSERT_TRUE(SpinUntil([&] {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
      g_object_unref(window);
      const char* title = gtk_window_get_title(window);
      if (title && std::string(title).find(page_address) != std::string::npos) tools = window;
    }
    return tools != nullptr;
  }));
  webkit_web_inspector_close(webkit_web_view_get_inspector(b.controller->ActiveBrowser()));
}

TEST_F(CommandsLive, RecordingAKeyLetsItThroughToThePage) {
  Live& b = *live_;
  const size_t tabs = b.TabCount(b.work);
  EXPECT_EQ(b.Query(UiSurface::kToolbar, "shortcuts.record", {{"on", true}}), nullptr);
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(b.TabCount(b.work), tabs);
  // Hiding a sheet ends the recording.
  b.controller->sheets().HideSheet(false);
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; }));
  b.controller->CloseTab(b.controller->workspace().active_tab_id(), true);
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs; }));
}

// The toolbar's working controls are enabled (the menus' own tests use them).
TEST_F(CommandsLive, WorkingToolbarControlsAreEnabled) {
  Live& b = *live_;
  EXPECT_TRUE(b.ToolbarUntil("const e=document.querySelector('button.menu-button');return !!e&&!e.disabled;", "true"));
  EXPECT_EQ(b.Toolbar("return document.querySelector('button[aria-label=\"Reload\"]').disabled;"), "false");
}

// Last: it restarts the browser.
TEST_F(CommandsLive, AReassignedKeyWorksAtOnceAndAfterARestart) {
  Live& b = *live_;
  struct Refusal {
    const char* keys;
    const char* problem;
  };
  const Refusal refusals[] = {{"Ctrl+X", "reserved"}, {"K", "modifier"}, {"Ctrl+Nope", "key"}};
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.keys);
    EXPECT_EQ(b.Query(UiSurface::kToolbar, "shortcuts.set", {{"id", "tab.new"}, {"keys", json::Value::array({refusal.keys})}}),
              json::Value({{"ok", false}, {"problem", refusal.problem}}));
  }
  EXPECT_EQ(b.Query(UiSurface::kToolbar, "shortcuts.set", {{"id", "no.such"}, {"keys", json::Value::array({"Ctrl+K"})}}),
            json::Parse(R"({"ok":false,"problem":"unknown"})"));
  // Ctrl+K belongs to the switcher until the new tab takes it.
  EXPECT_EQ(b.Query(UiSurface::kToolbar, "shortcuts.set", {{"id", "tab.new"}, {"keys", json::Value::array({"Ctrl+K"})}}),
            json::Parse(R"({"ok":true,"taken":["switcher"]})"));
  const std::string listed = b.Toolbar(
      "const s=(await new Promise((r)=>zeltoQuery({request:JSON.stringify({cmd:'state.get'}),onSuccess:(t)=>r(JSON.parse(t)),"
      "onFailure:()=>r(null)}))).shortcuts;return s.filter((e)=>e.id==='tab.new'||e.id==='switcher');");
  EXPECT_EQ(json::Parse(listed), json::Parse(R"([{"custom":true,"group":"tabs","id":"tab.new","keys":["Ctrl+K"]},)"
                                             R"({"custom":true,"group":"tabs","id":"switcher","keys":[]}])"));

  const size_t tabs = b.TabCount(b.work);
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(b.TabCount(b.work), tabs);
  ASSERT_TRUE(b.PressInPage("ctrl+k"));
  ASSERT_TRUE(SpinUntil([&] { return b.TabCount(b.work) == tabs + 1; }));

  b.Stop();
  b.Start();
  ASSERT_TRUE(b.Ready());
  const size_t restored = b.TabCount(b.controller->workspace().data.active_space_id);
  ASSERT_TRUE(b.PressInPage("ctrl+k"));
  EXPECT_TRUE(SpinUntil([&] { return b.TabCount(b.controller->workspace().data.active_space_id) == restored + 1; }));

  // Back to the defaults: Ctrl+T opens tabs again.
  EXPECT_EQ(b.Query(UiSurface::kToolbar, "shortcuts.reset", {{"id", ""}}), nullptr);
  ASSERT_TRUE(b.PressInPage("ctrl+t"));
  EXPECT_TRUE(SpinUntil([&] { return b.TabCount(b.controller->workspace().data.active_space_id) == restored + 2; }));
}

}  // namespace
}  // namespace zelto
