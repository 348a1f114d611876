// The least forms of tab, extension, download and proxy services that the
// closing, moving, space and folder operations call. The code that owns each
// service replaces its form here with the full one.
#include "browser/browser_controller.h"
#include "browser/newtab_scheme.h"
#include "browser/proxy_manager.h"
#include "browser/space_profiles.h"
#include "common/schemes.h"

namespace zelto {

void BrowserController::ReleaseUnusedProfiles() {
  if (!space_profiles_) return;
  std::set<std::string> used;
  for (const core::Tab& tab : workspace_.data.tabs) {
    auto it = runtimes_.find(tab.id);
    if (it == runtimes_.end()) continue;
    const TabRuntime& runtime = it->second;
    if (!runtime.view && !runtime.browser && !runtime.waiting_for_profile) continue;
    used.insert(workspace_.NetworkContextOf(tab));
    used.insert(workspace_.SessionOf(tab));
  }
  for (const std::string& id : space_profiles_->LiveIds()) {
    if (!used.contains(id)) space_profiles_->Release(id);
  }
}

// No extension listens for tab events until extensions run in this browser.
void BrowserController::EmitTabEvent(const std::string&, const std::string&) {}
void BrowserController::ForgetExtTab(const std::string&) {}

void BrowserController::OnDownloadBrowserClosed(uintptr_t browser_id) {
  for (DownloadEntry& download : downloads_) {
    if (download.browser_id == browser_id && download.state == "in_progress") download.orphaned = true;
  }
}

void ProxyManager::CheckExitIp(const engine::RequestContext&, std::function<void(const json::Value&)> completion) {
  completion(json::Value{{"ok", false}, {"code", "unavailable"}});
}

}  // namespace zelto
