// The pages of the browser's own interface under "tarvok://ui/": files of
// the UI directory, and the table of extension icons the pages show.
#pragma once

#include <map>
#include <string>

namespace zelto {

// Lets the UI web context answer "tarvok://ui/" from the UI directory.
void RegisterUiSchemeHandler();

// Replaces the table of extension icons (id to icon file path).
void SetExtensionIcons(const std::map<std::string, std::string>& icons);
std::map<std::string, std::string> ExtensionIconsForTesting();

}  // namespace zelto
