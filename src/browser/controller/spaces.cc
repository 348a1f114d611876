// The proxy route of every request context, and the exit-address check
// through one of them.
#include <chrono>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/space_operations.h"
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

void BrowserController::SetSpaceProxy(const std::string& space_id, const std::string& proxy) {
  core::Workspace::SpacePatch patch;
  patch.proxy = proxy;
  spaces_->UpdateSpace(space_id, patch);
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
