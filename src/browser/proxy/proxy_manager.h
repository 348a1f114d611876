// The owner of the proxy configuration in the browser process, and the one
// place where a network context's route selector becomes the engine's proxy
// setting for that context. Lives on the UI thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include <webkit/webkit.h>

#include "core/json.h"
#include "core/proxy.h"
#include "core/workspace.h"
#include "engine/network_session.h"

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
  // Measures the exit address of `context` and answers through `completion`
  // with {"ok": true, "ip": ...} or {"ok": false, ...}.
  void CheckExitIp(const engine::RequestContext& context, std::function<void(const json::Value&)> completion);

  // The whole proxy state for the UI and agents: settings, the proxy core's
  // status, every subscription and every node with its share link.
  json::Value ToJson() const;
  // One effective route: which selector applies, where it comes from, which
  // node it picks and whether its traffic is blocked.
  json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const;

  // Configuration operations of the UI commands; the completions run on the
  // UI thread, at once or later.
  using Completion = std::function<void(const json::Value&)>;
  bool SetConfig(const std::string& key, const json::Value& value);
  json::Value ImportNodes(const std::string& input, const std::string& group);
  json::Value UpsertNode(const json::Value& fields);
  bool RemoveNode(const std::string& id);
  void ClearNodes(const std::string& subscription_id);
  void AddSubscription(const std::string& url, const std::string& name, WebKitNetworkSession* context,
                       Completion completion);
  void RefreshSubscription(const std::string& id, WebKitNetworkSession* context, Completion completion);
  bool RemoveSubscription(const std::string& id, bool delete_nodes);
  void TestLatency(const std::string& id, Completion completion);
  void DetectLocalClients(bool auto_add, Completion completion);

  // Stops the proxy core; safe to call more than once and when none runs.
  void Shutdown();

 private:
  std::string data_dir_;
  std::function<void()> on_change_;
  core::ProxyData data_;
  // The proxy core's executable (empty when none was found), its process
  // id (0 when it does not run) and the local port of each node it serves.
  std::string core_executable_;
  mutable pid_t core_pid_ = 0;
  std::map<std::string, int32_t> local_ports_;
  bool testing_ = false;
  std::set<std::string> refreshing_;
};

}  // namespace zelto
