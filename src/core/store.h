// The workspace document as the text of "workspace.json": written in the
// current schema with sorted keys and an indent of two, read from any older
// schema with every field taken separately and a default for whatever is
// missing or of the wrong type. Loaded documents still go through the repair
// of `Workspace` before use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace.h"

namespace zelto::core {

inline constexpr int kWorkspaceDocumentVersion = 5;

// The complete file text. Invalid UTF-8 in any string is written as U+FFFD;
// there is no newline after the closing brace.
std::string SerializeWorkspace(const WorkspaceData& data);

// The user's records as the text holds them, before any repair: the id of
// every element of "spaces", "folders", "tabs" and "bookmarks" (empty for an
// element without one), and the names of those members that are there but
// are not lists.
struct WorkspaceReadReport {
  std::vector<std::string> space_ids, folder_ids, tab_ids, bookmark_ids;
  std::vector<std::string> mistyped;
};

// Nothing when the text is not a JSON object. Invalid UTF-8 bytes are taken
// as U+FFFD rather than costing the user the whole document. `report`, when
// given, receives what the text held.
std::optional<WorkspaceData> ParseWorkspace(std::string_view text, WorkspaceReadReport* report = nullptr);

// What the repair of a loaded document dropped, for the log: for example
// "1 of 3 tabs; \"spaces\" is not a list". Empty when every record of the text
// is still in `repaired`.
std::string DroppedRecordsSummary(const WorkspaceReadReport& read, const WorkspaceData& repaired);

}  // namespace zelto::core
