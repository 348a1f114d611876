// The workspace document as the text of "workspace.json": written in the
// current schema with sorted keys and an indent of two, read from any older
// schema with every field taken separately and a default for whatever is
// missing or of the wrong type. Loaded documents still go through the repair
// of `Workspace` before use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/workspace.h"

namespace zelto::core {

inline constexpr int kWorkspaceDocumentVersion = 5;

// The complete file text. Invalid UTF-8 in any string is written as U+FFFD;
// there is no newline after the closing brace.
std::string SerializeWorkspace(const WorkspaceData& data);

// Nothing when the text is not a JSON object. Invalid UTF-8 bytes are taken
// as U+FFFD rather than costing the user the whole document.
std::optional<WorkspaceData> ParseWorkspace(std::string_view text);

}  // namespace zelto::core
