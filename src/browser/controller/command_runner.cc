/*
 * Maps a command value to calls on the controller and its helpers, and turns address bar text into
 * a navigation or a new tab. Commands with a number are worked out by arithmetic on the enum value
 * before the switch handles the rest. The active tab and its web view are looked up afresh for a
 * call, so a command acts on whatever is active at that moment. A tab can be active without a web
 * view, which is why tab commands and page commands have separate null checks. Address bar text is
 * resolved before a destination is chosen, so text that resolves to nothing changes nothing.
 */
#include "browser/controller/command_runner.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/page_sources.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/window_chrome.h"
#include "browser/controller/settings_operations.h"
#include "browser/platform/platform.h"
#include "browser/ui/newtab_scheme.h"
#include "core/url_input.h"
#include "engine/print_dialog.h"

namespace zelto {

void CommandRunner::Execute(Command command) {
  core::Workspace& workspace = controller_.workspace();
  WebKitWebView* browser = controller_.ActiveBrowser();
  const int32_t value = static_cast<int32_t>(command);
  // The subtraction needs the values from kTab1 to kTab8 to stay consecutive and in order: kTab3
  // then gives index 2.
  if (value >= static_cast<int32_t>(Command::kTab1) && value <= static_cast<int32_t>(Command::kTab8)) {
    controller_.tabs().SelectTabInSpace(value - static_cast<int32_t>(Command::kTab1));
    return;
  }
  if (value >= static_cast<int32_t>(Command::kSpace1) && value <= static_cast<int32_t>(Command::kSpace9)) {
    const size_t index = static_cast<size_t>(value - static_cast<int32_t>(Command::kSpace1));
    // A number past the end of the list does nothing: with three spaces, kSpace4 gives index 3 and
    // fails this test.
    if (index < workspace.data.spaces.size()) controller_.spaces().ActivateSpace(workspace.data.spaces[index].id);
    return;
  }
  // The id is a copy, so it stays usable while a command changes which tab is active; `active`
  // points into the workspace and is read before such a change.
  const std::string active_id = workspace.active_tab_id();
  const core::Tab* active = workspace.FindTab(active_id);
  switch (command) {
    case Command::kNewTab: {
      const std::string folder = controller_.folders().ActiveTargetFolder();
      // A new tab beside the active one in the same folder (or both loose)
      // counts as opened from it.
      const std::string opener = active && active->folder_id == folder ? active_id : "";
      controller_.NewTab(workspace.data.active_space_id, "", true, opener, folder);
      break;
    }
    case Command::kFocusOmnibox:
      controller_.chrome().FocusOmnibox();
      break;
    case Command::kSwitcher:
      controller_.sheets().ShowSheet("switch", nullptr);
      break;
    case Command::kCloseTab:
      // Ctrl+W closes a sheet before a tab, except the find bar, which sits
      // beside the page rather than over it.
      if (controller_.window() && controller_.window()->IsSheetVisible() && controller_.sheets().sheet_mode() != "find") {
        controller_.sheets().HideSheet(true);
      } else if (active) {
        // A visible find bar also leads here, so the tab closes under it. With no active tab the
        // command does nothing.
        controller_.CloseTab(active_id, true);
      }
      break;
    case Command::kReopenTab:
      // The popped entry carries its own space and folder, so the tab comes back there even when
      // another space is active now.
      if (const std::optional<core::Workspace::ClosedTab> closed = workspace.PopClosed()) {
        controller_.NewTab(closed->space_id, closed->url, true, "", closed->folder_id);
      } else {
        // Entries of deleted spaces were dropped on the way.
        controller_.ScheduleSave();
      }
      break;
    case Command::kNextTab:
    case Command::kPreviousTab: {
      // An empty id means there is no tab to move to, and the active tab stays.
      const std::string next = workspace.AdjacentTab(active_id, command == Command::kNextTab ? 1 : -1);
      if (!next.empty()) controller_.ActivateTab(next, true);
      break;
    }
    case Command::kLastTab:
      controller_.tabs().SelectTabInSpace(-1);
      break;
    case Command::kDuplicateTab:
      if (active) controller_.tabs().DuplicateTab(active_id);
      break;
    case Command::kPinTab:
      // The new state is the opposite of the present one, so one command both pins and unpins.
      if (active) controller_.tabs().SetTabPinned(active_id, !active->pinned);
      break;
    case Command::kCopyUrl:
      // Without a real address the clipboard keeps what it held, and the toolbar gets no event
      // announcing a copy.
      if (active && !active->url.empty() && !newtab::IsNewTabUrl(active->url)) {
        platform::CopyText(active->url);
        controller_.SendUiEvent(UiSurface::kToolbar, "urlCopied", json::Value::object());
      }
      break;
    case Command::kNextSpace:
      controller_.spaces().CycleSpace(1);
      break;
    case Command::kPreviousSpace:
      controller_.spaces().CycleSpace(-1);
      break;
    case Command::kNewSpace:
      controller_.sheets().ShowSheet("space", nullptr);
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
      if (browser) controller_.sheets().ShowSheet("find", nullptr);
      break;
    case Command::kZoomIn:
      controller_.tabs().ZoomBy(0.5);
      break;
    case Command::kZoomOut:
      controller_.tabs().ZoomBy(-0.5);
      break;
    case Command::kZoomReset:
      controller_.tabs().ResetZoom();
      break;
    case Command::kPrint:
      // The dialog gets the main window as its window argument, or null when there is none.
      if (browser) engine::ShowPrintDialog(browser, controller_.window() ? controller_.window()->window() : nullptr);
      break;
    case Command::kBookmark:
      controller_.library().ToggleBookmarkForActiveTab();
      break;
    case Command::kDevTools:
      // The page's client puts the tools into a window of their own.
      if (browser) webkit_web_inspector_show(webkit_web_view_get_inspector(browser));
      break;
    case Command::kToggleSidebar:
      controller_.chrome().SetSidebarVisible(!workspace.data.settings.sidebar_visible);
      break;
    case Command::kBookmarks:
      // Bookmarks, history and downloads share the library sheet; only the tab named in the
      // argument differs.
      controller_.sheets().ShowSheet("library", json::Value{{"tab", "bookmarks"}});
      break;
    case Command::kHistory:
      controller_.sheets().ShowSheet("library", json::Value{{"tab", "history"}});
      break;
    case Command::kDownloads:
      controller_.sheets().ShowSheet("library", json::Value{{"tab", "downloads"}});
      break;
    case Command::kExtensions:
      controller_.sheets().ShowSheet("settings", json::Value{{"section", "extensions"}});
      break;
    case Command::kSettings:
      controller_.sheets().ShowSheet("settings", nullptr);
      break;
    case Command::kQuit:
      // With a window this only starts the close sequence, so a page's leave prompt can still keep
      // the browser running. Without one the loop is told to quit at once.
      controller_.close_sequence().RequestQuit();
      break;
    default:
      break;
  }
}

// The destination is settled in order: a valid login first, then the active tab, then a new tab. A
// login therefore wins over `in_place`.
void CommandRunner::OpenFromAddressBar(const std::string& text, bool in_place, const std::string& login_id) {
  if (text.empty()) return;
  const std::string url = core::ResolveUserInput(text, controller_.settings().SearchTemplate());
  if (url.empty()) return;
  const core::Workspace& workspace = controller_.workspace();
  // An id that is not a session is ignored, and the text opens as if no login had been named.
  if (!login_id.empty() && workspace.IsSession(login_id)) {
    if (const core::Folder* folder = workspace.FindFolder(login_id)) {
      // The space comes from the folder, since an account folder may belong to a space other than
      // the active one.
      controller_.NewTab(folder->space_id, url, true, "", folder->id);
    } else {
      controller_.NewTab(workspace.FindSpace(login_id) ? login_id : workspace.data.active_space_id, url, true, "", "");
    }
    return;
  }
  const core::Tab* active = workspace.FindTab(workspace.active_tab_id());
  // The order matters: the missing tab is ruled out first, so the later tests can read `active`
  // without another check.
  if (!active || in_place || active->url.empty() || newtab::IsNewTabUrl(active->url)) {
    // Navigate takes the typed text, not `url`; resolving it above served to stop early on input
    // that names nothing.
    controller_.Navigate("", text);
    return;
  }
  // Anything else opens beside the page the user came from, so it stays.
  const std::string target = controller_.folders().ActiveTargetFolder();
  // The active tab counts as the opener only if the new tab lands in its folder. Two empty folder
  // ids match as well, so loose tabs qualify.
  const std::string opener = active->folder_id == target ? active->id : "";
  controller_.NewTab(workspace.data.active_space_id, url, true, opener, target);
}

void CommandRunner::ViewSourceOfActiveTab() {
  const core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  // Searching backwards from position 0 can match only at the start, so this accepts both http and
  // https addresses and turns away others such as about:blank.
  if (!tab || tab->url.size() <= 3 || tab->url.rfind("http", 0) != 0) return;
  const TabRuntime* runtime = controller_.FindRuntime(tab->id);
  // A tab without a runtime or web view passes null here, and the address, space and tab id still
  // say what to show.
  controller_.page_sources().ViewSourceOf(runtime ? runtime->browser.get() : nullptr, tab->url, tab->space_id,
                                          tab->id);
}

}  // namespace zelto
