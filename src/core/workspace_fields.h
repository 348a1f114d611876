// The field rules every workspace edit and the repair apply to colours, names,
// icons and routes. Internal to the workspace sources (and their tests).
#pragma once

#include <string>
#include <string_view>

namespace zelto::core::workspace_fields {

// "#" followed by exactly six hexadecimal digits, in any case.
bool IsHexColor(std::string_view text);
// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string Trimmed(std::string_view text);
// The trimmed icon text when it fits in 16 bytes, else empty.
std::string CleanIcon(std::string_view text);
// The trimmed route selector; empty for "inherit" or more than 64 bytes.
std::string CleanProxy(std::string_view text);

}  // namespace zelto::core::workspace_fields
