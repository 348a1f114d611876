// The proxy core's configuration document and its DNS servers.
#include "core/proxy_config.h"

#include <algorithm>
#include <random>

#include "core/codec.h"
#include "core/files.h"
#include "core/json_writer.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using json::Value;
using proxy_text::Lower;
using proxy_text::Trim;

// The result is a copy, so it stays valid after the strings behind the views are gone. Order is
// priority, and an empty result means that every candidate was empty.
std::string FirstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (!value.empty()) return std::string(value);
  }
  return {};
}

// Comma list to a JSON array of its trimmed, non-empty pieces (trimmed only
// when asked: port ranges are taken as written).
Value SplitList(std::string_view text, bool trim) {
  Value list = Value::array();
  for (std::string_view piece : Split(text, ',')) {
    if (trim) piece = Trim(piece);
    if (!piece.empty()) list.push_back(std::string(piece));
  }
  return list;
}

// The core refuses its whole configuration when one outbound carries a value
// it does not know, so every value copied from a node is checked against
// what the core accepts.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> known) {
  // The comparison is exact, case included. A caller that wants to accept "Chrome" for "chrome"
  // has to lower the value first, as UtlsFingerprint does.
  return std::find(known.begin(), known.end(), value) != known.end();
}

// The uTLS fingerprint the core is given; an unknown one falls back to the
// default rather than costing the node.
std::string UtlsFingerprint(std::string_view fingerprint) {
  std::string lower = Lower(Trim(fingerprint));
  if (OneOf(lower, {"chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random", "randomized"})) {
    return lower;
  }
  return "chrome";
}

// A REALITY public key: 32 bytes in unpadded URL-safe Base64.
bool IsRealityPublicKey(std::string_view key) {
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  // Length and alphabet are tested; the key is not decoded.
  if (key.size() != 43) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A REALITY short id: up to 16 hexadecimal digits, an even number of them.
bool IsRealityShortId(std::string_view id) {
  // An empty id passes: its length 0 is even and all_of is true for an empty range. A node may
  // therefore have a REALITY key without a short id.
  if (id.size() > 16 || id.size() % 2 != 0) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Whether the node's TLS settings are ones the core can run.
bool TlsSettingsUsable(const ProxyNode& node) {
  // Without a public key no REALITY block is written, so a malformed short id does not matter and
  // is not looked at.
  if (node.reality_public_key.empty()) return true;
  return IsRealityPublicKey(node.reality_public_key) && IsRealityShortId(node.reality_short_id);
}

// Writes the same pieces that SplitList would collect, but straight into the text. When no piece
// is left it still writes an empty array, so callers ask HasListItem first.
void WriteList(JsonTextWriter& out, std::string_view text, bool trim) {
  out.BeginArray();
  for (std::string_view piece : Split(text, ',')) {
    if (trim) piece = Trim(piece);
    if (!piece.empty()) out.String(piece);
  }
  out.EndArray();
}

// Must be called with the same `trim` as the WriteList it guards. For " , " the answer is false
// when trimming and true when not, because an untrimmed blank counts as a piece.
bool HasListItem(std::string_view text, bool trim) {
  for (std::string_view piece : Split(text, ',')) {
    if (!(trim ? Trim(piece) : piece).empty()) return true;
  }
  return false;
}

// The writer does not sort, so the members are written here in key order by hand: alpn, enabled,
// insecure, reality, server_name, utls. A new member has to be put at its place in that order.
void WriteTls(JsonTextWriter& out, const ProxyNode& node) {
  out.BeginObject();
  if (HasListItem(node.alpn, /*trim=*/true)) {
    out.Key("alpn");
    WriteList(out, node.alpn, /*trim=*/true);
  }
  out.Member("enabled", true);
  if (node.insecure) out.Member("insecure", true);
  if (!node.reality_public_key.empty()) {
    out.Key("reality");
    out.BeginObject();
    out.Member("enabled", true);
    out.Member("public_key", node.reality_public_key);
    out.Member("short_id", node.reality_short_id);
    out.EndObject();
  }
  // An explicit SNI wins, then the host name given for the transport, then the server itself. A
  // node reached through a front at "a.example" with ws_host "b.example" and no SNI is thus
  // verified as "b.example".
  const std::string server_name = FirstNonEmpty({node.sni, node.ws_host, node.server});
  if (!server_name.empty()) out.Member("server_name", server_name);
  // REALITY needs a uTLS client hello, so the block is also written when only the public key is
  // set. The empty fingerprint then becomes "chrome".
  if (!node.fingerprint.empty() || !node.reality_public_key.empty()) {
    out.Key("utls");
    out.BeginObject();
    out.Member("enabled", true);
    out.Member("fingerprint", UtlsFingerprint(node.fingerprint));
    out.EndObject();
  }
  out.EndObject();
}

// The transports the core has; the node's network names one of them, or
// plain TCP (no transport block).
enum class Transport { kNone, kWebSocket, kGrpc, kHttp, kHttpUpgrade, kQuic, kUnknown };

// Spelling and case are forgiven, so " WS " and "websocket" are the same transport. Anything else,
// such as "kcp", is reported as kUnknown rather than kNone, so that GatherOutbound can refuse the
// node.
Transport TransportOf(const ProxyNode& node) {
  const std::string network = Lower(Trim(node.network));
  if (network == "ws" || network == "websocket") return Transport::kWebSocket;
  if (network == "grpc") return Transport::kGrpc;
  if (network == "h2" || network == "http") return Transport::kHttp;
  if (network == "httpupgrade") return Transport::kHttpUpgrade;
  if (network == "quic") return Transport::kQuic;
  return network.empty() || network == "tcp" ? Transport::kNone : Transport::kUnknown;
}

void WriteTransport(JsonTextWriter& out, const ProxyNode& node, Transport transport) {
  // Shared by WebSocket, HTTP and HTTPUpgrade, which write a path in every case. gRPC does not use
  // it: an empty ws_path must not become the service name "/".
  const std::string_view path = node.ws_path.empty() ? std::string_view("/") : std::string_view(node.ws_path);
  out.BeginObject();
  switch (transport) {
    case Transport::kWebSocket:
      if (!node.ws_host.empty()) {
        out.Key("headers");
        out.BeginObject();
        out.Member("Host", node.ws_host);
        out.EndObject();
      }
      out.Member("path", path);
      out.Member("type", "ws");
      break;
    case Transport::kGrpc:
      // The path field stands in when a node carries its gRPC service name there. With both empty,
      // the member is written as an empty string.
      out.Member("service_name", FirstNonEmpty({node.grpc_service_name, node.ws_path}));
      out.Member("type", "grpc");
      break;
    case Transport::kHttp:
      // The same ws_host takes three shapes: a "Host" header for WebSocket, an array here, and a
      // plain string for HTTPUpgrade. In each of them an empty host leaves the member out.
      if (!node.ws_host.empty()) {
        out.Key("host");
        out.BeginArray();
        out.String(node.ws_host);
        out.EndArray();
      }
      out.Member("path", path);
      out.Member("type", "http");
      break;
    case Transport::kHttpUpgrade:
      if (!node.ws_host.empty()) out.Member("host", node.ws_host);
      out.Member("path", path);
      out.Member("type", "httpupgrade");
      break;
    case Transport::kQuic:
      out.Member("type", "quic");
      break;
    // GatherOutbound adds a transport block for neither value, so these cases only complete the
    // switch.
    case Transport::kNone:
    case Transport::kUnknown:
      break;
  }
  out.EndObject();
}

// One member of an outbound. Outbounds differ by type in which members they
// have; they are gathered first and written in sorted key order, the order
// the core's configuration has always been written in.
struct OutboundMember {
  // Text and numbers carry their value in the member. The other kinds are only markers: their
  // content is read from the node when the member is written.
  enum class Kind { kText, kNumber, kTls, kTransport, kPortList, kObfs };
  // A view, not a copy, so the key must outlive the member. String literals, as used throughout
  // here, do.
  std::string_view key;
  Kind kind = Kind::kText;
  std::string text;
  int64_t number = 0;
};

// Collects the members in whatever order is handy and sorts them on writing, so members can still
// be added after GatherOutbound has returned. Repeated keys are not detected: each key must be
// added at most once, or the object would hold it twice.
class OutboundMembers {
 public:
  void Text(std::string_view key, std::string value) {
    members_.push_back({key, OutboundMember::Kind::kText, std::move(value), 0});
  }
  void TextIfNotEmpty(std::string_view key, const std::string& value) {
    if (!value.empty()) Text(key, value);
  }
  void Number(std::string_view key, int64_t value) { members_.push_back({key, OutboundMember::Kind::kNumber, {}, value}); }
  void Block(std::string_view key, OutboundMember::Kind kind) { members_.push_back({key, kind, {}, 0}); }

  // `node` and `transport` must be the ones the members were gathered from, since the block kinds
  // take their content from them. The members are sorted in place, which is why this is not const.
  void Write(JsonTextWriter& out, const ProxyNode& node, Transport transport) {
    std::sort(members_.begin(), members_.end(),
              [](const OutboundMember& a, const OutboundMember& b) { return a.key < b.key; });
    out.BeginObject();
    for (const OutboundMember& member : members_) {
      // Each case below must write exactly one value after this key, or the text stops being valid
      // JSON.
      out.Key(member.key);
      switch (member.kind) {
        case OutboundMember::Kind::kText:
          out.String(member.text);
          break;
        case OutboundMember::Kind::kNumber:
          out.Int(member.number);
          break;
        case OutboundMember::Kind::kTls:
          WriteTls(out, node);
          break;
        case OutboundMember::Kind::kTransport:
          WriteTransport(out, node, transport);
          break;
        case OutboundMember::Kind::kPortList:
          WriteList(out, node.server_ports, /*trim=*/false);
          break;
        case OutboundMember::Kind::kObfs:
          out.BeginObject();
          out.Member("password", node.obfs_password);
          out.Member("type", node.obfs.empty() ? std::string_view("salamander") : std::string_view(node.obfs));
          out.EndObject();
          break;
      }
    }
    out.EndObject();
  }

 private:
  std::vector<OutboundMember> members_;
};

// The outbound's members, or false for a node the core cannot run.
bool GatherOutbound(const ProxyNode& node, OutboundMembers& out, Transport& transport) {
  // Members are added before the checks are finished, so after a false result `out` is partly
  // filled and must be thrown away, as both callers do.
  out.Text("tag", NodeOutboundTag(node.id));
  out.Text("server", node.server);
  out.Number("server_port", node.port);
  const std::string& type = node.type;
  // A REALITY key implies TLS even when the node's own flag is off.
  const bool tls_or_reality = node.tls || !node.reality_public_key.empty();
  // Runs before the type is looked at, so a malformed REALITY key leaves out a node of any type.
  if (tls_or_reality && !TlsSettingsUsable(node)) return false;
  transport = Transport::kNone;
  // Adds the node's transport; false for a transport the core does not
  // have, which must not silently run as plain TCP.
  auto add_transport = [&] {
    // Sets the caller's `transport`, which Write needs later to fill the block. Plain TCP succeeds
    // without adding a member.
    transport = TransportOf(node);
    if (transport == Transport::kUnknown) return false;
    if (transport != Transport::kNone) out.Block("transport", OutboundMember::Kind::kTransport);
    return true;
  };
  auto add_port_list = [&] {
    if (HasListItem(node.server_ports, /*trim=*/false)) out.Block("server_ports", OutboundMember::Kind::kPortList);
  };
  auto add_tls = [&] { out.Block("tls", OutboundMember::Kind::kTls); };
  if (type == "socks5") {
    out.Text("type", "socks");
    out.Text("version", "5");
    out.TextIfNotEmpty("username", node.username);
    out.TextIfNotEmpty("password", node.password);
  } else if (type == "http" || type == "https") {
    out.Text("type", "http");
    out.TextIfNotEmpty("username", node.username);
    out.TextIfNotEmpty("password", node.password);
    // "https" is a type of the node model only. The core knows one "http" outbound, and the TLS
    // block is what sets the two apart.
    if (type == "https" || node.tls) add_tls();
  } else if (type == "ss") {
    out.Text("type", "shadowsocks");
    out.Text("method", node.cipher.empty() ? "aes-256-gcm" : node.cipher);
    out.Text("password", node.password);
    // Options mean nothing without a plugin, so they are dropped when no plugin is named.
    if (!node.plugin.empty()) {
      out.Text("plugin", node.plugin);
      out.TextIfNotEmpty("plugin_opts", node.plugin_opts);
    }
  } else if (type == "vmess") {
    out.Text("type", "vmess");
    out.Text("uuid", node.uuid);
    std::string security = node.cipher.empty() ? "auto" : node.cipher;
    // The cipher is compared as stored, so "AES-128-GCM" in capitals is refused and the node is
    // left out.
    if (!OneOf(security, {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"})) return false;
    out.Text("security", std::move(security));
    out.Number("alter_id", node.alter_id);
    if (tls_or_reality) add_tls();
    if (!add_transport()) return false;
  } else if (type == "vless") {
    out.Text("type", "vless");
    out.Text("uuid", node.uuid);
    // No flow and the vision flow are the two accepted cases. Any other value leaves the node out
    // instead of being dropped, which would run it with other settings than its server expects.
    if (!node.flow.empty() && node.flow != "xtls-rprx-vision") return false;
    out.TextIfNotEmpty("flow", node.flow);
    if (tls_or_reality) add_tls();
    if (!add_transport()) return false;
  } else if (type == "trojan") {
    out.Text("type", "trojan");
    out.Text("password", node.password);
    // A node imported with TLS off (security=none) runs without it.
    if (tls_or_reality) add_tls();
    if (!add_transport()) return false;
  } else if (type == "hysteria2") {
    out.Text("type", "hysteria2");
    out.Text("password", node.password);
    // Here a bandwidth is optional and is left out unless positive. The older "hysteria" type
    // below always gets both numbers, with 50 up and 200 down standing in for values under 1.
    if (node.up_mbps > 0) out.Number("up_mbps", node.up_mbps);
    if (node.down_mbps > 0) out.Number("down_mbps", node.down_mbps);
    if (!node.obfs_password.empty()) out.Block("obfs", OutboundMember::Kind::kObfs);
    add_port_list();
    // Added without looking at node.tls: hysteria2, hysteria, anytls and tuic always run over TLS.
    add_tls();
  } else if (type == "hysteria") {
    out.Text("type", "hysteria");
    out.TextIfNotEmpty("auth_str", node.password);
    out.Number("up_mbps", node.up_mbps < 1 ? 50 : node.up_mbps);
    out.Number("down_mbps", node.down_mbps < 1 ? 200 : node.down_mbps);
    out.TextIfNotEmpty("obfs", node.obfs_password);
    add_port_list();
    add_tls();
  } else if (type == "anytls") {
    out.Text("type", "anytls");
    out.Text("password", node.password);
    add_tls();
  } else if (type == "tuic") {
    out.Text("type", "tuic");
    out.Text("uuid", node.uuid);
    out.Text("password", node.password);
    out.Text("congestion_control", node.congestion_control.empty() ? "bbr" : node.congestion_control);
    out.TextIfNotEmpty("udp_relay_mode", node.udp_relay_mode);
    add_tls();
  } else {
    return false;
  }
  return true;
}

// Appends the pieces of a flow list or a single value to `list`.
void ReadDnsList(std::string_view value, std::vector<std::string>& list) {
  // The array owns copies of the pieces, so the loop does not depend on how long the result of
  // FlowList lives.
  for (const Value& piece : SplitList(proxy_text::FlowList(value), /*trim=*/true)) {
    list.push_back(piece.get<std::string>());
  }
}

}  // namespace

// A test of shape, not of validity: any colon means IPv6, and digits with exactly three dots mean
// IPv4, without a range check. A name with its port still attached would count as IPv6, so the
// port has to be split off first.
bool IsIpLiteral(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) return true;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// The single source of outbound tags. The outbounds and the route rules must both use it, since
// the core joins them by this text.
std::string NodeOutboundTag(std::string_view node_id) { return "node-" + std::string(node_id); }

// Goes through the text writer and parses the result, so that a single outbound cannot differ from
// the one in the full configuration. Unlike SingBoxConfigText it adds no domain_resolver and
// accepts an empty server or a zero port.
std::optional<Value> BuildNodeOutbound(const ProxyNode& node) {
  OutboundMembers members;
  Transport transport = Transport::kNone;
  if (!GatherOutbound(node, members, transport)) return std::nullopt;
  std::string text;
  JsonTextWriter out(text, -1);
  members.Write(out, node, transport);
  return json::Parse(text);
}

Value SingBoxDnsServer(std::string_view address) {
  std::string_view text = Trim(address);
  if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  // An address without a scheme is plain UDP. Whether one was written is remembered, because the
  // host is judged more strictly without it.
  std::string scheme = "udp";
  bool has_scheme = false;
  if (size_t separator = text.find("://"); separator != std::string_view::npos) {
    scheme = Lower(text.substr(0, separator));
    text = text.substr(separator + 3);
    has_scheme = true;
  }
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"udp", "udp"},     {"tcp", "tcp"}, {"tls", "tls"},   {"dot", "tls"},  {"https", "https"},
      {"doh", "https"},   {"h3", "h3"},   {"quic", "quic"}, {"doq", "quic"},
  };
  auto type = kTypes.find(scheme);
  if (type == kTypes.end() || text.empty()) return nullptr;
  std::string path;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    // The leading slash stays in the path, as the comparison with "/dns-query" below expects.
    path = std::string(text.substr(slash));
    text = text.substr(0, slash);
  }
  std::string host;
  int32_t port = 0;
  // A bare IPv6 address has no port: splitting it at its last colon would
  // turn 2001:db8::53 into the host "2001:db8:" with port 53.
  bool bare_ipv6 = !text.empty() && text.front() != '[' && std::count(text.begin(), text.end(), ':') > 1;
  if (bare_ipv6 || !proxy_text::ParseHostPort(text, host, port)) {
    host = std::string(text);
    // Set again because ParseHostPort may have written to it before it failed. Zero means that no
    // port is written and the core uses its default.
    port = 0;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return nullptr;
  if (!has_scheme && !IsIpLiteral(host)) return nullptr;
  Value server = {{"type", type->second}, {"server", host}};
  if (port > 0) server["server_port"] = port;
  // Only the two HTTP-based types have a path. "/dns-query" is the core's own default and is left
  // out.
  if ((type->second == "https" || type->second == "h3") && !path.empty() && path != "/dns-query") {
    server["path"] = path;
  }
  return server;
}

// Reads two keys of a Clash profile's "dns:" section line by line, without a YAML parser. Values
// may stand on the key's own line or as "- " items below it. `in_dns` and `current_key` carry the
// position from one line to the next.
SubscriptionDns ParseSubscriptionDns(std::string_view profile) {
  SubscriptionDns result;
  // Spares large profiles the scan. Without this key a default-nameserver is ignored too, since it
  // serves only to find the name of a proxy resolver.
  if (profile.find("proxy-server-nameserver") == std::string_view::npos) return result;
  std::vector<std::string> proxy_list;
  std::vector<std::string> default_list;
  bool in_dns = false;
  std::string current_key;
  for (std::string_view line : Split(profile, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '#') continue;
    // Indentation is judged on the untrimmed line: text in the first column is a top-level key and
    // opens or ends the section. The line is not empty here, because its trimmed form is not.
    if (line.front() != ' ' && line.front() != '\t') {
      in_dns = t == "dns:";
      current_key.clear();
      continue;
    }
    if (!in_dns) continue;
    if (t.size() >= 2 && t.substr(0, 2) == "- ") {
      if (current_key == "proxy-server-nameserver") ReadDnsList(t.substr(2), proxy_list);
      if (current_key == "default-nameserver") ReadDnsList(t.substr(2), default_list);
      continue;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = Lower(Trim(t.substr(0, colon)));
    std::string_view value = Trim(t.substr(colon + 1));
    // Only a key with nothing after its colon can own the "- " items that follow. A key with an
    // inline value clears this, so later items are not credited to it.
    current_key = value.empty() ? key : std::string();
    if (key == "proxy-server-nameserver") ReadDnsList(value, proxy_list);
    if (key == "default-nameserver") ReadDnsList(value, default_list);
  }
  for (const std::string& entry : proxy_list) {
    // The entry is kept as written, not in its converted form, because SingBoxConfigText converts
    // it again when the configuration is built.
    if (!SingBoxDnsServer(entry).is_null()) result.proxy_dns.push_back(entry);
  }
  for (const std::string& entry : default_list) {
    Value server = SingBoxDnsServer(entry);
    // The bootstrap server has to be reachable without a lookup, so only plain UDP to an IP
    // address will do. The first such entry is taken. is_object comes first because a null result
    // must not be indexed.
    if (server.is_object() && server["type"] == "udp" && IsIpLiteral(server["server"].get<std::string>())) {
      result.bootstrap_dns = entry;
      break;
    }
  }
  return result;
}

// Works in three steps: DNS servers for the subscriptions, then the usable outbounds, then the
// text. Sections and their members are written in sorted key order by hand. Ids of refused nodes
// are appended to `left_out_node_ids`, which is not cleared first and may be null.
std::string SingBoxConfigText(const std::vector<ProxyNode>& nodes, const std::map<std::string, int32_t>& local_ports,
                              int32_t controller_port, const std::vector<ProxySubscription>& subscriptions,
                              const std::string& controller_secret, std::vector<std::string>* left_out_node_ids) {
  Value dns_servers = Value::array();
  std::map<std::string, std::string> dns_tag_of_subscription;

  for (const ProxySubscription& sub : subscriptions) {
    if (sub.proxy_dns.empty()) continue;
    // A resolver is worth adding only if some node of the subscription is given by name. Nodes
    // with IP addresses need no lookup.
    bool has_named_server = false;
    for (const ProxyNode& node : nodes) {
      if (node.subscription_id == sub.id && !IsIpLiteral(node.server)) {
        has_named_server = true;
        break;
      }
    }
    if (!has_named_server) continue;
    Value server = SingBoxDnsServer(sub.proxy_dns.front());
    if (server.is_null()) continue;
    std::string tag = "dns-sub-" + sub.id;
    if (!IsIpLiteral(server["server"].get<std::string>())) {
      // A resolver given by name needs another resolver for its own name.
      std::string resolver = "dns-local";
      // A bootstrap server that is absent, invalid or itself given by name leaves "dns-local" in
      // charge. For the subscription "s1" the tags are "dns-sub-s1" and "dns-sub-s1-boot".
      if (!sub.bootstrap_dns.empty()) {
        Value bootstrap = SingBoxDnsServer(sub.bootstrap_dns);
        if (bootstrap.is_object() && IsIpLiteral(bootstrap["server"].get<std::string>())) {
          bootstrap["tag"] = tag + "-boot";
          dns_servers.push_back(std::move(bootstrap));
          resolver = tag + "-boot";
        }
      }
      server["domain_resolver"] = resolver;
    }
    server["tag"] = tag;
    dns_servers.push_back(std::move(server));
    dns_tag_of_subscription[sub.id] = tag;
  }

  // The outbounds are gathered first: the inbounds, written before them,
  // exist only for the nodes that have one.
  struct Usable {
    // Points into `nodes`, which outlives the list and is not changed during the call.
    const ProxyNode* node;
    OutboundMembers members;
    Transport transport;
    int32_t local_port;
  };
  std::vector<Usable> usable;
  usable.reserve(nodes.size());
  for (const ProxyNode& node : nodes) {
    // These nodes are skipped without being reported: `left_out_node_ids` receives only those that
    // GatherOutbound refuses.
    if (node.server.empty() || node.port <= 0) continue;
    Usable entry{&node, {}, Transport::kNone, 0};
    if (!GatherOutbound(node, entry.members, entry.transport)) {
      if (left_out_node_ids != nullptr) left_out_node_ids->push_back(node.id);
      continue;
    }
    auto dns = dns_tag_of_subscription.find(node.subscription_id);
    if (dns != dns_tag_of_subscription.end() && !IsIpLiteral(node.server)) {
      entry.members.Text("domain_resolver", dns->second);
    }
    auto port = local_ports.find(node.id);
    // Zero stays for a node without a local port. It still gets its outbound, but neither an
    // inbound nor a route rule.
    if (port != local_ports.end() && port->second >= 1) entry.local_port = port->second;
    usable.push_back(std::move(entry));
  }

  std::string text;
  // An estimate that saves regrowing the string; a longer text still fits.
  text.reserve(1024 + usable.size() * 900);
  JsonTextWriter out(text, 2);
  out.BeginObject();
  if (!dns_servers.empty()) {
    // Added only now, so that until here an empty list means that no subscription needs a
    // resolver. In that case the whole "dns" section and the route's default resolver are left out
    // together.
    dns_servers.insert(dns_servers.begin(), Value{{"type", "local"}, {"tag", "dns-local"}});
    out.Key("dns");
    out.BeginObject();
    out.Member("final", "dns-local");
    out.Key("servers");
    out.Value(dns_servers);
    out.EndObject();
  }
  if (controller_port > 0) {
    out.Key("experimental");
    out.BeginObject();
    out.Key("clash_api");
    out.BeginObject();
    out.Member("external_controller", "127.0.0.1:" + std::to_string(controller_port));
    if (!controller_secret.empty()) out.Member("secret", controller_secret);
    out.EndObject();
    out.EndObject();
  }
  out.Key("inbounds");
  out.BeginArray();
  for (const Usable& entry : usable) {
    if (entry.local_port < 1) continue;
    out.BeginObject();
    out.Member("listen", "127.0.0.1");
    // The explicit int64_t is needed: an int32_t converts equally well to the bool and the int64_t
    // overload of Member, and the call would be ambiguous.
    out.Member("listen_port", int64_t{entry.local_port});
    out.Member("tag", "in-" + entry.node->id);
    out.Member("type", "mixed");
    out.EndObject();
  }
  out.EndArray();
  out.Key("log");
  out.BeginObject();
  out.Member("level", "warn");
  out.EndObject();
  out.Key("outbounds");
  out.BeginArray();
  out.BeginObject();
  out.Member("tag", "direct");
  out.Member("type", "direct");
  out.EndObject();
  // Not a const loop, because Write sorts the members of each entry.
  for (Usable& entry : usable) entry.members.Write(out, *entry.node, entry.transport);
  out.EndArray();
  out.Key("route");
  out.BeginObject();
  if (!dns_servers.empty()) out.Member("default_domain_resolver", "dns-local");
  // Traffic that matches no rule leaves directly, through the "direct" outbound written first
  // above.
  out.Member("final", "direct");
  out.Key("rules");
  out.BeginArray();
  for (const Usable& entry : usable) {
    // Must skip the same entries as the inbounds loop, or a rule would name an inbound that does
    // not exist. Each rule ties one local port to one node: "in-" plus the id leads to "node-"
    // plus the same id.
    if (entry.local_port < 1) continue;
    out.BeginObject();
    out.Key("inbound");
    out.BeginArray();
    out.String("in-" + entry.node->id);
    out.EndArray();
    out.Member("outbound", NodeOutboundTag(entry.node->id));
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  out.EndObject();
  return text;
}

Value BuildSingBoxConfig(const std::vector<ProxyNode>& nodes, const std::map<std::string, int32_t>& local_ports,
                         int32_t controller_port, const std::vector<ProxySubscription>& subscriptions,
                         const std::string& controller_secret, std::vector<std::string>* left_out_node_ids) {
  return json::Parse(SingBoxConfigText(nodes, local_ports, controller_port, subscriptions, controller_secret,
                                       left_out_node_ids));
}

std::string SerializeSingBoxConfig(const Value& config) {
  // With the replace handler a string with invalid UTF-8 is written with U+FFFD; the library's
  // default handler would throw.
  return config.dump(2, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

bool WriteProxyRuntimeConfig(const std::string& path, const Value& config) {
  return WriteProxyRuntimeConfigText(path, SerializeSingBoxConfig(config));
}

bool WriteProxyRuntimeConfigText(const std::string& path, const std::string& text) {
  return WriteFileAtomic(path, text);
}

std::string NewControllerSecret() {
  std::random_device device;
  std::string bytes;
  // Four 32-bit words give 16 bytes, which become 32 hexadecimal digits. The secret is therefore
  // plain ASCII and can go into JSON and an HTTP header without escaping.
  for (int i = 0; i < 4; ++i) {
    uint32_t word = device();
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  return HexEncode(bytes);
}

std::vector<std::string> ProxyCoreArguments(const std::string& config_path) { return {"run", "-c", config_path}; }

std::string FormatDelayRequest(std::string_view outbound_tag, std::string_view test_url, int timeout_ms,
                               std::string_view controller_secret) {
  // The test URL is encoded because its own "&" or "?" would otherwise be read as part of this
  // query. The tag goes into the path as it stands. "Connection: close" lets the reader take the
  // end of the connection as the end of the reply.
  std::string request = "GET /proxies/" + std::string(outbound_tag) + "/delay?url=" + proxy_text::UrlEncode(test_url) +
                        "&timeout=" + std::to_string(timeout_ms) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!controller_secret.empty()) request += "Authorization: Bearer " + std::string(controller_secret) + "\r\n";
  return request + "\r\n";
}

// Gives the delay in milliseconds, or 0 for whatever cannot be read, the value a node's latency_ms
// has after a failed test. The status line is not examined: an error reply counts as failed
// because its body has no numeric "delay".
int32_t ParseDelayResponse(std::string_view response) {
  size_t blank = response.find("\r\n\r\n");
  // Length of the separator found, so that the body starts right after it: 4 for CRLF line ends, 2
  // for bare line feeds.
  size_t skip = 4;
  if (blank == std::string_view::npos) {
    blank = response.find("\n\n");
    skip = 2;
  }
  if (blank == std::string_view::npos) return 0;
  std::string_view text = Trim(response.substr(blank + skip));
  Value body = json::Parse(text);
  if (body.is_discarded()) {
    // A chunked body wraps the object in chunk sizes; the object is still whole.
    size_t open = text.find('{');
    // Taking the outermost braces cuts the chunk sizes away: from a size line "c", then
    // {"delay":42}, then a closing "0", only the object is left.
    size_t close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return 0;
    body = json::Parse(text.substr(open, close - open + 1));
    if (body.is_discarded()) return 0;
  }
  const Value* delay = json::Get(body, "delay");
  if (delay == nullptr || !delay->is_number()) return 0;
  return json::Int(body, "delay", 0);
}

}  // namespace zelto::core
