/*
 * Applies one bookmark or history edit to the controller's data, then schedules a save and pushes
 * the new state to the UI. Bookmark removals and renames stop early when the workspace reports no
 * change, so they cause no needless write. History is saved on a schedule of its own.
 */
#include "browser/controller/library_operations.h"

#include <chrono>
#include <cstdint>

#include "browser/controller/browser_controller.h"

namespace zelto {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LibraryOperations::LibraryOperations(BrowserController& controller) : controller_(controller) {}

void LibraryOperations::ToggleBookmarkForActiveTab() {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  // The prefix "http" also admits "https"; internal pages and empty tabs are not bookmarked.
  if (!tab || tab->url.rfind("http", 0) != 0) return;
  if (const core::Bookmark* bookmark = workspace.FindBookmarkByUrl(tab->url)) {
    // `bookmark` points into the workspace and is not used after the removal.
    if (workspace.RemoveBookmark(bookmark->id)) {
      controller_.ScheduleSave();
      controller_.PushState();
    }
    return;
  }
  workspace.AddBookmark(tab->url, tab->title, tab->favicon_url, NowSeconds());
  controller_.ScheduleSave();
  controller_.PushState();
}

std::string LibraryOperations::AddBookmark(const std::string& url, const std::string& title,
                                           const std::string& favicon_url) {
  const std::string id = controller_.workspace().AddBookmark(url, title, favicon_url, NowSeconds());
  controller_.ScheduleSave();
  controller_.PushState();
  return id;
}

void LibraryOperations::RemoveBookmark(const std::string& bookmark_id) {
  if (!controller_.workspace().RemoveBookmark(bookmark_id)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void LibraryOperations::RenameBookmark(const std::string& bookmark_id, const std::string& title) {
  if (!controller_.workspace().RenameBookmark(bookmark_id, title)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void LibraryOperations::RemoveHistory(const std::string& url, const std::string& space_id) {
  // The result of the removal is not examined, so save and push follow even when no entry matched.
  controller_.history().Remove(url, space_id);
  controller_.ScheduleHistorySave();
  controller_.PushState();
}

}  // namespace zelto
