// Installs started from the browser: store pages (the install button the
// store hook diverts), package paths the UI names and downloaded packages
// offered through the "extension" sheet. The store watch and the file
// dialog are StoreWatch's.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/download_list.h"
#include "browser/controller/store_watch.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/content_client.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool BrowserController::IsExtensionPackage(const std::string& path) {
  return Lowered(fs::path(path).extension().string()) == ".crx";
}

void BrowserController::InstallExtension(const std::string& input, JsonCompletion completion) {
  if (!extensions_manager_) return completion(NoInstallAnswer());
  WebKitNetworkSession* context = nullptr;
  if (WebKitWebView* browser = ActiveBrowser()) context = webkit_web_view_get_network_session(browser);
  engine::RequestContext ui_context;
  if (!context && space_profiles_) {
    ui_context = space_profiles_->ForUi();
    context = ui_context.get();
  }
  extensions_manager_->InstallFromStore(input, context, AnswerAsJson(std::move(completion)));
}

void BrowserController::InstallExtensionFile(const std::string& path, JsonCompletion completion) {
  // ".zip" counts only as written; ".crx" in any case.
  if (!extensions_manager_ || !(IsExtensionPackage(path) || fs::path(path).extension() == ".zip")) {
    completion(json::Value{{"ok", false}, {"code", "extensions.invalidPackage"}});
    return;
  }
  extensions_manager_->InstallFromFile(path, AnswerAsJson(std::move(completion)));
}

void BrowserController::OnDownloadCompleted(const DownloadEntry& entry) {
  if (IsExtensionPackage(entry.path)) OfferExtensionInstall(entry.path);
}

void BrowserController::OfferExtensionInstall(const std::string& path) {
  sheets_->ShowSheet("extension", json::Value{{"action", "file"}, {"path", path}, {"file", fs::path(path).filename().string()}});
}

void BrowserController::OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) {
  if (close_->closing() || id_or_url.empty() || !browser) return;
  const char* uri = webkit_web_view_get_uri(browser);
  const std::string page = uri ? uri : "";
  if (!IsWebStoreUrl(page)) return;
  std::string target = id_or_url;
  if (target.find("://") == std::string::npos && extensions_manager_ &&
      !extensions_manager_->InstallableIdForUrl(page).empty()) {
    target = page;
  }
  sheets_->ShowSheet("extension", json::Value{{"action", "store"}, {"url", target}});
}

}  // namespace zelto
