// The extensions of the running browser: the registry of installed
// extensions, and the lookup of the built-in extensions that ship beside the
// UI, which the browser needs before the engine starts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/extensions.h"

namespace zelto {

class ExtensionsManager {
 public:
  using ChangeCallback = std::function<void()>;

  // Loads the registry in `root` (the "Extensions" folder).
  ExtensionsManager(std::filesystem::path root, ChangeCallback on_change);
  ~ExtensionsManager();
  ExtensionsManager(const ExtensionsManager&) = delete;
  ExtensionsManager& operator=(const ExtensionsManager&) = delete;

  const std::vector<core::ExtensionInfo>& entries() const;
  // Set when a change takes effect only after a restart.
  bool restart_needed() const { return restart_needed_; }

  void Remove(const std::string& id);
  void SetEnabled(const std::string& id, bool enabled);
  void SetPinned(const std::string& id, bool pinned);
  // The id in a web-store detail page address when that extension is not
  // installed yet, else empty.
  std::string InstallableIdForUrl(const std::string& url) const;

  // The folders of the built-in extensions that hold a "manifest.json", as
  // canonical paths in ascending order. The root is ZELTO_BUILTIN_EXTENSIONS_DIR
  // when set, else "extensions" beside the UI directory when that is a
  // directory, else "third_party/extensions" there.
  static std::vector<std::string> BuiltinDirs();

 private:
  core::ExtensionRegistry registry_;
  ChangeCallback on_change_;
  bool restart_needed_ = false;
};

}  // namespace zelto
