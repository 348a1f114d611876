// proxy.json: the text form of ProxyData, the repairing reader, and the file
// load and save with a corrupt file kept aside.
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/proxy.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using json::Value;

// Unix seconds and byte counts: any JSON number, truncated toward zero and
// kept inside the 64-bit range.
int64_t ReadInt64(const Value& object, const char* key) {
  double number = std::trunc(json::Num(object, key, 0.0));
  if (std::isnan(number)) return 0;
  if (number >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (number <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

Value NodeToJson(const ProxyNode& node) {
  Value out = Value::object();
  out["id"] = node.id;
  out["name"] = node.name;
  out["type"] = node.type;
  out["server"] = node.server;
  out["port"] = node.port;
  out["username"] = node.username;
  out["password"] = node.password;
  out["uuid"] = node.uuid;
  out["alter_id"] = node.alter_id;
  out["cipher"] = node.cipher;
  out["flow"] = node.flow;
  out["plugin"] = node.plugin;
  out["plugin_opts"] = node.plugin_opts;
  out["network"] = node.network;
  out["ws_host"] = node.ws_host;
  out["ws_path"] = node.ws_path;
  out["grpc_service_name"] = node.grpc_service_name;
  out["tls"] = node.tls;
  out["sni"] = node.sni;
  out["alpn"] = node.alpn;
  out["fingerprint"] = node.fingerprint;
  out["insecure"] = node.insecure;
  out["reality_public_key"] = node.reality_public_key;
  out["reality_short_id"] = node.reality_short_id;
  out["server_ports"] = node.server_ports;
  out["obfs"] = node.obfs;
  out["obfs_password"] = node.obfs_password;
  out["up_mbps"] = node.up_mbps;
  out["down_mbps"] = node.down_mbps;
  out["congestion_control"] = node.congestion_control;
  out["udp_relay_mode"] = node.udp_relay_mode;
  out["subscription_id"] = node.subscription_id;
  out["region"] = node.region;
  out["latency_ms"] = node.latency_ms;
  out["tested_at"] = node.tested_at;
  return out;
}

Value SubscriptionToJson(const ProxySubscription& sub) {
  Value out = Value::object();
  out["id"] = sub.id;
  out["name"] = sub.name;
  out["url"] = sub.url;
  out["enabled"] = sub.enabled;
  out["updated_at"] = sub.updated_at;
  out["upload_bytes"] = sub.upload_bytes;
  out["download_bytes"] = sub.download_bytes;
  out["total_bytes"] = sub.total_bytes;
  out["expire_at"] = sub.expire_at;
  out["auto_update_hours"] = sub.auto_update_hours;
  out["last_error"] = sub.last_error;
  out["proxy_dns"] = sub.proxy_dns;
  out["bootstrap_dns"] = sub.bootstrap_dns;
  return out;
}

ProxySubscription SubscriptionFromJson(const Value& item, std::string id) {
  ProxySubscription sub;
  sub.id = std::move(id);
  sub.name = json::Str(item, "name", "Subscription");
  sub.url = json::Str(item, "url");
  sub.enabled = json::Bool(item, "enabled", true);
  sub.updated_at = ReadInt64(item, "updated_at");
  sub.upload_bytes = ReadInt64(item, "upload_bytes");
  sub.download_bytes = ReadInt64(item, "download_bytes");
  sub.total_bytes = ReadInt64(item, "total_bytes");
  sub.expire_at = ReadInt64(item, "expire_at");
  sub.auto_update_hours = json::Int(item, "auto_update_hours", 24);
  sub.last_error = json::Str(item, "last_error");
  for (const Value& dns : json::Arr(item, "proxy_dns")) {
    if (dns.is_string()) sub.proxy_dns.push_back(dns.get<std::string>());
  }
  sub.bootstrap_dns = json::Str(item, "bootstrap_dns");
  return sub;
}

// Reads every field but the id; false when the record has no server or no
// usable port and must be dropped.
bool NodeFieldsFromJson(const Value& item, ProxyNode& node) {
  node.name = json::Str(item, "name");
  node.type = json::Str(item, "type", "socks5");
  node.server = json::Str(item, "server");
  node.port = json::Int(item, "port", 0);
  if (node.port < 1 || node.port > 65535 || node.server.empty()) return false;
  node.username = json::Str(item, "username");
  node.password = json::Str(item, "password");
  node.uuid = json::Str(item, "uuid");
  node.alter_id = json::Int(item, "alter_id", 0);
  node.cipher = json::Str(item, "cipher");
  node.flow = json::Str(item, "flow");
  node.plugin = json::Str(item, "plugin");
  node.plugin_opts = json::Str(item, "plugin_opts");
  node.network = json::Str(item, "network", "tcp");
  node.ws_host = json::Str(item, "ws_host");
  node.ws_path = json::Str(item, "ws_path");
  node.grpc_service_name = json::Str(item, "grpc_service_name");
  node.tls = json::Bool(item, "tls", false);
  node.sni = json::Str(item, "sni");
  node.alpn = json::Str(item, "alpn");
  node.fingerprint = json::Str(item, "fingerprint");
  node.insecure = json::Bool(item, "insecure", false);
  node.reality_public_key = json::Str(item, "reality_public_key");
  node.reality_short_id = json::Str(item, "reality_short_id");
  node.server_ports = json::Str(item, "server_ports");
  node.obfs = json::Str(item, "obfs");
  node.obfs_password = json::Str(item, "obfs_password");
  node.up_mbps = json::Int(item, "up_mbps", 0);
  node.down_mbps = json::Int(item, "down_mbps", 0);
  node.congestion_control = json::Str(item, "congestion_control");
  node.udp_relay_mode = json::Str(item, "udp_relay_mode");
  node.subscription_id = json::Str(item, "subscription_id");
  node.region = json::Str(item, "region");
  node.latency_ms = json::Int(item, "latency_ms", -1);
  node.tested_at = ReadInt64(item, "tested_at");
  if (node.region.empty()) node.region = DetectNodeRegion(node.name, node.server);
  return true;
}

// Nothing when the text is not a JSON object; that is the case the file
// loader keeps aside.
std::optional<ProxyData> TryParseProxyData(std::string_view text) {
  Value root = json::ParseRepairingUtf8(text);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;

  ProxyData data;
  data.default_proxy = json::Str(root, "default_proxy", "direct");
  data.webrtc_protect = json::Bool(root, "webrtc_protect", true);
  data.kill_switch = json::Bool(root, "kill_switch", true);
  data.bypass = json::Str(root, "bypass", kDefaultProxyBypass);

  std::unordered_set<std::string> subscription_ids;
  for (const Value& item : json::Arr(root, "subscriptions")) {
    std::string id = json::Str(item, "id");
    if (!IsValidId(id) || subscription_ids.count(id) != 0) continue;
    subscription_ids.insert(id);
    data.subscriptions.push_back(SubscriptionFromJson(item, std::move(id)));
  }

  // An id is claimed only by a record that is kept, so a broken record (say,
  // one whose server was blanked by hand) cannot take the id of a later good
  // copy. Every valid id written in the file is reserved up front, so a fresh
  // id given to a record with a broken id never collides with a later one.
  const Value& nodes = json::Arr(root, "nodes");
  std::unordered_set<std::string> reserved_ids;
  for (const Value& item : nodes) {
    std::string id = json::Str(item, "id");
    if (IsValidId(id)) reserved_ids.insert(std::move(id));
  }
  std::unordered_set<std::string> claimed_ids;
  for (const Value& item : nodes) {
    ProxyNode node;
    node.id = json::Str(item, "id");
    bool fresh_id = !IsValidId(node.id);
    if (!fresh_id && claimed_ids.count(node.id) != 0) continue;
    if (!NodeFieldsFromJson(item, node)) continue;
    if (fresh_id) {
      do {
        node.id = NewId();
      } while (reserved_ids.count(node.id) != 0 || claimed_ids.count(node.id) != 0);
    }
    claimed_ids.insert(node.id);
    data.nodes.push_back(std::move(node));
  }
  return data;
}

}  // namespace

std::string SerializeProxyData(const ProxyData& data) {
  Value root = Value::object();
  root["version"] = 1;
  root["default_proxy"] = data.default_proxy;
  root["webrtc_protect"] = data.webrtc_protect;
  root["kill_switch"] = data.kill_switch;
  root["bypass"] = data.bypass;
  Value subscriptions = Value::array();
  for (const ProxySubscription& sub : data.subscriptions) subscriptions.push_back(SubscriptionToJson(sub));
  root["subscriptions"] = std::move(subscriptions);
  Value nodes = Value::array();
  for (const ProxyNode& node : data.nodes) nodes.push_back(NodeToJson(node));
  root["nodes"] = std::move(nodes);
  // nlohmann's objects are ordered maps, so the keys come out sorted by byte.
  return root.dump(2, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

ProxyData ParseProxyData(std::string_view text) {
  std::optional<ProxyData> data = TryParseProxyData(text);
  return data ? std::move(*data) : ProxyData{};
}

ProxyFileLoad LoadProxyFile(const std::string& path) {
  ProxyFileLoad result;
  std::optional<std::string> text = ReadFile(path);
  if (!text) return result;
  if (std::optional<ProxyData> data = TryParseProxyData(*text)) {
    result.data = std::move(*data);
    result.status = ProxyFileStatus::kLoaded;
    return result;
  }
  result.status = ProxyFileStatus::kCorrupt;
  // The copy is written the same private way as the file itself, since it
  // may hold passwords.
  result.corrupt_copy_path = KeepCorruptCopy(path, *text);
  return result;
}

bool SaveProxyFile(const std::string& path, const ProxyData& data) {
  return WriteFileAtomic(path, SerializeProxyData(data));
}

}  // namespace zelto::core
