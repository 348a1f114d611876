// The real UI pages in the real window: the browser starts once with the
// pages of the source tree and a fixture profile (two spaces, a plain folder,
// an account folder with its own route, tabs on a loopback site and a
// new-tab page), saves screenshots of the window in light and dark
// appearance and in English and Chinese for a person to look at, and then
// drives the pages the way a user does: synthesised clicks, typing and
// pointer drags in the pages, checked against the workspace the browser
// keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/appearance.h"
#include "browser/controller/update_checks.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/ui_bridge.h"
#include "browser/update/update_manager.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/browser_start.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;

constexpr char kSitePage[] =
    "<!doctype html><meta charset=utf-8><title>Fixture</title>"
    "<style>body{font:15px/1.5 system-ui,sans-serif;margin:48px auto;max-width:640px;color:#222;background:#fff}"
    "@media (prefers-color-scheme:dark){body{color:#ddd;background:#1b1b1d}}</style>"
    "<h1>Loopback fixture</h1><p>A page served on 127.0.0.1 for the window test.</p>";

// Everything one browser start holds, shared by all cases.
struct LiveBrowser {
  // A display of its own, so that no window of another test covers the
  // window in the screenshots.
  testing::PrivateDisplay* display = testing::TestDisplay();
  testing::TempDir dir;
  testing::LoopbackServer server{kSitePage};
  std::string work, home, reading, account, inbox, docs, article, dashboard, home_page, home_newtab;
  std::unique_ptr<testing::StartedBrowser> started;
  BrowserController* controller = nullptr;

  LiveBrowser() {
    core::Workspace workspace;
    work = workspace.data.active_space_id;
    core::Workspace::SpacePatch patch;
    patch.name = "Work";
    workspace.UpdateSpace(work, patch);
    const std::vector<std::string> palette = core::SpacePalette();
    home = workspace.AddSpace("Home", palette.size() > 3 ? palette[3] : "", "", "");

    core::ProxyData proxy;
    core::ProxyNode node;
    node.id = "node-tokyo";
    node.name = "\U0001F1EF\U0001F1F5 Tokyo 01";
    node.server = "127.0.0.1";
    node.port = 1;
    node.region = "JP";
    proxy.nodes.push_back(node);
    core::WriteFileAtomic(dir.Child("data/proxy.json"), core::SerializeProxyData(proxy));

    reading = workspace.AddFolder(work, "Reading", false, "", "", "");
    account = workspace.AddFolder(work, "Client A", true, palette.size() > 1 ? palette[1] : "", "", node.id);
    const std::string& url = server.url();
    inbox = workspace.AddTab(work, url + "inbox", "", "");
    docs = workspace.AddTab(work, url + "docs", "", "");
    article = workspace.AddTab(work, url + "article", "", reading);
    dashboard = workspace.AddTab(work, url + "dashboard", "", account);
    home_page = workspace.AddTab(home, url + "recipes", "", "");
    home_newtab = workspace.AddTab(home, "tarvok://newtab/", "", "");
    const std::pair<std::string, const char*> titles[] = {
        {inbox, "Inbox"}, {docs, "Design notes"}, {article, "Long read"},
        {dashboard, "Client dashboard"}, {home_page, "Recipes"}, {home_newtab, "New Tab"}};
    for (const auto& [id, title] : titles) workspace.UpdateTab(id, std::nullopt, std::string(title), std::nullopt);
    workspace.AddBookmark(url + "bookmarked", "Bookmarked", "", 0);
    workspace.SetActiveSpace(home);
    workspace.SetActiveTab(home_newtab);
    workspace.SetActiveSpace(work);
    workspace.SetActiveTab(inbox);
    workspace.data.settings.onboarded = true;
    workspace.data.settings.appearance = "light";
    workspace.data.settings.ui_language = "en";
    core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));

    started = std::make_unique<testing::StartedBrowser>(dir.Child("data"));
    controller = started->controller.get();
  }

  WebKitWebView* page(UiSurface surface) const { return controller->ui_browser(surface); }
  std::string Sidebar(const std::string& body) const { return RunScript(page(UiSurface::kSidebar), body); }
  std::string Toolbar(const std::string& body) const { return RunScript(page(UiSurface::kToolbar), body); }

  // Runs `body` in the page until it gives `expected`.
  bool PageUntil(UiSurface surface, const std::string& body, const std::string& expected) const {
    return SpinUntil([&] { return RunScript(page(surface), body) == expected; }, 10000);
  }

  // Waits until every UI page and the content view have drawn two frames,
  // so what the X server holds is what the pages show now.
  void WaitForFrames() const {
    const char* frames = "await new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(r)));return 1;";
    for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar}) RunScript(page(surface), frames);
    if (WebKitWebView* content = controller->window()->VisibleContentView()) RunScript(content, frames);
    while (g_main_context_iteration(nullptr, false)) {
    }
  }

  // The window as the X server shows it, written as PNG; what went wrong,
  // or nothing.
  std::string Screenshot(const std::string& name) const {
    std::string error = testing::SaveWindowScreenshot(GTK_WIDGET(controller->window()->window()), name);
    if (!error.empty()) {
      WaitForFrames();
      error = testing::SaveWindowScreenshot(GTK_WIDGET(controller->window()->window()), name);
    }
    return error;
  }

  // Shows the active tab of another space directly, without the pages.
  void ShowSpace(const std::string& space_id) {
    controller->workspace().SetActiveSpace(space_id);
    controller->ShowActiveTabOfSpace(false);
    controller->state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  }

  void SetLook(const std::string& appearance, const std::string& language) {
    controller->workspace().data.settings.appearance = appearance;
    controller->workspace().data.settings.ui_language = language;
    controller->appearance().ApplyAppearance();
    controller->settings().ApplyLocalization();
    controller->state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  }

  bool Has(const char* command) const { return controller->ui_bridge()->HasCommand(command); }
};

class UiPagesLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    browser_ = new LiveBrowser();
    BrowserController& controller = *browser_->controller;
    const bool ready = SpinUntil(
        [&] {
          return controller.window() && controller.ui_loaded(UiSurface::kSidebar) &&
                 controller.ui_loaded(UiSurface::kToolbar) && controller.runtimes().count(browser_->inbox) &&
                 controller.runtimes().at(browser_->inbox).browser;
        },
        20000);
    if (!ready) {
      delete browser_;
      browser_ = nullptr;
      return;
    }
    // The pages have drawn the fixture's tabs and the site has loaded.
    SpinUntil([&] { return browser_->Sidebar("return document.querySelectorAll('.tab-row').length > 0;") == "true"; });
    SpinUntil([&] { return !controller.runtimes().at(browser_->inbox).loading; });
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  void SetUp() override {
    if (!browser_) GTEST_SKIP() << "the browser did not start (no display?)";
  }

  // The titles of the tab rows the sidebar shows, in order.
  static std::string SidebarTitles() {
    return browser_->Sidebar(
        "return [...document.querySelectorAll('.tab-row .title')].map(e=>e.textContent).join('|');");
  }

  // The titles of the space's tabs as its tree lists them (the fixture has
  // no pinned tab and no collapsed folder): folders first, then loose tabs.
  static std::string TitlesOf(const std::string& space_id) {
    const core::Workspace& workspace = browser_->controller->workspace();
    std::vector<std::string> titles;
    for (const core::Folder* folder : workspace.FoldersOf(space_id)) {
      for (const core::Tab* tab : workspace.TabsOf(space_id)) {
        if (tab->folder_id == folder->id) titles.push_back(tab->title);
      }
    }
    for (const core::Tab* tab : workspace.TabsOf(space_id)) {
      if (tab->folder_id.empty()) titles.push_back(tab->title);
    }
    std::string joined;
    for (const std::string& title : titles) joined += (joined.empty() ? "" : "|") + title;
    return Quoted(joined);
  }

  // Waits until the sidebar lists the tabs of the active space as the
  // workspace holds them.
  static bool SidebarShowsActiveSpace() {
    return SpinUntil([] { return SidebarTitles() == TitlesOf(browser_->controller->workspace().data.active_space_id); });
  }

  static LiveBrowser* browser_;
};

LiveBrowser* UiPagesLive::browser_ = nullptr;

// Light and dark appearance in English and Chinese, for the tab page and
// for the new-tab page of the other space. Each shot waits until every page
// follows the settings: the document language and appearance of the UI
// pages, and the new-tab page relabelled by the language change.
TEST_F(UiPagesLive, ScreenshotsInLightAndDarkInEnglishAndChinese) {
  LiveBrowser& b = *browser_;
  struct Look {
    const char* appearance;
    const char* language;
  };
  const Look looks[] = {{"light", "en"}, {"dark", "en"}, {"light", "zh-Hans"}, {"dark", "zh-Hans"}};
  for (const char* space : {"work", "newtab"}) {
    const bool newtab = std::string(space) == "newtab";
    b.ShowSpace(newtab ? b.home : b.work);
    if (newtab) {
      ASSERT_TRUE(SpinUntil([&] {
        auto it = b.controller->runtimes().find(b.home_newtab);
        return it != b.controller->runtimes().end() && it->second.browser && !it->second.loading &&
               RunScript(it->second.browser.get(), "return typeof window.zeltoNewTabLocale;") == "\"function\"";
      }));
    }
    for (const Look& look : looks) {
      SCOPED_TRACE(std::string(space) + " " + look.appearance + " " + look.language);
      b.SetLook(look.appearance, look.language);
      for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar}) {
        EXPECT_TRUE(b.PageUntil(surface, "return document.documentElement.lang;", Quoted(look.language)));
        EXPECT_TRUE(b.PageUntil(surface, "return document.documentElement.dataset.appearance;",
                                Quoted(look.appearance)));
      }
      if (newtab) {
        WebKitWebView* page = b.controller->runtimes().at(b.home_newtab).browser.get();
        EXPECT_TRUE(SpinUntil([&] {
          return RunScript(page, "return document.documentElement.lang;") == Quoted(look.language);
        }));
      }
      b.WaitForFrames();
      EXPECT_EQ(b.Screenshot(std::string("ui-") + space + "-" + look.appearance + "-" + look.language), "");
    }
  }
  b.ShowSpace(b.work);
  b.SetLook("light", "en");
}

// A space renamed in its sheet while its new-tab page is open shows its new
// name on that page at once, without a reload.
TEST_F(UiPagesLive, AnOpenNewTabPageFollowsTheSpaceRenamedInItsSheet) {
  LiveBrowser& b = *browser_;
  b.ShowSpace(b.home);
  ASSERT_TRUE(SpinUntil([&] { return b.controller->ui_loaded(UiSurface::kSheet); }, 20000));
  const auto newtab = [&] {
    auto it = b.controller->runtimes().find(b.home_newtab);
    return it == b.controller->runtimes().end() ? nullptr : it->second.browser.get();
  };
  const char* shown = "const e=document.querySelector('.identity > span:not(.glyph)');return e?e.textContent:'';";
  ASSERT_TRUE(SpinUntil([&] { return newtab() && RunScript(newtab(), shown) == "\"Home\""; }, 20000));
  WebKitWebView* page = newtab();
  ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return window.__reloaded=1;") == "1"; }));

  b.controller->sheets().ShowSheet("space", json::Value{{"spaceId", b.home}});
  WebKitWebView* sheet = b.page(UiSurface::kSheet);
  ASSERT_TRUE(SpinUntil([&] {
    return b.controller->window()->IsSheetVisible() &&
           RunScript(sheet, "return document.hasFocus()&&document.activeElement&&document.activeElement.value;") ==
               "\"Home\"";
  }));
  ASSERT_TRUE(testing::PressKeys("ctrl+a"));
  int code = -1;
  testing::RunCommand("xdotool type Family", &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(testing::PressKeys("Return"));
  EXPECT_TRUE(SpinUntil([&] { return RunScript(page, shown) == "\"Family\""; }, 10000)) << RunScript(page, shown);
  EXPECT_EQ(RunScript(page, "return window.__reloaded;"), "1") << "the page was loaded again";

  core::Workspace::SpacePatch patch;
  patch.name = "Home";
  b.controller->workspace().UpdateSpace(b.home, patch);
  b.controller->state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  EXPECT_TRUE(SpinUntil([&] { return RunScript(page, shown) == "\"Home\""; }));
  b.ShowSpace(b.work);
}

// The sidebar's "New tab" button adds a tab to the shown space; the sidebar
// lists it from the next state.
TEST_F(UiPagesLive, NewTabButtonAddsATab) {
  LiveBrowser& b = *browser_;
  if (!b.Has("tab.new")) GTEST_SKIP() << "the bridge has no \"tab.new\" command yet";
  ASSERT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
  const size_t before = b.controller->workspace().TabsOf(b.work).size();
  EXPECT_EQ(b.Sidebar("document.querySelector('button.new-tab').click();return 1;"), "1");
  ASSERT_TRUE(SpinUntil([&] { return b.controller->workspace().TabsOf(b.work).size() == before + 1; }));
  const std::string added = b.controller->workspace().TabsOf(b.work).back()->id;
  EXPECT_EQ(b.controller->workspace().active_tab_id(), added);
  EXPECT_TRUE(b.PageUntil(UiSurface::kSidebar, "return document.querySelector('.tab-row.active').dataset.id;",
                          Quoted(added)));
  EXPECT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
}

// Typing an address into the omnibox of a new tab and pressing Enter loads
// it in that tab (from a web page it would open beside it).
TEST_F(UiPagesLive, TypingAnAddressAndEnterNavigatesTheActiveTab) {
  LiveBrowser& b = *browser_;
  if (!b.Has("omnibox.key")) GTEST_SKIP() << "the bridge has no \"omnibox.key\" command yet";
  const std::string active = b.controller->NewTab(b.work, "tarvok://newtab/", true, "", "");
  ASSERT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == active; }));
  const std::string typed = b.server.url() + "typed";
  b.Toolbar("const i=document.querySelector('#omnibox input');i.focus();i.value=" + Quoted(typed) +
            ";i.dispatchEvent(new Event('input',{bubbles:true}));"
            "i.dispatchEvent(new KeyboardEvent('keydown',{key:'Enter',code:'Enter',bubbles:true,cancelable:true}));");
  ASSERT_TRUE(SpinUntil([&] { return b.server.Asked("/typed"); }, 10000)) << "Enter in the omnibox loaded nothing";
  EXPECT_EQ(b.controller->workspace().active_tab_id(), active);
  EXPECT_TRUE(SpinUntil([&] {
    const core::Tab* tab = b.controller->workspace().FindTab(active);
    return tab && tab->url == typed;
  }));
}

// A click on the other space in the switcher shows that space's tabs.
TEST_F(UiPagesLive, SwitchingSpacesChangesTheTabList) {
  LiveBrowser& b = *browser_;
  if (!b.Has("space.activate")) GTEST_SKIP() << "the bridge has no \"space.activate\" command yet";
  ASSERT_EQ(b.controller->workspace().data.active_space_id, b.work);
  ASSERT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
  const std::string work_titles = SidebarTitles();
  b.Sidebar("document.querySelector('.space-button[data-id=" + Quoted(b.home) + "]').click();");
  ASSERT_TRUE(SpinUntil([&] { return b.controller->workspace().data.active_space_id == b.home; }));
  EXPECT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
  EXPECT_NE(SidebarTitles(), work_titles);
  EXPECT_NE(SidebarTitles().find("Recipes"), std::string::npos);
  b.Sidebar("document.querySelector('.space-button[data-id=" + Quoted(b.work) + "]').click();");
  ASSERT_TRUE(SpinUntil([&] { return b.controller->workspace().data.active_space_id == b.work; }));
  EXPECT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
}

// A tab dragged onto a folder row with the pointer goes into that folder.
TEST_F(UiPagesLive, DraggingATabOntoAFolderMovesItIn) {
  LiveBrowser& b = *browser_;
  if (!b.Has("tab.move")) GTEST_SKIP() << "the bridge has no \"tab.move\" command yet";
  if (b.controller->workspace().data.active_space_id != b.work) b.ShowSpace(b.work);
  ASSERT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
  ASSERT_TRUE(SpinUntil([&] {
    return b.Sidebar("return !!document.querySelector('.tab-row[data-id=" + Quoted(b.docs) +
                     "]')&&!!document.querySelector('.folder-row[data-id=" + Quoted(b.reading) + "]');") == "true";
  }));
  // Pointer events as the page's own listeners see them: down on the row,
  // moves past the drag threshold onto the folder with the button held, up
  // there.
  const std::string script =
      "const src=document.querySelector('.tab-row[data-id=" + Quoted(b.docs) + "]').getBoundingClientRect();"
      "const dst=document.querySelector('.folder-row[data-id=" + Quoted(b.reading) + "]').getBoundingClientRect();"
      "const at=(r)=>({clientX:r.left+r.width/2,clientY:r.top+r.height/2,bubbles:true,button:0,buttons:1,pointerId:1,isPrimary:true});"
      "const from=at(src),to=at(dst);"
      "document.elementFromPoint(from.clientX,from.clientY).dispatchEvent(new PointerEvent('pointerdown',from));"
      "window.dispatchEvent(new PointerEvent('pointermove',{...from,clientY:from.clientY+8}));"
      "window.dispatchEvent(new PointerEvent('pointermove',to));"
      "await new Promise(r=>requestAnimationFrame(r));"
      "const marked=!!document.querySelector('.folder-row.drop-into');"
      "window.dispatchEvent(new PointerEvent('pointerup',to));"
      "return marked;";
  EXPECT_EQ(b.Sidebar(script), "true");
  ASSERT_TRUE(SpinUntil([&] {
    const core::Tab* tab = b.controller->workspace().FindTab(b.docs);
    return tab && tab->folder_id == b.reading;
  }));
  // The sidebar lists it under the folder now.
  EXPECT_TRUE(SidebarShowsActiveSpace()) << SidebarTitles();
}

// A newer release shows on the toolbar with its version; clicking the hint
// opens the release page in a tab of the active space.
TEST_F(UiPagesLive, ANewerReleaseShowsInTheToolbarAndItsHintOpensTheReleasePage) {
  LiveBrowser& b = *browser_;
  testing::TestSite service;
  const std::string page = service.Url("127.0.0.1", "/release-notes");
  service.Serve("/api/update", "application/json",
                json::Value{{"version", "99.0.0"}, {"date", "2026-12-24"}, {"page", page},
                            {"notes", {{"en", {"Faster start"}}}}}
                    .dump());
  testing::ScopedEnv api;
  api.Set("TARVOK_UPDATE_API", service.Url("127.0.0.1", "/api/update"));
  EXPECT_TRUE(b.PageUntil(UiSurface::kToolbar, "return !!document.querySelector('#update-hint');", "false"));
  // What the update timer does once the check is due.
  b.controller->updates().CheckForUpdates();
  ASSERT_TRUE(SpinUntil([&] { return b.controller->update_manager()->state() == UpdateManager::State::kAvailable; }));
  ASSERT_TRUE(b.PageUntil(UiSurface::kToolbar, "return document.querySelector('#update-hint')?.textContent || '';",
                          Quoted("Tarvok 99.0.0 is available")));
  EXPECT_EQ(b.Toolbar("return document.querySelector('#update-hint').dataset.tip;"),
            Quoted("Tarvok 99.0.0 is available\nFaster start"));
  const std::string space = b.controller->workspace().data.active_space_id;
  const size_t before = b.controller->workspace().TabsOf(space).size();
  b.Toolbar("document.querySelector('#update-hint').click();return 1;");
  ASSERT_TRUE(SpinUntil([&] { return b.controller->workspace().TabsOf(space).size() == before + 1; }));
  const core::Tab* opened = b.controller->workspace().TabsOf(space).back();
  EXPECT_EQ(opened->url, page);
  EXPECT_EQ(b.controller->workspace().active_tab_id(), opened->id);
  EXPECT_TRUE(SpinUntil([&] { return service.Count("/release-notes") > 0; }, 10000));
}

}  // namespace
}  // namespace zelto
