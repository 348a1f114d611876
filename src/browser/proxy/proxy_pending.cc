// Subscriptions, latency tests, the local-client probe and the exit-address
// check are not part of this browser yet: each answers "unavailable" at once,
// so the pages show them as not available instead of waiting for an answer.
#include "browser/proxy/proxy_manager.h"

namespace zelto {
namespace {

json::Value Unavailable() { return {{"ok", false}, {"code", "unavailable"}}; }

}  // namespace

void ProxyManager::AddSubscription(const std::string&, const std::string&, WebKitNetworkSession*,
                                   Completion completion) {
  completion(Unavailable());
}

void ProxyManager::RefreshSubscription(const std::string&, WebKitNetworkSession*, Completion completion) {
  completion(Unavailable());
}

void ProxyManager::TestLatency(const std::string&, Completion completion) { completion(Unavailable()); }

void ProxyManager::DetectLocalClients(bool, Completion completion) { completion(Unavailable()); }

void ProxyManager::CheckExitIp(const engine::RequestContext&, Completion completion) { completion(Unavailable()); }

}  // namespace zelto
