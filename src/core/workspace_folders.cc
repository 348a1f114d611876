// Edits of the folder tree: accounts and plain folders, nested at most two
// levels deep. Each validates first and then makes its whole change, or
// refuses and changes nothing. Removing a network context (an account, or a
// plain folder with its own route) records it for purging at the next start.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/ids.h"
#include "core/workspace.h"
#include "core/workspace_fields.h"

namespace zelto::core {

namespace {

using namespace workspace_fields;

constexpr size_t kFirstAccountColor = 3;

bool IsNetworkContext(const Folder& folder) { return folder.isolated || !folder.proxy.empty(); }

// Moves the tabs of removed folders up: pinned tabs to the enclosing account
// (loose when there is none), others to the parent. List positions stay.
template <typename Removed>
void MoveTabsUp(std::vector<Tab>& tabs, Removed removed, const std::string& parent,
                const std::string& enclosing_account) {
  for (Tab& tab : tabs) {
    if (removed(tab.folder_id)) tab.folder_id = tab.pinned ? enclosing_account : parent;
  }
}

}  // namespace

std::string Workspace::AddFolder(std::string_view space_id, std::string_view name,
                                 bool isolated, std::string_view color,
                                 std::string_view parent_id, std::string_view proxy) {
  if (!FindSpace(space_id)) return {};
  if (!parent_id.empty()) {
    const Folder* parent = FindFolder(parent_id);
    if (!parent || parent->space_id != space_id || !CanAddFolderIn(parent_id, isolated)) {
      return {};
    }
  }
  Folder folder;
  folder.id = NewId();
  folder.space_id = std::string(space_id);
  folder.parent_id = std::string(parent_id);
  folder.isolated = isolated;
  folder.name = Trimmed(name);
  if (folder.name.empty()) folder.name = isolated ? "New account" : "New group";
  if (IsHexColor(color)) {
    folder.color = std::string(color);
  } else if (isolated) {
    const auto& palette = SpacePalette();
    folder.color = palette[(AccountsOf(space_id).size() + kFirstAccountColor) % palette.size()];
  }
  folder.proxy = CleanProxy(proxy);
  data.folders.push_back(folder);
  return folder.id;
}

bool Workspace::RenameFolder(std::string_view id, std::string_view name) {
  Folder* folder = FindFolderMut(id);
  if (!folder) return false;
  std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return false;
  folder->name = std::move(trimmed);
  return true;
}

bool Workspace::SetFolderCollapsed(std::string_view id, bool collapsed) {
  Folder* folder = FindFolderMut(id);
  if (!folder) return false;
  folder->collapsed = collapsed;
  return true;
}

bool Workspace::SetFolderColor(std::string_view id, std::string_view color) {
  Folder* folder = FindFolderMut(id);
  if (!folder || !IsHexColor(color)) return false;
  folder->color = std::string(color);
  return true;
}

bool Workspace::SetFolderProxy(std::string_view id, std::string_view proxy) {
  Folder* folder = FindFolderMut(id);
  if (!folder) return false;
  std::string route = CleanProxy(proxy);
  // A plain folder that loses its route loses its own request context; an
  // account keeps its context whatever its route.
  if (!folder->isolated && !folder->proxy.empty() && route.empty()) {
    data.pending_purge.push_back(folder->id);
  }
  folder->proxy = std::move(route);
  return true;
}

bool Workspace::MoveFolder(std::string_view id_view, std::string_view space_view,
                           std::string_view before_view,
                           std::optional<std::string_view> parent_view) {
  const std::string id(id_view);
  const std::string before_id(before_view);
  const Folder* folder = FindFolder(id);
  if (!folder || before_id == id) return false;
  const std::string old_space = folder->space_id;
  const std::string target_space = space_view.empty() ? old_space : std::string(space_view);
  if (!FindSpace(target_space)) return false;

  std::string new_parent;
  const Folder* before = nullptr;
  if (!before_id.empty()) {
    before = FindFolder(before_id);
    if (!before || before->space_id != target_space) return false;
    new_parent = parent_view ? std::string(*parent_view) : before->parent_id;
  } else if (parent_view) {
    new_parent = std::string(*parent_view);
  } else if (target_space == old_space) {
    new_parent = folder->parent_id;
  }
  if (!new_parent.empty()) {
    const Folder* parent = FindFolder(new_parent);
    if (!parent || parent->space_id != target_space) return false;
  }
  if (before && before->parent_id != new_parent) return false;
  if (!CanMoveFolderInto(id, new_parent)) return false;

  if (target_space != old_space) {
    std::vector<std::string> subtree = FolderSubtree(id);
    std::unordered_set<std::string> members(subtree.begin(), subtree.end());
    Space* source = FindSpaceMut(old_space);
    for (Tab& tab : data.tabs) {
      if (!members.count(tab.folder_id)) continue;
      if (source && source->active_tab_id == tab.id) source->active_tab_id.clear();
      tab.space_id = target_space;
    }
    for (Folder& member : data.folders) {
      if (members.count(member.id)) member.space_id = target_space;
    }
  }

  auto it = std::find_if(data.folders.begin(), data.folders.end(),
                         [&](const Folder& f) { return f.id == id; });
  Folder moved = std::move(*it);
  moved.parent_id = new_parent;
  data.folders.erase(it);
  auto at = data.folders.end();
  if (!before_id.empty()) {
    at = std::find_if(data.folders.begin(), data.folders.end(),
                      [&](const Folder& f) { return f.id == before_id; });
  }
  data.folders.insert(at, std::move(moved));
  return true;
}

bool Workspace::RemoveFolder(std::string_view id_view) {
  const std::string id(id_view);
  const Folder* folder = FindFolder(id);
  if (!folder) return false;
  const std::string parent = folder->parent_id;
  const std::string enclosing_account = AccountOf(parent);
  const bool purge = IsNetworkContext(*folder);

  MoveTabsUp(data.tabs, [&](const std::string& folder_id) { return folder_id == id; }, parent,
             enclosing_account);
  // The children take the removed folder's place, in their own order.
  std::vector<Folder> reordered;
  reordered.reserve(data.folders.size());
  for (Folder& entry : data.folders) {
    if (entry.id == id) {
      for (Folder& child : data.folders) {
        if (child.parent_id == id && child.id != id) {
          Folder lifted = child;
          lifted.parent_id = parent;
          reordered.push_back(std::move(lifted));
        }
      }
    } else if (entry.parent_id != id) {
      reordered.push_back(entry);
    }
  }
  data.folders = std::move(reordered);

  std::erase_if(closed_tabs, [&](const ClosedTab& closed) { return closed.folder_id == id; });
  if (purge) data.pending_purge.push_back(id);
  PruneLinkRoutes();
  return true;
}

bool Workspace::RemoveFolderTree(std::string_view id_view) {
  const std::string id(id_view);
  const Folder* folder = FindFolder(id);
  if (!folder) return false;
  const std::string parent = folder->parent_id;
  const std::string enclosing_account = AccountOf(parent);
  const std::vector<std::string> tree = FolderSubtree(id);
  const std::unordered_set<std::string> members(tree.begin(), tree.end());

  MoveTabsUp(data.tabs, [&](const std::string& folder_id) { return members.count(folder_id) > 0; },
             parent, enclosing_account);
  for (const std::string& member : tree) {
    const Folder* record = FindFolder(member);
    if (record && IsNetworkContext(*record)) data.pending_purge.push_back(member);
  }
  // The tabs closed with the folder stay reopenable, so that the removal can
  // be undone tab by tab. A tab of an account in the tree goes with that
  // account's cookie jar; any other keeps its login by reopening in the
  // account around the tree, or loose when there is none.
  std::erase_if(closed_tabs, [&](const ClosedTab& closed) {
    return members.count(closed.folder_id) > 0 && members.count(AccountOf(closed.folder_id)) > 0;
  });
  for (ClosedTab& closed : closed_tabs) {
    if (members.count(closed.folder_id) > 0) closed.folder_id = enclosing_account;
  }
  std::erase_if(data.folders, [&](const Folder& f) { return members.count(f.id) > 0; });
  PruneLinkRoutes();
  return true;
}

}  // namespace zelto::core
