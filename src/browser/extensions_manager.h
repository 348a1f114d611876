// The extensions of the running browser. For now only the lookup of the
// built-in extensions that ship beside the UI, which the browser needs before
// the engine starts.
#pragma once

#include <string>
#include <vector>

namespace zelto {

class ExtensionsManager {
 public:
  // The folders of the built-in extensions that hold a "manifest.json", as
  // canonical paths in ascending order. The root is ZELTO_BUILTIN_EXTENSIONS_DIR
  // when set, else "extensions" beside the UI directory when that is a
  // directory, else "third_party/extensions" there.
  static std::vector<std::string> BuiltinDirs();
};

}  // namespace zelto
