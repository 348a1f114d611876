/*
 * Loads the registry of a root folder while the manager is built and then gives read access to its
 * entries.
 */
#include "browser/extensions_manager.h"

namespace zelto {

ExtensionsManager::ExtensionsManager(std::filesystem::path root, ChangeCallback on_change)
    : registry_(root.string()), on_change_(std::move(on_change)) {
  registry_.Load();
}

ExtensionsManager::~ExtensionsManager() = default;

const std::vector<core::ExtensionInfo>& ExtensionsManager::entries() const { return registry_.entries; }

}  // namespace zelto
