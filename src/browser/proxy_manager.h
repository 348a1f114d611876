// The owner of the proxy configuration in the browser process, and the one
// place where a network context's route selector becomes the engine's proxy
// setting for that context. Lives on the UI thread.
#pragma once

#include <functional>
#include <string>

#include "core/proxy.h"

namespace zelto {

// The proxy setting of one network context, as `SpaceProfiles` applies it.
struct ContextProxyConfig {
  // Proxy URL (scheme://host:port); empty for a direct connection.
  std::string server;
  // Comma-separated hosts that bypass the proxy, passed on unchanged.
  std::string bypass;
  // Keep WebRTC from sending traffic around the proxy.
  bool webrtc_protect = true;

  bool operator==(const ContextProxyConfig&) const = default;
};

class ProxyManager {
 public:
  // `on_change` runs on the UI thread whenever the configuration changes.
  ProxyManager(std::string data_dir, std::function<void()> on_change);

  // The live configuration, for the UI thread.
  const core::ProxyData& data() const { return data_; }
  core::ProxyData& data() { return data_; }

  // The engine setting for a route selector: empty or "inherit" take the
  // default route, "direct" connects directly, a selected SOCKS5, HTTP or
  // HTTPS node is used directly. A route without a usable node goes to a
  // local endpoint where nothing listens while the kill switch is on (so its
  // traffic fails instead of leaving directly), else direct.
  ContextProxyConfig ResolveContextConfig(const std::string& rule) const;

 private:
  std::string data_dir_;
  std::function<void()> on_change_;
  core::ProxyData data_;
};

}  // namespace zelto
