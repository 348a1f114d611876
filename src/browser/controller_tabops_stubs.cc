// The least forms of tab, extension, download and proxy services that the
// closing, moving, space and folder operations call. The code that owns each
// service replaces its form here with the full one.
#include "browser/browser_controller.h"
#include "browser/newtab_scheme.h"
#include "browser/proxy_manager.h"
#include "browser/space_profiles.h"
#include "common/schemes.h"

namespace zelto {

std::string BrowserController::NewTab(const std::string& space_id, const std::string& url, bool activate,
                                      const std::string& opener_id, const std::string& folder_id) {
  const std::string space = workspace_.FindSpace(space_id) ? space_id : workspace_.data.active_space_id;
  const std::string target =
      url.empty() ? std::string(kNewTabOrigin) + workspace_.SessionFor(space, folder_id) + "/" : url;
  const std::string id = workspace_.AddTab(space, target, opener_id, folder_id);
  if (id.empty()) return id;
  EnsureRuntime(id).opener_tab_id = opener_id;
  if (activate) {
    selected_folder_id_ = folder_id;
    ActivateTab(id, !url.empty());
  } else {
    CreateBrowserFor(id);
  }
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::ActivateTab(const std::string& tab_id, bool focus) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab || !runtimes_.contains(tab_id) || !window_) return;
  if (tab_id != workspace_.active_tab_id()) selected_folder_id_ = tab->folder_id;
  workspace_.SetActiveTab(tab_id);
  ShowTab(tab_id, focus);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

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
