// Read-only questions about the workspace: lookups, the folder tree, sessions,
// network contexts, routes and the sidebar order. Every answer scans the flat
// lists as they are; parent-chain walks are bounded by the number of folders
// so that a damaged chain can never loop.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/workspace.h"

namespace zelto::core {

namespace {

// The first record with a matching id wins. The pointer refers into the list itself, so it is good
// only until records are added, erased or reordered.
template <typename Record>
const Record* FindById(const std::vector<Record>& list, std::string_view id) {
  for (const Record& record : list) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// The first folder on the parent chain from `folder_id` (itself included)
// that `wanted` accepts, or null. The walk looks at no more than the number
// of folders plus one, so a damaged chain cannot loop.
template <typename Wanted>
const Folder* FirstOnChain(const Workspace& workspace, std::string_view folder_id,
                           Wanted wanted) {
  const Folder* folder = workspace.FindFolder(folder_id);
  // A sound chain visits each folder at most once, so this bound never cuts one short. A parent id
  // that matches no folder ends the walk through the null check.
  for (size_t steps = 0; folder && steps <= workspace.data.folders.size(); ++steps) {
    if (wanted(*folder)) return folder;
    if (folder->parent_id.empty()) break;
    folder = workspace.FindFolder(folder->parent_id);
  }
  return nullptr;
}

}  // namespace

const Space* Workspace::FindSpace(std::string_view id) const { return FindById(data.spaces, id); }

Space* Workspace::FindSpaceMut(std::string_view id) {
  // The cast is sound because this method is not const, so `data` itself is mutable; the const
  // lookup is simply reused.
  return const_cast<Space*>(FindById(data.spaces, id));
}

const Folder* Workspace::FindFolder(std::string_view id) const {
  return FindById(data.folders, id);
}

Folder* Workspace::FindFolderMut(std::string_view id) {
  return const_cast<Folder*>(FindById(data.folders, id));
}

const Tab* Workspace::FindTab(std::string_view id) const { return FindById(data.tabs, id); }

Tab* Workspace::FindTabMut(std::string_view id) { return const_cast<Tab*>(FindById(data.tabs, id)); }

const Bookmark* Workspace::FindBookmark(std::string_view id) const {
  return FindById(data.bookmarks, id);
}

const Bookmark* Workspace::FindBookmarkByUrl(std::string_view url) const {
  for (const Bookmark& bookmark : data.bookmarks) {
    if (bookmark.url == url) return &bookmark;
  }
  return nullptr;
}

const Space* Workspace::active_space() const { return FindSpace(data.active_space_id); }

std::string Workspace::active_tab_id() const {
  const Space* space = active_space();
  return space ? space->active_tab_id : std::string();
}

// The order of siblings is their order in the flat list, which is why MoveFolder reorders that
// list. An empty parent id selects the top-level folders.
std::vector<const Folder*> Workspace::ChildFolders(std::string_view space_id,
                                                   std::string_view parent_id) const {
  std::vector<const Folder*> children;
  for (const Folder& folder : data.folders) {
    if (folder.space_id == space_id && folder.parent_id == parent_id) children.push_back(&folder);
  }
  return children;
}

// Lists a folder and then its descendants, parents before children; an unknown id gives an empty
// list. The size check stops a cycle, though ids may then repeat.
std::vector<std::string> Workspace::FolderSubtree(std::string_view folder_id) const {
  std::vector<std::string> ids;
  const Folder* start = FindFolder(folder_id);
  if (!start) return ids;
  std::vector<const Folder*> stack{start};
  while (!stack.empty() && ids.size() <= data.folders.size()) {
    const Folder* folder = stack.back();
    stack.pop_back();
    ids.push_back(folder->id);
    std::vector<const Folder*> children = ChildFolders(folder->space_id, folder->id);
    // Children go on the stack in reverse so that the first is popped first: for A with children B
    // and C the stack holds C, B and the result is A, B, C.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return ids;
}

// Counts levels from one: a top-level folder has depth 1, its child 2, and an unknown id 0. A
// cycle runs to the limit, the folder count plus one.
int32_t Workspace::FolderDepth(std::string_view folder_id) const {
  const Folder* folder = FindFolder(folder_id);
  const int32_t limit = static_cast<int32_t>(data.folders.size()) + 1;
  int32_t depth = 0;
  while (folder && depth < limit) {
    ++depth;
    if (folder->parent_id.empty()) break;
    folder = FindFolder(folder->parent_id);
  }
  return depth;
}

// Number of levels the folder's subtree spans, itself included. A top-level folder with one child
// has base 1 and deepest 2, so its height is 2; a leaf or an unknown id gives 1.
int32_t Workspace::FolderHeight(std::string_view folder_id) const {
  const int32_t base = FolderDepth(folder_id);
  std::vector<std::string> subtree = FolderSubtree(folder_id);
  if (subtree.empty()) return 1;
  int32_t deepest = base;
  for (const std::string& id : subtree) deepest = std::max(deepest, FolderDepth(id));
  return deepest - base + 1;
}

// Tree order, each top-level folder followed by its descendants, whereas AccountsOf keeps the
// order of the flat list.
std::vector<const Folder*> Workspace::FoldersOf(std::string_view space_id) const {
  std::vector<const Folder*> folders;
  for (const Folder* top : ChildFolders(space_id, "")) {
    for (const std::string& id : FolderSubtree(top->id)) folders.push_back(FindFolder(id));
  }
  return folders;
}

std::vector<const Folder*> Workspace::AccountsOf(std::string_view space_id) const {
  std::vector<const Folder*> accounts;
  for (const Folder& folder : data.folders) {
    if (folder.space_id == space_id && folder.isolated) accounts.push_back(&folder);
  }
  return accounts;
}

// The nearest isolated folder, which may be the given folder itself. To ask for the account around
// a folder, pass its parent, as RemoveFolder does.
std::string Workspace::AccountOf(std::string_view folder_id) const {
  const Folder* account =
      FirstOnChain(*this, folder_id, [](const Folder& folder) { return folder.isolated; });
  return account ? account->id : std::string();
}

// Spaces and accounts are sessions; a plain folder is not, even with its own route.
bool Workspace::IsSession(std::string_view id) const {
  if (FindSpace(id)) return true;
  const Folder* folder = FindFolder(id);
  return folder && folder->isolated;
}

std::vector<std::string> Workspace::Sessions() const {
  std::vector<std::string> ids;
  for (const Space& space : data.spaces) ids.push_back(space.id);
  for (const Folder& folder : data.folders) {
    if (folder.isolated) ids.push_back(folder.id);
  }
  return ids;
}

// Falls back to the space id as given, without checking that such a space exists.
std::string Workspace::SessionFor(std::string_view space_id, std::string_view folder_id) const {
  if (!folder_id.empty()) {
    std::string account = AccountOf(folder_id);
    if (!account.empty()) return account;
  }
  return std::string(space_id);
}

std::string Workspace::SessionOf(const Tab& tab) const {
  return SessionFor(tab.space_id, tab.folder_id);
}

std::string Workspace::SessionOf(std::string_view tab_id) const {
  const Tab* tab = FindTab(tab_id);
  return tab ? SessionOf(*tab) : std::string();
}

// A routed plain folder ends this walk but not the one in SessionFor. For a tab in routed folder F
// inside account A, the session is A while the network context is F.
std::string Workspace::NetworkContextFor(std::string_view space_id,
                                         std::string_view folder_id) const {
  const Folder* own = FirstOnChain(*this, folder_id, [](const Folder& folder) {
    return folder.isolated || !folder.proxy.empty();
  });
  return own ? own->id : std::string(space_id);
}

std::string Workspace::NetworkContextOf(const Tab& tab) const {
  return NetworkContextFor(tab.space_id, tab.folder_id);
}

std::string Workspace::NetworkContextOf(std::string_view tab_id) const {
  const Tab* tab = FindTab(tab_id);
  return tab ? NetworkContextOf(*tab) : std::string();
}

std::vector<std::string> Workspace::NetworkContexts() const {
  std::vector<std::string> ids;
  for (const Space& space : data.spaces) ids.push_back(space.id);
  for (const Folder& folder : data.folders) {
    // This test must agree with NetworkContextFor and with IsNetworkContext in the folder edits.
    // If they drift apart, TakePendingPurge could release a context that is still in use.
    if (folder.isolated || !folder.proxy.empty()) ids.push_back(folder.id);
  }
  return ids;
}

// The nearest route wins: first the folder chain, then the space, then the global default, and
// "direct" when that is empty too. The source and owner fields tell where the route was found.
Workspace::ResolvedProxy Workspace::ResolveProxy(std::string_view space_id,
                                                 std::string_view folder_id,
                                                 std::string_view global_default) const {
  ResolvedProxy resolved;
  // An account without a route of its own does not stop the walk: it has its
  // own request context but leaves through the route above it.
  const Folder* routed =
      folder_id.empty()
          ? nullptr
          : FirstOnChain(*this, folder_id, [](const Folder& folder) { return !folder.proxy.empty(); });
  if (routed) {
    resolved.proxy = routed->proxy;
    resolved.source = routed->isolated ? "account" : "folder";
    resolved.owner_id = routed->id;
    resolved.owner_name = routed->name;
    // Inherited means the route is not set on the very item asked about: a route on A is inherited
    // when asking for its child B, but not when asking for A.
    resolved.inherited = routed->id != folder_id;
    return resolved;
  }
  const Space* space = FindSpace(space_id);
  if (space && !space->proxy.empty()) {
    resolved.proxy = space->proxy;
    resolved.source = "space";
    resolved.owner_id = space->id;
    resolved.owner_name = space->name;
    // With no folder given the question is about the space itself, so its route counts as its own.
    resolved.inherited = !folder_id.empty();
    return resolved;
  }
  resolved.proxy = global_default.empty() ? "direct" : std::string(global_default);
  resolved.source = "global";
  resolved.inherited = true;
  return resolved;
}

// Sidebar order: pinned tabs of the whole space, then the folder trees, then loose tabs.
// AppendFolderTabs skips pinned tabs, so those inside an account are not listed twice.
std::vector<const Tab*> Workspace::TabsOf(std::string_view space_id) const {
  std::vector<const Tab*> tabs;
  for (const Tab& tab : data.tabs) {
    if (tab.space_id == space_id && tab.pinned) tabs.push_back(&tab);
  }
  for (const Folder* top : ChildFolders(space_id, "")) AppendFolderTabs(*top, tabs);
  for (const Tab& tab : data.tabs) {
    if (tab.space_id == space_id && !tab.pinned && tab.folder_id.empty()) tabs.push_back(&tab);
  }
  return tabs;
}

// Depth first, with the tabs of child folders placed before the folder's own.
void Workspace::AppendFolderTabs(const Folder& folder, std::vector<const Tab*>& out) const {
  // The children of an empty id would be the top-level folders themselves,
  // which would recurse without end in a damaged document.
  if (folder.id.empty()) return;
  for (const Folder* child : ChildFolders(folder.space_id, folder.id)) {
    AppendFolderTabs(*child, out);
  }
  for (const Tab& tab : data.tabs) {
    if (!tab.pinned && tab.folder_id == folder.id) out.push_back(&tab);
  }
}

std::vector<const Tab*> Workspace::TabsInFolder(std::string_view folder_id) const {
  std::vector<const Tab*> tabs;
  // Loose tabs have an empty folder id, so without this check an empty argument would return them
  // as a folder's content.
  if (folder_id.empty()) return tabs;
  for (const Tab& tab : data.tabs) {
    if (!tab.pinned && tab.folder_id == folder_id) tabs.push_back(&tab);
  }
  return tabs;
}

// Unlike TabsInFolder this includes pinned tabs, and the result follows the tab list rather than
// the folder tree.
std::vector<const Tab*> Workspace::TabsInFolderTree(std::string_view folder_id) const {
  std::vector<const Tab*> tabs;
  std::vector<std::string> subtree = FolderSubtree(folder_id);
  if (subtree.empty()) return tabs;
  std::unordered_set<std::string> members(subtree.begin(), subtree.end());
  for (const Tab& tab : data.tabs) {
    if (members.count(tab.folder_id)) tabs.push_back(&tab);
  }
  return tabs;
}

// Only a top-level folder can take children, which keeps the tree at two levels, and an account
// may not go inside another. Whether the spaces match is left to the caller; AddFolder checks it.
bool Workspace::CanAddFolderIn(std::string_view parent_id, bool isolated) const {
  if (parent_id.empty()) return true;
  const Folder* parent = FindFolder(parent_id);
  if (!parent) return false;
  if (!parent->parent_id.empty()) return false;
  if (!isolated) return true;
  return AccountOf(parent_id).empty();
}

bool Workspace::CanMoveFolderInto(std::string_view folder_id, std::string_view parent_id) const {
  if (!FindFolder(folder_id)) return false;
  if (parent_id.empty()) return true;
  if (!FindFolder(parent_id)) return false;
  std::vector<std::string> subtree = FolderSubtree(folder_id);
  // The subtree includes the folder itself, so this refuses a move into itself or into a
  // descendant, which would close a cycle.
  if (std::find(subtree.begin(), subtree.end(), parent_id) != subtree.end()) return false;
  // A folder with a child has height 2, so under a parent of depth 1 it would reach level 3 and is
  // refused; a childless one reaches 2 and fits.
  if (FolderDepth(parent_id) + FolderHeight(folder_id) > 2) return false;
  // An account anywhere in the moved subtree counts, not just at its root, since it would end up
  // inside the target's account as well.
  bool moves_account = std::any_of(subtree.begin(), subtree.end(), [&](const std::string& id) {
    const Folder* folder = FindFolder(id);
    return folder && folder->isolated;
  });
  return !moves_account || AccountOf(parent_id).empty();
}

// Cycles by the current number of spaces: with eight colours, the ninth space (count 8) gets index
// 0 again. Removing a space can make a colour repeat sooner.
std::string Workspace::NextColor() const {
  const auto& palette = SpacePalette();
  return palette[data.spaces.size() % palette.size()];
}

// Hands over the queue and empties it, so a second call returns nothing new. Ids that are live
// again are dropped, not put back.
std::vector<std::string> Workspace::TakePendingPurge() {
  std::vector<std::string> ids = std::move(data.pending_purge);
  data.pending_purge.clear();
  // A context queued once may be in use again by now (a folder whose route
  // was removed and given back): its data stays.
  const std::vector<std::string> live = NetworkContexts();
  std::erase_if(ids, [&](const std::string& id) { return std::find(live.begin(), live.end(), id) != live.end(); });
  return ids;
}

}  // namespace zelto::core
