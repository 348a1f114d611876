/*
 * Keeps the browser's list of extensions in memory and turns manifests, message catalogues and
 * "registry.json" into the records it holds. Load must run before the list means anything. Every
 * later change stays in memory until Save, which writes nothing after a Load that found damage.
 * Records come from ReadExtensionManifest, which resolves localised texts and confines the icon
 * path; Upsert, SyncBuiltins and Relocalize merge such records into existing entries without
 * losing the user's enabled and pinned flags. A folder is deleted only after OwnsFolder has
 * accepted it as a direct child of the root.
 */
#include "core/extensions.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "core/crx.h"
#include "core/extension_shim.h"
#include "core/files.h"
#include "core/json.h"
#include "core/locale.h"

namespace zelto::core {
namespace {

namespace fs = std::filesystem;

constexpr char kRegistryFile[] = "registry.json";
// Saved in "registry.json" as an entry's source. With another value here, entries saved as
// built-in would count as installed ones: Remove would accept them and SyncBuiltins would no
// longer drop them once they vanish.
constexpr char kBuiltinSource[] = "builtin";

std::string HyphensToUnderscores(std::string text) {
  std::replace(text.begin(), text.end(), '-', '_');
  return text;
}

// The size an icon set's key stands for: its leading decimal number (with an
// optional sign), 0 when it has none.
int32_t IconSize(const std::string& key) {
  size_t pos = 0;
  bool negative = false;
  if (pos < key.size() && (key[pos] == '-' || key[pos] == '+')) negative = key[pos++] == '-';
  int64_t value = 0;
  for (; pos < key.size() && key[pos] >= '0' && key[pos] <= '9'; ++pos) {
    // Stopping at 2147483648, one past INT32_MAX, keeps the multiplication far inside 64 bits
    // however many digits follow, and still lets "-2147483648" come out exactly. Parsing ends at
    // the first other character, so "48x48" gives 48.
    value = std::min<int64_t>(value * 10 + (key[pos] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// One icon path from a manifest's "icons" or "default_icon": the string
// itself, or from an icon set the largest size up to 128 pixels (the first
// in key order when every size is larger).
std::string BestIcon(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return {};
  const std::string* taken = nullptr;
  int32_t taken_size = 0;
  for (const auto& [key, path] : value.items()) {
    if (!path.is_string()) continue;
    int32_t size = IconSize(key);
    if (taken == nullptr || taken_size < 0 || (size <= 128 && size > taken_size)) {
      // Points into `value`, which outlives the loop, so a path is copied only once the choice is
      // final.
      taken = &path.get_ref<const std::string&>();
      taken_size = size;
    }
  }
  return taken == nullptr ? std::string() : *taken;
}

// The "_locales" folder names to try for the preferences, in order: each
// preference's fallbacks (Chinese scripts mapped to the region folders that
// Chrome uses), then the manifest's default locale, then "en".
std::vector<std::string> LocaleFolders(const std::vector<std::string>& preferences,
                                       const std::string& default_locale) {
  std::vector<std::string> folders;
  for (const std::string& preference : preferences) {
    for (std::string tag : LocaleFallbacks(preference)) {
      if (tag.starts_with("zh-Hant")) {
        tag = LocaleRegion(tag) == "HK" ? "zh-HK" : "zh-TW";
      } else if (tag.starts_with("zh-Hans")) {
        tag = "zh-CN";
      }
      // Repeated names are kept. They cost a second look at the same catalogue but change no
      // result, because both users of the list let the earlier folder win. A "zh-Hans-SG" tag ends
      // up here as "zh_CN".
      folders.push_back(HyphensToUnderscores(std::move(tag)));
    }
  }
  folders.push_back(HyphensToUnderscores(NormalizeLocale(default_locale)));
  folders.push_back("en");
  return folders;
}

// Resolves a "__MSG_key__" placeholder from the extension's message
// catalogues; any other text, and a placeholder no catalogue resolves, is
// returned as it is.
std::string Localize(const std::string& text, const fs::path& folder, const std::string& default_locale,
                     const std::vector<std::string>& preferences) {
  // Prefix and suffix may overlap in a short text: "__MSG__" has 7 characters and passes both
  // tests, and the length below would then wrap around. From 8 characters on, size() - 8 is the
  // key's length; "__MSG_appName__" has 15, which gives the 7 characters "appName", lowered to
  // "appname".
  if (text.size() <= 7 || !text.starts_with("__MSG_") || !text.ends_with("__")) return text;
  const std::string key = AsciiLowered(text.substr(6, text.size() - 8));
  for (const std::string& locale : LocaleFolders(preferences, default_locale)) {
    // An empty name would drop out of the path and look for "messages.json" directly in
    // "_locales".
    if (locale.empty()) continue;
    json::Value messages = ReadExtensionJson((folder / "_locales" / locale / "messages.json").string());
    if (!messages.is_object()) continue;
    for (const auto& [name, message] : messages.items()) {
      // Message names match without regard to ASCII case, so the catalogue is scanned instead of
      // looked up by key.
      if (AsciiLowered(name) != key) continue;
      std::string resolved = json::Str(message, "message");
      // An empty text counts as unresolved, and the search goes on to the less preferred locales.
      // The message is returned as written, with no substitution inside it.
      if (!resolved.empty()) return resolved;
    }
  }
  return text;
}

std::string WithoutLeadingSlash(std::string path) {
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

// Manifest keys are standard Base64, often wrapped or padded; everything
// outside the alphabet is skipped and left-over bits are dropped.
std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else {
      continue;
    }
    // At most 6 bits wait from earlier rounds, so 12 bits are the most that matter; older ones may
    // shift out of the top. For "TWFu", 19 and 22 join to 1238, and 1238 >> 4 is 77, the letter M,
    // with 4 bits left for the next byte.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xff));
    }
  }
  return out;
}

// The keys must match those in EntryFromJson: a field added to only one of the two is lost over a
// Save and Load.
json::Value EntryJson(const ExtensionInfo& entry) {
  return json::Value{{"description", entry.description}, {"dir", entry.dir},
                     {"enabled", entry.enabled},         {"icon", entry.icon},
                     {"id", entry.id},                   {"name", entry.name},
                     {"options", entry.options},         {"pinned", entry.pinned},
                     {"popup", entry.popup},             {"source", entry.source},
                     {"version", entry.version}};
}

ExtensionInfo EntryFromJson(const json::Value& element) {
  ExtensionInfo entry;
  entry.id = json::Str(element, "id");
  entry.name = json::Str(element, "name");
  entry.version = json::Str(element, "version");
  entry.description = json::Str(element, "description");
  entry.icon = json::Str(element, "icon");
  entry.popup = json::Str(element, "popup");
  entry.options = json::Str(element, "options");
  entry.dir = json::Str(element, "dir");
  entry.source = json::Str(element, "source");
  // Both flags fall back to true, like the member defaults of ExtensionInfo.
  entry.enabled = json::Bool(element, "enabled", true);
  entry.pinned = json::Bool(element, "pinned", true);
  return entry;
}

// Follows links, so a folder registered through one counts. With the error code, a path that can't
// be examined gives false instead of an exception.
bool IsDirectory(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// Call it only after OwnsFolder has accepted `dir`, since everything below it goes. Failure is
// ignored: the callers drop or replace the entry anyway, and leftover files stay on disk
// unregistered.
void RemoveFolder(const std::string& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

ExtensionRegistry::ExtensionRegistry(std::string root) : root(std::move(root)) {}

bool ExtensionRegistry::OwnsFolder(const std::string& dir) const {
  const fs::path path(dir);
  // A path with dot steps, doubled or trailing separators could name the
  // root itself or a folder beside it while its parent still reads as the
  // root, so only the plain form of a child is accepted.
  if (path.empty() || path.lexically_normal() != path) return false;
  const fs::path name = path.filename();
  // Normalising keeps a trailing separator, so "root/x/" gets this far and is refused for its
  // empty file name. A lone "." and leading ".." steps also survive normalising.
  if (name.empty() || name == "." || name == "..") return false;
  fs::path normal_root = fs::path(root).lexically_normal();
  // A root given as "/data/Extensions/" has no file name and would never equal a child's parent
  // path. Once trimmed, "/data/Extensions/abc" is accepted, while "/data/Extensions/abc/1.0" is
  // not, its parent being one level too deep.
  if (!normal_root.has_filename()) normal_root = normal_root.parent_path();
  if (normal_root.empty() || path.parent_path() != normal_root) return false;
  // A link inside the root leads elsewhere; the registry never installs one.
  std::error_code error;
  // A folder that no longer exists passes as well; deleting it then does nothing.
  return !fs::is_symlink(fs::symlink_status(path, error));
}

bool ExtensionRegistry::Load() {
  // All state from an earlier Load is cleared first, so a successful reload after a damaged one
  // lets Save write again.
  entries.clear();
  damaged_ = false;
  corrupt_copy_path_.clear();
  const std::string path = (fs::path(root) / kRegistryFile).string();
  std::error_code error;
  // A missing file is not damage, so Save may create the first one. The link itself is examined,
  // not its target: a dangling link counts as present and ends up as damaged below, which keeps
  // Save from replacing it.
  if (!fs::exists(fs::symlink_status(path, error))) return false;
  // A folder or other special file of this name yields no text, so the registry is marked damaged
  // with no copy kept.
  std::optional<std::string> text = fs::is_regular_file(path, error) ? ReadFile(path) : std::nullopt;
  json::Value document = text ? json::ParseRepairingUtf8(*text) : json::Value();
  const json::Value* list = document.is_object() ? json::Get(document, "extensions") : nullptr;
  // An object without "extensions" is accepted as an empty list; only a member of the wrong type
  // is damage.
  if (!document.is_object() || (list && !list->is_array())) {
    damaged_ = true;
    if (text) corrupt_copy_path_ = KeepCorruptCopy(path, *text);
    return false;
  }
  for (const json::Value& element : json::Arr(document, "extensions")) {
    ExtensionInfo entry = EntryFromJson(element);
    // An entry skipped here also disappears from the file at the next Save.
    if (entry.id.empty() || !IsDirectory(entry.dir)) continue;
    entries.push_back(std::move(entry));
  }
  return true;
}

bool ExtensionRegistry::Save() const {
  if (damaged_) return false;
  json::Value list = json::Value::array();
  for (const ExtensionInfo& entry : entries) list.push_back(EntryJson(entry));
  // Load reads only "extensions", so this number is written but not checked, and other members
  // found in an older file are not carried over.
  json::Value document{{"extensions", std::move(list)}, {"version", 1}};
  return WriteFileAtomic((fs::path(root) / kRegistryFile).string(), ExtensionJsonText(document));
}

ExtensionInfo* ExtensionRegistry::Find(const std::string& id) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ExtensionInfo& entry) { return entry.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

const ExtensionInfo* ExtensionRegistry::Find(const std::string& id) const {
  // The cast lets both overloads share one search, which changes nothing in the list; the result
  // becomes const again on return.
  return const_cast<ExtensionRegistry*>(this)->Find(id);
}

void ExtensionRegistry::Upsert(ExtensionInfo record) {
  ExtensionInfo* entry = Find(record.id);
  if (entry == nullptr) {
    // Appending may move the whole list in memory, which invalidates pointers handed out by Find.
    entries.push_back(std::move(record));
    return;
  }
  // The flags must be copied before the assignment, which overwrites the entire entry. The folder
  // of the replaced record is not deleted here.
  record.enabled = entry->enabled;
  record.pinned = entry->pinned;
  *entry = std::move(record);
}

bool ExtensionRegistry::Remove(const std::string& id) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ExtensionInfo& entry) { return entry.id == id; });
  if (it == entries.end() || it->source == kBuiltinSource) return false;
  // The folder goes first, because erasing invalidates `it` and with it the path.
  if (OwnsFolder(it->dir)) RemoveFolder(it->dir);
  entries.erase(it);
  return true;
}

// True also when the flag already has this value; false only for an unknown id.
bool ExtensionRegistry::SetPinned(const std::string& id, bool pinned) {
  ExtensionInfo* entry = Find(id);
  if (entry == nullptr) return false;
  entry->pinned = pinned;
  return true;
}

bool ExtensionRegistry::SetEnabled(const std::string& id, bool enabled) {
  ExtensionInfo* entry = Find(id);
  if (entry == nullptr) return false;
  entry->enabled = enabled;
  return true;
}

std::string ExtensionRegistry::LoadArgument() const {
  std::string argument;
  for (const ExtensionInfo& entry : entries) {
    if (!entry.enabled) continue;
    // The comma goes in front of each folder but the first: with "/x/a" and "/x/c" enabled and
    // "/x/b" disabled, the result is "/x/a,/x/c".
    if (!argument.empty()) argument.push_back(',');
    argument.append(entry.dir);
  }
  return argument;
}

bool ExtensionRegistry::SyncBuiltins(const std::vector<std::string>& builtin_dirs,
                                     const std::vector<std::string>& language_preferences) {
  std::vector<std::string> seen;
  bool changed = false;
  for (const std::string& folder : builtin_dirs) {
    std::optional<ExtensionInfo> record = ReadExtensionManifest(folder, language_preferences);
    // A folder skipped here or for lack of a key never reaches `seen`, so a built-in entry
    // registered from it earlier is dropped at the end.
    if (!record) continue;
    // A built-in extension carries its public key, which fixes its id.
    std::string key = json::Str(ReadExtensionJson((fs::path(folder) / "manifest.json").string()), "key");
    if (key.empty()) continue;
    record->id = ExtensionIdFromManifestKey(key);
    record->source = kBuiltinSource;
    record->dir = folder;
    seen.push_back(record->id);

    ExtensionInfo* entry = Find(record->id);
    if (entry == nullptr) {
      // Each new entry goes before those already inserted, so new folders A and B end up as B, A.
      // The insertion invalidates pointers into the list, and the loop moves on without using
      // `entry` again.
      entries.insert(entries.begin(), std::move(*record));
      changed = true;
      continue;
    }
    if (entry->source != kBuiltinSource) {
      // The same extension installed earlier from a store or a package is
      // superseded by the copy that ships with the browser.
      if (OwnsFolder(entry->dir)) RemoveFolder(entry->dir);
      changed = true;
    }
    // Only a new folder or version counts as worth saving. Texts, icon and pages are replaced too,
    // but do not affect the result.
    if (entry->dir != record->dir || entry->version != record->version) changed = true;
    record->enabled = entry->enabled;
    record->pinned = entry->pinned;
    *entry = std::move(*record);
  }
  // The remaining entries keep their relative order, which is the toolbar and load order. With no
  // built-in folders given, every built-in entry is dropped.
  auto vanished = std::remove_if(entries.begin(), entries.end(), [&](const ExtensionInfo& entry) {
    return entry.source == kBuiltinSource && std::find(seen.begin(), seen.end(), entry.id) == seen.end();
  });
  if (vanished != entries.end()) {
    entries.erase(vanished, entries.end());
    changed = true;
  }
  return changed;
}

void ExtensionRegistry::Relocalize(const std::vector<std::string>& language_preferences) {
  for (ExtensionInfo& entry : entries) {
    std::optional<ExtensionInfo> record = ReadExtensionManifest(entry.dir, language_preferences);
    // An entry whose manifest can't be read keeps its previous texts and paths. Id, version,
    // source, folder and flags are left alone in either case.
    if (!record) continue;
    entry.name = std::move(record->name);
    entry.description = std::move(record->description);
    entry.icon = std::move(record->icon);
    entry.popup = std::move(record->popup);
    entry.options = std::move(record->options);
  }
}

std::optional<ExtensionInfo> ReadExtensionManifest(const std::string& folder,
                                                   const std::vector<std::string>& language_preferences) {
  const fs::path path(folder);
  json::Value manifest = ReadExtensionJson((path / "manifest.json").string());
  if (!manifest.is_object()) return std::nullopt;
  const std::string default_locale = json::Str(manifest, "default_locale");

  ExtensionInfo info;
  info.name = Localize(json::Str(manifest, "name"), path, default_locale, language_preferences);
  info.version = OriginalExtensionVersion(folder, json::Str(manifest, "version"));
  info.description = Localize(json::Str(manifest, "description"), path, default_locale, language_preferences);
  // Tested after localisation, but an unresolved placeholder comes back as its own text and
  // therefore still counts as a name.
  if (info.name.empty() || info.version.empty()) return std::nullopt;

  // Manifest version 3 names the toolbar button "action", version 2
  // "browser_action"; when "action" is there at all it alone counts.
  const json::Value* action = json::Get(manifest, "action");
  const json::Value& action_object =
      action != nullptr ? (action->is_object() ? *action : json::EmptyObject())
                        : json::Obj(manifest, "browser_action");
  info.popup = WithoutLeadingSlash(json::Str(action_object, "default_popup"));

  if (const json::Value* icons = json::Get(manifest, "icons")) info.icon = BestIcon(*icons);
  // The button's icon is tried only when "icons" yields no path at all, not when the chosen file
  // turns out to be missing.
  if (info.icon.empty()) {
    if (const json::Value* icon = json::Get(action_object, "default_icon")) info.icon = BestIcon(*icon);
  }
  // The slash must go first: ConfinedExtensionPath refuses "/icons/48.png" as absolute but accepts
  // "icons/48.png" if that file exists.
  info.icon = ConfinedExtensionPath(folder, WithoutLeadingSlash(std::move(info.icon)));

  info.options = json::Str(json::Obj(manifest, "options_ui"), "page");
  if (info.options.empty()) info.options = json::Str(manifest, "options_page");
  info.options = WithoutLeadingSlash(std::move(info.options));

  info.dir = folder;
  return info;
}

bool ManifestWithinLimits(const std::string& folder, const std::vector<std::string>& language_preferences) {
  const fs::path path = fs::path(folder) / "manifest.json";
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return true;
  // Checked before parsing, so an oversized file is never read into memory here. Exactly 1048576
  // bytes still pass.
  if (size > kMaxManifestBytes) return false;
  const json::Value manifest = ReadExtensionJson(path.string());
  if (!manifest.is_object()) return true;
  const std::string default_locale = json::Str(manifest, "default_locale");
  // Measures the text after localisation, since a 15-byte placeholder such as "__MSG_appName__"
  // can stand for a message of any length. A text exactly at the limit passes.
  auto shown = [&](const json::Value& object, const char* key, size_t limit) {
    return Localize(json::Str(object, key), fs::path(folder), default_locale, language_preferences).size() <= limit;
  };
  const json::Value& action = json::Get(manifest, "action") ? json::Obj(manifest, "action") : json::Obj(manifest, "browser_action");
  return shown(manifest, "name", kMaxManifestNameBytes) && shown(manifest, "short_name", kMaxManifestNameBytes) &&
         shown(manifest, "description", kMaxManifestDescriptionBytes) &&
         json::Str(manifest, "version").size() <= kMaxManifestVersionBytes &&
         shown(manifest, "version_name", kMaxManifestNameBytes) && shown(action, "default_title", kMaxManifestNameBytes);
}

bool InjectManifestKey(const std::string& folder, const std::string& key) {
  const std::string path = (fs::path(folder) / "manifest.json").string();
  json::Value manifest = ReadExtensionJson(path);
  if (!manifest.is_object()) return false;
  // Adds the member or replaces an existing one. The whole manifest is then serialised again, so
  // its original layout and key order are not preserved.
  manifest["key"] = key;
  return WriteFileAtomic(path, ExtensionJsonText(manifest));
}

std::string ExtensionIdFromManifestKey(const std::string& key) {
  if (key.empty()) return {};
  return ExtensionIdFromPublicKey(Base64Decode(key));
}

std::string ConfinedExtensionPath(const std::string& folder_text, std::string relative) {
  const fs::path folder(folder_text);
  // The search finds ".." anywhere in the text, so a file named "a..b.png" is refused along with
  // real parent steps.
  if (relative.empty() || relative.front() == '/' || relative.find("..") != std::string::npos ||
      relative.find('\\') != std::string::npos) {
    return {};
  }
  fs::path walked = folder;
  std::error_code error;
  // Each step is tested on its own, because examining a full path follows links in all but its
  // last part. For "icons/48.png" that means the "icons" folder, then the file. The extension
  // folder itself is not tested and may be a link.
  for (const fs::path& part : fs::path(relative)) {
    walked /= part;
    if (fs::is_symlink(fs::symlink_status(walked, error))) return {};
  }
  if (!fs::is_regular_file(fs::symlink_status(walked, error))) return {};
  return relative;
}


json::Value ExtensionMessages(const std::string& folder, const std::string& default_locale,
                              const std::vector<std::string>& language_preferences) {
  json::Value catalogue = json::Value::object();
  for (const std::string& locale : LocaleFolders(language_preferences, default_locale)) {
    if (locale.empty()) continue;
    json::Value messages = ReadExtensionJson((fs::path(folder) / "_locales" / locale / "messages.json").string());
    if (!messages.is_object()) continue;
    for (const auto& [name, message] : messages.items()) {
      const std::string key = AsciiLowered(name);
      // The first object found for a name stays, even one whose text is empty, whereas Localize
      // would go on to the next locale. Of two names in one catalogue that differ only in case,
      // the first in key order wins.
      if (!catalogue.contains(key) && message.is_object()) catalogue[key] = message;
    }
  }
  return catalogue;
}

}  // namespace zelto::core
