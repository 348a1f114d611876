// The shim written into an extension's folder for an engine that loads
// extensions itself: the browser's own scripts, copied into the folder and
// wired into its manifest, its background context and its pages. The
// browser's own runtime serves the shim without touching the folder, so the
// start no longer writes it; what earlier runs wrote (the declared version
// in the shim's state) is still read back.
//
// Applying the shim is idempotent: with unchanged scripts and an unchanged
// extension a second run writes no file. What the shim changed (the
// extension's own service worker and its declared version) is kept in a
// state file inside the shim folder, so that later runs and the registry can
// see through the change.
#pragma once

#include <string>

#include "core/json.h"

namespace zelto::core {

// The shim's folder inside an extension folder.
inline constexpr char kShimFolder[] = "tarvok-shim";

// Copies "shim.js" and "cs.js" from `shim_source` into the extension at
// `extension_folder` and rewrites its manifest and pages to load them. True
// when the manifest was read and every write succeeded; an unreadable
// manifest leaves the extension untouched.
bool ApplyExtensionShim(const std::string& extension_folder, const std::string& shim_source);

// The version the extension declared before the shim extended it, given the
// version now in its manifest.
std::string OriginalExtensionVersion(const std::string& extension_folder, const std::string& version);

// Where a script tag goes in a page: right after the first head, html or
// doctype tag (tried in that order), at the very beginning when it has none.
size_t ScriptTagInsertionPoint(const std::string& page);

// Extension files (manifests, message catalogues, the registry, the shim's
// state) are read strictly: a byte-order mark is dropped, comments or
// trailing text make the file invalid. The result is null for an unreadable
// file and a value that is not an object for invalid text.
json::Value ReadExtensionJson(const std::string& path);

// The form in which extension files are written: two-space indentation, keys
// in ascending byte order, non-ASCII text as it is, invalid UTF-8 replaced by
// U+FFFD, no final newline.
std::string ExtensionJsonText(const json::Value& value);

}  // namespace zelto::core
