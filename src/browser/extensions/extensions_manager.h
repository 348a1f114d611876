// The browser's single front for changing the set of installed extensions:
// it owns the registry of the running browser and brings extensions into it
// from the web stores, from CRX or ZIP package files, from unpacked folders
// registered where they lie, and from a copy found in a request context's own
// extension folder. It also removes, enables, disables and pins them.
//
// Every change is written to "registry.json" at once and announced through
// the change callback. Owned by the controller; UI thread only. Installs that
// are still downloading when the manager goes are dropped without an answer.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/extensions.h"

namespace zelto {

class ExtensionsManager {
 public:
  using ChangeCallback = std::function<void()>;

  // The outcome of an install or registry change. `code` is the localisation
  // key of the outcome, `message` its localised text with the extension's
  // name filled in, `name` the extension's name on success and empty on
  // every failure.
  struct Result {
    Result(bool ok, std::string code, std::string name);
    bool ok = false;
    std::string message;
    std::string name;
    std::string code;
  };
  using Completion = std::function<void(Result)>;
  // Where a store serves the package of an id; tests point it at a local
  // server.
  using StoreUrlFunction = std::function<std::string(const std::string& store, const std::string& id)>;

  // The largest package a store download may deliver.
  static constexpr uint64_t kMaxDownloadBytes = 67'108'863;
  // The engine version the stores are told.
  static constexpr char kProductVersion[] = "156.0.8078.96";

  // Loads the registry in `root` (the "Extensions" folder) and localises it;
  // writes nothing.
  ExtensionsManager(std::filesystem::path root, ChangeCallback on_change);
  ~ExtensionsManager();
  ExtensionsManager(const ExtensionsManager&) = delete;
  ExtensionsManager& operator=(const ExtensionsManager&) = delete;

  core::ExtensionRegistry& registry() { return registry_; }
  const core::ExtensionRegistry& registry() const { return registry_; }
  const std::vector<core::ExtensionInfo>& entries() const;
  // Set when a change takes effect only after a restart.
  bool restart_needed() const { return restart_needed_; }
  // Whether changes of the set of running extensions wait for a restart.
  // Off once a runtime applies them to the running browser.
  void set_changes_need_restart(bool need) { changes_need_restart_ = need; }

  // Re-reads the localised texts for the current UI languages.
  void Relocalize();
  // Re-localises, saves and announces the change.
  void Changed();

  // True when an entry with the id exists (and, for removal, is not
  // built-in), even when the flag already had the value.
  bool Remove(const std::string& id);
  bool SetEnabled(const std::string& id, bool enabled);
  bool SetPinned(const std::string& id, bool pinned);
  // The id in a web-store detail page address when that extension is not
  // installed yet, else empty.
  std::string InstallableIdForUrl(const std::string& url) const;

  // Installs from the stores the id found in `input` (an id, a store address
  // or any text holding one), downloading through `context` (the UI pages'
  // context when null). The stores are tried one at a time in an order taken
  // from the input and the user's region.
  void InstallFromStore(const std::string& input, WebKitNetworkSession* context, Completion completion);
  // Installs a CRX package whose signature verifies. With `expected_id` set,
  // a package of another extension is refused.
  void InstallCrxBytes(const std::string& bytes, const std::string& source, Completion completion,
                       const std::string& expected_id = "");
  // Installs a CRX or ZIP package file, told apart by its content.
  void InstallFromFile(const std::string& path, Completion completion);
  // Registers an unpacked folder where it lies; nothing is copied.
  void AddFolder(const std::string& path, Completion completion);
  // Takes over a copy installed into a request context's extension folder
  // when its manifest carries the key of `id`; otherwise downloads `id` from
  // the stores.
  void AdoptInstalled(const std::string& folder, const std::string& id, WebKitNetworkSession* context,
                      Completion completion);

  // The folders of the built-in extensions that hold a "manifest.json", as
  // canonical paths in ascending order. The root is ZELTO_BUILTIN_EXTENSIONS_DIR
  // when set, else "extensions" beside the UI directory when that is a
  // directory, else "third_party/extensions" there.
  static std::vector<std::string> BuiltinDirs();

  void SetStoreUrlForTesting(StoreUrlFunction function) { store_url_ = std::move(function); }

 private:
  struct StoreChain;
  void TryStore(std::shared_ptr<StoreChain> chain, size_t attempt);
  // The common last step of every package install: finds the extension's
  // root in `staging`, writes `public_key` into its manifest, moves it into
  // place and registers it. An installed copy of the same id is kept until
  // the new one is in place, and put back when the move fails.
  Result Finish(const std::filesystem::path& staging, const std::string& id, const std::string& source,
                const std::string& public_key);
  void NoteRunningSetChanged();

  core::ExtensionRegistry registry_;
  ChangeCallback on_change_;
  bool restart_needed_ = false;
  bool changes_need_restart_ = true;
  StoreUrlFunction store_url_;
  // Cleared when the manager goes, so downloads that end later do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelto
