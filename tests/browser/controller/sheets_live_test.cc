// Sheets in the real window: the browser starts with the pages of the source
// tree on a fresh profile and is driven with real keys and clicks (xdotool)
// through the welcome sheet, the space and folder sheets, the confirmation
// and the find bar, with screenshots of each saved for a person to look at.
// The cases share one profile with the spaces "Home base" and "Research"
// (the welcome sheet gets a fresh one of its own), each starting in light
// appearance and English with no sheet open, and restart the browser where a
// change must survive a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/appearance.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

constexpr char kNeedlePage[] =
    "<!doctype html><meta charset=utf-8><title>Needles</title>"
    "<style>body{font:16px/1.6 system-ui,sans-serif;margin:48px auto;max-width:640px;color:#222;background:#fff}</style>"
    "<h1>Haystack</h1><p>One needle here, a second needle there,</p><p>and the third needle at the end.</p>";

std::string Quoted(const std::string& text) { return json::Value(text).dump(); }

// The payloads of the "open" events the sheet page was sent, and how many
// "backdrop" events followed.
struct OpenEvents {
  std::vector<json::Value> payloads;
  int backdrops = 0;
  void Watch(BrowserController& controller) {
    controller.SetScriptSinkForTesting([this](UiSurface surface, const std::string& script) {
      static const std::string kOpen = "window.zelto&&zelto._event(\"open\",";
      static const std::string kBackdrop = "window.zelto&&zelto._event(\"backdrop\",";
      if (surface != UiSurface::kSheet) return;
      backdrops += script.rfind(kBackdrop, 0) == 0;
      if (script.rfind(kOpen, 0) != 0) return;
      payloads.push_back(json::Value::parse(script.substr(kOpen.size(), script.size() - kOpen.size() - 2), nullptr,
                                            /*allow_exceptions=*/false));
    });
  }
};

class SheetsLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !testing::HaveXdotool()) return;
    display_ = testing::TestDisplay();
    dir_ = new testing::TempDir();
    site_ = new testing::TestSite();
    site_->Serve("/needles", "text/html", kNeedlePage);
    core::Workspace workspace;
    core::Workspace::SpacePatch patch;
    patch.name = "Home base";
    workspace.UpdateSpace(workspace.data.active_space_id, patch);
    workspace.AddSpace("Research", "", "", "");
    workspace.data.settings.onboarded = true;
    core::WriteFileAtomic(dir_->Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
    setenv("ZELTO_UI_DIR", (testing::SourceDir() + "/ui").c_str(), 1);
    setenv("LANGUAGE", "en", 1);
    testing::EnsureEngineStarted();
    StartBrowserIn(dir_->Child("data"));
  }
  static void TearDownTestSuite() {
    StopBrowser();
    delete site_;
    delete dir_;
    site_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "no display or no xdotool";
    if (profile_ != dir_->Child("data")) {
      StopBrowser();
      StartBrowserIn(dir_->Child("data"));
    }
    if (!controller_ || !controller_->window()) GTEST_SKIP() << "the browser did not start (no display or xdotool?)";
    c().sheets().HideSheet(false);
    core::Settings& settings = c().workspace().data.settings;
    if (settings.appearance != "light" || settings.ui_language != "en") {
      settings.appearance = "light";
      settings.ui_language = "en";
      c().appearance().ApplyAppearance();
      c().settings().ApplyLocalization();
      c().state_pusher().FlushState(BrowserController::PushMode::kForceAll);
    }
    ASSERT_TRUE(SpinUntil([] { return Sidebar("return document.documentElement.lang;") == "\"en\""; }));
    ASSERT_TRUE(SheetHidden());
  }

  // Starts the browser over the data directory `dir`.
  static void StartBrowserIn(const std::string& dir) {
    profile_ = dir;
    setenv("ZELTO_USER_DATA_DIR", dir.c_str(), 1);
    platform::InitPaths();
    StartBrowser();
  }

  static void StartBrowser() {
    controller_ = new BrowserController();
    events_.payloads.clear();
    events_.Watch(*controller_);
    controller_->Start();
    const bool ready = SpinUntil(
        [] {
          if (!controller_->window()) return false;
          for (size_t i = 0; i < kUiSurfaceCount; ++i) {
            if (!controller_->ui_loaded(static_cast<UiSurface>(i))) return false;
          }
          return true;
        },
        20000);
    if (!ready) StopBrowser();
  }
  static void StopBrowser() {
    if (!controller_) return;
    controller_->close_sequence().RequestQuit();
    SpinUntil([] { return controller_->window() == nullptr; }, 20000);
    delete controller_;
    controller_ = nullptr;
  }
  static void Restart() {
    StopBrowser();
    StartBrowser();
  }

  static BrowserController& c() { return *controller_; }
  static WebKitWebView* page(UiSurface surface) { return c().ui_browser(surface); }
  static std::string Sheet(const std::string& body) { return RunScript(page(UiSurface::kSheet), body); }
  static std::string Sidebar(const std::string& body) { return RunScript(page(UiSurface::kSidebar), body); }
  static GtkWidget* View(UiSurface surface) { return GTK_WIDGET(page(surface)); }

  // Waits until the sheet overlay shows `mode`, its page has drawn it and
  // GTK has put the overlay in its place: until then the overlay's view
  // has no place in the window, so neither a point of its page nor a click
  // there reaches it.
  static bool SheetShows(const std::string& mode) {
    const std::string selector = mode == "find" ? ".findbar" : ".panel-" + mode;
    return SpinUntil([&] {
      return c().window()->IsSheetVisible() && c().sheets().sheet_mode() == mode && SheetPlaced() &&
             Sheet("return !!document.querySelector(" + Quoted(selector) + ");") == "true";
    });
  }
  static bool SheetPlaced() {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(View(UiSurface::kSheet), gtk_window_get_child(c().window()->window()), &bounds)) {
      return false;
    }
    const Rect want = c().sheets().SheetBounds();
    return static_cast<int>(bounds.origin.x) == want.x && static_cast<int>(bounds.origin.y) == want.y &&
           static_cast<int>(bounds.size.width) == want.width && static_cast<int>(bounds.size.height) == want.height;
  }
  static bool SheetHidden() {
    return SpinUntil([] { return !c().window()->IsSheetVisible() && c().sheets().sheet_mode().empty(); });
  }

  // Clicks the centre of the first element `selector` matches in `surface`.
  // Waits until the element is drawn first.
  static bool Click(UiSurface surface, const std::string& selector) { return PointAt(surface, selector, true); }
  static bool Hover(UiSurface surface, const std::string& selector) { return PointAt(surface, selector, false); }
  static bool PointAt(UiSurface surface, const std::string& selector, bool click) {
    json::Value point;
    SpinUntil([&] {
      point = json::Value::parse(RunScript(page(surface), "const e=document.querySelector(" + Quoted(selector) +
                                                              ");if(!e)return null;const r=e.getBoundingClientRect();"
                                                              "return r.width>0?[r.left+r.width/2,r.top+r.height/2]:null;"),
                                 nullptr, false);
      return point.is_array() && point.size() == 2;
    }, 10000);
    if (!point.is_array() || point.size() != 2) return false;
    if (!click) return testing::MovePointerTo(View(surface), point[0].get<double>(), point[1].get<double>());
    return testing::ClickAt(View(surface), point[0].get<double>(), point[1].get<double>());
  }
  // Keys go to the window under the pointer (there is no window manager to
  // give it the focus), so the pointer rests over the toolbar first.
  // A move to where the pointer already is never completes, so each move
  // goes one pixel aside.
  static void PointAtWindow() {
    static int moves = 0;
    const Rect toolbar = c().window()->ToolbarBounds();
    testing::MovePointerTo(GTK_WIDGET(c().window()->window()), toolbar.x + toolbar.width / 2 + (++moves % 2),
                           toolbar.y + 4);
  }
  static bool Keys(const std::string& keys) {
    PointAtWindow();
    return testing::PressKeys(keys);
  }
  static bool Type(const std::string& text) {
    PointAtWindow();
    int code = -1;
    testing::RunCommand("xdotool type --delay 20 " + Quoted(text), &code);
    return code == 0;
  }
  // What has the keyboard focus inside the sheet page.
  static std::string SheetFocus() {
    return Sheet("const e=document.activeElement;return e?e.tagName+'.'+e.className:'';");
  }

  static std::string Screenshot(const std::string& name) {
    for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar, UiSurface::kSheet}) {
      RunScript(page(surface),
                "await new Promise(r=>{requestAnimationFrame(()=>requestAnimationFrame(r));setTimeout(r,150);});return 1;");
    }
    SpinUntil([] { return false; }, 200);
    return testing::SaveWindowScreenshot(GTK_WIDGET(c().window()->window()), name);
  }

  static const core::Space* SpaceNamed(const std::string& name) {
    for (const core::Space& space : c().workspace().data.spaces) {
      if (space.name == name) return &space;
    }
    return nullptr;
  }
  static const core::Folder* FolderNamed(const std::string& name) {
    for (const core::Folder& folder : c().workspace().data.folders) {
      if (folder.name == name) return &folder;
    }
    return nullptr;
  }

  static testing::PrivateDisplay* display_;
  static testing::TempDir* dir_;
  static testing::TestSite* site_;
  static BrowserController* controller_;
  static OpenEvents events_;
  inline static std::string profile_;
};

testing::PrivateDisplay* SheetsLive::display_ = nullptr;
testing::TempDir* SheetsLive::dir_ = nullptr;
testing::TestSite* SheetsLive::site_ = nullptr;
BrowserController* SheetsLive::controller_ = nullptr;
OpenEvents SheetsLive::events_;

// A first start shows the welcome sheet with its name field focused; typing
// a name and Enter finish it; the next start shows no welcome.
TEST_F(SheetsLive, WelcomeOnTheFirstStartOnly) {
  static int starts = 0;
  StopBrowser();
  StartBrowserIn(dir_->Child("first-start-" + std::to_string(++starts)));
  ASSERT_NE(controller_, nullptr);
  ASSERT_TRUE(SheetShows("welcome"));
  EXPECT_EQ(SheetFocus(), Quoted("INPUT.text-input"));
  EXPECT_EQ(Screenshot("sheet-welcome"), "");
  // The name field opens with its text selected: typing replaces it.
  EXPECT_TRUE(Type("Home base"));
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SheetHidden());
  EXPECT_TRUE(c().workspace().data.settings.onboarded);
  EXPECT_EQ(c().workspace().data.spaces.front().name, "Home base");

  Restart();
  ASSERT_NE(controller_, nullptr);
  EXPECT_EQ(c().workspace().data.spaces.front().name, "Home base");
  // The session is restored and the pages are up; no sheet comes.
  SpinUntil([] { return false; }, 800);
  EXPECT_EQ(c().sheets().sheet_mode(), "");
  EXPECT_FALSE(c().window()->IsSheetVisible());
}

// The "+" of the space switcher opens the space sheet; a typed name and
// Enter make the space, which becomes active and survives a restart.
TEST_F(SheetsLive, CreatingASpaceFromTheSidebar) {
  ASSERT_TRUE(Click(UiSurface::kSidebar, ".switcher > button.icon-button"));
  ASSERT_TRUE(SheetShows("space"));
  EXPECT_EQ(SheetFocus(), Quoted("INPUT.text-input"));
  // A regular sheet gets pictures of the sidebar and the tab content under
  // it, never of the toolbar above it.
  ASSERT_FALSE(events_.payloads.empty());
  std::set<int> layers;
  for (const json::Value& piece : json::Arr(events_.payloads.back(), "backdrop")) layers.insert(json::Int(piece, "z", -1));
  EXPECT_EQ(layers.count(1), 0u);
  EXPECT_TRUE(Type("Travel"));
  EXPECT_EQ(Screenshot("sheet-space-new"), "");
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(SpinUntil([] { return SpaceNamed("Travel") != nullptr; }));
  const std::string id = SpaceNamed("Travel")->id;
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().data.active_space_id == id; }));
  EXPECT_TRUE(SpinUntil([&] { return Sidebar("return document.querySelector('.space-title .title').textContent;") == "\"Travel\""; }));

  Restart();
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(SpaceNamed("Travel"), nullptr);
  EXPECT_EQ(SpaceNamed("Travel")->id, id);
}

// An account folder made from the sidebar keeps its own login: a cookie set
// in its tab is not sent from the space's loose tabs. Renamed and recoloured
// through its sheet, and deleted after the confirmation, it takes its tabs
// with it and its cookie jar is queued for deletion.
TEST_F(SheetsLive, AccountFolderLifeCycle) {
  const core::Space* research = SpaceNamed("Research");
  ASSERT_NE(research, nullptr);
  const std::string space_id = research->id;
  if (c().workspace().data.active_space_id != space_id) c().spaces().ActivateSpace(space_id);
  ASSERT_TRUE(SpinUntil([] { return Sidebar("return document.querySelector('.space-title .title').textContent;") == "\"Research\""; }));

  ASSERT_TRUE(Click(UiSurface::kSidebar, "button.new-folder"));
  ASSERT_TRUE(SheetShows("folder"));
  ASSERT_TRUE(Click(UiSurface::kSheet, ".segment:nth-child(2)"));
  ASSERT_TRUE(SpinUntil([] { return Sheet("return document.querySelector('.segment:nth-child(2)').getAttribute('aria-checked');") == "\"true\""; }));
  ASSERT_TRUE(Click(UiSurface::kSheet, "input.text-input"));
  EXPECT_TRUE(Type("Client"));
  EXPECT_EQ(Screenshot("sheet-folder-account"), "");
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(SpinUntil([] { return FolderNamed("Client") != nullptr; }));
  const core::Folder* folder = FolderNamed("Client");
  const std::string folder_id = folder->id;
  EXPECT_TRUE(folder->isolated);
  EXPECT_EQ(folder->space_id, space_id);

  // The account opened a tab of its own; log in there.
  std::string account_tab;
  ASSERT_TRUE(SpinUntil([&] {
    for (const core::Tab* tab : c().workspace().TabsOf(space_id)) {
      if (tab->folder_id == folder_id) account_tab = tab->id;
    }
    return !account_tab.empty();
  }));
  c().ActivateTab(account_tab, true);
  // What the account's page itself reads of its cookies: the jar as the
  // tab's login holds it now.
  const auto account_cookies = [&] {
    const TabRuntime* runtime = c().runtime(account_tab);
    return runtime && runtime->browser
               ? RunScript(runtime->browser.get(), "return location.pathname+' '+document.cookie;")
               : std::string();
  };
  c().Navigate(account_tab, site_->Url("127.0.0.1", "/set?c=login%3Dyes%3B%20Path%3D%2F"));
  // The cookie is stored once the answer has been taken in, which neither
  // the request reaching the site nor the tab's loading flag (still the one
  // of the page before on a busy machine) tells: the page that came with
  // the answer reads it.
  ASSERT_TRUE(SpinUntil([&] { return account_cookies() == Quoted("/set login=yes"); })) << account_cookies();
  c().Navigate(account_tab, site_->Url("127.0.0.1", "/account-check"));
  ASSERT_TRUE(SpinUntil([] { return site_->Find("/account-check").has_value(); }));
  EXPECT_NE(site_->Find("/account-check")->cookie.find("login=yes"), std::string::npos);
  // A loose tab of the same space is logged out.
  c().NewTab(space_id, site_->Url("127.0.0.1", "/loose-check"), true, "", "");
  ASSERT_TRUE(SpinUntil([] { return site_->Find("/loose-check").has_value(); }));
  EXPECT_EQ(site_->Find("/loose-check")->cookie.find("login=yes"), std::string::npos);

  // Clearing the account's data after its confirmation logs it out; the
  // tab stays.
  c().sheets().ShowSheet("confirm", json::Value{{"action", "clearAccount"}, {"folderId", folder_id}});
  ASSERT_TRUE(SheetShows("confirm"));
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SheetHidden());
  // The jar is emptied after the sheet has gone: the page sees it first,
  // then the site gets a request without the cookie.
  ASSERT_TRUE(SpinUntil([&] { return account_cookies() == Quoted("/account-check "); })) << account_cookies();
  c().Navigate(account_tab, site_->Url("127.0.0.1", "/cleared-check"));
  ASSERT_TRUE(SpinUntil([] { return site_->Find("/cleared-check").has_value(); }));
  EXPECT_EQ(site_->Find("/cleared-check")->cookie.find("login=yes"), std::string::npos);
  EXPECT_NE(c().workspace().FindTab(account_tab), nullptr);

  // Rename and recolour: the row's edit button opens the folder's sheet
  // with its name selected.
  const std::string row = ".folder-row[data-id=" + Quoted(folder_id) + "]";
  ASSERT_TRUE(SpinUntil([&] { return Sidebar("return !!document.querySelector(" + Quoted(row) + ");") == "true"; }));
  ASSERT_TRUE(Hover(UiSurface::kSidebar, row));
  ASSERT_TRUE(Click(UiSurface::kSidebar, row + " .edit"));
  ASSERT_TRUE(SheetShows("folder"));
  EXPECT_EQ(Sheet("const e=document.activeElement;return e.value.slice(e.selectionStart,e.selectionEnd);"), "\"Client\"");
  EXPECT_TRUE(Type("Client B"));
  EXPECT_TRUE(SpinUntil([] { return Sheet("return document.querySelector('input.text-input').value;") == "\"Client B\""; }));
  const std::string colour = core::SpacePalette()[4];
  ASSERT_TRUE(Click(UiSurface::kSheet, ".swatch:nth-child(5)"));
  EXPECT_TRUE(SpinUntil([] {
    return Sheet("return document.querySelector('.swatch:nth-child(5)').getAttribute('aria-checked');") == "\"true\"";
  }));
  EXPECT_EQ(Screenshot("sheet-folder-edit"), "");
  ASSERT_TRUE(Click(UiSurface::kSheet, "button[data-primary]"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(SpinUntil([&] {
    const core::Folder* edited = c().workspace().FindFolder(folder_id);
    return edited && edited->name == "Client B" && edited->color == colour;
  })) << c().workspace().FindFolder(folder_id)->name << " " << c().workspace().FindFolder(folder_id)->color;
  EXPECT_TRUE(SpinUntil([&] {
    return Sidebar("return document.querySelector(" + Quoted(row + " .title") + ").textContent;") == "\"Client B\"";
  }));

  // Delete after the confirmation: the sheet switches to it at once.
  ASSERT_TRUE(Hover(UiSurface::kSidebar, row));
  ASSERT_TRUE(Click(UiSurface::kSidebar, row + " .edit"));
  ASSERT_TRUE(SheetShows("folder"));
  ASSERT_TRUE(Click(UiSurface::kSheet, ".button.danger-text"));
  ASSERT_TRUE(SheetShows("confirm"));
  EXPECT_EQ(SheetFocus(), Quoted("BUTTON.button danger"));
  // Tab goes round the sheet's three controls and never leaves it. A key
  // reaches the page some time after xdotool has sent it, so each press is
  // seen to move the focus before the next.
  std::string focus = SheetFocus();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Keys("Tab"));
    ASSERT_TRUE(SpinUntil([&] { return SheetFocus() != focus; })) << "press " << i + 1 << " left the focus on " << focus;
    focus = SheetFocus();
    EXPECT_EQ(Sheet("return !!document.activeElement.closest('.panel');"), "true") << focus;
  }
  EXPECT_EQ(focus, Quoted("BUTTON.button danger"));
  EXPECT_EQ(Screenshot("sheet-confirm-delete-account"), "");
  // Escape keeps the folder; the second confirmation is taken with Enter.
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
  EXPECT_NE(c().workspace().FindFolder(folder_id), nullptr);
  c().sheets().ShowSheet("confirm", json::Value{{"action", "deleteAccount"}, {"folderId", folder_id}});
  ASSERT_TRUE(SheetShows("confirm"));
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().FindFolder(folder_id) == nullptr; }));
  // Its tabs close as their pages go.
  EXPECT_TRUE(SpinUntil([&] { return !c().workspace().FindTab(account_tab) && !c().runtimes().count(account_tab); }));
  // The jar goes at the next start; the saved workspace says so.
  ASSERT_TRUE(SpinUntil([&] {
    auto saved = core::ParseWorkspace(core::ReadFile(dir_->Child("data/workspace.json")).value_or(""));
    return saved && std::find(saved->pending_purge.begin(), saved->pending_purge.end(), folder_id) !=
                        saved->pending_purge.end();
  }));
}

// The find bar lies across the top of the page; typing counts the matches,
// Enter steps through them, Escape closes it and gives the page the focus.
TEST_F(SheetsLive, FindBarCountsStepsAndCloses) {
  const std::string tab = c().NewTab(c().workspace().data.active_space_id, site_->Url("127.0.0.1", "/needles"), true, "", "");
  ASSERT_TRUE(SpinUntil([&] {
    const TabRuntime* runtime = c().runtime(tab);
    return runtime && runtime->browser && !runtime->loading && site_->Count("/needles") > 0;
  }));
  // Opened the way the find command opens it.
  c().sheets().ShowSheet("find", nullptr);
  ASSERT_TRUE(SheetShows("find"));
  const Rect content = c().window()->ContentBounds();
  EXPECT_EQ(c().sheets().SheetBounds(), (Rect{content.x, content.y, content.width, 44}));
  ASSERT_FALSE(events_.payloads.empty());
  EXPECT_EQ(json::Arr(events_.payloads.back(), "backdrop").size(), 0u);
  EXPECT_EQ(SheetFocus(), Quoted("INPUT.find-input"));
  // The bar has no backdrop to renew when the window changes size.
  events_.backdrops = 0;
  c().OnWindowResized();
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(events_.backdrops, 0);
  EXPECT_TRUE(c().window()->IsSheetVisible());
  EXPECT_TRUE(Type("needle"));
  auto count = [] { return Sheet("return document.querySelector('.find-count').textContent;"); };
  EXPECT_TRUE(SpinUntil([&] { return count() == "\"1 of 3\""; })) << count();
  // The current match stands out in yellow, not the grey of a page without the focus.
  WebKitWebView* found = c().window()->VisibleContentView();
  const char* selection = "return getComputedStyle(document.body, '::selection').backgroundColor;";
  EXPECT_TRUE(SpinUntil([&] { return RunScript(found, selection) == "\"rgb(255, 210, 63)\""; }))
      << RunScript(found, selection);
  EXPECT_EQ(Screenshot("sheet-find"), "");
  EXPECT_TRUE(Keys("Return"));
  EXPECT_TRUE(SpinUntil([&] { return count() == "\"2 of 3\""; })) << count();
  EXPECT_TRUE(Keys("shift+Return"));
  EXPECT_TRUE(SpinUntil([&] { return count() == "\"1 of 3\""; })) << count();
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
  EXPECT_TRUE(SpinUntil([&] { return RunScript(found, selection) != "\"rgb(255, 210, 63)\""; }));
  GtkWidget* content_view = GTK_WIDGET(c().window()->VisibleContentView());
  EXPECT_TRUE(SpinUntil([&] { return gtk_widget_has_focus(content_view); }));
}

// Two sheets asked for at once show the second; an acknowledgement of an
// older opening, from the page as from the fallback, changes nothing.
TEST_F(SheetsLive, SecondOfTwoQuickOpeningsWinsAndStaleReadyIsIgnored) {
  c().sheets().ShowSheet("space", json::Value::object());
  const int32_t first = c().sheets().sheet_generation();
  c().sheets().ShowSheet("switch", json::Value::object());
  ASSERT_TRUE(SheetShows("switch"));
  EXPECT_GT(c().sheets().sheet_generation(), first);
  EXPECT_EQ(Sheet("return !!document.querySelector('.panel-space');"), "false");
  EXPECT_EQ(Screenshot("sheet-switch"), "");
  // A burst of resizes renews the backdrop once, after the last of them.
  events_.backdrops = 0;
  for (int i = 0; i < 3; ++i) c().OnWindowResized();
  EXPECT_TRUE(c().window()->IsSheetVisible());
  EXPECT_TRUE(SpinUntil([] { return events_.backdrops == 1; }, 3000));
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(events_.backdrops, 1);

  // Closed: an acknowledgement of the opening that was shown, sent by the
  // page through its bridge, does not bring the overlay back.
  const int32_t shown = c().sheets().sheet_generation();
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());
  Sheet("await new Promise((resolve)=>window.zeltoQuery({request:JSON.stringify({cmd:'sheet.ready',gen:" +
        std::to_string(shown) + "}),persistent:false,onSuccess:resolve,onFailure:resolve}));return 1;");
  c().sheets().OnSheetReady(first);
  SpinUntil([] { return false; }, 300);
  EXPECT_FALSE(c().window()->IsSheetVisible());
}

// A sheet's page names the opening it closes, so a close sent late (after
// a slow request) leaves a sheet opened since alone; the page's own closes
// (Escape here) name the opening shown.
TEST_F(SheetsLive, ALateCloseLeavesTheSheetOpenedSinceAlone) {
  c().sheets().ShowSheet("folder", json::Value{{"spaceId", c().workspace().data.active_space_id}, {"parentId", ""}});
  ASSERT_TRUE(SheetShows("folder"));
  const int32_t folder_sheet = c().sheets().sheet_generation();
  c().sheets().ShowSheet("switch", json::Value::object());
  ASSERT_TRUE(SheetShows("switch"));
  const auto close_from_page = [](int32_t gen) {
    Sheet("await new Promise((resolve)=>window.zeltoQuery({request:JSON.stringify({cmd:'sheet.close',refocus:false,"
          "gen:" + std::to_string(gen) + "}),persistent:false,onSuccess:resolve,onFailure:resolve}));return 1;");
  };
  close_from_page(folder_sheet);
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(c().sheets().sheet_mode(), "switch");
  EXPECT_TRUE(c().window()->IsSheetVisible());
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
}

// A sheet that opens under a pointer at rest (from a key, say) takes the
// first click as it is, with no move first: the press neither reaches the
// page beneath nor closes the sheet.
TEST_F(SheetsLive, ASheetTakesAClickOfAPointerAtRest) {
  GtkWidget* window = GTK_WIDGET(c().window()->window());
  // Where a swatch of the space sheet lies, taken from one opening.
  c().sheets().ShowSheet("space", json::Value::object());
  ASSERT_TRUE(SheetShows("space"));
  const json::Value point = json::Value::parse(
      Sheet("const r=document.querySelector('.swatch:not([aria-checked=true])').getBoundingClientRect();"
            "return [r.left+r.width/2,r.top+r.height/2];"),
      nullptr, false);
  ASSERT_TRUE(point.is_array() && point.size() == 2);
  const graphene_point_t in_sheet = GRAPHENE_POINT_INIT(point[0].get<float>(), point[1].get<float>());
  graphene_point_t at;
  ASSERT_TRUE(gtk_widget_compute_point(View(UiSurface::kSheet), window, &in_sheet, &at));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());

  // The pointer rests over the page there, and the sheet opens over it. It
  // clicks once the window has laid the sheet out: at the end of that frame
  // it hands the sheet the pointer's next press.
  ASSERT_TRUE(testing::MovePointerTo(window, at.x, at.y));
  c().sheets().ShowSheet("space", json::Value::object());
  ASSERT_TRUE(SheetShows("space"));
  ASSERT_TRUE(testing::WaitForWindowFrame(window));
  const std::string checked = "return document.querySelector('.swatch[aria-checked=true]').getAttribute('aria-label');";
  const std::string before = Sheet(checked);
  int code = -1;
  testing::RunCommand("xdotool click 1", &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(SpinUntil([&] { return Sheet(checked) != before; }, 5000)) << before;
  EXPECT_EQ(c().sheets().sheet_mode(), "space");
  EXPECT_TRUE(c().window()->IsSheetVisible());
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());
}

// An anchored sheet gets its anchor in the overlay's coordinates, and the
// look holds in dark appearance and in Chinese.
TEST_F(SheetsLive, AnchoredSwitcherInDarkChinese) {
  c().workspace().data.settings.appearance = "dark";
  c().workspace().data.settings.ui_language = "zh-Hans";
  c().appearance().ApplyAppearance();
  c().settings().ApplyLocalization();
  c().state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  ASSERT_TRUE(SpinUntil([] { return Sidebar("return document.documentElement.lang;") == "\"zh-Hans\""; }));
  // The sidebar takes the language before it draws its rows again in it, and
  // the Chinese font may come later still; both can move the title. The
  // anchor is where the title was at the click, so the click waits for the
  // title in Chinese, the fonts and a frame drawn with them.
  ASSERT_TRUE(SpinUntil([] {
    return Sidebar("return document.querySelector('.space-title')?.dataset.tip === " + Quoted("切换空间") +
                   " && document.fonts.status === 'loaded';") == "true";
  }));
  Sidebar("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  ASSERT_TRUE(Click(UiSurface::kSidebar, ".space-title"));
  ASSERT_TRUE(SheetShows("switch"));
  const Rect sidebar = c().window()->SidebarBounds();
  const Rect frame = c().sheets().SheetBounds();
  const json::Value anchor = json::Obj(events_.payloads.back(), "anchor");
  const std::string title = Sidebar("const r=document.querySelector('.space-title').getBoundingClientRect();return [Math.round(r.left),Math.round(r.top)];");
  json::Value point = json::Value::parse(title, nullptr, false);
  ASSERT_TRUE(point.is_array());
  EXPECT_EQ(json::Int(anchor, "x", -1), sidebar.x + point[0].get<int>() - frame.x);
  EXPECT_EQ(json::Int(anchor, "y", -1), sidebar.y + point[1].get<int>() - frame.y);
  EXPECT_EQ(Screenshot("sheet-switch-dark-zh-Hans"), "");
  // Switching to another sheet over the same tab within moments keeps the
  // overlay up and sends no new backdrop.
  const int32_t shown = c().sheets().sheet_generation();
  c().sheets().ShowSheet("space", json::Value{{"spaceId", c().workspace().data.active_space_id}});
  EXPECT_TRUE(c().window()->IsSheetVisible());
  ASSERT_TRUE(SheetShows("space"));
  EXPECT_EQ(json::Int(events_.payloads.back(), "gen", 0), shown + 1);
  EXPECT_FALSE(events_.payloads.back().contains("backdrop"));
  EXPECT_EQ(Screenshot("sheet-space-edit-dark-zh-Hans"), "");
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
}

// The settings sheet, opened the way the settings command opens it: each
// choice clicked takes effect at once on every page and survives a restart.
TEST_F(SheetsLive, SettingsTakeEffectAtOnceAndSurviveARestart) {
  auto open_section = [](const std::string& section) {
    c().sheets().ShowSheet("settings", json::Value{{"section", section}});
    return SheetShows("settings") &&
           SpinUntil([&] { return Sheet("return document.querySelector('.settings-body').dataset.section;") == Quoted(section); });
  };
  auto choice = [](const std::string& setting, const std::string& value) {
    return "[data-setting=" + Quoted(setting) + "] [data-value=" + Quoted(value) + "]";
  };
  auto lang = [](UiSurface surface) { return RunScript(page(surface), "return document.documentElement.lang;"); };
  auto look = [](UiSurface surface) { return RunScript(page(surface), "return document.documentElement.dataset.appearance;"); };

  ASSERT_TRUE(open_section("appearance"));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("appearance", "light")));
  ASSERT_TRUE(SpinUntil([] { return c().workspace().data.settings.appearance == "light"; }));
  EXPECT_TRUE(SpinUntil([&] { return look(UiSurface::kToolbar) == "\"light\""; })) << look(UiSurface::kToolbar);
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("appearance", "dark")));
  EXPECT_TRUE(SpinUntil([&] { return look(UiSurface::kToolbar) == "\"dark\"" && look(UiSurface::kSidebar) == "\"dark\""; }));
  EXPECT_TRUE(SpinUntil([] {
    return Sheet("return document.querySelector('[data-setting=\"appearance\"] [aria-checked=\"true\"]').dataset.value;") == "\"dark\"";
  }));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("theme", "matcha")));
  EXPECT_TRUE(SpinUntil([] { return c().workspace().data.settings.theme == "matcha"; }));
  EXPECT_EQ(Screenshot("sheet-settings-appearance-dark"), "");

  // The language of every page follows at once.
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-section=\"language\"]"));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("uiLanguage", "en")));
  ASSERT_TRUE(SpinUntil([&] { return lang(UiSurface::kSidebar) == "\"en\""; }));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("uiLanguage", "zh-Hant")));
  for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar, UiSurface::kSheet}) {
    EXPECT_TRUE(SpinUntil([&] { return lang(surface) == "\"zh-Hant\""; })) << lang(surface);
  }
  EXPECT_TRUE(SpinUntil([] {
    return Sheet("return document.querySelector('.panel h1').textContent;") == "\"" + std::string("設定") + "\"";
  })) << Sheet("return document.querySelector('.panel h1').textContent;");
  EXPECT_EQ(Screenshot("sheet-settings-language-zh-Hant"), "");

  // A custom search address without "%s" is refused and says why; a good
  // one is taken and becomes the engine.
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-section=\"search\"]"));
  ASSERT_TRUE(Click(UiSurface::kSheet, "input[name=customSearchUrl]"));
  EXPECT_TRUE(Type("http://127.0.0.1:9/find?q="));
  EXPECT_TRUE(Keys("Return"));
  EXPECT_TRUE(SpinUntil([] { return Sheet("return !!document.querySelector('.field-hint');") == "true"; }));
  EXPECT_NE(c().workspace().data.settings.search_engine, "custom");
  EXPECT_TRUE(Type("%s"));
  EXPECT_TRUE(Keys("Return"));
  ASSERT_TRUE(SpinUntil([] { return c().workspace().data.settings.search_engine == "custom"; }));
  EXPECT_EQ(c().workspace().data.settings.custom_search_url, "http://127.0.0.1:9/find?q=%s");
  EXPECT_TRUE(SpinUntil([&] {
    return Sheet("return document.querySelector('[data-setting=\"searchEngine\"] [aria-checked=\"true\"]').dataset.value;") ==
           "\"custom\"";
  }));
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());

  Restart();
  ASSERT_NE(controller_, nullptr);
  const core::Settings& settings = c().workspace().data.settings;
  EXPECT_EQ(settings.appearance, "dark");
  EXPECT_EQ(settings.theme, "matcha");
  EXPECT_EQ(settings.ui_language, "zh-Hant");
  EXPECT_EQ(settings.search_engine, "custom");
  EXPECT_TRUE(SpinUntil([&] { return lang(UiSurface::kToolbar) == "\"zh-Hant\"" && look(UiSurface::kToolbar) == "\"dark\""; }));
  // Back to English and light for the cases after this one, from the sheet.
  ASSERT_TRUE(open_section("language"));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("uiLanguage", "en")));
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-section=\"appearance\"]"));
  ASSERT_TRUE(Click(UiSurface::kSheet, choice("appearance", "light")));
  EXPECT_TRUE(SpinUntil([] { return c().workspace().data.settings.appearance == "light"; }));
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
}

// Clearing "last hour" of one space from the settings sheet: that space's
// recent history and the cookies of its loose tabs and of both its
// accounts, one of them with no open tab, go; older history and another
// space's cookies stay.
TEST_F(SheetsLive, ClearingTheLastHourOfOneSpace) {
  const core::Space* home = SpaceNamed("Home base");
  const core::Space* research = SpaceNamed("Research");
  ASSERT_TRUE(home && research);
  const std::string space = home->id;
  const std::string other = research->id;
  c().spaces().ActivateSpace(space);
  // A cookie from an earlier run is older than any hour of this one.
  const std::string kept = c().NewTab(space, site_->Url("127.0.0.1", "/set?c=kept%3D1%3B%20Path%3D%2F%3B%20Max-Age%3D86400"), true, "", "");
  ASSERT_TRUE(SpinUntil([&] { return c().runtime(kept) && c().runtime(kept)->committed && !c().runtime(kept)->loading; }));
  Restart();
  ASSERT_NE(controller_, nullptr);
  c().spaces().ActivateSpace(space);
  const std::string first = c().workspace().AddFolder(space, "First", true, "", "", "");
  const std::string second = c().workspace().AddFolder(space, "Second", true, "", "", "");
  auto visit = [](const std::string& space_id, const std::string& folder, const std::string& path) {
    const int seen = site_->Count(path.substr(0, path.find('?')));
    const std::string tab = c().NewTab(space_id, site_->Url("127.0.0.1", path), true, "", folder);
    EXPECT_TRUE(SpinUntil([&] { return site_->Count(path.substr(0, path.find('?'))) > seen; })) << path;
    return tab;
  };
  auto sent = [&](const std::string& space_id, const std::string& folder, const std::string& path) {
    visit(space_id, folder, path);
    return site_->Find(path)->cookie;
  };
  visit(space, "", "/set?c=loose%3D1%3B%20Path%3D%2F");
  visit(space, first, "/set?c=first%3D1%3B%20Path%3D%2F");
  const std::string gone = visit(space, second, "/set?c=second%3D1%3B%20Path%3D%2F");
  visit(other, "", "/set?c=other%3D1%3B%20Path%3D%2F");
  c().spaces().ActivateSpace(space);
  // The second account's only tab closes: its context holds no tab.
  c().CloseTab(gone, false);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c().history().AddVisit("http://old.example/", "Old", space, now - 7200);
  c().history().AddVisit("http://recent.example/", "Recent", space, now - 60);
  c().history().AddVisit("http://elsewhere.example/", "Elsewhere", other, now - 60);

  c().sheets().ShowSheet("settings", json::Value{{"section", "privacy"}});
  ASSERT_TRUE(SheetShows("settings"));
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-setting=\"clearRange\"] [data-value=\"hour\"]"));
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-setting=\"clearTarget\"] [data-value=" + Quoted(space) + "]"));
  EXPECT_EQ(Screenshot("sheet-settings-privacy"), "");
  ASSERT_TRUE(Click(UiSurface::kSheet, "button[name=clearData]"));
  ASSERT_TRUE(SpinUntil([] { return Sheet("return document.querySelector('.clear-result').textContent;") == "\"Cleared.\""; }, 15000))
      << Sheet("return document.querySelector('.clear-result').textContent;");
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());

  auto urls = [](const std::string& space_id) {
    std::set<std::string> found;
    for (const core::HistoryEntry* entry : c().history().Search("", 5000, space_id)) found.insert(entry->url);
    return found;
  };
  EXPECT_TRUE(urls(space).count("http://old.example/"));
  EXPECT_FALSE(urls(space).count("http://recent.example/"));
  EXPECT_TRUE(urls(other).count("http://elsewhere.example/"));
  const std::string loose = sent(space, "", "/after-loose");
  EXPECT_EQ(loose.find("loose=1"), std::string::npos) << loose;
  EXPECT_NE(loose.find("kept=1"), std::string::npos) << loose;
  EXPECT_EQ(sent(space, first, "/after-first").find("first=1"), std::string::npos);
  EXPECT_EQ(sent(space, second, "/after-second").find("second=1"), std::string::npos);
  EXPECT_NE(sent(other, "", "/after-other").find("other=1"), std::string::npos);
}

// Forced dark in dark appearance: a white page with no colours of its own
// turns dark and readable, also inside an iframe; a page dark by itself is
// left alone; the toolbar's toggle exempts the site and shows it; with
// forced dark off pages keep their own colours.
TEST_F(SheetsLive, ForcedDarkDarkensLightPagesOnly) {
  site_->Serve("/plain", "text/html", "<!doctype html><title>Plain</title><p style=\"font-size:40px\">Plain text</p>");
  site_->Serve("/framed", "text/html",
               "<!doctype html><title>Framed</title><iframe src=\"/plain\" style=\"width:90vw;height:80vh;border:0\"></iframe>");
  site_->Serve("/night", "text/html",
               "<!doctype html><title>Night</title><body style=\"background:#101418;color:#ddd\">Night page</body>");
  ASSERT_TRUE(c().settings().SetSetting("appearance", "dark"));
  ASSERT_TRUE(c().settings().SetSetting("webDark", "auto"));
  // The mean luminance (0..1) of the visible page, and its darkest and
  // lightest pixel, from the engine's own picture.
  struct Look {
    double mean = -1, dark = -1, light = -1;
  };
  auto look = [](const std::string& tab) {
    std::optional<Look> out;
    webkit_web_view_get_snapshot(
        c().runtime(tab)->browser.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* look = static_cast<std::optional<Look>*>(data);
          GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          *look = Look{};
          if (!texture) return;
          const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
          std::vector<guchar> pixels(static_cast<size_t>(w) * h * 4);
          gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
          std::vector<double> values;
          for (size_t i = 0; i + 3 < pixels.size(); i += 4 * 7) {
            values.push_back((0.114 * pixels[i] + 0.587 * pixels[i + 1] + 0.299 * pixels[i + 2]) / 255.0);
          }
          std::sort(values.begin(), values.end());
          double sum = 0;
          for (double v : values) sum += v;
          (*look)->mean = sum / values.size();
          (*look)->dark = values.front();
          (*look)->light = values.back();
          g_object_unref(texture);
        },
        &out);
    SpinUntil([&] { return out.has_value(); });
    return out.value_or(Look{});
  };
  auto open = [](const std::string& path) {
    const std::string tab = c().NewTab(c().workspace().data.active_space_id, site_->Url("127.0.0.1", path), true, "", "");
    EXPECT_TRUE(SpinUntil([&] {
      const TabRuntime* runtime = c().runtime(tab);
      return runtime && runtime->browser && !runtime->loading && site_->Count(path) > 0;
    }));
    SpinUntil([] { return false; }, 500);
    return tab;
  };
  auto toggle = [] {
    return RunScript(page(UiSurface::kToolbar),
                     "const b=document.querySelector('button.webdark');return b?b.getAttribute('aria-pressed'):'none';");
  };

  const std::string plain = open("/plain");
  EXPECT_TRUE(SpinUntil([&] { return look(plain).mean < 0.3; })) << look(plain).mean;
  const Look dark = look(plain);
  EXPECT_LT(dark.dark, 0.2);
  EXPECT_GT(dark.light - dark.dark, 0.4);  // the text stands out from the ground
  EXPECT_TRUE(SpinUntil([&] { return toggle() == "\"true\""; })) << toggle();
  EXPECT_EQ(Screenshot("webdark-plain"), "");

  // The site's exception, from the toolbar: light again, the toggle off.
  auto press_toggle = [] {
    const size_t before = c().workspace().data.settings.web_dark_exceptions.size();
    return Click(UiSurface::kToolbar, "button.webdark") &&
           SpinUntil([before] { return c().workspace().data.settings.web_dark_exceptions.size() != before; });
  };
  ASSERT_EQ(c().workspace().active_tab_id(), plain);
  ASSERT_TRUE(press_toggle());
  EXPECT_TRUE(SpinUntil([&] { return look(plain).mean > 0.7; })) << look(plain).mean;
  EXPECT_TRUE(SpinUntil([&] { return toggle() == "\"false\""; })) << toggle();
  ASSERT_TRUE(press_toggle());
  EXPECT_TRUE(SpinUntil([&] { return look(plain).mean < 0.3; })) << look(plain).mean;
  EXPECT_TRUE(c().workspace().data.settings.web_dark_exceptions.empty());

  const std::string framed = open("/framed");
  EXPECT_TRUE(SpinUntil([&] { return look(framed).mean < 0.3; })) << look(framed).mean;

  // Dark by itself: found so, left as it is, the toggle says so.
  const std::string night = open("/night");
  EXPECT_TRUE(SpinUntil([&] { return c().runtime(night)->native_dark; }));
  EXPECT_TRUE(SpinUntil([&] { return toggle() == "\"false\""; })) << toggle();
  // Its own ground (#101418), not an inverted one.
  EXPECT_NEAR(look(night).dark, (0.299 * 0x10 + 0.587 * 0x14 + 0.114 * 0x18) / 255.0, 0.02);

  // Off: a light page keeps its own white in dark appearance.
  ASSERT_TRUE(c().settings().SetSetting("webDark", "off"));
  c().ActivateTab(plain, true);
  EXPECT_TRUE(SpinUntil([&] { return look(plain).mean > 0.7; })) << look(plain).mean;
  EXPECT_TRUE(SpinUntil([&] { return toggle() == "\"none\""; })) << toggle();
  ASSERT_TRUE(c().settings().SetSetting("appearance", "light"));
}

}  // namespace
}  // namespace zelto
