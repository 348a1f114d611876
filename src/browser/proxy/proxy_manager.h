// The owner of the proxy configuration in the browser process, and the one
// place where a network context's route selector becomes the engine's proxy
// setting for that context. It keeps proxy.json, runs the proxy core (an
// outside program that serves one loopback port per node) and answers the
// engine's proxy logins. Owned by the controller; lives on the UI thread,
// apart from `GetProxyAuth`, which any thread may call.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "core/json.h"
#include "core/proxy.h"
#include "core/workspace.h"
#include "engine/network_session.h"
#include "engine/url_request.h"

namespace zelto {

// The proxy setting of one network context, as `SpaceProfiles` applies it.
struct ContextProxyConfig {
  // Proxy URL (scheme://host:port, with a SOCKS5 node's login as user info);
  // empty for a direct connection. Never logged or shown: it may carry a
  // password.
  std::string server;
  // Comma-separated hosts that bypass the proxy, passed on unchanged.
  std::string bypass;
  // Keep WebRTC from sending traffic around the proxy.
  bool webrtc_protect = true;

  bool operator==(const ContextProxyConfig&) const = default;
};

// The environment variable that names the proxy core's executable.
inline constexpr char kProxyCoreEnv[] = "ZELTO_PROXY_CORE_BIN";
// The executable's file name in the places searched without that variable.
inline constexpr char kProxyCoreName[] = "sing-box";
// Loopback ports tried for the core's controller and its inbounds.
inline constexpr int32_t kFirstCorePort = 21800;
inline constexpr int32_t kLastCorePort = 59999;

// The current time in Unix seconds, as the proxy records store it.
int64_t CurrentUnixSeconds();

// How long a TCP connection to `host`:`port` took to open, in whole
// milliseconds (at least 1), or 0 when it failed. Each resolved address gets
// `timeout_ms` of its own. Safe on any thread.
int32_t MeasureTcpLatencyMs(const std::string& host, int32_t port, int32_t timeout_ms);

// The delay the proxy core's controller on 127.0.0.1:`controller_port`
// measures for the outbound `tag` within `timeout_ms`, or 0 when it reports
// none. The connection has a connect and a read time-out of its own, so a
// core that accepts and never answers costs at most about a second more than
// `timeout_ms`. Safe on any thread.
int32_t MeasureClashApiDelayMs(int32_t controller_port, const std::string& tag, int32_t timeout_ms,
                               const std::string& secret, const std::string& test_url);

// Where the diagnostics go: the three IP-information services asked in
// turn, and the address the core fetches through a node to time it. Each
// can be replaced through the environment (for tests, so that nothing leaves
// the machine): TARVOK_EXIT_IP_SERVICES, blank-separated URLs in place of the
// services; TARVOK_CONNECTIVITY_CHECK_URL.
std::vector<std::string> ExitIpServiceUrls();
std::string ConnectivityCheckUrl();

class ProxyManager {
 public:
  // Loads `data_dir`/proxy.json and starts the proxy core when there are
  // nodes. An empty `data_dir` keeps everything in memory and runs no core.
  // `on_change` runs on the UI thread after every change (never during
  // construction). `ui_dir` is the folder of the UI pages, beside which a
  // bundled core is looked for.
  ProxyManager(std::string data_dir, std::function<void()> on_change, std::string ui_dir = {});
  // Stops the core.
  ~ProxyManager();
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // The live configuration, for the UI thread. Whoever changes it through
  // the mutable accessor calls `Changed` afterwards.
  const core::ProxyData& data() const { return data_; }
  core::ProxyData& data() { return data_; }

  // The engine setting for a route selector: empty or "inherit" take the
  // default route, "direct" connects directly. A selected node goes through
  // its local port of the running core; without one, a SOCKS5, HTTP or HTTPS
  // node is used directly. A route without a usable node goes to a local
  // endpoint where nothing listens while the kill switch is on (so its
  // traffic fails instead of leaving directly), else direct.
  ContextProxyConfig ResolveContextConfig(const std::string& rule) const;

  // The login of the first node with credentials on exactly `host` and
  // `port`. May be called on any thread.
  bool GetProxyAuth(const std::string& host, int32_t port, std::string* username, std::string* password) const;
  // The login the engine needs for the proxy `host`:`port` of a context
  // routed by `rule`: that of the node the route uses directly, when it is
  // that proxy. Two nodes on one server and port with different logins each
  // get their own. UI thread.
  bool GetProxyAuthForRoute(const std::string& rule, const std::string& host, int32_t port, std::string* username,
                            std::string* password) const;

  // Writes proxy.json, renews the login table, restarts the core when
  // `restart` is true, and reports the change.
  void Changed(bool restart);

  // Configuration operations of the UI commands and the agents. Replies
  // carry "ok" and, where they say why, a localisation key in "code".
  bool SetConfig(const std::string& key, const json::Value& value);
  json::Value UpsertNode(const json::Value& request);
  bool RemoveNode(const std::string& id);
  void ClearNodes(const std::string& subscription_id);
  bool RemoveSubscription(const std::string& id, bool delete_nodes);
  json::Value ImportNodes(const std::string& text, const std::string& group);

  // Subscriptions and diagnostics; the completions run on the UI thread, at
  // once or later.
  using Completion = std::function<void(const json::Value&)>;
  void AddSubscription(const std::string& url, const std::string& name, WebKitNetworkSession* context,
                       Completion completion);
  void RefreshSubscription(const std::string& id, WebKitNetworkSession* context, Completion completion);
  void TestLatency(const std::string& id, Completion completion);
  void DetectLocalClients(bool auto_add, Completion completion);
  // Measures the exit address of `context`, which is routed by `rule`, and
  // answers through `completion` with {"ok": true, "ip": ...} or
  // {"ok": false, ...}. The proxy's login is that of the node the rule uses.
  void CheckExitIp(const engine::RequestContext& context, const std::string& rule, Completion completion);

  // How long a download of a subscription or an exit-address service may
  // wait for a connection or for the next bytes of its answer.
  void set_fetch_timeout_seconds(int seconds) { fetch_timeout_seconds_ = seconds; }
  bool testing() const { return testing_; }
  const std::set<std::string>& refreshing() const { return refreshing_; }

  // The whole proxy state for the UI and agents: settings, the proxy core's
  // status, every subscription and every node. No node's password or share
  // link is in it: pages keep their state document, so a secret there could
  // be read by any script of theirs at any time.
  json::Value ToJson() const;
  // The share link of one node, its login included, for copying it when the
  // user asks; none for an unknown id and for a node whose link would not
  // read back as that node.
  std::optional<std::string> NodeShareLink(const std::string& id) const;
  bool HasNode(const std::string& id) const;
  // One effective route: which selector applies, where it comes from, which
  // node it picks and whether its traffic is blocked.
  json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const;

  // The proxy core's executable: `ZELTO_PROXY_CORE_BIN` when it names a
  // regular file, else the first of the usual places that holds one; empty
  // when there is none.
  std::string FindCoreBinary() const;
  // The program the user chose as the proxy core (an absolute path to an
  // executable file), kept as a link in the data directory's "ProxyCore"
  // folder where `FindCoreBinary` looks; an empty path forgets the choice.
  // Restarts the core with it. Empty on success, else the message code of
  // what was wrong. Only the browser's own pages reach it: an agent cannot
  // name a program for the browser to run.
  std::string SetCorePath(const std::string& path);
  // Starts the core anew for the current nodes, unless the running one has
  // the very configuration it would be given, so that edits it never sees
  // cut no transfer. Failures only reach the log; routing then falls back to
  // direct nodes.
  void RestartCore();
  // Stops the core if one runs; safe at any time and repeatedly.
  void StopCore();
  // Stops the core when the browser shuts down.
  void Shutdown();

  // Whether the core's process is still there; one found gone is collected.
  bool CoreRunning() const;
  const std::string& core_executable() const { return core_executable_; }
  const std::map<std::string, int32_t>& local_ports() const { return local_ports_; }
  int32_t controller_port() const { return controller_port_; }
  // The node ids the last core start could not configure.
  const std::vector<std::string>& nodes_left_out() const { return nodes_left_out_; }

 private:
  struct Login {
    std::string node_id;
    std::string server;
    int32_t port = 0;
    std::string username;
    std::string password;
  };

  // Reads proxy.json; a damaged or unreadable one is kept aside and logged.
  void LoadSettings();
  void RebuildLogins();
  bool SaveData() const;
  // Starts the watchdog and the core on the ports already taken; false when
  // nothing was started.
  bool SpawnCore();
  void WaitForCoreReady() const;
  // The end of one subscription download.
  void FinishRefresh(const std::string& id, const engine::UrlResponse& response, const Completion& completion);
  // Sends `options` the way `route` goes, with the proxy's login: that of
  // the node `rule` (the asking context's route) uses, or without a rule
  // that of the first node with one for that proxy.
  void RouteRequest(const engine::SessionRoute& route, engine::UrlRequestOptions& options,
                    const std::string* rule = nullptr) const;
  // Asks the exit-address service `index` and, when it fails, the next.
  void AskExitIpService(size_t index, engine::SessionRoute route, std::string rule, Completion completion);

  std::string data_dir_;
  std::string settings_path_;
  std::string runtime_config_path_;
  std::string ui_dir_;
  std::string core_executable_;
  std::function<void()> on_change_;
  core::ProxyData data_;
  std::map<std::string, int32_t> local_ports_;
  int32_t controller_port_ = 0;
  std::string controller_secret_;
  // The configuration text the running core was given; empty while none runs.
  std::string core_config_text_;
  bool testing_ = false;
  std::set<std::string> refreshing_;
  // The watchdog shell's process id, which is also the id of the process
  // group that holds it and the core; -1 when none runs. Cleared as soon as
  // the process is collected, so no signal can reach a process that later
  // gets the same id.
  mutable pid_t core_pid_ = -1;
  std::vector<std::string> nodes_left_out_;
  int fetch_timeout_seconds_ = 30;
  // Held weakly by downloads and worker threads, whose results are dropped
  // once the manager is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // Read on any thread by `GetProxyAuth`; replaced whole on the UI thread.
  mutable std::mutex logins_mutex_;
  std::vector<Login> logins_;
};

}  // namespace zelto
