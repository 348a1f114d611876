// Space, bookmark and history operations, and the proxy route of every
// request context. Each is a thin layer over one workspace edit: an id that
// names nothing or an edit the model refuses leaves everything as it was.
#include <chrono>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_popup.h"
#include "browser/platform/localization.h"
#include "browser/ui/main_window.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {
namespace {

// Waiting for a context to become ready before measuring through it:
// attempts one interval apart.
constexpr int32_t kExitCheckAttempts = 100;
constexpr int64_t kExitCheckIntervalMs = 100;

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string BrowserController::RouteOfContext(const std::string& context_id) const {
  const std::string global_default = proxy_manager_ ? proxy_manager_->data().default_proxy : std::string("direct");
  if (workspace_.FindSpace(context_id)) return workspace_.ResolveProxy(context_id, "", global_default).proxy;
  if (const core::Folder* folder = workspace_.FindFolder(context_id)) {
    return workspace_.ResolveProxy(folder->space_id, context_id, global_default).proxy;
  }
  return "direct";
}

void BrowserController::ApplyProxyForContext(const std::string& context_id) {
  if (!space_profiles_ || !proxy_manager_) return;
  if (!workspace_.FindSpace(context_id) && !workspace_.FindFolder(context_id)) return;
  space_profiles_->SetContextProxy(context_id, proxy_manager_->ResolveContextConfig(RouteOfContext(context_id)));
}

void BrowserController::ApplyAllContextProxies() {
  if (!space_profiles_ || !proxy_manager_) return;
  for (const std::string& id : workspace_.NetworkContexts()) ApplyProxyForContext(id);
}

std::string BrowserController::CreateSpace(const std::string& name, const std::string& color,
                                           const std::string& icon, const std::string& proxy) {
  const std::string used = IsBlank(name) ? l10n::Text("space.new") : name;
  const std::string id = workspace_.AddSpace(used, color, icon, proxy);
  if (id.empty()) return id;
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) {
  if (!workspace_.UpdateSpace(space_id, patch)) return;
  ApplyAllContextProxies();
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::SetSpaceProxy(const std::string& space_id, const std::string& proxy) {
  core::Workspace::SpacePatch patch;
  patch.proxy = proxy;
  UpdateSpace(space_id, patch);
}

void BrowserController::MoveSpace(const std::string& space_id, const std::string& before_id) {
  if (!workspace_.MoveSpace(space_id, before_id)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::ActivateSpace(const std::string& space_id) {
  if (!workspace_.FindSpace(space_id)) return;
  if (space_id == workspace_.data.active_space_id) {
    if (!selected_folder_id_.empty()) {
      selected_folder_id_.clear();
      PushState();
    }
    return;
  }
  selected_folder_id_.clear();
  workspace_.SetActiveSpace(space_id);
  if (popup_) popup_->CloseExtensionPopup();
  if (workspace_.TabsOf(space_id).empty()) {
    NewTab(space_id, "", true, "", "");
  } else {
    ShowActiveTabOfSpace(true);
  }
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::CycleSpace(int32_t offset) {
  const auto& spaces = workspace_.data.spaces;
  const int64_t n = static_cast<int64_t>(spaces.size());
  if (n < 2) return;
  int64_t i = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (spaces[k].id == workspace_.data.active_space_id) i = k;
  }
  const int64_t target = ((i + offset) % n + n) % n;
  ActivateSpace(spaces[target].id);
}

void BrowserController::DeleteSpace(const std::string& space_id) {
  if (!workspace_.FindSpace(space_id) || workspace_.data.spaces.size() < 2) return;
  std::vector<std::string> tab_ids;
  for (const core::Tab* tab : workspace_.TabsOf(space_id)) tab_ids.push_back(tab->id);
  std::vector<std::string> without_browser;
  for (const std::string& id : tab_ids) {
    auto it = runtimes_.find(id);
    if (it == runtimes_.end()) continue;
    TabRuntime& runtime = it->second;
    if (runtime.browser) {
      // The runtime stays until the engine reports the browser gone; by then
      // its tab has left the model, so the close only erases it.
      runtime.closing = true;
      runtime.sleeping = true;
      tabs_->ForceCloseBrowser(runtime.browser.get());
    } else {
      if (runtime.view && window_) window_->RemoveContentView(runtime.view.get());
      without_browser.push_back(id);
    }
  }
  const bool was_active = space_id == workspace_.data.active_space_id;
  if (!workspace_.RemoveSpace(space_id)) return;
  for (const std::string& id : without_browser) runtimes_.erase(id);
  ReleaseUnusedProfiles();
  if (was_active) ShowActiveTabOfSpace(true);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::ToggleBookmarkForActiveTab() {
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab || tab->url.rfind("http", 0) != 0) return;
  if (const core::Bookmark* bookmark = workspace_.FindBookmarkByUrl(tab->url)) {
    if (workspace_.RemoveBookmark(bookmark->id)) {
      ScheduleSave();
      PushState();
    }
    return;
  }
  workspace_.AddBookmark(tab->url, tab->title, tab->favicon_url, NowSeconds());
  ScheduleSave();
  PushState();
}

std::string BrowserController::AddBookmark(const std::string& url, const std::string& title,
                                           const std::string& favicon_url) {
  const std::string id = workspace_.AddBookmark(url, title, favicon_url, NowSeconds());
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RemoveBookmark(const std::string& bookmark_id) {
  if (!workspace_.RemoveBookmark(bookmark_id)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::RenameBookmark(const std::string& bookmark_id, const std::string& title) {
  if (!workspace_.RenameBookmark(bookmark_id, title)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::RemoveHistory(const std::string& url, const std::string& space_id) {
  history_.Remove(url, space_id);
  ScheduleHistorySave();
  PushState();
}

void BrowserController::CheckExitIpForContext(const std::string& space_id, const std::string& folder_id,
                                              std::function<void(const json::Value&)> completion) {
  if (!space_profiles_ || !proxy_manager_) {
    completion(json::Value{{"ok", false}});
    return;
  }
  const std::string space = workspace_.FindSpace(space_id) ? space_id : workspace_.data.active_space_id;
  const std::string context = workspace_.NetworkContextFor(space, folder_id);
  const std::string session = workspace_.SessionFor(space, folder_id);
  ApplyProxyForContext(context);
  RunExitIpCheck(context, session, std::move(completion), kExitCheckAttempts);
}

void BrowserController::RunExitIpCheck(const std::string& context_id, const std::string& session,
                                       std::function<void(const json::Value&)> completion, int32_t attempts_left) {
  if (!space_profiles_ || !proxy_manager_) {
    completion(json::Value{{"ok", false}});
    return;
  }
  // A context takes its route when it becomes ready, so only a ready
  // context measures the route's exit; one still being made would go out
  // directly and report this machine's own address.
  engine::RequestContext ready = space_profiles_->ReadyContextFor(context_id, session);
  if (ready) {
    proxy_manager_->CheckExitIp(ready, RouteOfContext(context_id), std::move(completion));
    return;
  }
  if (attempts_left <= 0) {
    completion(json::Value{{"ok", false}, {"code", "context_not_ready"}});
    return;
  }
  PostToController(
      [context_id, session, completion = std::move(completion), attempts_left](BrowserController& controller) {
        controller.RunExitIpCheck(context_id, session, completion, attempts_left - 1);
      },
      kExitCheckIntervalMs);
}

}  // namespace zelto
