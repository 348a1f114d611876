/*
 * Turns a route selector into a context's proxy setting by looking up the stored configuration;
 * nothing is started, loaded or saved here.
 */
#include "browser/proxy_manager.h"

#include <utility>

#include "engine/network_session.h"

namespace zelto {
namespace {

const ProxyManager::Node* FindNode(const ProxyManager::Data& data, const std::string& id) {
  for (const ProxyManager::Node& node : data.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

bool IsDirectType(const std::string& type) { return type == "socks5" || type == "http" || type == "https"; }

}  // namespace

ProxyManager::ProxyManager(std::string data_dir, std::function<void()> on_change)
    : data_dir_(std::move(data_dir)), on_change_(std::move(on_change)) {}

ContextProxyConfig ProxyManager::ResolveContextConfig(const std::string& rule) const {
  ContextProxyConfig config;
  config.bypass = data_.bypass;
  config.webrtc_protect = data_.webrtc_protect;
  // Both branches are existing strings, so the reference copies nothing.
  const std::string& route = rule.empty() || rule == "inherit" ? data_.default_proxy : rule;
  if (route.empty() || route == "direct") return config;
  if (const Node* node = FindNode(data_, route); node && IsDirectType(node->type)) {
    config.server = node->type + "://" + node->server + ":" + std::to_string(node->port);
    return config;
  }
  // Reached when the id is unknown or the node's type is not a direct one. With the kill switch
  // off, `server` stays empty and traffic goes out directly.
  if (data_.kill_switch) config.server = engine::kUnreachableProxy;
  return config;
}

}  // namespace zelto
