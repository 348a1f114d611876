// Short-hand records for workspace fixtures in tests. Header-only so that only
// the model tests that include it link the model.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "core/workspace.h"

namespace zelto::testing {

enum class FolderKind { kPlain, kAccount };

inline core::Space MakeSpace(std::string id, std::string name = "Space") {
  core::Space space;
  space.id = std::move(id);
  space.name = std::move(name);
  space.color = "#6E7BF2";
  return space;
}

inline core::Folder MakeFolder(std::string id, std::string space_id, FolderKind kind,
                               std::string parent_id = "", std::string proxy = "") {
  core::Folder folder;
  folder.id = std::move(id);
  folder.space_id = std::move(space_id);
  folder.name = folder.id;
  folder.isolated = kind == FolderKind::kAccount;
  folder.color = folder.isolated ? "#E36397" : "";
  folder.parent_id = std::move(parent_id);
  folder.proxy = std::move(proxy);
  return folder;
}

enum class Pin { kNo, kYes };

inline core::Tab MakeTab(std::string id, std::string space_id, std::string folder_id = "",
                         Pin pin = Pin::kNo) {
  core::Tab tab;
  tab.id = std::move(id);
  tab.space_id = std::move(space_id);
  tab.folder_id = std::move(folder_id);
  tab.url = "https://example.com/" + tab.id;
  tab.pinned = pin == Pin::kYes;
  return tab;
}

// The ids of records, or of pointed-to records, in list order.
template <typename Record>
std::vector<std::string> IdsOf(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) {
    if constexpr (std::is_pointer_v<Record>) {
      ids.push_back(record->id);
    } else {
      ids.push_back(record.id);
    }
  }
  return ids;
}

// A document with the given spaces (the first active) and nothing else.
inline core::WorkspaceData MakeDocument(std::vector<core::Space> spaces) {
  core::WorkspaceData document;
  document.spaces = std::move(spaces);
  if (!document.spaces.empty()) document.active_space_id = document.spaces.front().id;
  return document;
}

}  // namespace zelto::testing
