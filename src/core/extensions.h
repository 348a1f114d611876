// The registry of installed Chrome extensions, kept in "registry.json" of the
// user data directory's "Extensions" folder, and the reading of an
// extension's manifest into the record the browser shows.
//
// The browser's extension runtime reads the registry of the running browser
// and applies its changes at once; nothing is written into an extension's
// folder to run it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace zelto::core {

// One registered extension.
struct ExtensionInfo {
  // 32 letters a to p; the registry's key.
  std::string id;
  // Localised for the languages the registry was last read with.
  std::string name;
  // As the extension declares it, without the shim's extension of it.
  std::string version;
  std::string description;
  // Paths relative to the extension folder, without a leading slash; empty
  // when the manifest names none.
  std::string icon;
  std::string popup;
  std::string options;
  // The extension's folder, absolute.
  std::string dir;
  // "builtin", "chrome", "edge", "file" or "folder".
  std::string source;
  // Loaded by the engine at the next start.
  bool enabled = true;
  // Shown on the toolbar.
  bool pinned = true;
};

// The browser's list of extensions, in toolbar and load order. Operations act
// on the first entry with a given id. One registry is built at start-up to
// prepare the engine's switches, and the extensions manager owns the one of
// the running browser; both live on the UI thread.
class ExtensionRegistry {
 public:
  // `root` is the "Extensions" folder; the list stays empty until `Load`.
  explicit ExtensionRegistry(std::string root);

  // Replaces the list by the contents of "registry.json"; false with an empty
  // list when the file is missing or not a JSON object. Entries without id or
  // whose folder is gone are dropped. A file that is there but holds no JSON
  // object, or an "extensions" member that is not a list, is damaged: its text is kept beside it (KeepCorruptCopy) and the
  // registry refuses to save, so the user's extensions are never replaced by
  // a list that lacks them.
  bool Load();
  // Writes "registry.json" atomically; the result of the write. False, with
  // nothing written, after a Load that found the file damaged.
  bool Save() const;
  bool damaged() const { return damaged_; }
  // Where the damaged file's text was kept; empty when nothing was.
  const std::string& corrupt_copy_path() const { return corrupt_copy_path_; }

  // Valid until the list next changes.
  ExtensionInfo* Find(const std::string& id);
  const ExtensionInfo* Find(const std::string& id) const;

  // Replaces the entry with the record's id, keeping the entry's place and
  // its enabled and pinned flags; appends a record with a new id.
  void Upsert(ExtensionInfo record);
  // Removes an entry that is not built-in and deletes its folder when the
  // registry installed it (the folder lies directly in `root`). Folders
  // registered in place are never deleted.
  bool Remove(const std::string& id);
  bool SetPinned(const std::string& id, bool pinned);
  bool SetEnabled(const std::string& id, bool enabled);

  // The engine's "load-extension" switch value: the folders of the enabled
  // entries joined by commas; empty when none is enabled.
  std::string LoadArgument() const;

  // Brings the built-in extensions that ship beside the UI into the list:
  // new ones at the front, known ones updated in place, vanished ones
  // dropped. True when the list changed in a way worth saving.
  bool SyncBuiltins(const std::vector<std::string>& builtin_dirs,
                    const std::vector<std::string>& language_preferences);
  // Re-reads the localised texts, icon, popup and options of every entry.
  void Relocalize(const std::vector<std::string>& language_preferences);

  std::string root;
  std::vector<ExtensionInfo> entries;

 private:
  bool damaged_ = false;
  std::string corrupt_copy_path_;

  // True when `dir` names a folder directly inside `root`, the only folders
  // the registry itself deletes or rewrites, whatever "registry.json" says.
  bool OwnsFolder(const std::string& dir) const;
};

// Reads "manifest.json" in `folder` with names and descriptions localised
// from the extension's own "_locales" for `language_preferences` (most
// preferred first). Nothing when the folder holds no manifest object with a
// name and a version. `id` and `source` are left for the caller.
std::optional<ExtensionInfo> ReadExtensionManifest(const std::string& folder,
                                                   const std::vector<std::string>& language_preferences);

// The largest "manifest.json" an install accepts, and the longest texts it
// may show (in bytes of UTF-8, after localisation): anything larger is no
// manifest a real extension needs.
inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr size_t kMaxManifestNameBytes = 512;
inline constexpr size_t kMaxManifestDescriptionBytes = 4096;
inline constexpr size_t kMaxManifestVersionBytes = 64;

// Whether the folder's manifest (read as `ReadExtensionManifest` reads it)
// stays within the limits above: its file size, its name, short name,
// description, version, version name and button title. A missing or
// unreadable manifest is left for that reading to refuse.
bool ManifestWithinLimits(const std::string& folder, const std::vector<std::string>& language_preferences);

// Sets the member "key" of the folder's manifest to `key` (the Base64 text of
// a package's public key) and writes the manifest again; false when it holds
// no manifest object or the write failed.
bool InjectManifestKey(const std::string& folder, const std::string& key);

// `relative` when it names a regular file inside `folder`: not absolute, no
// parent step or backslash, and no symbolic link anywhere on the way, so
// whatever reads the file stays in the extension's own folder. Empty
// otherwise.
std::string ConfinedExtensionPath(const std::string& folder, std::string relative);

// The extension's messages for the languages, from its "_locales": every
// message object under its lower-cased name, the most preferred locale's
// first, then the default locale's, then English.
json::Value ExtensionMessages(const std::string& folder, const std::string& default_locale,
                              const std::vector<std::string>& language_preferences);

// The id fixed by a manifest's "key" (the Base64 text of the public key;
// characters outside the alphabet are skipped); empty for an empty key.
std::string ExtensionIdFromManifestKey(const std::string& key);

}  // namespace zelto::core
