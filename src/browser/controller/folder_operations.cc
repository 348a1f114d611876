/*
 * Carries out changes to folders through the workspace and, once the workspace accepts one,
 * schedules a save and pushes the state. Setting a proxy, moving a folder and deleting one without
 * its tabs share a fixed order: ContextsOfTree notes each tab's network context, the workspace
 * changes, the proxies are applied, and ReopenTabsWithNewLogin compares the note with the present
 * contexts and reopens the live pages that differ. The note must come first, because afterwards
 * the workspace answers for the new layout only. The selection is kept as a bare id, which
 * ActiveTargetFolder checks against the workspace before giving it out.
 */
#include "browser/controller/folder_operations.h"

#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {
namespace {

// An empty text counts as blank, since the search finds nothing in it. "\t " is blank too, while "
// a" is not.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

FolderOperations::FormerContexts ContextsOfTree(const core::Workspace& workspace, const std::string& folder_id) {
  FolderOperations::FormerContexts former;
  for (const core::Tab* tab : workspace.TabsInFolderTree(folder_id)) {
    former[tab->id] = workspace.NetworkContextOf(*tab);
  }
  return former;
}

}  // namespace

FolderOperations::FolderOperations(BrowserController& controller) : controller_(controller) {}

void FolderOperations::SelectFolder(const std::string& folder_id) {
  if (folder_id.empty()) {
    if (selected_folder_id_.empty()) return;
    selected_folder_id_.clear();
    controller_.PushState();
    return;
  }
  const core::Workspace& workspace = controller_.workspace();
  const core::Folder* folder = workspace.FindFolder(folder_id);
  // An unknown folder or one of another space leaves the present selection as it was, and
  // selecting the same folder again pushes no state.
  if (!folder || folder->space_id != workspace.data.active_space_id || folder_id == selected_folder_id_) return;
  selected_folder_id_ = folder_id;
  controller_.PushState();
}

// The stored id can outlive its folder or belong to a space that is no longer active, so both are
// checked on each call instead of being kept right by every change.
std::string FolderOperations::ActiveTargetFolder() const {
  const core::Workspace& workspace = controller_.workspace();
  const core::Folder* folder = workspace.FindFolder(selected_folder_id_);
  if (selected_folder_id_.empty() || !folder || folder->space_id != workspace.data.active_space_id) return "";
  return selected_folder_id_;
}

std::string FolderOperations::ActiveLoginFolder() const {
  const core::Workspace& workspace = controller_.workspace();
  const std::string session = workspace.SessionOf(workspace.active_tab_id());
  // A session id that names no folder means the tab is in no account folder, and gives the empty
  // answer.
  return workspace.FindFolder(session) ? session : "";
}

std::string FolderOperations::CreateFolder(const std::string& space_id, const std::string& name,
                                           const std::vector<std::string>& tab_ids, bool isolated,
                                           const std::string& color, const std::string& url,
                                           const std::string& parent_id, const std::string& proxy) {
  core::Workspace& workspace = controller_.workspace();
  std::string space = workspace.FindSpace(space_id) ? space_id : workspace.data.active_space_id;
  std::string parent;
  if (const core::Folder* folder = workspace.FindFolder(parent_id);
      folder && workspace.CanAddFolderIn(parent_id, isolated)) {
    parent = parent_id;
    // The parent's space wins over `space_id`, so a nested folder is never added to a different
    // space from its parent's. A parent that is unknown or cannot hold this kind of folder is
    // dropped, and the folder is added without one.
    space = folder->space_id;
  }
  std::string used = name;
  // The number is taken after the parent has settled the space: with two accounts there, the new
  // one gets 3. A name that isn't blank is passed on untrimmed.
  if (IsBlank(name)) {
    used = isolated ? l10n::Text("account.numbered",
                                 {{"count", std::to_string(workspace.AccountsOf(space).size() + 1)}})
                    : l10n::Text("group.new");
  }
  const std::string id = workspace.AddFolder(space, used, isolated, color, parent, proxy);
  // A refused folder ends here with an empty id, before the selection, tabs or saved state are
  // touched.
  if (id.empty()) return id;
  selected_folder_id_ = id;
  controller_.ApplyAllContextProxies();
  for (const std::string& tab_id : tab_ids) controller_.tabs().MoveTab(tab_id, space, id, "");
  // An account given two tabs and no address opens nothing more; given the same tabs and an
  // address, it opens that as a further tab. A plain group opens none, even with an address.
  if (isolated && (!url.empty() || tab_ids.empty())) controller_.NewTab(space, url, true, "", id);
  controller_.ScheduleSave();
  controller_.PushState();
  return id;
}

void FolderOperations::RenameFolder(const std::string& folder_id, const std::string& name) {
  if (!controller_.workspace().RenameFolder(folder_id, name)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::SetFolderColor(const std::string& folder_id, const std::string& color) {
  if (!controller_.workspace().SetFolderColor(folder_id, color)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::SetFolderCollapsed(const std::string& folder_id, bool collapsed) {
  if (!controller_.workspace().SetFolderCollapsed(folder_id, collapsed)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::SetFolderProxy(const std::string& folder_id, const std::string& proxy) {
  core::Workspace& workspace = controller_.workspace();
  if (!workspace.FindFolder(folder_id)) return;
  const FormerContexts former = ContextsOfTree(workspace, folder_id);
  if (!workspace.SetFolderProxy(folder_id, proxy)) return;
  controller_.ApplyAllContextProxies();
  // Runs after the proxies are applied, so that the reopened pages load with the new setting. Tabs
  // whose context the proxy left unchanged keep their pages.
  ReopenTabsWithNewLogin(former);
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::MoveFolder(const std::string& folder_id, const std::string& space_id,
                                  const std::string& before_id, std::optional<std::string> parent_id) {
  core::Workspace& workspace = controller_.workspace();
  if (!workspace.FindFolder(folder_id)) return;
  const FormerContexts former = ContextsOfTree(workspace, folder_id);
  std::optional<std::string_view> parent;
  // The view points into the by-value `parent_id`, which lives until this method returns. Absent
  // stays absent and an empty string becomes an empty view, so the workspace can tell "not given"
  // from "top level".
  if (parent_id) parent = *parent_id;
  if (!workspace.MoveFolder(folder_id, space_id, before_id, parent)) return;
  controller_.ApplyAllContextProxies();
  ReopenTabsWithNewLogin(former);
  if (workspace.active_tab_id().empty()) controller_.ShowActiveTabOfSpace(true);
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::DeleteFolder(const std::string& folder_id, bool close_tabs) {
  core::Workspace& workspace = controller_.workspace();
  if (!workspace.FindFolder(folder_id)) return;
  if (selected_folder_id_ == folder_id) selected_folder_id_.clear();
  const FormerContexts former = ContextsOfTree(workspace, folder_id);
  std::map<std::string, std::string> sessions;
  // Sessions are read while the tabs and folders still exist. The loop below also walks this copy,
  // so closing tabs cannot disturb it.
  for (const auto& [tab_id, context] : former) sessions[tab_id] = workspace.SessionOf(tab_id);
  if (close_tabs) {
    const std::vector<std::string> subtree = workspace.FolderSubtree(folder_id);
    for (const auto& [tab_id, session] : sessions) {
      // A tab of an account that goes with the folder has nowhere to be
      // reopened from, so it leaves no closed-tab record.
      if (std::find(subtree.begin(), subtree.end(), session) != subtree.end()) {
        controller_.tabs().DiscardTab(tab_id);
      } else {
        controller_.CloseTab(tab_id, true);
      }
    }
    if (!workspace.RemoveFolderTree(folder_id)) return;
  } else {
    if (!workspace.RemoveFolder(folder_id)) return;
    controller_.ApplyAllContextProxies();
    ReopenTabsWithNewLogin(former);
  }
  controller_.ReleaseUnusedProfiles();
  if (workspace.active_tab_id().empty()) controller_.ShowActiveTabOfSpace(true);
  controller_.ScheduleSave();
  controller_.PushState();
}

void FolderOperations::ReopenTabsWithNewLogin(const FormerContexts& former) {
  const core::Workspace& workspace = controller_.workspace();
  for (const auto& [tab_id, former_context] : former) {
    // Tabs that have gone since the note was made are skipped first, as are those whose context
    // came out the same.
    if (!workspace.FindTab(tab_id) || workspace.NetworkContextOf(tab_id) == former_context) continue;
    if (SpaceProfiles* profiles = controller_.space_profiles()) profiles->SyncSessionCookies(former_context);
    const core::Tab* tab = workspace.FindTab(tab_id);
    const TabRuntime* runtime = controller_.runtime(tab_id);
    if (!runtime) continue;
    // A tab still waiting for its profile counts as live although it has no view or browser yet;
    // without that test it would be passed over.
    if (!runtime->view && !runtime->browser && !runtime->waiting_for_profile) continue;
    const std::string space_id = tab->space_id;
    const std::string folder_id = tab->folder_id;
    controller_.tabs().ReopenTab(tab_id, space_id, folder_id, tab_id);
  }
  controller_.ReleaseUnusedProfiles();
}

}  // namespace zelto
