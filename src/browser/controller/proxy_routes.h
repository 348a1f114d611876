// The proxy route of every request context: which route a space or a routed
// folder takes (its own, its space's, else the global default), handing each
// context its route, the exit-address check through a context's route, and
// the credentials a proxy asks a tab's context for. The routes live in the
// workspace and the proxy manager; the class reaches them, the contexts and
// the spaces through the controller's public operations.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace zelto {

class BrowserController;

class ProxyRoutes {
 public:
  explicit ProxyRoutes(BrowserController& controller);
  ProxyRoutes(const ProxyRoutes&) = delete;
  ProxyRoutes& operator=(const ProxyRoutes&) = delete;

  // Gives a space's or a folder's context the route that applies to it; ids
  // naming neither are left alone.
  void ApplyProxyForContext(const std::string& context_id);
  void ApplyAllContextProxies();
  // A space's own route ("" for the global default).
  void SetSpaceProxy(const std::string& space_id, const std::string& proxy);
  // The exit address of the context of a space (the active one when the id
  // names none) or of one of its folders, measured through its route;
  // {"ok": false} when there is nothing to measure with.
  void CheckExitIpForContext(const std::string& space_id, const std::string& folder_id,
                             std::function<void(const json::Value&)> reply);

  // Answers a proxy's request for credentials from the login of the node
  // the asking view's context is routed to; false when there is none.
  bool OnProxyAuth(WebKitWebView* browser, const std::string& host, int32_t port,
                   WebKitAuthenticationRequest* request);
  // The test seam replaces the lookup of the route's node. Called on any
  // thread.
  struct ProxyCredentials {
    std::string username;
    std::string password;
  };
  using ProxyCredentialLookup = std::function<std::optional<ProxyCredentials>(const std::string& host, int32_t port)>;
  void SetProxyCredentialLookupForTesting(ProxyCredentialLookup lookup) { proxy_credential_lookup_ = std::move(lookup); }

 private:
  // The route selector that applies to a network context.
  std::string RouteOfContext(const std::string& context_id) const;
  // Answers an exit-address check once its context is ready, or says it
  // failed when the context does not become ready in time.
  void RunExitIpCheck(const std::string& context_id, const std::string& session,
                      std::function<void(const json::Value&)> completion, int32_t attempts_left);
  std::optional<ProxyCredentials> LookupProxyCredentials(WebKitWebView* browser, const std::string& host,
                                                         int32_t port) const;

  BrowserController& controller_;
  ProxyCredentialLookup proxy_credential_lookup_;
};

}  // namespace zelto
