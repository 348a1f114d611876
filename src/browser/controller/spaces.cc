// Space, bookmark and history operations. Each is a thin layer over one
// workspace edit: an id that names nothing or an edit the model refuses
// leaves everything as it was.
#include <chrono>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_popup.h"
#include "browser/platform/localization.h"
#include "browser/ui/main_window.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {
namespace {

// True for an empty string too, as there is no character to find.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Wall-clock seconds since the epoch, used to stamp bookmarks; a steady clock would mean nothing
// after a restart.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The proxies are applied again once the model holds the new space, and before the push. A refused
// space yields an empty id and changes nothing else.
std::string BrowserController::CreateSpace(const std::string& name, const std::string& color,
                                           const std::string& icon, const std::string& proxy) {
  const std::string used = IsBlank(name) ? l10n::Text("space.new") : name;
  const std::string id = workspace_.AddSpace(used, color, icon, proxy);
  if (id.empty()) return id;
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
  return id;
}

// The patch may touch the proxy or what the window shows, so both are refreshed without looking at
// which fields it sets.
void BrowserController::UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) {
  if (!workspace_.UpdateSpace(space_id, patch)) return;
  ApplyAllContextProxies();
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::MoveSpace(const std::string& space_id, const std::string& before_id) {
  if (!workspace_.MoveSpace(space_id, before_id)) return;
  ScheduleSave();
  PushState();
}

// Activating the current space pushes only if a folder was selected, and saves nothing. For
// another space the model switches first, because the tab shown afterwards is that of the active
// space.
void BrowserController::ActivateSpace(const std::string& space_id) {
  if (!workspace_.FindSpace(space_id)) return;
  if (space_id == workspace_.data.active_space_id) {
    if (!selected_folder_id_.empty()) {
      selected_folder_id_.clear();
      PushState();
    }
    return;
  }
  selected_folder_id_.clear();
  workspace_.SetActiveSpace(space_id);
  if (popup_) popup_->CloseExtensionPopup();
  if (workspace_.TabsOf(space_id).empty()) {
    NewTab(space_id, "", true, "", "");
  } else {
    ShowActiveTabOfSpace(true);
  }
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

// The offset may be negative or larger than the list. With 4 spaces, 3 places on from index 2
// gives 5 % 4 = 1; 3 places back gives -1, which the added 4 turns into 3. If no space matches the
// active id, counting starts at index 0.
void BrowserController::CycleSpace(int32_t offset) {
  const auto& spaces = workspace_.data.spaces;
  const int64_t n = static_cast<int64_t>(spaces.size());
  if (n < 2) return;
  int64_t i = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (spaces[k].id == workspace_.data.active_space_id) i = k;
  }
  const int64_t target = ((i + offset) % n + n) % n;
  ActivateSpace(spaces[target].id);
}

// Works in two passes over the tabs. Those with a live browser are marked and force-closed, and
// their runtimes wait for the engine's report; the others lose their view at once and their
// runtimes after the model has let the space go.
void BrowserController::DeleteSpace(const std::string& space_id) {
  if (!workspace_.FindSpace(space_id) || workspace_.data.spaces.size() < 2) return;
  std::vector<std::string> tab_ids;
  for (const core::Tab* tab : workspace_.TabsOf(space_id)) tab_ids.push_back(tab->id);
  std::vector<std::string> without_browser;
  for (const std::string& id : tab_ids) {
    auto it = runtimes_.find(id);
    // A tab need not have a runtime; then there is nothing to close.
    if (it == runtimes_.end()) continue;
    TabRuntime& runtime = it->second;
    if (runtime.browser) {
      // The runtime stays until the engine reports the browser gone; by then
      // its tab has left the model, so the close only erases it.
      runtime.closing = true;
      runtime.sleeping = true;
      ForceCloseBrowser(runtime.browser.get());
    } else {
      if (runtime.view && window_) window_->RemoveContentView(runtime.view.get());
      without_browser.push_back(id);
    }
  }
  // Has to be known before the space goes, since it decides whether another space's tab must be
  // shown.
  const bool was_active = space_id == workspace_.data.active_space_id;
  if (!workspace_.RemoveSpace(space_id)) return;
  // Erased by id after the loop above, which still holds references into the map while it runs.
  for (const std::string& id : without_browser) runtimes_.erase(id);
  ReleaseUnusedProfiles();
  if (was_active) ShowActiveTabOfSpace(true);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

// Adds the active tab's page as a bookmark, or removes the bookmark that already has exactly this
// URL.
void BrowserController::ToggleBookmarkForActiveTab() {
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab || tab->url.rfind("http", 0) != 0) return;
  if (const core::Bookmark* bookmark = workspace_.FindBookmarkByUrl(tab->url)) {
    if (workspace_.RemoveBookmark(bookmark->id)) {
      ScheduleSave();
      PushState();
    }
    return;
  }
  workspace_.AddBookmark(tab->url, tab->title, tab->favicon_url, NowSeconds());
  ScheduleSave();
  PushState();
}

// The time of adding is taken here, not from the caller. The id is returned as the model gave it.
std::string BrowserController::AddBookmark(const std::string& url, const std::string& title,
                                           const std::string& favicon_url) {
  const std::string id = workspace_.AddBookmark(url, title, favicon_url, NowSeconds());
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RemoveBookmark(const std::string& bookmark_id) {
  if (!workspace_.RemoveBookmark(bookmark_id)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::RenameBookmark(const std::string& bookmark_id, const std::string& title) {
  if (!workspace_.RenameBookmark(bookmark_id, title)) return;
  ScheduleSave();
  PushState();
}

// History has a save schedule of its own, so the workspace is not saved for it.
void BrowserController::RemoveHistory(const std::string& url, const std::string& space_id) {
  history_.Remove(url, space_id);
  ScheduleHistorySave();
  PushState();
}

}  // namespace zelto
