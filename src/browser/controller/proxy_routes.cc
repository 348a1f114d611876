/*
 * Works out which proxy route a space or folder context takes, and uses it to configure the
 * context, to measure its exit address and to answer a proxy's login request. RouteOfContext is
 * the shared step. No route is stored here: it is resolved from the workspace at the time of use,
 * so a changed choice reaches a context only when ApplyProxyForContext runs again. The exit check
 * may wait across several posted UI tasks until its context is ready, so it looks up the managers
 * afresh on each attempt.
 */
#include "browser/controller/proxy_routes.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/space_operations.h"
#include "browser/profiles/space_profiles.h"
#include "browser/proxy/proxy_manager.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

// Waiting for a context to become ready before measuring through it:
// attempts one interval apart.
constexpr int32_t kExitCheckAttempts = 100;
// With 100 attempts left at the start, the check waits at most 100 times 100 ms, about ten
// seconds, before it gives up.
constexpr int64_t kExitCheckIntervalMs = 100;

}  // namespace

ProxyRoutes::ProxyRoutes(BrowserController& controller) : controller_(controller) {}

// The id is tried as a space first, then as a folder, which is resolved together with the space
// that holds it. An id that names neither gives "direct", as does the global default while there
// is no proxy manager.
std::string ProxyRoutes::RouteOfContext(const std::string& context_id) const {
  const core::Workspace& workspace = controller_.workspace();
  ProxyManager* proxy = controller_.proxy_manager();
  const std::string global_default = proxy ? proxy->data().default_proxy : std::string("direct");
  if (workspace.FindSpace(context_id)) return workspace.ResolveProxy(context_id, "", global_default).proxy;
  if (const core::Folder* folder = workspace.FindFolder(context_id)) {
    return workspace.ResolveProxy(folder->space_id, context_id, global_default).proxy;
  }
  return "direct";
}

void ProxyRoutes::ApplyProxyForContext(const std::string& context_id) {
  SpaceProfiles* profiles = controller_.space_profiles();
  ProxyManager* proxy = controller_.proxy_manager();
  if (!profiles || !proxy) return;
  const core::Workspace& workspace = controller_.workspace();
  // RouteOfContext would answer "direct" for an unknown id, and that would then be set on the
  // context, so such ids stop here.
  if (!workspace.FindSpace(context_id) && !workspace.FindFolder(context_id)) return;
  profiles->SetContextProxy(context_id, proxy->ResolveContextConfig(RouteOfContext(context_id)));
}

void ProxyRoutes::ApplyAllContextProxies() {
  if (!controller_.space_profiles() || !controller_.proxy_manager()) return;
  for (const std::string& id : controller_.workspace().NetworkContexts()) ApplyProxyForContext(id);
}

// The patch carries the proxy field alone, and the change goes through the same UpdateSpace as
// other edits of a space. The route is not handed to the context here.
void ProxyRoutes::SetSpaceProxy(const std::string& space_id, const std::string& proxy) {
  core::Workspace::SpacePatch patch;
  patch.proxy = proxy;
  controller_.spaces().UpdateSpace(space_id, patch);
}

void ProxyRoutes::CheckExitIpForContext(const std::string& space_id, const std::string& folder_id,
                                        std::function<void(const json::Value&)> completion) {
  if (!controller_.space_profiles() || !controller_.proxy_manager()) {
    completion(json::Value{{"ok", false}});
    return;
  }
  const core::Workspace& workspace = controller_.workspace();
  // An id that names no space falls back to the active space before the context and the session
  // are derived, so both belong to the same space.
  const std::string space = workspace.FindSpace(space_id) ? space_id : workspace.data.active_space_id;
  const std::string context = workspace.NetworkContextFor(space, folder_id);
  const std::string session = workspace.SessionFor(space, folder_id);
  // The current route is set before the measuring starts, so the result reflects the workspace as
  // it is now.
  ApplyProxyForContext(context);
  RunExitIpCheck(context, session, std::move(completion), kExitCheckAttempts);
}

// One attempt ends in one of three ways: it fails at once, it hands the completion to the proxy
// manager, or it posts itself again with one attempt fewer.
void ProxyRoutes::RunExitIpCheck(const std::string& context_id, const std::string& session,
                                 std::function<void(const json::Value&)> completion, int32_t attempts_left) {
  SpaceProfiles* profiles = controller_.space_profiles();
  ProxyManager* proxy = controller_.proxy_manager();
  if (!profiles || !proxy) {
    completion(json::Value{{"ok", false}});
    return;
  }
  // A context takes its route when it becomes ready, so only a ready
  // context measures the route's exit; one still being made would go out
  // directly and report this machine's own address.
  engine::RequestContext ready = profiles->ReadyContextFor(context_id, session);
  if (ready) {
    proxy->CheckExitIp(ready, RouteOfContext(context_id), std::move(completion));
    return;
  }
  // Readiness is tested before this count, so the attempt that arrives with 0 left still gets its
  // chance to measure.
  if (attempts_left <= 0) {
    completion(json::Value{{"ok", false}, {"code", "context_not_ready"}});
    return;
  }
  // The controller of the later moment runs the next attempt; nothing
  // happens when there is none.
  PostUiTask(
      [context_id, session, completion = std::move(completion), attempts_left] {
        // The controller is fetched again instead of capturing this object, which may be destroyed
        // during the wait.
        if (BrowserController* controller = BrowserController::Get()) {
          controller->proxy_routes().RunExitIpCheck(context_id, session, completion, attempts_left - 1);
        }
      },
      kExitCheckIntervalMs);
}

std::optional<ProxyRoutes::ProxyCredentials> ProxyRoutes::LookupProxyCredentials(WebKitWebView* browser,
                                                                                 const std::string& host,
                                                                                 int32_t port) const {
  // The test lookup comes before the null checks, so it works without a view or managers.
  if (proxy_credential_lookup_) return proxy_credential_lookup_(host, port);
  SpaceProfiles* profiles = controller_.space_profiles();
  ProxyManager* proxy = controller_.proxy_manager();
  if (!proxy || !profiles || !browser) return std::nullopt;
  // The login of the node that the asking view's own context is routed to,
  // so two nodes on one proxy with different logins each get theirs.
  WebKitNetworkSession* session = webkit_web_view_get_network_session(browser);
  for (const std::string& context_id : controller_.workspace().NetworkContexts()) {
    // Sessions are matched by pointer identity. The first match decides: if its route has no login
    // for this host and port, the search ends with no answer and does not try another context's
    // login.
    if (profiles->ExistingContextFor(context_id).get() != session) continue;
    ProxyCredentials credentials;
    if (proxy->GetProxyAuthForRoute(RouteOfContext(context_id), host, port, &credentials.username,
                                    &credentials.password)) {
      return credentials;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// On false the request has not been touched, so the caller still has to deal with it.
bool ProxyRoutes::OnProxyAuth(WebKitWebView* browser, const std::string& host, int32_t port,
                              WebKitAuthenticationRequest* request) {
  const std::optional<ProxyCredentials> credentials = LookupProxyCredentials(browser, host, port);
  if (!credentials) return false;
  WebKitCredential* credential = webkit_credential_new(credentials->username.c_str(), credentials->password.c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  // The request does not take over the credential, so it is freed here.
  webkit_credential_free(credential);
  return true;
}

}  // namespace zelto
