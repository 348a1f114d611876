/*
 * Passes a store id, a store address or a package path to the extensions manager, whose result
 * comes back through the caller's completion. Finished downloads and install clicks on store pages
 * install nothing by themselves: they only show the "extension" sheet, with the action "file" or
 * "store" telling it what is on offer. An options page opens as an ordinary foreground tab, after
 * the sheet and the popup have been put away. The manager is fetched from the controller on each
 * call and may be null, so each path that uses it checks first.
 */
#include "browser/controller/extension_installs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/store_watch.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/content_client.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Taking each byte as unsigned char matters: tolower is undefined for the negative values that
// plain char can give for bytes above 127.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

ExtensionInstalls::ExtensionInstalls(BrowserController& controller)
    : controller_(controller), store_watch_(std::make_unique<StoreWatch>(controller)) {}

ExtensionInstalls::~ExtensionInstalls() = default;

// extension() keeps its dot, so "Tool.CRX" gives ".crx" and passes, while a file named just ".crx"
// has no extension and fails.
bool ExtensionInstalls::IsExtensionPackage(const std::string& path) {
  return Lowered(fs::path(path).extension().string()) == ".crx";
}

void ExtensionInstalls::InstallExtension(const std::string& input, JsonCompletion completion) {
  ExtensionsManager* manager = controller_.extensions_manager();
  if (!manager) return completion(NoInstallAnswer());
  WebKitNetworkSession* context = nullptr;
  if (WebKitWebView* browser = controller_.ActiveBrowser()) context = webkit_web_view_get_network_session(browser);
  engine::RequestContext ui_context;
  // ui_context is declared outside this block so that it is still in scope when the raw pointer
  // taken from it goes to InstallFromStore.
  if (!context && controller_.space_profiles()) {
    ui_context = controller_.space_profiles()->ForUi();
    context = ui_context.get();
  }
  manager->InstallFromStore(input, context, AnswerAsJson(std::move(completion)));
}

void ExtensionInstalls::InstallExtensionFile(const std::string& path, JsonCompletion completion) {
  ExtensionsManager* manager = controller_.extensions_manager();
  // A missing manager gets the same answer as a wrong file name, so the completion is called on
  // this path too.
  if (!manager || !(IsExtensionPackage(path) || fs::path(path).extension() == ".zip")) {
    completion(json::Value{{"ok", false}, {"code", "extensions.invalidPackage"}});
    return;
  }
  manager->InstallFromFile(path, AnswerAsJson(std::move(completion)));
}

void ExtensionInstalls::OnDownloadCompleted(const DownloadEntry& entry) {
  if (IsExtensionPackage(entry.path)) OfferExtensionInstall(entry.path);
}

void ExtensionInstalls::OfferExtensionInstall(const std::string& path) {
  controller_.sheets().ShowSheet(
      "extension", json::Value{{"action", "file"}, {"path", path}, {"file", fs::path(path).filename().string()}});
}

void ExtensionInstalls::OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) {
  if (controller_.close_sequence().closing() || id_or_url.empty() || !browser) return;
  const char* uri = webkit_web_view_get_uri(browser);
  const std::string page = uri ? uri : "";
  // The check is on the address the view itself shows, not on the text that came with the request.
  if (!IsWebStoreUrl(page)) return;
  std::string target = id_or_url;
  ExtensionsManager* manager = controller_.extensions_manager();
  // Only a bare id is replaced by the page's address, and only when the page names an installable
  // extension. Text containing "://" goes to the sheet as it came.
  if (target.find("://") == std::string::npos && manager && !manager->InstallableIdForUrl(page).empty()) {
    target = page;
  }
  controller_.sheets().ShowSheet("extension", json::Value{{"action", "store"}, {"url", target}});
}

void ExtensionInstalls::OpenExtensionOptions(const std::string& extension_id) {
  ExtensionsManager* manager = controller_.extensions_manager();
  const core::ExtensionInfo* entry = manager ? manager->registry().Find(extension_id) : nullptr;
  // Checked before the sheet and the popup are closed, so an extension without an options page
  // leaves the window as it was.
  if (!entry || entry->options.empty()) return;
  controller_.sheets().HideSheet(false);
  controller_.popup().CloseExtensionPopup();
  std::string page = entry->options;
  while (page.starts_with('/')) page.erase(0, 1);
  controller_.NewTab(controller_.workspace().data.active_space_id,
                     "chrome-extension://" + extension_id + "/" + page, true, "", controller_.folders().ActiveLoginFolder());
}

// The content client's hook for the store's install button.
void BrowserController::OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) {
  extension_installs_->OnStoreInstallRequested(browser, id_or_url);
}

}  // namespace zelto
