// Construction of a workspace, the default document, the palette and the
// field rules.
#include <utility>

#include "core/ids.h"
#include "core/workspace.h"
#include "core/workspace_fields.h"

namespace zelto::core {

namespace workspace_fields {

bool IsHexColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t begin = text.find_first_not_of(kBlank);
  // Empty or all-blank text has no first character to keep, and the length computed below would be
  // meaningless.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlank);
  return std::string(text.substr(begin, end - begin + 1));
}

std::string CleanIcon(std::string_view text) {
  std::string icon = Trimmed(text);
  // Size is counted in bytes. A longer icon is dropped whole, since cutting it could split a
  // multi-byte character.
  return icon.size() <= 16 ? icon : std::string();
}

std::string CleanProxy(std::string_view text) {
  std::string route = Trimmed(text);
  // An empty route is what ResolveProxy reads as "look further up", so "inherit" is stored that
  // way. The match is case-sensitive.
  if (route == "inherit" || route.size() > 64) return {};
  return route;
}

}  // namespace workspace_fields

const std::vector<std::string>& SpacePalette() {
  // Allocated once and never freed, so the reference stays valid even during static destruction at
  // exit.
  static const std::vector<std::string>* const palette = new std::vector<std::string>{
      "#6E7BF2", "#F08A5D", "#3FB68B", "#E36397", "#9B7BEA", "#E2B33C", "#3AA8C9", "#7C8798",
  };
  return *palette;
}

Workspace::Workspace() : Workspace(MakeDefault()) {}

// Both constructors end here, so the default document is repaired like a loaded one.
Workspace::Workspace(WorkspaceData document) : data(std::move(document)) { Sanitize(); }

WorkspaceData Workspace::MakeDefault() {
  WorkspaceData document;
  Space space;
  space.id = NewId();
  space.name = "Personal";
  space.color = SpacePalette()[0];
  space.icon = "i:house";
  // The id must be copied before the space is moved into the list on the next line.
  document.active_space_id = space.id;
  document.spaces.push_back(std::move(space));
  return document;
}

}  // namespace zelto::core
