// The repair that turns any parsed document into one that keeps every
// invariant of the workspace. Nothing is rejected: records that cannot be kept
// are dropped, references that point nowhere are cleared and settings out of
// range are reset. The steps run strictly in order; each sees what the ones
// before it did.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/ids.h"
#include "core/locale.h"
#include "core/workspace.h"
#include "core/workspace_fields.h"

namespace zelto::core {

namespace {

using namespace workspace_fields;

constexpr size_t kMaxWebLanguages = 10;
constexpr int32_t kMinSidebarWidth = 180;
constexpr int32_t kMaxSidebarWidth = 480;
constexpr size_t kMaxTranslateTo = 12;
constexpr size_t kAccountRepairColor = 3;

// Removes, keeping the order of the rest, every record `keep` refuses.
template <typename Record, typename Keep>
void KeepIf(std::vector<Record>& list, Keep keep) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Record& record) { return !keep(record); }),
             list.end());
}

}  // namespace

void Workspace::Sanitize() {
  std::unordered_set<std::string> seen;

  // Spaces: the first of several spaces with one id stays.
  KeepIf(data.spaces, [&](const Space& space) {
    return IsValidId(space.id) && seen.insert(space.id).second;
  });
  // A space missing from a damaged document comes back under its id when
  // folders or tabs still name it, so they and the space's cookie jar are
  // not lost with it.
  std::unordered_set<std::string> folder_ids;
  for (const Folder& folder : data.folders) folder_ids.insert(folder.id);
  const auto recover = [&](const std::string& space_id) {
    if (!IsValidId(space_id) || folder_ids.count(space_id) || !seen.insert(space_id).second) return;
    Space space;
    space.id = space_id;
    data.spaces.push_back(std::move(space));
  };
  for (const Folder& folder : data.folders) recover(folder.space_id);
  for (const Tab& tab : data.tabs) recover(tab.space_id);
  if (data.spaces.empty()) data.spaces = MakeDefault().spaces;
  for (Space& space : data.spaces) {
    if (!IsHexColor(space.color)) space.color = SpacePalette()[0];
    // A loaded name is only tested for being blank; surrounding spaces stay.
    if (Trimmed(space.name).empty()) space.name = "Untitled workspace";
    space.icon = CleanIcon(space.icon);
    space.proxy = CleanProxy(space.proxy);
  }

  // Folders: ids are unique among folders and never equal a space id.
  seen.clear();
  for (const Space& space : data.spaces) seen.insert(space.id);
  KeepIf(data.folders, [&](const Folder& folder) {
    if (!IsValidId(folder.id) || seen.count(folder.id) || !FindSpace(folder.space_id)) {
      return false;
    }
    seen.insert(folder.id);
    return true;
  });
  for (Folder& folder : data.folders) {
    if (!folder.color.empty() && !IsHexColor(folder.color)) folder.color.clear();
    if (folder.isolated && folder.color.empty()) {
      folder.color = SpacePalette()[kAccountRepairColor];
    }
    folder.proxy = CleanProxy(folder.proxy);
  }
  for (Folder& folder : data.folders) {
    if (folder.parent_id.empty()) continue;
    const Folder* parent = FindFolder(folder.parent_id);
    if (!parent || parent == &folder || parent->space_id != folder.space_id) {
      folder.parent_id.clear();
    }
  }
  // Cycles: the folder being checked is lifted, not the one where the cycle
  // closes, so the first folder of a cycle in list order becomes top level.
  for (Folder& folder : data.folders) {
    std::unordered_set<std::string> chain{folder.id};
    std::string next = folder.parent_id;
    while (!next.empty()) {
      if (!chain.insert(next).second) {
        folder.parent_id.clear();
        break;
      }
      const Folder* parent = FindFolder(next);
      if (!parent) break;
      next = parent->parent_id;
    }
  }
  // Depth and nesting: at most two levels, and no account inside an account.
  for (Folder& folder : data.folders) {
    if (folder.parent_id.empty()) continue;
    if (FolderDepth(folder.id) > 2) {
      folder.parent_id.clear();
    } else if (folder.isolated && !AccountOf(folder.parent_id).empty()) {
      folder.parent_id.clear();
    }
  }

  // Tabs: ids are checked against tab ids only.
  seen.clear();
  KeepIf(data.tabs, [&](const Tab& tab) {
    return IsValidId(tab.id) && !seen.count(tab.id) && FindSpace(tab.space_id) &&
           seen.insert(tab.id).second;
  });
  for (Tab& tab : data.tabs) {
    if (tab.folder_id.empty()) continue;
    const Folder* folder = FindFolder(tab.folder_id);
    if (!folder || folder->space_id != tab.space_id) {
      tab.folder_id.clear();
    } else if (tab.pinned && !folder->isolated) {
      tab.folder_id = AccountOf(folder->id);
    }
  }
  for (Space& space : data.spaces) {
    const Tab* active = FindTab(space.active_tab_id);
    if (!active || active->space_id != space.id) space.active_tab_id.clear();
  }

  seen.clear();
  KeepIf(data.bookmarks, [&](const Bookmark& bookmark) {
    return IsValidId(bookmark.id) && !bookmark.url.empty() && seen.insert(bookmark.id).second;
  });

  if (!FindSpace(data.active_space_id)) data.active_space_id = data.spaces.front().id;

  Settings& settings = data.settings;
  if (settings.ui_language != "system") {
    std::string normalized = NormalizeLocale(settings.ui_language);
    settings.ui_language = normalized.empty() ? "system" : normalized;
  }
  if (settings.region != "system" && !IsRegion(settings.region)) settings.region = "system";
  // Kept entries stay as the user wrote them; only unusable ones go.
  KeepIf(settings.web_languages,
         [](const std::string& tag) { return !NormalizeLocale(tag).empty(); });
  if (settings.web_languages.size() > kMaxWebLanguages) {
    settings.web_languages.resize(kMaxWebLanguages);
  }
  if (settings.sidebar_width < kMinSidebarWidth || settings.sidebar_width > kMaxSidebarWidth) {
    settings.sidebar_width = Settings().sidebar_width;
  }
  if (settings.appearance != "light" && settings.appearance != "dark") {
    settings.appearance = "system";
  }
  if (settings.startup != "newtab") settings.startup = "restore";
  PruneLinkRoutes();
  if (settings.translate_to.empty() || settings.translate_to.size() > kMaxTranslateTo) {
    settings.translate_to = Settings().translate_to;
  }
}

void Workspace::PruneLinkRoutes() {
  Settings& settings = data.settings;
  if (settings.external_open != "current" && settings.external_open != "ask" &&
      !IsSession(settings.external_open)) {
    settings.external_open = "ask";
  }
  std::erase_if(settings.site_sessions, [&](const auto& entry) {
    return entry.first.empty() || !IsSession(entry.second);
  });
}

}  // namespace zelto::core
