// The workspace document: spaces, folders (accounts and plain tab groups),
// tabs, bookmarks and the user's settings, with the rules that keep them
// consistent. Plain values and the operations of `Workspace`; no engine, no
// threads. The browser controller owns the one `Workspace` and uses it on the
// UI thread only.
//
// Records refer to each other by id, the empty id meaning none. List order is
// display order: spaces in switcher order, folders and tabs in sidebar order
// within their parent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::core {

struct Space {
  std::string id;
  std::string name;
  std::string color;
  std::string icon;
  std::string active_tab_id;
  std::string proxy;

  bool operator==(const Space&) const = default;
};

// A folder is an account when `isolated` is set: it has its own cookie jar.
// Otherwise it is a plain tab group sharing the session of what contains it.
struct Folder {
  std::string id;
  std::string space_id;
  std::string name;
  bool collapsed = false;
  bool isolated = false;
  std::string color;
  std::string parent_id;
  std::string proxy;

  bool operator==(const Folder&) const = default;
};

struct Tab {
  std::string id;
  std::string space_id;
  std::string folder_id;
  std::string url;
  std::string title;
  std::string favicon_url;
  bool pinned = false;

  bool operator==(const Tab&) const = default;
};

struct Bookmark {
  std::string id;
  std::string url;
  std::string title;
  std::string favicon_url;
  int64_t added_at = 0;

  bool operator==(const Bookmark&) const = default;
};

// The user settings. A default-constructed value holds the defaults; the
// repair of a loaded document restores the ranges noted here.
struct Settings {
  std::string ui_language = "system";  // "system" or a normalised language tag
  std::string region = "system";       // "system" or two ASCII capital letters
  std::vector<std::string> web_languages;  // at most 10 valid tags
  std::string appearance = "system";       // "system", "light" or "dark"
  std::string theme = "plain";
  bool space_tint = true;
  std::string wallpaper = "theme";
  std::string search_engine = "bing";  // a built-in engine id or "custom"
  std::string custom_search_url;       // template with "%s" for "custom"
  std::string startup = "restore";     // "restore" or "newtab"
  int32_t sidebar_width = 240;         // 180 to 480 pixels
  bool sidebar_visible = true;
  bool show_shortcuts = true;
  bool ask_download = false;
  std::string web_dark = "auto";  // "auto" or "off"
  std::vector<std::string> web_dark_exceptions;
  bool onboarded = false;
  int32_t onboarding_version = 0;
  // Where links from other applications open: "ask", "current" or a session id.
  std::string external_open = "ask";
  std::map<std::string, std::string> site_sessions;  // host to session id
  // Shortcut command id to accelerator texts; an empty list means no keys.
  std::map<std::string, std::vector<std::string>> shortcuts;
  std::string translate_to = "zh-Hans";  // 1 to 12 bytes
  bool translate_offer = true;
  std::vector<std::string> translate_always;
  bool auto_update_check = true;

  bool operator==(const Settings&) const = default;
};

struct WorkspaceData {
  std::vector<Space> spaces;
  std::vector<Folder> folders;
  std::vector<Tab> tabs;
  std::vector<Bookmark> bookmarks;
  std::string active_space_id;
  Settings settings;
  // Network contexts that ceased to exist; their stored browsing data is
  // deleted at the next start. Repeats are allowed.
  std::vector<std::string> pending_purge;

  bool operator==(const WorkspaceData&) const = default;
};

// The eight colours new spaces and accounts take when none is given.
const std::vector<std::string>& SpacePalette();

// One workspace document with its stack of recently closed tabs. Lookups hand
// out pointers into the lists, valid until the next edit. Every edit either
// makes its whole change and keeps every invariant, or refuses and changes
// nothing.
class Workspace {
 public:
  struct ClosedTab {
    std::string space_id;
    std::string url;
    std::string folder_id;

    bool operator==(const ClosedTab&) const = default;
  };

  // A partial change of a space; an absent field is left as it is.
  struct SpacePatch {
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    std::optional<std::string> proxy;
  };

  // The route in force for a space or folder and where it comes from.
  struct ResolvedProxy {
    std::string proxy;   // never empty: "direct" when nothing is configured
    std::string source;  // "folder", "account", "space" or "global"
    std::string owner_id;
    std::string owner_name;
    bool inherited = true;

    bool operator==(const ResolvedProxy&) const = default;
  };

  static constexpr size_t kMaxClosedTabs = 25;

  // The default document of a first start, repaired.
  Workspace();
  // Takes over `data` and repairs it.
  explicit Workspace(WorkspaceData data);

  static WorkspaceData MakeDefault();

  // Brings `data` into a state that keeps every invariant: drops records that
  // cannot be kept, clears dangling references, resets out-of-range settings.
  void Sanitize();
  // Resets `external_open` and drops `site_sessions` entries that name no
  // session any more.
  void PruneLinkRoutes();

  // Lookups.
  const Space* FindSpace(std::string_view id) const;
  Space* FindSpaceMut(std::string_view id);
  const Folder* FindFolder(std::string_view id) const;
  const Tab* FindTab(std::string_view id) const;
  Tab* FindTabMut(std::string_view id);
  const Bookmark* FindBookmark(std::string_view id) const;
  const Bookmark* FindBookmarkByUrl(std::string_view url) const;
  const Space* active_space() const;
  std::string active_tab_id() const;

  // The folder tree.
  std::vector<const Folder*> ChildFolders(std::string_view space_id,
                                          std::string_view parent_id) const;
  std::vector<std::string> FolderSubtree(std::string_view folder_id) const;
  int32_t FolderDepth(std::string_view folder_id) const;
  int32_t FolderHeight(std::string_view folder_id) const;
  std::vector<const Folder*> FoldersOf(std::string_view space_id) const;
  std::vector<const Folder*> AccountsOf(std::string_view space_id) const;
  std::string AccountOf(std::string_view folder_id) const;

  // Sessions (cookie jars) and network contexts (request contexts).
  bool IsSession(std::string_view id) const;
  std::vector<std::string> Sessions() const;
  std::string SessionOf(const Tab& tab) const;
  std::string SessionOf(std::string_view tab_id) const;
  std::string SessionFor(std::string_view space_id, std::string_view folder_id) const;
  std::string NetworkContextOf(const Tab& tab) const;
  std::string NetworkContextOf(std::string_view tab_id) const;
  std::string NetworkContextFor(std::string_view space_id, std::string_view folder_id) const;
  std::vector<std::string> NetworkContexts() const;
  ResolvedProxy ResolveProxy(std::string_view space_id, std::string_view folder_id,
                             std::string_view global_default) const;

  // Tabs in sidebar order: pinned, then the folder trees depth first (child
  // folders before a folder's own tabs), then loose tabs.
  std::vector<const Tab*> TabsOf(std::string_view space_id) const;
  void AppendFolderTabs(const Folder& folder, std::vector<const Tab*>& out) const;
  std::vector<const Tab*> TabsInFolder(std::string_view folder_id) const;
  std::vector<const Tab*> TabsInFolderTree(std::string_view folder_id) const;

  // Whether a folder (an account when `isolated`) may be created under
  // `parent_id`, and whether an existing folder may move under `parent_id`.
  bool CanAddFolderIn(std::string_view parent_id, bool isolated) const;
  bool CanMoveFolderInto(std::string_view folder_id, std::string_view parent_id) const;

  std::string NextColor() const;
  std::vector<std::string> TakePendingPurge();

  // Spaces.
  std::string AddSpace(std::string_view name, std::string_view color, std::string_view icon,
                       std::string_view proxy);
  bool UpdateSpace(std::string_view id, const SpacePatch& patch);
  bool MoveSpace(std::string_view id, std::string_view before_id);
  // The ids of the removed tabs, or nothing when refused (unknown or last space).
  std::optional<std::vector<std::string>> RemoveSpace(std::string_view id);
  bool SetActiveSpace(std::string_view id);

  // Tabs.
  std::string AddTab(std::string_view space_id, std::string_view url,
                     std::string_view opener_tab_id, std::string_view folder_id);
  bool UpdateTab(std::string_view id, std::optional<std::string_view> url,
                 std::optional<std::string_view> title,
                 std::optional<std::string_view> favicon_url);
  bool SetActiveTab(std::string_view id);
  bool SetTabPinned(std::string_view id, bool pinned);
  bool MoveTab(std::string_view id, std::string_view folder_id, std::string_view before_id);
  bool RemoveTab(std::string_view id);

  // Bookmarks.
  std::string AddBookmark(std::string_view url, std::string_view title,
                          std::string_view favicon_url, int64_t added_at);
  bool RemoveBookmark(std::string_view id);
  bool RenameBookmark(std::string_view id, std::string_view title);
  bool MoveBookmark(std::string_view id, std::string_view before_id);

  // Folders.
  std::string AddFolder(std::string_view space_id, std::string_view name, bool isolated,
                        std::string_view color, std::string_view parent_id,
                        std::string_view proxy);
  bool RenameFolder(std::string_view id, std::string_view name);
  bool SetFolderCollapsed(std::string_view id, bool collapsed);
  bool SetFolderColor(std::string_view id, std::string_view color);
  bool SetFolderProxy(std::string_view id, std::string_view proxy);
  // `parent_id` absent: derived from `before_id` or kept; present and empty:
  // top level.
  bool MoveFolder(std::string_view id, std::string_view space_id, std::string_view before_id,
                  std::optional<std::string_view> parent_id);
  // Removes the folder alone; its tabs and child folders move up a level.
  bool RemoveFolder(std::string_view id);
  // Removes the folder with all its descendants; their tabs move above it.
  // Closed tabs of the tree stay reopenable, in the account around it (loose
  // without one), except those of an account inside the tree.
  bool RemoveFolderTree(std::string_view id);

  // The closed-tab stack and the choice of a neighbouring tab.
  void PushClosed(ClosedTab record);
  std::optional<ClosedTab> PopClosed();
  std::string SuccessorForClosedTab(std::string_view tab_id) const;
  std::string AdjacentTab(std::string_view tab_id, int32_t offset) const;

  bool operator==(const Workspace&) const = default;

  WorkspaceData data;
  // Oldest at the front, newest at the back; memory only.
  std::deque<ClosedTab> closed_tabs;

 private:
  Folder* FindFolderMut(std::string_view id);
  bool IsHiddenByCollapsedFolder(const Tab& tab) const;
};

}  // namespace zelto::core
