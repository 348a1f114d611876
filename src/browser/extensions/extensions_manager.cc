/*
 * Installs browser extensions into folders under one root and keeps a registry of them in step.
 * Store downloads, package files and copies adopted from elsewhere are first laid out in a staging
 * folder inside the root; `Finish` then checks the manifest, swaps the folder into place and
 * registers it. A folder the user picks is registered where it lies, without copying. Installs,
 * removals and toggles end in `Changed`, which saves the registry and then tells the owner. A
 * completion may run before the install call returns, or later when a download is involved.
 */
#include "browser/extensions/extensions_manager.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "browser/extensions/crx_verifier.h"
#include "browser/extensions/unzip.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "core/codec.h"
#include "core/crx.h"
#include "core/extension_shim.h"
#include "core/files.h"
#include "core/ids.h"
#include "engine/gobject_ptr.h"
#include "engine/session_fetch.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Each code is both the key of the localized message and the `code` a `Result` carries.
constexpr char kAdded[] = "extensions.added";
constexpr char kUnrecognized[] = "extensions.unrecognized";
constexpr char kDownloadFailed[] = "extensions.downloadFailed";
constexpr char kCorrupt[] = "extensions.corrupt";
constexpr char kReadFailed[] = "extensions.readFailed";
constexpr char kInvalidPackage[] = "extensions.invalidPackage";
constexpr char kMissingManifest[] = "extensions.missingManifest";
constexpr char kWriteFailed[] = "extensions.writeFailed";
constexpr char kInvalidManifest[] = "extensions.invalidManifest";
constexpr char kFolderInvalid[] = "extensions.folderInvalid";
constexpr char kIdMismatch[] = "extensions.idMismatch";

// Working names inside the registry's root, next to the final folders, so that moving one into
// place is a rename within one directory and not a copy.
constexpr char kStagingPrefix[] = ".staging-";
constexpr char kReplacedPrefix[] = ".replaced-";
constexpr char kDownloadPrefix[] = ".download-";

// The detail pages of the stores, and what store input is recognised by.
constexpr const char* kDetailPrefixes[] = {
    "https://chromewebstore.google.com/detail/",
    "https://chrome.google.com/webstore/detail/",
    "https://microsoftedge.microsoft.com/addons/detail/",
};
// Looked for anywhere in the input, unlike the prefixes above, so an address in another form still
// picks its store.
constexpr char kEdgeHostLabel[] = "microsoftedge";
constexpr char kChromeStoreDomain[] = "google.com";

ExtensionsManager::Result Failed(const char* code) { return ExtensionsManager::Result(false, code, ""); }

// A missing path is no error here, so callers can clear a name without testing for it first.
void RemoveAll(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A path that cannot be resolved, such as one that does not exist, comes back as given.
fs::path Canonical(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

bool HoldsManifest(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "manifest.json", error);
}

// Packages whose files all lie under one top folder keep their manifest
// there.
fs::path ExtensionRootIn(const fs::path& staging) {
  if (HoldsManifest(staging)) return staging;
  std::error_code error;
  fs::directory_iterator it(staging, error), end;
  if (error || it == end) return staging;
  const fs::path only = it->path();
  // A second entry makes the top folder ambiguous. With only "my-ext/manifest.json" inside, the
  // root is "my-ext"; with a "readme.txt" beside "my-ext", it is the staging folder itself.
  if (it.increment(error); !error && it != end) return staging;
  return HoldsManifest(only) ? only : staging;
}

// The stores to try, in order. An Edge address yields only "edge", a Google one yields "chrome"
// then "edge", and input naming neither, such as a bare id, follows the region's preference.
std::vector<std::string> StoreOrder(const std::string& input) {
  if (input.find(kEdgeHostLabel) != std::string::npos) return {"edge"};
  if (input.find(kChromeStoreDomain) != std::string::npos) return {"chrome", "edge"};
  if (l10n::RegionString("extensionStore") == "edge") return {"edge", "chrome"};
  return {"chrome", "edge"};
}

}  // namespace

// `message` reads both parameters before they are moved from. Members are initialized in the order
// they are declared, so `message` has to stay declared ahead of `name` and `code`.
ExtensionsManager::Result::Result(bool ok, std::string code, std::string name)
    : ok(ok), message(l10n::Text(code, {{"name", name}})), name(std::move(name)), code(std::move(code)) {}

// What one store install carries from attempt to attempt. It holds its own reference to the
// network session, which therefore outlives the caller's while a download is pending.
struct ExtensionsManager::StoreChain {
  std::string id;
  std::vector<std::string> order;
  engine::GObjectPtr<WebKitNetworkSession> context;
  Completion completion;
};

ExtensionsManager::ExtensionsManager(std::filesystem::path root, ChangeCallback on_change)
    : registry_(root.string()), on_change_(std::move(on_change)) {
  registry_.Load();
  registry_.Relocalize(l10n::LanguagePreferences());
  store_url_ = [](const std::string& store, const std::string& id) {
    return core::CrxDownloadUrl(store, id, kProductVersion);
  };
}

// Download callbacks share this flag. One that arrives after destruction sees false and returns
// without touching the manager, and its completion is not called.
ExtensionsManager::~ExtensionsManager() { *alive_ = false; }

const std::vector<core::ExtensionInfo>& ExtensionsManager::entries() const { return registry_.entries; }

void ExtensionsManager::Relocalize() { registry_.Relocalize(l10n::LanguagePreferences()); }

// Texts are localized before saving, and the owner is told last, so it sees the registry in its
// final state. This happens before an install's completion runs.
void ExtensionsManager::Changed() {
  Relocalize();
  registry_.Save();
  if (on_change_) on_change_();
}

// For changes to which extensions run or to their files. Pinning only affects display, so
// `SetPinned` does not call it.
void ExtensionsManager::NoteRunningSetChanged() {
  if (changes_need_restart_) restart_needed_ = true;
}

// False means the registry did not make the change; then nothing is saved and the owner is not
// told. The two setters below work the same way.
bool ExtensionsManager::Remove(const std::string& id) {
  if (!registry_.Remove(id)) return false;
  NoteRunningSetChanged();
  Changed();
  return true;
}

bool ExtensionsManager::SetEnabled(const std::string& id, bool enabled) {
  if (!registry_.SetEnabled(id, enabled)) return false;
  NoteRunningSetChanged();
  Changed();
  return true;
}

bool ExtensionsManager::SetPinned(const std::string& id, bool pinned) {
  if (!registry_.SetPinned(id, pinned)) return false;
  Changed();
  return true;
}

// Empty unless the page is a store's detail page, an id can be read from it and that id is not
// registered yet. The address must begin with a known prefix, so a page that merely quotes a store
// address does not count.
std::string ExtensionsManager::InstallableIdForUrl(const std::string& url) const {
  const bool on_detail_page = std::any_of(std::begin(kDetailPrefixes), std::end(kDetailPrefixes),
                                          [&](const char* prefix) { return url.starts_with(prefix); });
  if (!on_detail_page) return "";
  std::string id = core::ExtensionIdFromInput(url);
  if (id.empty() || registry_.Find(id) != nullptr) return "";
  return id;
}

void ExtensionsManager::InstallFromStore(const std::string& input, WebKitNetworkSession* context,
                                         Completion completion) {
  std::string id = core::ExtensionIdFromInput(input);
  if (id.empty()) {
    completion(Failed(kUnrecognized));
    return;
  }
  auto chain = std::make_shared<StoreChain>();
  chain->id = std::move(id);
  chain->order = StoreOrder(input);
  chain->context = engine::GObjectPtr<WebKitNetworkSession>::Retain(context);
  chain->completion = std::move(completion);
  TryStore(std::move(chain), 0);
}

// Tries the store at index `attempt` and calls itself with the next index on failure; running past
// the end of the order reports the failed download.
void ExtensionsManager::TryStore(std::shared_ptr<StoreChain> chain, size_t attempt) {
  if (attempt >= chain->order.size()) {
    chain->completion(Failed(kDownloadFailed));
    return;
  }
  const std::string store = chain->order[attempt];
  std::error_code ignored;
  fs::create_directories(registry_.root, ignored);
  // A fresh name per attempt keeps simultaneous downloads from sharing a scratch file.
  const fs::path scratch = fs::path(registry_.root) / (kDownloadPrefix + core::NewId());
  engine::FetchThroughSession(
      chain->context.get(), store_url_(store, chain->id), scratch.string(), kMaxDownloadBytes,
      [this, alive = alive_, chain, attempt, store](engine::SessionFetchResult fetched) {
        // Has to come before any use of `this`, which may be gone by now.
        if (!*alive) return;
        // "Cr24" is the magic number that opens a CRX file, so an error page served with status
        // 200 also moves on to the next store. Once a package has this start, a later failure ends
        // the install without trying another store.
        if (!fetched.completed || fetched.status != 200 || !fetched.body.starts_with("Cr24")) {
          TryStore(chain, attempt + 1);
          return;
        }
        InstallCrxBytes(fetched.body, store, chain->completion, chain->id);
      });
}

void ExtensionsManager::InstallCrxBytes(const std::string& bytes, const std::string& source, Completion completion,
                                        const std::string& expected_id) {
  OpenedCrx opened = OpenVerifiedCrx(bytes);
  if (!opened.ok()) {
    completion(Result(false, opened.code, ""));
    return;
  }
  // A store must deliver the extension that was asked for. Local files pass no expected id and
  // skip this test.
  if (!expected_id.empty() && opened.package.id != expected_id) {
    completion(Failed(kIdMismatch));
    return;
  }
  const fs::path staging = fs::path(registry_.root) / (kStagingPrefix + opened.package.id);
  // The staging name is derived from the id, so an interrupted earlier install may have left files
  // that would mix with the new ones.
  RemoveAll(staging);
  std::error_code ignored;
  fs::create_directories(staging, ignored);
  if (!UnzipExtensionPackage(opened.package.zip, staging.string())) {
    RemoveAll(staging);
    completion(Failed(kCorrupt));
    return;
  }
  completion(Finish(staging, opened.package.id, source, opened.package.public_key));
}

void ExtensionsManager::InstallFromFile(const std::string& path, Completion completion) {
  std::optional<std::string> content = core::ReadFile(path);
  if (!content) {
    completion(Failed(kReadFailed));
    return;
  }
  // The content decides, not the file name: a CRX takes the verified path, anything else is
  // unpacked as a plain archive with no id or key of its own.
  if (content->starts_with("Cr24")) {
    InstallCrxBytes(*content, "file", std::move(completion));
    return;
  }
  const fs::path staging = fs::path(registry_.root) / (kStagingPrefix + core::NewId());
  std::error_code ignored;
  fs::create_directories(staging, ignored);
  if (!UnzipExtensionPackage(*content, staging.string())) {
    RemoveAll(staging);
    completion(Failed(kInvalidPackage));
    return;
  }
  completion(Finish(staging, "", "file", ""));
}

void ExtensionsManager::AddFolder(const std::string& path, Completion completion) {
  // Resolved first because the id is derived from the folder's path: reaching the same folder
  // through a link gives the same id.
  const fs::path folder = Canonical(path);
  std::optional<core::ExtensionInfo> entry = core::ReadExtensionManifest(folder.string(), l10n::LanguagePreferences());
  if (!entry || !core::ManifestWithinLimits(folder.string(), l10n::LanguagePreferences())) {
    completion(Failed(kFolderInvalid));
    return;
  }
  entry->id = core::UnpackedExtensionId(entry->dir);
  entry->source = "folder";
  std::string name = entry->name;
  registry_.Upsert(std::move(*entry));
  NoteRunningSetChanged();
  Changed();
  completion(Result(true, kAdded, std::move(name)));
}

void ExtensionsManager::AdoptInstalled(const std::string& folder, const std::string& id,
                                       WebKitNetworkSession* context, Completion completion) {
  // Only a copy that carries the key of the id it is filed under is taken
  // over; anything else is fetched from the stores instead.
  const json::Value manifest = core::ReadExtensionJson((fs::path(folder) / "manifest.json").string());
  const json::Value* key = json::Get(manifest, "key");
  // The type test must precede `get`, which throws on a value that is not a string. The id is also
  // checked for form, since it becomes part of a folder name below.
  if (!key || !key->is_string() || core::ExtensionIdFromManifestKey(key->get<std::string>()) != id ||
      !core::IsValidExtensionId(id)) {
    InstallFromStore(id, context, std::move(completion));
    return;
  }
  const fs::path staging = fs::path(registry_.root) / (kStagingPrefix + id);
  RemoveAll(staging);
  std::error_code error;
  fs::create_directories(staging.parent_path(), error);
  // Copies, so the source folder stays as it was. The key is already in the manifest, which is why
  // `Finish` gets an empty public key and injects none.
  fs::copy(folder, staging, fs::copy_options::recursive, error);
  if (error) {
    RemoveAll(staging);
    InstallFromStore(id, context, std::move(completion));
    return;
  }
  completion(Finish(staging, id, "chrome", ""));
}

// Takes over `staging`, which is gone on return whether the install succeeded or not. An empty
// `id` means the package has none, and an empty `public_key` leaves the manifest's key alone.
ExtensionsManager::Result ExtensionsManager::Finish(const std::filesystem::path& staging, const std::string& id,
                                                    const std::string& source, const std::string& public_key) {
  const fs::path root = ExtensionRootIn(staging);
  RemoveAll(root / "_metadata");
  if (!public_key.empty() && !core::InjectManifestKey(root.string(), core::Base64Encode(public_key))) {
    RemoveAll(staging);
    return Failed(kMissingManifest);
  }
  // The manifest is checked before anything installed is touched, so a
  // broken package never costs the user the copy that works.
  if (!core::ManifestWithinLimits(root.string(), l10n::LanguagePreferences())) {
    RemoveAll(staging);
    return Failed(kInvalidPackage);
  }
  if (!core::ReadExtensionManifest(root.string(), l10n::LanguagePreferences())) {
    RemoveAll(staging);
    return Failed(kInvalidManifest);
  }

  // An archive without an id gets a new folder name each time, so installing it again does not
  // replace the earlier copy. With an id the name is fixed, and a new version takes the old one's
  // place.
  const std::string name = id.empty() ? "local-" + core::NewId() : id;
  const fs::path target = fs::path(registry_.root) / name;
  const fs::path replaced = fs::path(registry_.root) / (kReplacedPrefix + name);
  std::error_code error;
  // A leftover here would block the rename below, which cannot replace a folder that has content.
  RemoveAll(replaced);
  // `symlink_status` does not follow links, so a dangling link at the target also counts as
  // something to move aside.
  const bool had_copy = fs::exists(fs::symlink_status(target, error));
  if (had_copy) {
    fs::rename(target, replaced, error);
    if (error) {
      RemoveAll(staging);
      return Failed(kWriteFailed);
    }
  }
  fs::rename(root, target, error);
  if (error) {
    // Puts the previous copy back under its name when the new one could not be moved in.
    if (had_copy) fs::rename(replaced, target, error);
    RemoveAll(staging);
    return Failed(kWriteFailed);
  }
  // If the root was a subfolder, the emptied outer folder is still there; if it was the staging
  // folder itself, that has been moved and this does nothing.
  RemoveAll(staging);
  RemoveAll(replaced);

  std::optional<core::ExtensionInfo> entry = core::ReadExtensionManifest(target.string(), l10n::LanguagePreferences());
  if (!entry) {
    RemoveAll(target);
    return Failed(kInvalidManifest);
  }
  entry->dir = Canonical(target).string();
  // An id derived from the path depends on the final folder, so it can only be computed after the
  // move.
  entry->id = id.empty() ? core::UnpackedExtensionId(entry->dir) : id;
  entry->source = source;
  std::string extension_name = entry->name;
  registry_.Upsert(std::move(*entry));
  NoteRunningSetChanged();
  Changed();
  return Result(true, kAdded, std::move(extension_name));
}

// The folders under the built-in root that hold a manifest, as resolved paths. A set, non-empty
// environment variable replaces the default root; a root that cannot be opened gives an empty
// list.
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
    // Kept apart from the loop's own error, so one unreadable entry is skipped instead of ending
    // the scan.
    std::error_code entry_error;
    if (!fs::is_directory(it->path(), entry_error) || !fs::exists(it->path() / "manifest.json", entry_error)) continue;
    fs::path canonical = fs::canonical(it->path(), entry_error);
    if (!entry_error) dirs.push_back(canonical.string());
  }
  // Directory iteration has no specified order; sorting makes the result the same from run to run.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

}  // namespace zelto
