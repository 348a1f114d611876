// The browser commands: what a shortcut, a menu item or a UI button runs on
// the active space, its active tab and that tab's page, and the small
// operations only commands and the UI use (a tab by position, zoom steps).
#include <cmath>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "browser/platform/platform.h"
#include "browser/ui/newtab_scheme.h"
#include "engine/print_dialog.h"

namespace zelto {
namespace {

// Page zoom in levels: 0 is 100 %, each whole level scales by 1.2, and a
// step never leaves about 40 % to 430 %.
constexpr double kZoomBase = 1.2;
constexpr double kMinZoomLevel = -5.0;
constexpr double kMaxZoomLevel = 8.0;

double ZoomLevelOf(WebKitWebView* browser) {
  const double factor = webkit_web_view_get_zoom_level(browser);
  if (factor <= 0) return 0;
  // The engine keeps a factor; rounding drops the float noise of the
  // logarithm, so that steps land on whole half levels.
  return std::round(std::log(factor) / std::log(kZoomBase) * 1e6) / 1e6;
}

void SetZoomLevel(WebKitWebView* browser, double level) {
  webkit_web_view_set_zoom_level(browser, std::pow(kZoomBase, level));
}

}  // namespace

void BrowserController::Execute(Command command) {
  WebKitWebView* browser = ActiveBrowser();
  const int32_t value = static_cast<int32_t>(command);
  if (value >= static_cast<int32_t>(Command::kTab1) && value <= static_cast<int32_t>(Command::kTab8)) {
    SelectTabInSpace(value - static_cast<int32_t>(Command::kTab1));
    return;
  }
  if (value >= static_cast<int32_t>(Command::kSpace1) && value <= static_cast<int32_t>(Command::kSpace9)) {
    const size_t index = static_cast<size_t>(value - static_cast<int32_t>(Command::kSpace1));
    if (index < workspace_.data.spaces.size()) spaces_->ActivateSpace(workspace_.data.spaces[index].id);
    return;
  }
  const std::string active_id = workspace_.active_tab_id();
  const core::Tab* active = workspace_.FindTab(active_id);
  switch (command) {
    case Command::kNewTab: {
      const std::string folder = folders_->ActiveTargetFolder();
      // A new tab beside the active one in the same folder (or both loose)
      // counts as opened from it.
      const std::string opener = active && active->folder_id == folder ? active_id : "";
      NewTab(workspace_.data.active_space_id, "", true, opener, folder);
      break;
    }
    case Command::kFocusOmnibox:
      FocusOmnibox();
      break;
    case Command::kSwitcher:
      sheets_->ShowSheet("switch", nullptr);
      break;
    case Command::kCloseTab:
      // Ctrl+W closes a sheet before a tab, except the find bar, which sits
      // beside the page rather than over it.
      if (window_ && window_->IsSheetVisible() && sheets_->sheet_mode() != "find") {
        sheets_->HideSheet(true);
      } else if (active) {
        CloseTab(active_id, true);
      }
      break;
    case Command::kReopenTab:
      if (const std::optional<core::Workspace::ClosedTab> closed = workspace_.PopClosed()) {
        NewTab(closed->space_id, closed->url, true, "", closed->folder_id);
      } else {
        // Entries of deleted spaces were dropped on the way.
        ScheduleSave();
      }
      break;
    case Command::kNextTab:
    case Command::kPreviousTab: {
      const std::string next = workspace_.AdjacentTab(active_id, command == Command::kNextTab ? 1 : -1);
      if (!next.empty()) ActivateTab(next, true);
      break;
    }
    case Command::kLastTab:
      SelectTabInSpace(-1);
      break;
    case Command::kDuplicateTab:
      if (active) DuplicateTab(active_id);
      break;
    case Command::kPinTab:
      if (active) SetTabPinned(active_id, !active->pinned);
      break;
    case Command::kCopyUrl:
      if (active && !active->url.empty() && !newtab::IsNewTabUrl(active->url)) {
        platform::CopyText(active->url);
        SendUiEvent(UiSurface::kToolbar, "urlCopied", json::Value::object());
      }
      break;
    case Command::kNextSpace:
      spaces_->CycleSpace(1);
      break;
    case Command::kPreviousSpace:
      spaces_->CycleSpace(-1);
      break;
    case Command::kNewSpace:
      sheets_->ShowSheet("space", nullptr);
      break;
    case Command::kReload:
      if (browser) webkit_web_view_reload(browser);
      break;
    case Command::kHardReload:
      if (browser) webkit_web_view_reload_bypass_cache(browser);
      break;
    case Command::kStop:
      if (browser) webkit_web_view_stop_loading(browser);
      break;
    case Command::kBack:
      if (browser) webkit_web_view_go_back(browser);
      break;
    case Command::kForward:
      if (browser) webkit_web_view_go_forward(browser);
      break;
    case Command::kFind:
      // A sleeping tab has no page to search.
      if (browser) sheets_->ShowSheet("find", nullptr);
      break;
    case Command::kZoomIn:
      ZoomBy(0.5);
      break;
    case Command::kZoomOut:
      ZoomBy(-0.5);
      break;
    case Command::kZoomReset:
      if (browser) SetZoomLevel(browser, 0.0);
      PushState();
      break;
    case Command::kPrint:
      if (browser) engine::ShowPrintDialog(browser, window_ ? window_->window() : nullptr);
      break;
    case Command::kBookmark:
      library_->ToggleBookmarkForActiveTab();
      break;
    case Command::kDevTools:
      // The page's client puts the tools into a window of their own.
      if (browser) webkit_web_inspector_show(webkit_web_view_get_inspector(browser));
      break;
    case Command::kToggleSidebar:
      SetSidebarVisible(!workspace_.data.settings.sidebar_visible);
      break;
    case Command::kBookmarks:
      sheets_->ShowSheet("library", json::Value{{"tab", "bookmarks"}});
      break;
    case Command::kHistory:
      sheets_->ShowSheet("library", json::Value{{"tab", "history"}});
      break;
    case Command::kDownloads:
      sheets_->ShowSheet("library", json::Value{{"tab", "downloads"}});
      break;
    case Command::kExtensions:
      sheets_->ShowSheet("settings", json::Value{{"section", "extensions"}});
      break;
    case Command::kSettings:
      sheets_->ShowSheet("settings", nullptr);
      break;
    case Command::kQuit:
      close_->RequestQuit();
      break;
    default:
      break;
  }
}

void BrowserController::SelectTabInSpace(int32_t index) {
  const std::vector<const core::Tab*> tabs = workspace_.TabsOf(workspace_.data.active_space_id);
  if (tabs.empty()) return;
  const size_t position = index < 0 || static_cast<size_t>(index) >= tabs.size() ? tabs.size() - 1 : index;
  ActivateTab(tabs[position]->id, true);
}

void BrowserController::ZoomBy(double delta) {
  WebKitWebView* browser = ActiveBrowser();
  if (!browser) return;
  const double level = ZoomLevelOf(browser) + delta;
  SetZoomLevel(browser, level < kMinZoomLevel ? kMinZoomLevel : std::min(level, kMaxZoomLevel));
  PushState();
}

}  // namespace zelto
