// The owner of the proxy nodes and routes and of the proxy-core process. It
// turns the route of each network context into the engine's proxy setting.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zelto {

// The proxy setting of one network context.
struct ContextProxyConfig {
  // A proxy URL ("socks5://127.0.0.1:1080"); empty means a direct connection.
  std::string server;
  // Handed to the engine unchanged.
  std::string bypass;
  bool webrtc_protect = true;
};

class ProxyManager {
 public:
  using ChangeCallback = std::function<void()>;

  ProxyManager(std::filesystem::path data_dir, ChangeCallback on_change);
  ~ProxyManager();
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  ContextProxyConfig ResolveContextConfig(const std::string& selector) const;
  // Stops the proxy core; safe to call more than once.
  void Shutdown();

  // The global default route selector.
  const std::string& default_proxy() const { return default_proxy_; }
  int shutdown_count() const { return shutdown_count_; }

 private:
  std::filesystem::path data_dir_;
  ChangeCallback on_change_;
  std::string default_proxy_ = "direct";
  int shutdown_count_ = 0;
};

}  // namespace zelto
