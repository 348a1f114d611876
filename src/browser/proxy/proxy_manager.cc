#include "browser/proxy/proxy_manager.h"

#include <utility>

#include "engine/network_session.h"

namespace zelto {

ProxyManager::ProxyManager(std::string data_dir, std::function<void()> on_change)
    : data_dir_(std::move(data_dir)), on_change_(std::move(on_change)) {}

ContextProxyConfig ProxyManager::ResolveContextConfig(const std::string& rule) const {
  ContextProxyConfig config;
  config.bypass = data_.bypass;
  config.webrtc_protect = data_.webrtc_protect;
  const std::string& route = rule.empty() || rule == "inherit" ? data_.default_proxy : rule;
  if (route.empty() || route == "direct") return config;
  if (const core::ProxyNode* node = core::SelectProxyNode(data_, route)) {
    if (node->type == "socks5" || node->type == "http" || node->type == "https") {
      config.server = node->type + "://" + node->server + ":" + std::to_string(node->port);
      return config;
    }
  }
  if (data_.kill_switch) config.server = engine::kUnreachableProxy;
  return config;
}

void ProxyManager::Shutdown() {
  // No proxy core runs yet; the core's process is stopped here once there
  // is one.
}

}  // namespace zelto
