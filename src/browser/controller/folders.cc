// Folder operations: account folders with their own cookie jar and plain tab
// groups. An operation that changes the network context of tabs which stay
// in place reopens their live pages in the new request context; sleeping
// tabs take the new context when they are next shown.
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {
namespace {

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Call this before changing the workspace: the result holds copies of the contexts, which
// ReopenTabsWithNewLogin later compares with the current ones. Taken after the change, the two
// would always agree and no page would be reopened.
BrowserController::FormerContexts ContextsOfTree(const core::Workspace& workspace, const std::string& folder_id) {
  BrowserController::FormerContexts former;
  for (const core::Tab* tab : workspace.TabsInFolderTree(folder_id)) {
    former[tab->id] = workspace.NetworkContextOf(*tab);
  }
  return former;
}

}  // namespace

// The selection is pushed but no save is scheduled, unlike the changes to folders below. Clearing
// an already empty selection does nothing.
void BrowserController::SelectFolder(const std::string& folder_id) {
  if (folder_id.empty()) {
    if (selected_folder_id_.empty()) return;
    selected_folder_id_.clear();
    PushState();
    return;
  }
  const core::Folder* folder = workspace_.FindFolder(folder_id);
  if (!folder || folder->space_id != workspace_.data.active_space_id || folder_id == selected_folder_id_) return;
  selected_folder_id_ = folder_id;
  PushState();
}

std::string BrowserController::CreateFolder(const std::string& space_id, const std::string& name,
                                            const std::vector<std::string>& tab_ids, bool isolated,
                                            const std::string& color, const std::string& url,
                                            const std::string& parent_id, const std::string& proxy) {
  std::string space = workspace_.FindSpace(space_id) ? space_id : workspace_.data.active_space_id;
  std::string parent;
  // `space` starts as the named space or the active one, and a usable parent then replaces it,
  // because the folder and the tabs moved into it must end up in the parent's space.
  if (const core::Folder* folder = workspace_.FindFolder(parent_id);
      folder && workspace_.CanAddFolderIn(parent_id, isolated)) {
    parent = parent_id;
    space = folder->space_id;
  }
  std::string used = name;
  if (IsBlank(name)) {
    // The count is of accounts in the final space plus one, so an empty space starts at 1. Plain
    // groups share one unnumbered name.
    used = isolated ? l10n::Text("account.numbered",
                                 {{"count", std::to_string(workspace_.AccountsOf(space).size() + 1)}})
                    : l10n::Text("group.new");
  }
  const std::string id = workspace_.AddFolder(space, used, isolated, color, parent, proxy);
  if (id.empty()) return id;
  selected_folder_id_ = id;
  ApplyAllContextProxies();
  // The tabs can move only once the folder has its id. They are moved one by one in the order
  // given, and the proxies have been applied by then.
  for (const std::string& tab_id : tab_ids) tabs_->MoveTab(tab_id, space, id, "");
  if (isolated && (!url.empty() || tab_ids.empty())) NewTab(space, url, true, "", id);
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RenameFolder(const std::string& folder_id, const std::string& name) {
  // The workspace decides whether the change is valid. When it returns false, nothing is saved or
  // pushed; the colour and collapsed setters below work the same way.
  if (!workspace_.RenameFolder(folder_id, name)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::SetFolderColor(const std::string& folder_id, const std::string& color) {
  if (!workspace_.SetFolderColor(folder_id, color)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::SetFolderCollapsed(const std::string& folder_id, bool collapsed) {
  if (!workspace_.SetFolderCollapsed(folder_id, collapsed)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::SetFolderProxy(const std::string& folder_id, const std::string& proxy) {
  if (!workspace_.FindFolder(folder_id)) return;
  // Noted before the proxy is set, so that a proxy which changes a tab's network context shows up
  // as a difference afterwards.
  const FormerContexts former = ContextsOfTree(workspace_, folder_id);
  if (!workspace_.SetFolderProxy(folder_id, proxy)) return;
  ApplyAllContextProxies();
  ReopenTabsWithNewLogin(former);
  ScheduleSave();
  PushState();
}

void BrowserController::MoveFolder(const std::string& folder_id, const std::string& space_id,
                                   const std::string& before_id, std::optional<std::string> parent_id) {
  if (!workspace_.FindFolder(folder_id)) return;
  const FormerContexts former = ContextsOfTree(workspace_, folder_id);
  std::optional<std::string_view> parent;
  // Left unset when the caller gave no parent. The view borrows the parameter's own string, so it
  // must not be kept beyond this call.
  if (parent_id) parent = *parent_id;
  if (!workspace_.MoveFolder(folder_id, space_id, before_id, parent)) return;
  ApplyAllContextProxies();
  ReopenTabsWithNewLogin(former);
  // Checked after the tabs have been reopened, and before the save and the push, so that both
  // follow the choice of a tab to show.
  if (workspace_.active_tab_id().empty()) ShowActiveTabOfSpace(true);
  ScheduleSave();
  PushState();
}

void BrowserController::DeleteFolder(const std::string& folder_id, bool close_tabs) {
  if (!workspace_.FindFolder(folder_id)) return;
  if (selected_folder_id_ == folder_id) selected_folder_id_.clear();
  const FormerContexts former = ContextsOfTree(workspace_, folder_id);
  std::map<std::string, std::string> sessions;
  // Looked up before any tab closes or folder goes, since the session decides below how each tab
  // is closed.
  for (const auto& [tab_id, context] : former) sessions[tab_id] = workspace_.SessionOf(tab_id);
  if (close_tabs) {
    // The session is compared with the whole subtree, not just the deleted folder. Deleting a
    // plain group inside an account closes its tabs through CloseTab, as the account stays;
    // deleting the account itself discards them.
    const std::vector<std::string> subtree = workspace_.FolderSubtree(folder_id);
    for (const auto& [tab_id, session] : sessions) {
      // A tab of an account that goes with the folder has nowhere to be
      // reopened from, so it leaves no closed-tab record.
      if (std::find(subtree.begin(), subtree.end(), session) != subtree.end()) {
        tabs_->DiscardTab(tab_id);
      } else {
        CloseTab(tab_id, true);
      }
    }
    if (!workspace_.RemoveFolderTree(folder_id)) return;
  } else {
    if (!workspace_.RemoveFolder(folder_id)) return;
    ApplyAllContextProxies();
    // The tabs stay, but those that used the removed folder's login now have another context and
    // must leave the old one.
    ReopenTabsWithNewLogin(former);
  }
  // Needed here for the branch that closes the tabs, which doesn't pass through
  // ReopenTabsWithNewLogin and its own release.
  ReleaseUnusedProfiles();
  if (workspace_.active_tab_id().empty()) ShowActiveTabOfSpace(true);
  ScheduleSave();
  PushState();
}

void BrowserController::ReopenTabsWithNewLogin(const FormerContexts& former) {
  for (const auto& [tab_id, former_context] : former) {
    if (!workspace_.FindTab(tab_id) || workspace_.NetworkContextOf(tab_id) == former_context) continue;
    // Done for each tab that changed context, before the check for a live page, so the cookies of
    // the former context are synced even when the tab is asleep.
    if (space_profiles_) space_profiles_->SyncSessionCookies(former_context);
    const core::Tab* tab = workspace_.FindTab(tab_id);
    auto it = runtimes_.find(tab_id);
    if (it == runtimes_.end()) continue;
    const TabRuntime& runtime = it->second;
    if (!runtime.view && !runtime.browser && !runtime.waiting_for_profile) continue;
    // Copied before the reopening, so the arguments don't depend on the tab's record while
    // ReopenTab works on that tab. The loop walks `former`, not the runtimes, for the same reason.
    const std::string space_id = tab->space_id;
    const std::string folder_id = tab->folder_id;
    tabs_->ReopenTab(tab_id, space_id, folder_id, tab_id);
  }
  // Waits until the whole loop is done, when the tabs to be reopened have been handed to ReopenTab
  // and their former contexts may have lost their last user.
  ReleaseUnusedProfiles();
}

}  // namespace zelto
