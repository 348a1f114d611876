// The browser commands: what a shortcut, a menu item or a UI button runs on
// the active space, its active tab and that tab's page.
#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/platform.h"
#include "browser/ui/newtab_scheme.h"
#include "engine/print_dialog.h"

namespace zelto {

// Numbered tabs and spaces return before the active tab is looked up, since they don't depend on
// it. In the switch, cases that work on a tab test `active` and cases that work on its page test
// `browser`: a sleeping tab can be pinned or duplicated, but a reload does nothing.
void BrowserController::Execute(Command command) {
  WebKitWebView* browser = ActiveBrowser();
  const int32_t value = static_cast<int32_t>(command);
  // Both ends are included, so the index runs from 0 for kTab1 to 7 for kTab8. The enum values
  // between them have to stay consecutive.
  if (value >= static_cast<int32_t>(Command::kTab1) && value <= static_cast<int32_t>(Command::kTab8)) {
    tabs_->SelectTabInSpace(value - static_cast<int32_t>(Command::kTab1));
    return;
  }
  if (value >= static_cast<int32_t>(Command::kSpace1) && value <= static_cast<int32_t>(Command::kSpace9)) {
    // Spaces are picked by their position in the workspace's list, not by a stored number, so a
    // change of order changes which space a command opens.
    const size_t index = static_cast<size_t>(value - static_cast<int32_t>(Command::kSpace1));
    // kSpace9 gives index 8 and needs at least nine spaces; with fewer, nothing happens.
    if (index < workspace_.data.spaces.size()) spaces_->ActivateSpace(workspace_.data.spaces[index].id);
    return;
  }
  const std::string active_id = workspace_.active_tab_id();
  // Null when no tab is active. The pointer belongs to the workspace, so it should not be read
  // after a call that may remove or move tabs.
  const core::Tab* active = workspace_.FindTab(active_id);
  switch (command) {
    case Command::kNewTab: {
      const std::string folder = folders_->ActiveTargetFolder();
      // A new tab beside the active one in the same folder (or both loose)
      // counts as opened from it.
      const std::string opener = active && active->folder_id == folder ? active_id : "";
      // With the active tab in folder A and A as the target, the active tab is the opener. If the
      // target is another folder, the opener is empty.
      NewTab(workspace_.data.active_space_id, "", true, opener, folder);
      break;
    }
    case Command::kFocusOmnibox:
      chrome_->FocusOmnibox();
      break;
    case Command::kSwitcher:
      sheets_->ShowSheet("switch", nullptr);
      break;
    case Command::kCloseTab:
      // Ctrl+W closes a sheet before a tab, except the find bar, which sits
      // beside the page rather than over it.
      if (window_ && window_->IsSheetVisible() && sheets_->sheet_mode() != "find") {
        // The sheet takes this key press alone; closing the tab behind it needs a second one.
        sheets_->HideSheet(true);
      } else if (active) {
        CloseTab(active_id, true);
      }
      break;
    case Command::kReopenTab:
      if (const std::optional<core::Workspace::ClosedTab> closed = workspace_.PopClosed()) {
        // Space and folder come from the closed entry, while the opener is left empty, so the
        // reopened tab is not tied to the tab active now.
        NewTab(closed->space_id, closed->url, true, "", closed->folder_id);
      } else {
        // Entries of deleted spaces were dropped on the way.
        ScheduleSave();
      }
      break;
    case Command::kNextTab:
    case Command::kPreviousTab: {
      // The direction is 1 for the next tab and -1 for the previous one, and an empty answer
      // leaves the active tab alone.
      const std::string next = workspace_.AdjacentTab(active_id, command == Command::kNextTab ? 1 : -1);
      if (!next.empty()) ActivateTab(next, true);
      break;
    }
    case Command::kLastTab:
      // The index -1 lies outside the 0 to 7 of the numbered commands and stands for the last tab.
      tabs_->SelectTabInSpace(-1);
      break;
    case Command::kDuplicateTab:
      if (active) tabs_->DuplicateTab(active_id);
      break;
    case Command::kPinTab:
      if (active) tabs_->SetTabPinned(active_id, !active->pinned);
      break;
    case Command::kCopyUrl:
      // The checks come before the copy so that an empty or new tab page does not overwrite the
      // clipboard.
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
      // This and the loading and history commands below call the web view directly and skip a tab
      // that has none.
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
      tabs_->ZoomBy(0.5);
      break;
    case Command::kZoomOut:
      tabs_->ZoomBy(-0.5);
      break;
    case Command::kZoomReset:
      tabs_->ResetZoom();
      break;
    case Command::kPrint:
      // A missing main window does not stop printing; the dialog is then given null in its place.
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
      // The toggle starts from the stored setting, so that setting must match what the window
      // shows.
      chrome_->SetSidebarVisible(!workspace_.data.settings.sidebar_visible);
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
      // Quitting goes through the close sequence, which saves and asks the pages before the window
      // closes.
      close_->RequestQuit();
      break;
    default:
      break;
  }
}

}  // namespace zelto
