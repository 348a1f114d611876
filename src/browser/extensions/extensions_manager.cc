#include "browser/extensions/extensions_manager.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "browser/platform/platform.h"

namespace zelto {

namespace fs = std::filesystem;
ExtensionsManager::ExtensionsManager(std::filesystem::path root, ChangeCallback on_change)
    : registry_(root.string()), on_change_(std::move(on_change)) {
  registry_.Load();
}

ExtensionsManager::~ExtensionsManager() = default;

const std::vector<core::ExtensionInfo>& ExtensionsManager::entries() const { return registry_.entries; }


std::vector<std::string> ExtensionsManager::BuiltinDirs() {
  fs::path root;
  const char* from_environment = std::getenv("ZELTO_BUILTIN_EXTENSIONS_DIR");
  std::error_code error;
  if (from_environment && *from_environment) {
    root = from_environment;
  } else {
    const fs::path parent = platform::UiResourcesDir().parent_path();
    root = fs::is_directory(parent / "extensions", error) ? parent / "extensions" : parent / "third_party" / "extensions";
  }
  std::vector<std::string> dirs;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (!fs::is_directory(it->path(), entry_error) || !fs::exists(it->path() / "manifest.json", entry_error)) continue;
    fs::path canonical = fs::canonical(it->path(), entry_error);
    if (!entry_error) dirs.push_back(canonical.string());
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

}  // namespace zelto
