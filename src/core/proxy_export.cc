// Share-link export. Every link carries each key that the importer reads for
// its protocol, so that exporting a node and importing the link again gives
// the same node back.
#include "core/codec.h"
#include "core/json.h"
#include "core/proxy.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using proxy_text::UrlEncode;

// key=value pairs joined by '&'.
class Query {
 public:
  // Adds the pair when `value` is not empty; the value is percent-encoded.
  void Add(const char* key, const std::string& value) {
    if (!value.empty()) AddRaw(key, UrlEncode(value));
  }
  // A false flag leaves its key out altogether rather than writing "0".
  void AddFlag(const char* key, bool on) {
    if (on) AddRaw(key, "1");
  }
  // The value goes in exactly as given, even when it is empty, so it must hold no character that
  // means something in a query, such as '&' or '#'. Text from a node's free fields goes through
  // Add instead.
  void AddRaw(const char* key, const std::string& value) {
    if (!text_.empty()) text_ += '&';
    text_ += key;
    text_ += '=';
    text_ += value;
  }
  const std::string& text() const { return text_; }
  // "?" + the query, or nothing when it is empty.
  std::string Suffix() const { return text_.empty() ? std::string() : "?" + text_; }

 private:
  std::string text_;
};

// A colon in the server marks an IPv6 address, which needs brackets so that its own colons cannot
// be taken for the one before the port: "::1" with port 443 gives "[::1]:443".
std::string HostAndPort(const ProxyNode& node) {
  std::string host = node.server.find(':') != std::string::npos ? "[" + node.server + "]" : node.server;
  return host + ":" + std::to_string(node.port);
}

// The fragment ends a link, so callers append this after the query. A node without a name gets no
// '#' at all.
std::string NameFragment(const ProxyNode& node) {
  return node.name.empty() ? std::string() : "#" + UrlEncode(node.name);
}

std::string NetworkOrTcp(const ProxyNode& node) { return node.network.empty() ? "tcp" : node.network; }

// This form has no query or fragment: the whole node, its name included, travels as one
// Base64-encoded JSON object.
std::string VmessUri(const ProxyNode& node) {
  json::Value body = json::Value::object();
  body["v"] = "2";
  body["ps"] = node.name;
  body["add"] = node.server;
  body["port"] = node.port;
  body["id"] = node.uuid;
  body["aid"] = node.alter_id;
  body["scy"] = node.cipher.empty() ? "auto" : node.cipher;
  body["net"] = NetworkOrTcp(node);
  body["type"] = "none";
  body["host"] = node.ws_host;
  // The one "path" key serves two fields, and "net" tells which: for grpc it carries the service
  // name, for every other transport the WebSocket path.
  body["path"] = node.network == "grpc" ? node.grpc_service_name : node.ws_path;
  body["tls"] = node.tls ? "tls" : "";
  body["sni"] = node.sni;
  body["alpn"] = node.alpn;
  body["fp"] = node.fingerprint;
  // Indent -1 keeps the JSON on a single line and non-ASCII names stay as UTF-8. The replace
  // handler substitutes invalid UTF-8 bytes; the default handler would throw on them and the
  // export would fail.
  return "vmess://" +
         Base64Encode(body.dump(-1, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace));
}

std::string ShadowsocksUri(const ProxyNode& node) {
  std::string method = node.cipher.empty() ? "aes-256-gcm" : node.cipher;
  // Method and password are joined first and encoded together, so neither appears as plain text
  // before the '@'.
  std::string uri = "ss://" + Base64Encode(method + ":" + node.password) + "@" + HostAndPort(node);
  if (!node.plugin.empty()) {
    std::string plugin = node.plugin;
    // Plugin name and options become one value, "name;options", before encoding, so the options'
    // own separators cannot split the query.
    if (!node.plugin_opts.empty()) plugin += ";" + node.plugin_opts;
    uri += "/?plugin=" + UrlEncode(plugin);
  }
  return uri + NameFragment(node);
}

std::string VlessUri(const ProxyNode& node) {
  Query q;
  q.AddRaw("type", NetworkOrTcp(node));
  // A REALITY public key takes precedence over the TLS flag: a node with both is written as
  // "reality", one with only the flag as "tls", and one with neither as "none".
  q.AddRaw("security", !node.reality_public_key.empty() ? "reality" : node.tls ? "tls" : "none");
  q.Add("pbk", node.reality_public_key);
  if (!node.reality_public_key.empty()) q.Add("sid", node.reality_short_id);
  q.Add("sni", node.sni);
  q.Add("flow", node.flow);
  q.Add("fp", node.fingerprint);
  q.Add("host", node.ws_host);
  q.Add("path", node.ws_path);
  q.Add("serviceName", node.grpc_service_name);
  q.Add("alpn", node.alpn);
  q.AddFlag("allowInsecure", node.insecure);
  // The '?' can be fixed here because "type" and "security" are written for every node, so the
  // query is never empty.
  return "vless://" + UrlEncode(node.uuid) + "@" + HostAndPort(node) + "?" + q.text() + NameFragment(node);
}

std::string TrojanUri(const ProxyNode& node) {
  Query q;
  q.AddRaw("type", NetworkOrTcp(node));
  // Trojan links mean TLS unless they say otherwise.
  if (!node.tls) q.AddRaw("security", "none");
  q.Add("sni", node.sni);
  q.Add("host", node.ws_host);
  q.Add("path", node.ws_path);
  q.Add("serviceName", node.grpc_service_name);
  q.Add("fp", node.fingerprint);
  q.Add("alpn", node.alpn);
  q.AddFlag("allowInsecure", node.insecure);
  return "trojan://" + UrlEncode(node.password) + "@" + HostAndPort(node) + "?" + q.text() + NameFragment(node);
}

// No key is certain to be present here, hence Suffix, which drops the '?' together with an empty
// query.
std::string Hysteria2Uri(const ProxyNode& node) {
  Query q;
  q.Add("sni", node.sni);
  q.AddFlag("insecure", node.insecure);
  q.Add("obfs", node.obfs);
  q.Add("obfs-password", node.obfs_password);
  q.Add("mport", node.server_ports);
  q.Add("alpn", node.alpn);
  q.Add("fp", node.fingerprint);
  // A bandwidth of 0 or less counts as not set and is left out, each direction on its own: up 50
  // and down 0 gives only "up=50".
  if (node.up_mbps > 0) q.AddRaw("up", std::to_string(node.up_mbps));
  if (node.down_mbps > 0) q.AddRaw("down", std::to_string(node.down_mbps));
  return "hysteria2://" + UrlEncode(node.password) + "@" + HostAndPort(node) + q.Suffix() + NameFragment(node);
}

std::string HysteriaUri(const ProxyNode& node) {
  Query q;
  q.AddRaw("protocol", "udp");
  // The password is a query value in this scheme, not the part before an '@' as in Hysteria2Uri.
  q.Add("auth", node.password);
  q.Add("peer", node.sni);
  q.AddFlag("insecure", node.insecure);
  if (node.up_mbps > 0) q.AddRaw("upmbps", std::to_string(node.up_mbps));
  if (node.down_mbps > 0) q.AddRaw("downmbps", std::to_string(node.down_mbps));
  q.Add("alpn", node.alpn);
  if (!node.obfs_password.empty()) {
    q.AddRaw("obfs", "xplus");
    q.Add("obfsParam", node.obfs_password);
  }
  q.Add("mport", node.server_ports);
  return "hysteria://" + HostAndPort(node) + "?" + q.text() + NameFragment(node);
}

std::string AnyTlsUri(const ProxyNode& node) {
  Query q;
  q.Add("sni", node.sni);
  q.AddFlag("insecure", node.insecure);
  q.Add("fp", node.fingerprint);
  q.Add("alpn", node.alpn);
  return "anytls://" + UrlEncode(node.password) + "@" + HostAndPort(node) + "/" + q.Suffix() + NameFragment(node);
}

std::string TuicUri(const ProxyNode& node) {
  Query q;
  q.Add("sni", node.sni);
  q.Add("congestion_control", node.congestion_control);
  q.Add("udp_relay_mode", node.udp_relay_mode);
  q.Add("alpn", node.alpn);
  q.AddFlag("allow_insecure", node.insecure);
  // UUID and password are encoded separately and then joined, which leaves the ':' between them as
  // a plain separator.
  return "tuic://" + UrlEncode(node.uuid) + ":" + UrlEncode(node.password) + "@" + HostAndPort(node) +
         q.Suffix() + NameFragment(node);
}

std::string PlainUri(const ProxyNode& node) {
  // Any type other than http and https gets the socks5 scheme, including types that FormatProxyUri
  // does not name.
  std::string scheme = node.type == "http" || node.type == "https" ? node.type : "socks5";
  std::string user;
  // One credential is enough to write the pair, and the colon stays even if the other is empty: a
  // password "x" without a username gives ":x@".
  if (!node.username.empty() || !node.password.empty()) {
    user = UrlEncode(node.username) + ":" + UrlEncode(node.password) + "@";
  }
  return scheme + "://" + user + HostAndPort(node) + NameFragment(node);
}

}  // namespace

// Gives a link for every type, since unnamed ones fall through to PlainUri. Whether the link
// really stands for the node is what ShareableProxyUri checks.
std::string FormatProxyUri(const ProxyNode& node) {
  const std::string& type = node.type;
  if (type == "vmess") return VmessUri(node);
  if (type == "ss") return ShadowsocksUri(node);
  if (type == "vless") return VlessUri(node);
  if (type == "trojan") return TrojanUri(node);
  if (type == "hysteria2") return Hysteria2Uri(node);
  if (type == "hysteria") return HysteriaUri(node);
  if (type == "anytls") return AnyTlsUri(node);
  if (type == "tuic") return TuicUri(node);
  return PlainUri(node);
}

std::optional<std::string> ShareableProxyUri(const ProxyNode& node) {
  std::string link = FormatProxyUri(node);
  // Reading the link back runs a full import, which resets this thread's skipped-node count. The
  // empty subscription id leaves the trial node tied to no subscription.
  const std::vector<ProxyNode> back = ParseProxyNodes(link, "");
  // No node comes back when the importer cannot read the link or finds the node unusable, for
  // instance when its server is no valid host.
  if (back.size() != 1) return std::nullopt;
  const ProxyNode& read = back.front();
  // Only type, server and port are compared, which catches a type that was written under another
  // scheme. Differences in other fields do not stop the link from being shared.
  if (read.type != node.type || read.server != node.server || read.port != node.port) return std::nullopt;
  return link;
}

}  // namespace zelto::core
