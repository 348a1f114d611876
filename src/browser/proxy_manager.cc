#include "browser/proxy_manager.h"

namespace zelto {

ProxyManager::ProxyManager(std::filesystem::path data_dir, ChangeCallback on_change)
    : data_dir_(std::move(data_dir)), on_change_(std::move(on_change)) {}

ProxyManager::~ProxyManager() { Shutdown(); }

ContextProxyConfig ProxyManager::ResolveContextConfig(const std::string& selector) const {
  ContextProxyConfig config;
  const std::string route = selector.empty() || selector == "inherit" ? default_proxy_ : selector;
  // Without stored nodes every route but a plain direct one has no server
  // to go through; no node store exists yet, so all routes are direct.
  (void)route;
  return config;
}

void ProxyManager::Shutdown() { ++shutdown_count_; }

}  // namespace zelto
