// Edits of spaces, tabs and bookmarks. Each validates first and then makes its
// whole change, or refuses and changes nothing.
#include <algorithm>
#include <iterator>
#include <utility>

#include "core/ids.h"
#include "core/workspace.h"
#include "core/workspace_fields.h"

namespace zelto::core {

namespace {

using namespace workspace_fields;

// Returns the end iterator when no record has the id, so callers must compare before dereferencing
// unless they have already checked that it exists.
template <typename Record>
typename std::vector<Record>::iterator FindIt(std::vector<Record>& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == id; });
}

// Moves the record `id` in front of `before_id`, or to the end when `before_id`
// is empty or names no record. The caller has checked that `id` exists and
// differs from `before_id`. The ids are copied first because callers may pass
// views into the records that are about to shift.
template <typename Record>
void MoveBefore(std::vector<Record>& list, std::string_view id_view,
                std::string_view before_view) {
  const std::string id(id_view);
  const std::string before_id(before_view);
  auto it = FindIt(list, id);
  Record record = std::move(*it);
  list.erase(it);
  // Looked up only after the erase, which shifts positions and invalidates iterators. Moving A
  // before C in A, B, C leaves B, C, finds C at index 1 and gives B, A, C.
  auto before = before_id.empty() ? list.end() : FindIt(list, before_id);
  list.insert(before, std::move(record));
}

}  // namespace

// Appends the space without activating it or giving it a tab; a blank name or an invalid colour
// falls back to a default instead of failing.
std::string Workspace::AddSpace(std::string_view name, std::string_view color,
                                std::string_view icon, std::string_view proxy) {
  Space space;
  space.id = NewId();
  space.name = Trimmed(name);
  if (space.name.empty()) space.name = "New workspace";
  space.color = IsHexColor(color) ? std::string(color) : NextColor();
  space.icon = CleanIcon(icon);
  space.proxy = CleanProxy(proxy);
  data.spaces.push_back(space);
  return space.id;
}

// A blank name or an invalid colour is skipped while the other fields still apply, so true means
// the space was found, not that every field was taken.
bool Workspace::UpdateSpace(std::string_view id, const SpacePatch& patch) {
  Space* space = FindSpaceMut(id);
  if (!space) return false;
  if (patch.name) {
    std::string name = Trimmed(*patch.name);
    if (!name.empty()) space->name = std::move(name);
  }
  if (patch.color && IsHexColor(*patch.color)) space->color = *patch.color;
  if (patch.icon) space->icon = CleanIcon(*patch.icon);
  // A space is always a network context, so a route change purges nothing.
  if (patch.proxy) space->proxy = CleanProxy(*patch.proxy);
  return true;
}

bool Workspace::MoveSpace(std::string_view id, std::string_view before_id) {
  if (!FindSpace(id) || before_id == id) return false;
  MoveBefore(data.spaces, id, before_id);
  return true;
}

std::optional<std::vector<std::string>> Workspace::RemoveSpace(std::string_view id) {
  // Refusing to remove the last space keeps the list non-empty, which the choice of the next
  // active space below relies on.
  if (!FindSpace(id) || data.spaces.size() < 2) return std::nullopt;
  // Copied because the caller's view may point into a record that is erased below.
  const std::string space_id(id);

  std::vector<std::string> removed_tabs;
  for (const Tab& tab : data.tabs) {
    if (tab.space_id == space_id) removed_tabs.push_back(tab.id);
  }
  std::erase_if(data.tabs, [&](const Tab& tab) { return tab.space_id == space_id; });

  // Folder ids are collected before the folders are erased. A plain folder without a proxy of its
  // own adds no entry.
  for (const Folder& folder : data.folders) {
    if (folder.space_id == space_id && (folder.isolated || !folder.proxy.empty())) {
      data.pending_purge.push_back(folder.id);
    }
  }
  std::erase_if(data.folders, [&](const Folder& folder) { return folder.space_id == space_id; });
  std::erase_if(closed_tabs, [&](const ClosedTab& closed) { return closed.space_id == space_id; });

  const bool was_active = data.active_space_id == space_id;
  auto it = FindIt(data.spaces, space_id);
  // The index is taken before the erase. With A, B, C, removing active B (1) activates C, now at
  // 1; removing active C (2) gives min(2, 1) = 1, which is B.
  size_t position = static_cast<size_t>(std::distance(data.spaces.begin(), it));
  data.spaces.erase(it);
  if (was_active) {
    // The space that moved into the removed one's place takes over, or the
    // new last space when the removed one was last.
    data.active_space_id = data.spaces[std::min(position, data.spaces.size() - 1)].id;
  }
  data.pending_purge.push_back(space_id);
  // Runs after the space and its folders are gone, so that link routes naming them count as
  // dangling.
  PruneLinkRoutes();
  return removed_tabs;
}

bool Workspace::SetActiveSpace(std::string_view id) {
  if (!FindSpace(id)) return false;
  data.active_space_id = std::string(id);
  return true;
}

// An opener in the same space decides the folder and `folder_id` is then ignored; `folder_id`
// counts only without such an opener. The new tab is not made active.
std::string Workspace::AddTab(std::string_view space_id, std::string_view url,
                              std::string_view opener_tab_id, std::string_view folder_id) {
  if (!FindSpace(space_id)) return {};
  Tab tab;
  tab.id = NewId();
  tab.space_id = std::string(space_id);
  tab.url = std::string(url);

  const Tab* opener = FindTab(opener_tab_id);
  if (opener && opener->space_id == space_id) {
    // A tab opened from a pinned tab inside an account joins the account;
    // one opened from any other pinned tab is loose.
    const Folder* opener_folder = FindFolder(opener->folder_id);
    bool opener_in_account = opener_folder && opener_folder->isolated;
    // An unpinned opener passes on its folder of either kind, or none when it is loose itself.
    if (!opener->pinned || opener_in_account) tab.folder_id = opener->folder_id;
    if (!opener->pinned) {
      auto it = FindIt(data.tabs, opener->id);
      std::string id = tab.id;
      // The tab goes directly behind its opener, so later ones come first: opening X and then Y
      // from A gives A, Y, X. The insert may reallocate the list, so `opener` must not be used
      // afterwards, and the id was copied because `tab` is moved from.
      data.tabs.insert(std::next(it), std::move(tab));
      return id;
    }
  } else {
    const Folder* folder = FindFolder(folder_id);
    if (folder && folder->space_id == space_id) tab.folder_id = folder->id;
  }
  data.tabs.push_back(tab);
  return tab.id;
}

// An absent field is left alone, while a present but empty one overwrites the old value. Texts are
// stored as given, without trimming.
bool Workspace::UpdateTab(std::string_view id, std::optional<std::string_view> url,
                          std::optional<std::string_view> title,
                          std::optional<std::string_view> favicon_url) {
  Tab* tab = FindTabMut(id);
  if (!tab) return false;
  if (url) tab->url = std::string(*url);
  if (title) tab->title = std::string(*title);
  if (favicon_url) tab->favicon_url = std::string(*favicon_url);
  return true;
}

// Also switches to the space of the tab, so the active space and its active tab change together.
bool Workspace::SetActiveTab(std::string_view id) {
  const Tab* tab = FindTab(id);
  if (!tab) return false;
  Space* space = FindSpaceMut(tab->space_id);
  if (!space) return false;
  space->active_tab_id = tab->id;
  data.active_space_id = space->id;
  return true;
}

bool Workspace::SetTabPinned(std::string_view id, bool pinned) {
  Tab* tab = FindTabMut(id);
  if (!tab) return false;
  // The tab keeps its place in the list. Unpinning changes only this flag and leaves the tab in
  // its folder.
  tab->pinned = pinned;
  // Pinned tabs never stay in a plain folder: they go to the nearest account
  // above it, or become loose.
  if (pinned) tab->folder_id = AccountOf(tab->folder_id);
  return true;
}

// Reorders a tab within its own space; a folder or a `before_id` that is unknown or belongs to
// another space is refused. All checks come before the first write, so a refusal leaves the tab
// untouched.
bool Workspace::MoveTab(std::string_view id, std::string_view folder_id,
                        std::string_view before_id) {
  Tab* tab = FindTabMut(id);
  if (!tab || before_id == id) return false;
  if (!folder_id.empty()) {
    const Folder* folder = FindFolder(folder_id);
    if (!folder || folder->space_id != tab->space_id) return false;
  }
  if (!before_id.empty()) {
    const Tab* before = FindTab(before_id);
    if (!before || before->space_id != tab->space_id) return false;
  }
  if (!folder_id.empty()) {
    tab->folder_id = std::string(folder_id);
    // Dropping a tab into a folder unpins it, even when that folder is an account.
    tab->pinned = false;
  } else {
    const Folder* current = FindFolder(tab->folder_id);
    // An empty `folder_id` normally takes the tab out of its folder. A pinned tab of an account
    // stays there, so that reordering pinned tabs does not switch it to another session.
    bool pinned_in_account = tab->pinned && current && current->isolated;
    if (!pinned_in_account) tab->folder_id.clear();
  }
  MoveBefore(data.tabs, id, before_id);
  return true;
}

// Neither records the tab in `closed_tabs` nor picks a successor. A caller that wants one must ask
// SuccessorForClosedTab first, as it finds nothing once the tab is gone.
bool Workspace::RemoveTab(std::string_view id) {
  auto it = FindIt(data.tabs, id);
  if (it == data.tabs.end()) return false;
  Space* space = FindSpaceMut(it->space_id);
  // Done before the erase, since `it` and possibly `id` refer to the record. The space is left
  // with no active tab until SetActiveTab is called.
  if (space && space->active_tab_id == id) space->active_tab_id.clear();
  data.tabs.erase(it);
  return true;
}

std::string Workspace::AddBookmark(std::string_view url, std::string_view title,
                                   std::string_view favicon_url, int64_t added_at) {
  if (url.empty()) return {};
  // Adding a URL again returns the existing bookmark's id and ignores the new title, icon and
  // time.
  if (const Bookmark* existing = FindBookmarkByUrl(url)) return existing->id;
  Bookmark bookmark;
  bookmark.id = NewId();
  bookmark.url = std::string(url);
  bookmark.title = Trimmed(title);
  if (bookmark.title.empty()) bookmark.title = bookmark.url;
  bookmark.favicon_url = std::string(favicon_url);
  bookmark.added_at = added_at;
  data.bookmarks.push_back(bookmark);
  return bookmark.id;
}

bool Workspace::RemoveBookmark(std::string_view id) {
  auto it = FindIt(data.bookmarks, id);
  if (it == data.bookmarks.end()) return false;
  data.bookmarks.erase(it);
  return true;
}

bool Workspace::RenameBookmark(std::string_view id, std::string_view title) {
  auto it = FindIt(data.bookmarks, id);
  if (it == data.bookmarks.end()) return false;
  std::string trimmed = Trimmed(title);
  // A blank title is refused, so a bookmark keeps the readable title that AddBookmark ensured by
  // falling back to the URL.
  if (trimmed.empty()) return false;
  it->title = std::move(trimmed);
  return true;
}

// Unlike MoveTab, an unknown `before_id` is accepted here and sends the bookmark to the end.
bool Workspace::MoveBookmark(std::string_view id, std::string_view before_id) {
  if (!FindBookmark(id) || before_id == id) return false;
  MoveBefore(data.bookmarks, id, before_id);
  return true;
}

}  // namespace zelto::core
