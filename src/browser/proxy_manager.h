// The owner of the proxy configuration in the browser process, and the one
// place where a network context's route selector becomes the engine's proxy
// setting for that context. Lives on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

inline constexpr char kDefaultProxyBypass[] = "localhost, 127.0.0.1, ::1, *.local, <local>";

class ProxyManager {
 public:
  // One proxy server a route can name by its id.
  struct Node {
    std::string id;
    // "socks5", "http" or "https" can be used directly; other protocols need
    // the proxy core.
    std::string type = "socks5";
    std::string server;
    int32_t port = 0;
  };

  // What routes are resolved against.
  struct Data {
    std::vector<Node> nodes;
    // The route selector of every space without its own.
    std::string default_proxy = "direct";
    bool webrtc_protect = true;
    bool kill_switch = true;
    std::string bypass = kDefaultProxyBypass;
  };

  // `on_change` runs on the UI thread whenever the configuration changes.
  ProxyManager(std::string data_dir, std::function<void()> on_change);

  // The live configuration, for the UI thread.
  const Data& data() const { return data_; }
  Data& data() { return data_; }

  // The engine setting for a route selector: empty or "inherit" take the
  // default route, "direct" connects directly, a node id gives that node's
  // server; a route that names no usable node goes to a local endpoint where
  // nothing listens while the kill switch is on (so its traffic fails instead
  // of leaving directly), else direct.
  ContextProxyConfig ResolveContextConfig(const std::string& rule) const;

 private:
  std::string data_dir_;
  std::function<void()> on_change_;
  Data data_;
};

}  // namespace zelto
