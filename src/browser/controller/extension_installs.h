// Installs started from the browser: store pages (the install button the
// store hook diverts), package paths the UI names and downloaded packages
// offered through the "extension" sheet, and an extension's options page in
// a tab. It owns the store watch and its file dialog. The controller owns
// the one instance; it reaches the managers, the sheets and the tabs through
// the controller's public operations.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "core/json.h"

namespace zelto {

class BrowserController;
class StoreWatch;
struct DownloadEntry;

class ExtensionInstalls {
 public:
  using JsonCompletion = std::function<void(const json::Value&)>;

  explicit ExtensionInstalls(BrowserController& controller);
  ~ExtensionInstalls();
  ExtensionInstalls(const ExtensionInstalls&) = delete;
  ExtensionInstalls& operator=(const ExtensionInstalls&) = delete;

  // Whether a path names a CRX package (its extension, in any case).
  static bool IsExtensionPackage(const std::string& path);

  // Installs from the store: an id or a store page's address, in the
  // active tab's request context (the UI's when no tab has a page).
  void InstallExtension(const std::string& input, JsonCompletion completion);
  // Installs a package file: ".crx" in any case, ".zip" only as written.
  void InstallExtensionFile(const std::string& path, JsonCompletion completion);
  // Offers the package at `path` for install through the "extension" sheet.
  void OfferExtensionInstall(const std::string& path);
  // A finished download that is a package is offered for install.
  void OnDownloadCompleted(const DownloadEntry& entry);
  // A store page's install button, diverted by the store hook: asks through
  // the "extension" sheet, for the page's own extension when the page names
  // one.
  void OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url);
  // Opens an extension's options page in a foreground tab of the login the
  // user works in.
  void OpenExtensionOptions(const std::string& extension_id);

  // The store install watch and the extension file dialog.
  StoreWatch& store_watch() { return *store_watch_; }

 private:
  BrowserController& controller_;
  std::unique_ptr<StoreWatch> store_watch_;
};

}  // namespace zelto
