// Native menus over the main window and the main menu behind the toolbar's
// menu button.
#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/page_sources.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "engine/command_line.h"

namespace zelto {
namespace {

// Tests close every menu by themselves shortly after it opened, so that a
// menu left open never holds up a test.
constexpr char kAutocloseMenusSwitch[] = "zelto-test-autoclose-menus";

// Runs as a delayed task, so it looks the controller up again instead of holding a pointer from
// when the menu opened. If the browser or its native window has gone by then, it does nothing.
void CancelMenusOfLiveWindow() {
  BrowserController* controller = BrowserController::Get();
  if (controller && controller->window() && controller->window()->window()) engine::NativeMenu::CancelOpenMenu();
}

}  // namespace

void BrowserController::RunNativeMenu(const std::shared_ptr<engine::NativeMenu>& menu, int32_t x, int32_t y,
                                      engine::NativeMenu::Anchor anchor) {
  // Callers need no checks of their own: without a menu, a native window or a parent to attach to,
  // nothing opens.
  if (!menu || !window_ || !window_->window() || !window_->menu_parent()) return;
  // Being static, the switch is read once, at the first menu that gets this far, and the answer
  // holds for the rest of the process.
  static const bool autoclose = engine::CommandLine::Global().HasSwitch(kAutocloseMenusSwitch);
  // Queued ahead of Show, so the cancelling task is already waiting even if showing the menu were
  // to hold up this function.
  if (autoclose) platform::RunOnUiThreadSoon(&CancelMenusOfLiveWindow, 300);
  menu->Show(window_->menu_parent(), x, y, anchor);
}

// The point is relative to the toolbar's view, not to the window; it is translated just before the
// menu opens.
void BrowserController::ShowMainMenu(int32_t x, int32_t y) {
  WebKitWebView* toolbar = ui_browser(UiSurface::kToolbar);
  if (!window_ || !window_->window() || !toolbar) return;
  auto menu = engine::NativeMenu::Create();
  // Builds the callback of an item. The command is captured by value, because the item is picked
  // long after this call has returned.
  auto run = [this](Command command) { return [this, command] { Execute(command); }; };
  using l10n::Text;
  menu->AddItem(Text("tab.new"), run(Command::kNewTab));
  menu->AddItem(Text("space.newMenu"), run(Command::kNewSpace));
  menu->AddSeparator();
  menu->AddItem(Text("bookmarks.title"), run(Command::kBookmarks));
  menu->AddItem(Text("history.title"), run(Command::kHistory));
  menu->AddItem(Text("downloads.title"), run(Command::kDownloads));
  menu->AddItem(Text("extensions.title"), run(Command::kExtensions));
  // Goes straight to one section of the settings sheet, which a plain Command from run() could not
  // name.
  menu->AddItem(Text("proxy.title"), [this] { sheets_->ShowSheet("settings", {{"section", "proxies"}}); });
  menu->AddSeparator();
  engine::NativeMenu::Model* zoom = menu->AddSubmenu(Text("zoom.title"));
  menu->AddItemTo(zoom, Text("zoom.in"), run(Command::kZoomIn));
  menu->AddItemTo(zoom, Text("zoom.out"), run(Command::kZoomOut));
  menu->AddItemTo(zoom, Text("zoom.reset"), run(Command::kZoomReset));
  menu->AddItem(Text("find.inPageMenu"), run(Command::kFind));
  menu->AddItem(Text("print.menu"), run(Command::kPrint));
  engine::NativeMenu::Model* tools = menu->AddSubmenu(Text("native.moreTools"));
  menu->AddItemTo(tools, Text("page.viewSource"), [this] { ViewSourceOfActiveTab(); }, kCanShowPageSource);
  menu->AddItemTo(tools, Text("devtools.title"), run(Command::kDevTools));
  menu->AddSeparator();
  menu->AddItem(Text("settings.title"), run(Command::kSettings));
  // The std::string makes this a comparison of text; two char pointers would be compared by
  // address. On macOS the menu has no quit item.
  if (std::string(platform::OsName()) != "mac") menu->AddItem(Text("app.quit"), run(Command::kQuit));
  // Moves the point into window coordinates: with the toolbar at (240, 0), a request for (30, 40)
  // opens the menu at (270, 40).
  const Rect view = window_->BoundsInWindow(GTK_WIDGET(toolbar));
  RunNativeMenu(menu, view.x + x, view.y + y, engine::NativeMenu::Anchor::kTopRight);
}

void BrowserController::ViewSourceOfActiveTab() {
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab || tab->url.size() <= 3 || tab->url.rfind("http", 0) != 0) return;
  const TabRuntime* runtime = FindRuntime(tab->id);
  // A tab may have no runtime, that is, no live browser. The source is then requested with a null
  // browser and the address alone.
  page_sources_->ViewSourceOf(runtime ? runtime->browser.get() : nullptr, tab->url, tab->space_id, tab->id);
}

}  // namespace zelto
