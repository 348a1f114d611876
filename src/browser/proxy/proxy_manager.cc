// Construction, routes, proxy logins and the configuration operations of the
// proxy manager.
#include "browser/proxy/proxy_manager.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/files.h"
#include "core/ids.h"
#include "core/proxy_text.h"
#include "engine/logging.h"
#include "engine/network_session.h"

namespace zelto {
namespace {

constexpr char kSettingsFile[] = "proxy.json";
constexpr char kRuntimeConfigFile[] = "proxy-runtime.json";

// An empty folder gives an empty path, which the manager takes as having no storage: nothing is
// loaded or saved and no core is started. "/data" and "/data/" both give "/data/proxy.json".
std::string JoinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return {};
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Node types the engine can use without the core.
bool IsPlainProxyType(const std::string& type) { return type == "socks5" || type == "http" || type == "https"; }

// A host as it stands in a URL: IPv6 addresses in brackets.
std::string UrlHost(const std::string& host) {
  // A colon marks an IPv6 address: "::1" becomes "[::1]", while "[::1]" and plain host names pass
  // unchanged. Without brackets the port could not be told from the address.
  if (host.find(':') == std::string::npos || (!host.empty() && host.front() == '[')) return host;
  return "[" + host + "]";
}

// A host as the engine names it in a login request: without brackets.
std::string BareHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The URL the engine connects to for a node used without the core. The
// engine asks for HTTP proxy logins itself, but takes a SOCKS5 login only
// from the URL's user info.
std::string DirectProxyUrl(const core::ProxyNode& node) {
  std::string user_info;
  if (node.type == "socks5" && (!node.username.empty() || !node.password.empty())) {
    user_info = core::proxy_text::UrlEncode(node.username) + ":" + core::proxy_text::UrlEncode(node.password) + "@";
  }
  return node.type + "://" + user_info + UrlHost(node.server) + ":" + std::to_string(node.port);
}

// The route a rule stands for once the default is filled in.
const std::string& EffectiveRoute(const core::ProxyData& data, const std::string& rule) {
  // Returns a reference into `data` or to `rule` itself, so the result must not outlive either of
  // them.
  return rule.empty() || rule == "inherit" ? data.default_proxy : rule;
}

// The node port of a request: a JSON integer, or a number cut toward zero.
int32_t RequestPort(const json::Value& request) {
  const json::Value* port = json::Get(request, "port");
  if (!port || !port->is_number()) return 0;
  const double value = std::trunc(port->get<double>());
  // Checked before the cast, because converting a double that does not fit an int32_t is
  // undefined. 1080.9 gives 1080, while 70000 and the string "1080" give 0, which UpsertNode
  // refuses.
  if (value < 0 || value > 65535) return 0;
  return static_cast<int32_t>(value);
}

// The lists of proxy.json that are there but are not lists, quoted and
// joined ("\"nodes\" is"), or empty.
std::string DamagedLists(const std::string& text) {
  const json::Value root = json::ParseRepairingUtf8(text);
  std::string damaged;
  for (const char* key : {"nodes", "subscriptions"}) {
    const json::Value* member = json::Get(root, key);
    // A missing list is normal and not reported; only a member of another type counts as damaged.
    if (!member || member->is_array()) continue;
    damaged += (damaged.empty() ? "\"" : " and \"") + std::string(key) + "\"";
  }
  if (damaged.empty()) return damaged;
  // " and " appears only when both keys were joined, so it decides the verb: "\"nodes\" and
  // \"subscriptions\" are".
  return damaged + (damaged.find(" and ") == std::string::npos ? " is" : " are");
}

// The TLS setting for a node whose request does not give one, used when the node is new or its
// type has changed.
bool DefaultTls(const std::string& type) {
  for (const char* with_tls : {"https", "trojan", "hysteria2", "hysteria", "tuic", "anytls"}) {
    if (type == with_tls) return true;
  }
  return false;
}

}  // namespace

int64_t CurrentUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The two paths are built from the member data_dir_, since the parameter has been moved from by
// then. Members are initialised in the order the class declares them, so data_dir_ must stay
// declared before both.
ProxyManager::ProxyManager(std::string data_dir, std::function<void()> on_change, std::string ui_dir)
    : data_dir_(std::move(data_dir)),
      settings_path_(JoinPath(data_dir_, kSettingsFile)),
      runtime_config_path_(JoinPath(data_dir_, kRuntimeConfigFile)),
      ui_dir_(std::move(ui_dir)),
      on_change_(std::move(on_change)) {
  core_executable_ = FindCoreBinary();
  if (!settings_path_.empty()) LoadSettings();
  RebuildLogins();
  // This waits for the core to answer: up to 40 tries of 15 ms to connect and 10 ms of pause, so
  // construction can take about a second longer.
  if (!data_.nodes.empty()) RestartCore();
}

ProxyManager::~ProxyManager() { StopCore(); }

void ProxyManager::LoadSettings() {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is moved aside below instead of being taken for a first start.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(settings_path_, error));
  if (!exists) return;
  // A file that is there but cannot be read (a folder in its place, no read
  // access) still holds the user's nodes: it goes aside before the next save
  // writes the defaults where it was.
  if (!std::filesystem::is_regular_file(settings_path_, error) || !core::ReadFile(settings_path_)) {
    const std::string moved = core::MoveCorruptAside(settings_path_);
    LOG(ERROR) << "proxy.json cannot be read; "
               << (moved.empty() ? std::string("it could not be moved aside") : "moved it to \"" + moved + "\"")
               << "; starting without proxy nodes";
    // data_ keeps its initial values, and the next change saves those under the usual name.
    return;
  }
  core::ProxyFileLoad load = core::LoadProxyFile(settings_path_);
  const std::string text = core::ReadFile(settings_path_).value_or("");
  if (load.status == core::ProxyFileStatus::kCorrupt) {
    LOG(ERROR) << "proxy.json is corrupt; starting without proxy nodes; "
               << core::DescribeCorruptCopy(load.corrupt_copy_path, text);
  } else if (const std::string damaged = DamagedLists(text); !damaged.empty()) {
    // The reader drops lists of the wrong type; the text as it was stays
    // beside the file, so the nodes can still be recovered.
    LOG(ERROR) << "proxy.json was damaged; " << damaged << " not a list; "
               << core::DescribeCorruptCopy(core::KeepCorruptCopy(settings_path_, text), text);
  }
  data_ = std::move(load.data);
}

void ProxyManager::Shutdown() { StopCore(); }

// Turns a rule into the proxy settings of a context. The node's local port in the core comes
// first, then a direct connection to a node of a plain type, and last the kill switch. An empty
// server in the result means that no proxy was chosen.
ContextProxyConfig ProxyManager::ResolveContextConfig(const std::string& rule) const {
  ContextProxyConfig config;
  config.bypass = data_.bypass;
  config.webrtc_protect = data_.webrtc_protect;
  const std::string& route = EffectiveRoute(data_, rule);
  if (route.empty() || route == "direct") return config;
  if (const core::ProxyNode* node = core::SelectProxyNode(data_, route)) {
    auto local = local_ports_.find(node->id);
    // Having a port is not enough: local_ports_ keeps its entries when the core dies by itself, so
    // CoreRunning is asked too. Otherwise the context would be sent to a port where nothing
    // listens.
    if (local != local_ports_.end() && local->second > 0 && CoreRunning()) {
      config.server = "socks5://127.0.0.1:" + std::to_string(local->second);
      return config;
    }
    if (IsPlainProxyType(node->type)) {
      config.server = DirectProxyUrl(*node);
      return config;
    }
  }
  // Reached when the route names no usable node, or one that needs a core that is not carrying it.
  // With the kill switch on, the context gets an unreachable proxy so that nothing goes out
  // directly; with it off, the server stays empty as for "direct".
  if (data_.kill_switch) config.server = engine::kUnreachableProxy;
  return config;
}

// Finds a login by proxy address alone. The first match wins and the host must match exactly,
// brackets included. On false the outputs are left untouched.
bool ProxyManager::GetProxyAuth(const std::string& host, int32_t port, std::string* username,
                                std::string* password) const {
  std::lock_guard<std::mutex> lock(logins_mutex_);
  for (const Login& login : logins_) {
    if (login.server == host && login.port == port) {
      *username = login.username;
      *password = login.password;
      return true;
    }
  }
  return false;
}

// Takes the login from the node the rule selects, so two nodes on one server and port are told
// apart. It reads data_ without a lock, so it must not run while another thread changes data_.
bool ProxyManager::GetProxyAuthForRoute(const std::string& rule, const std::string& host, int32_t port,
                                        std::string* username, std::string* password) const {
  const std::string& route = EffectiveRoute(data_, rule);
  const core::ProxyNode* node = core::SelectProxyNode(data_, route);
  if (!node || node->port != port || BareHost(node->server) != BareHost(host)) return false;
  if (node->username.empty() && node->password.empty()) return false;
  *username = node->username;
  *password = node->password;
  return true;
}

void ProxyManager::RebuildLogins() {
  std::vector<Login> logins;
  for (const core::ProxyNode& node : data_.nodes) {
    if (node.username.empty() && node.password.empty()) continue;
    logins.push_back({node.id, node.server, node.port, node.username, node.password});
  }
  std::lock_guard<std::mutex> lock(logins_mutex_);
  // The new list is built before the lock is taken and only swapped under it, so a lookup waits
  // briefly and sees either the old or the new list whole. The old one is freed after the lock is
  // released.
  logins_.swap(logins);
}

bool ProxyManager::SaveData() const {
  return !settings_path_.empty() && core::SaveProxyFile(settings_path_, data_);
}

// The common end of an edit. The listener is told last, so it already finds the new logins and,
// after a restart, the new local ports. Pass false when nothing the core reads has changed.
void ProxyManager::Changed(bool restart) {
  // A failed write is not reported: the data in memory stays authoritative
  // and the next change writes again.
  SaveData();
  RebuildLogins();
  if (restart) RestartCore();
  if (on_change_) on_change_();
}

// Key and JSON type must both fit; otherwise it returns false with nothing changed or saved.
bool ProxyManager::SetConfig(const std::string& key, const json::Value& value) {
  if (key == "defaultProxy" && value.is_string()) {
    data_.default_proxy = value.get<std::string>();
  } else if (key == "webrtcProtect" && value.is_boolean()) {
    data_.webrtc_protect = value.get<bool>();
  } else if (key == "killSwitch" && value.is_boolean()) {
    data_.kill_switch = value.get<bool>();
  } else if (key == "bypass" && value.is_string()) {
    data_.bypass = value.get<std::string>();
  } else {
    return false;
  }
  // None of these four settings is part of the text the core is given, so it can keep running.
  Changed(false);
  return true;
}

// Edits the node whose id is given, or adds one. An id that matches no node also adds one, under a
// fresh id and not the one that was sent.
json::Value ProxyManager::UpsertNode(const json::Value& request) {
  const std::string id = json::Str(request, "id", "");
  const std::string server = json::Str(request, "server", "");
  const int32_t port = RequestPort(request);
  // Checked before anything is touched, so a refused request leaves the node list as it was.
  if (server.empty() || port < 1 || port > 65535) return {{"ok", false}, {"code", "proxy.invalidNode"}};

  core::ProxyNode* node = nullptr;
  if (!id.empty()) {
    for (core::ProxyNode& candidate : data_.nodes) {
      if (candidate.id == id) {
        node = &candidate;
        break;
      }
    }
  }
  const bool is_new = node == nullptr;
  if (is_new) {
    data_.nodes.emplace_back();
    // This pointer into the vector is valid only until the list grows or shrinks, so nothing below
    // may add or remove nodes before the last use of `node`.
    node = &data_.nodes.back();
    node->id = core::NewId();
  }

  // An edit carries what its form shows. A field it leaves out keeps its
  // value, and a password is never shown, so an empty one keeps the stored
  // one: renaming a node must not wipe its login.
  auto text = [&](const char* key, std::string& field, const char* fallback) {
    const json::Value* member = json::Get(request, key);
    if (member && member->is_string()) {
      field = member->get<std::string>();
    } else if (is_new) {
      field = fallback;
    }
  };
  // Kept before the type is overwritten, so that the TLS default below can tell whether the type
  // changed.
  const std::string old_type = node->type;
  text("name", node->name, "");
  if (node->name.empty()) node->name = server + ":" + std::to_string(port);
  text("type", node->type, "socks5");
  if (!core::IsSupportedProxyType(node->type)) node->type = "socks5";
  node->server = server;
  node->port = port;
  text("username", node->username, "");
  // Read into a copy first, since `text` would write an empty string straight over the stored
  // password. The user name has no such guard: sending an empty one clears it.
  std::string password = node->password;
  text("password", password, "");
  if (!password.empty() || is_new) node->password = password;
  text("uuid", node->uuid, "");
  text("cipher", node->cipher, "");
  text("network", node->network, "tcp");
  if (const json::Value* tls = json::Get(request, "tls"); tls && tls->is_boolean()) {
    node->tls = tls->get<bool>();
  } else if (is_new || node->type != old_type) {
    node->tls = DefaultTls(node->type);
  }
  text("sni", node->sni, "");
  text("wsHost", node->ws_host, "");
  text("wsPath", node->ws_path, "");
  if (const json::Value* insecure = json::Get(request, "insecure"); insecure && insecure->is_boolean()) {
    node->insecure = insecure->get<bool>();
  } else if (is_new) {
    node->insecure = false;
  }
  if (const json::Value* subscription = json::Get(request, "subscriptionId"); subscription && subscription->is_string()) {
    node->subscription_id = subscription->get<std::string>();
  }
  node->region = core::DetectNodeRegion(node->name, node->server);
  // Copied before Changed runs the listener, which could alter the list `node` points into.
  const std::string node_id = node->id;
  Changed(true);
  return {{"ok", true}, {"id", node_id}};
}

bool ProxyManager::RemoveNode(const std::string& id) {
  const size_t before = data_.nodes.size();
  std::erase_if(data_.nodes, [&](const core::ProxyNode& node) { return node.id == id; });
  if (data_.nodes.size() == before) return false;
  // Without this the default would go on naming a node that no longer exists.
  if (data_.default_proxy == id) data_.default_proxy = "direct";
  Changed(true);
  return true;
}

// An empty id clears the whole list, nodes added by hand included, and sets the default back to
// "direct". Subscription entries themselves stay in either case.
void ProxyManager::ClearNodes(const std::string& subscription_id) {
  if (subscription_id.empty()) {
    data_.nodes.clear();
    data_.default_proxy = "direct";
  } else {
    std::erase_if(data_.nodes, [&](const core::ProxyNode& node) { return node.subscription_id == subscription_id; });
  }
  Changed(true);
}

bool ProxyManager::RemoveSubscription(const std::string& id, bool delete_nodes) {
  const size_t before = data_.subscriptions.size();
  std::erase_if(data_.subscriptions, [&](const core::ProxySubscription& subscription) { return subscription.id == id; });
  if (data_.subscriptions.size() == before) return false;
  // Without delete_nodes the nodes stay usable and keep the id of the subscription that is gone.
  if (delete_nodes) {
    std::erase_if(data_.nodes, [&](const core::ProxyNode& node) { return node.subscription_id == id; });
  }
  Changed(delete_nodes);
  return true;
}

// Adds the nodes found in `text`, under the subscription named `group` when one is given. The
// subscription is looked up or created first, because the parser is handed its id for the new
// nodes.
json::Value ProxyManager::ImportNodes(const std::string& text, const std::string& group) {
  std::string subscription_id;
  if (!group.empty()) {
    for (const core::ProxySubscription& subscription : data_.subscriptions) {
      if (subscription.name == group) {
        subscription_id = subscription.id;
        break;
      }
    }
    if (subscription_id.empty()) {
      core::ProxySubscription subscription;
      subscription.id = core::NewId();
      subscription.name = group;
      subscription.enabled = true;
      subscription.updated_at = CurrentUnixSeconds();
      subscription.auto_update_hours = 24;
      subscription_id = subscription.id;
      data_.subscriptions.push_back(std::move(subscription));
    }
  }
  int skipped = 0;
  std::vector<core::ProxyNode> nodes = core::ParseProxyNodes(text, subscription_id, &skipped);
  // The code tells two failures apart: entries that were recognised but skipped give
  // proxy.importUnsupported, and text with nothing in it to skip gives proxy.importEmpty.
  if (nodes.empty()) {
    return {{"ok", false},
            {"added", 0},
            {"skipped", skipped},
            {"code", skipped > 0 ? "proxy.importUnsupported" : "proxy.importEmpty"}};
  }
  const int added = static_cast<int>(nodes.size());
  // Appended without comparing with existing nodes, so importing the same text twice lists its
  // nodes twice.
  for (core::ProxyNode& node : nodes) data_.nodes.push_back(std::move(node));
  Changed(true);
  return {{"ok", true}, {"added", added}, {"skipped", skipped}, {"code", "proxy.imported"}};
}

}  // namespace zelto
