// The extensions of the running browser: the registry of installed
// extensions and the built-in ones that ship beside the UI.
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

 private:
  core::ExtensionRegistry registry_;
  ChangeCallback on_change_;
};

}  // namespace zelto
