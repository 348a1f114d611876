// The store watch and the extension file dialog. While the active tab shows
// a web store's page of an extension that is not installed, a check runs
// now and then for a copy the store's own installer put in the login's
// extension folder, and adopts the first it finds; each store id is adopted
// (or tried) once per run. The file dialog picks a package or a folder to
// install, one dialog at a time. ExtensionInstalls owns the one instance;
// it reaches the workspace, the managers and the window through the
// controller's public operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "browser/extensions/extensions_manager.h"
#include "core/json.h"

namespace zelto {

class BrowserController;
struct ExtensionFileDialog;

// The pages' view of an install's result: {"ok", "message", "name", "code",
// "params"}.
json::Value InstallResultJson(const ExtensionsManager::Result& result);
// A completion of the manager that answers the pages with that object.
ExtensionsManager::Completion AnswerAsJson(std::function<void(const json::Value&)> completion);
// The answer for an install that did not start (cancelled, or no manager).
json::Value NoInstallAnswer();

class StoreWatch {
 public:
  static constexpr int64_t kStoreCheckDelayMs = 1500;

  explicit StoreWatch(BrowserController& controller);
  ~StoreWatch();
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;

  // Arms one check, kStoreCheckDelayMs from now, when the active tab shows
  // the store page of an id not handled yet and none is armed.
  void WatchStoreInstall();
  // The check `WatchStoreInstall` arms: adopts the copy it finds, else
  // watches on.
  void CheckStoreInstall();
  bool check_pending() const { return store_check_pending_; }

  // Asks for a package (".crx", ".zip") or an unpacked folder and installs
  // it; `completion` gets the result object the pages show, or
  // {"ok": false, "message": ""} when the dialog is cancelled, replaced by a
  // later one or cannot be shown.
  using JsonCompletion = std::function<void(const json::Value&)>;
  void PickExtensionFile(bool folder, JsonCompletion completion);

  // Replaces the main loop's delayed post of the check.
  using DelayedPost = std::function<void(std::function<void()> step, int64_t delay_ms)>;
  void SetPostForTesting(DelayedPost post) { post_ = std::move(post); }

 private:
  BrowserController& controller_;
  bool store_check_pending_ = false;
  // The store ids adopted (or tried) in this run.
  std::set<std::string> handled_store_ids_;
  std::shared_ptr<ExtensionFileDialog> extension_file_dialog_;
  DelayedPost post_;
};

}  // namespace zelto
