// Services that commands, links, extensions, updates and the new-tab page
// ask of the controller, as far as its life cycle needs them.
#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_tabs.h"

#include <algorithm>

#include "browser/extensions/extensions_manager.h"
#include "browser/profiles/space_profiles.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/controller/ui_bridge.h"
#include "browser/update/update_manager.h"

namespace zelto {

void BrowserController::SetUiBridgeForTesting(std::unique_ptr<UiBridge> bridge) { ui_bridge_ = std::move(bridge); }

// All three managers are replaced together: a null argument drops the manager held before, and
// does not leave it in place.
void BrowserController::SetManagersForTesting(std::unique_ptr<ProxyManager> proxy,
                                              std::unique_ptr<ExtensionsManager> extensions,
                                              std::unique_ptr<UpdateManager> update) {
  proxy_manager_ = std::move(proxy);
  extensions_manager_ = std::move(extensions);
  update_manager_ = std::move(update);
}

void BrowserController::OnActionChanged() { PushState(); }

void BrowserController::OnBackgroundStopped() { ReleaseUnusedProfiles(); }

// Tabs without a runtime or a view are skipped, and the first open tab of a login decides its
// session. Open tabs with logins a, b, a give two sites, a and b, with a's session taken from the
// first tab.
std::vector<ExtensionRuntimeDelegate::BackgroundSite> BrowserController::BackgroundSites() {
  // Every login with a tab whose page is open, in the request context that
  // page uses.
  std::vector<BackgroundSite> sites;
  for (const core::Tab& tab : workspace_.data.tabs) {
    const TabRuntime* live = runtime(tab.id);
    if (!live || !live->view) continue;
    const std::string login = workspace_.SessionOf(tab);
    if (std::any_of(sites.begin(), sites.end(), [&](const BackgroundSite& site) { return site.login == login; })) continue;
    sites.push_back({login, webkit_web_view_get_network_session(live->view.get())});
  }
  return sites;
}

// Without profiles the answer is an empty string, so callers get no separate sign of failure.
std::string BrowserController::LoginOf(WebKitNetworkSession* context) {
  return space_profiles_ ? space_profiles_->SessionOf(context) : "";
}

// Before profiles exist the folder is built from the name: login "work" gives "Account-work" in
// the data directory.
std::filesystem::path BrowserController::LoginFolder(const std::string& login) {
  return space_profiles_ ? space_profiles_->ProfileDir(login) : data_dir_ / ("Account-" + login);
}

// The reply is moved on with the call, so answering it is up to the tabs object from here.
void BrowserController::OnTabApiCall(const std::string& login, const std::string& extension_id,
                                     const std::string& method, const json::Value& args,
                                     ExtensionRuntimeDelegate::Reply reply) {
  ext_tabs_->OnExtensionCall(login, extension_id, method, args, std::move(reply));
}

}  // namespace zelto
