// sing-box outbounds, as found in full configurations, outbound lists and
// node exports.
#include "core/proxy_import.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using json::Value;
using proxy_text::Lower;
using proxy_text::ParseIntFlexible;

// The type test comes first because nlohmann's empty() is false for scalars, so a bare true or
// false would otherwise count as a filled object.
bool IsNonEmptyObject(const Value& value) { return value.is_object() && !value.empty(); }

// String elements of an array member joined by ','; other elements skipped.
std::string JoinStrings(const Value& array) {
  // An array like ["h2", 3, "http/1.1"] gives "h2,http/1.1"; one without strings gives an empty
  // text.
  std::string joined;
  for (const Value& item : array) {
    if (!item.is_string()) continue;
    if (!joined.empty()) joined += ',';
    joined += item.get_ref<const std::string&>();
  }
  return joined;
}

void ReadTls(const Value& tls, ProxyNode& node) {
  const Value* enabled = json::Get(tls, "enabled");
  // The caller passes only a non-empty object, so its mere presence asks for TLS: a missing or
  // non-boolean "enabled" reads as true, and just an explicit false turns it off.
  node.tls = enabled != nullptr && enabled->is_boolean() ? enabled->get<bool>() : true;
  node.sni = json::Str(tls, "server_name", json::Str(tls, "sni"));
  node.insecure = json::Bool(tls, "insecure", false);
  const Value* alpn = json::Get(tls, "alpn");
  // Accepts both spellings, a list and a single string, and stores either as comma-joined text.
  node.alpn = alpn != nullptr && alpn->is_array() ? JoinStrings(*alpn) : json::Str(tls, "alpn");
  const Value& utls = json::Obj(tls, "utls");
  if (!utls.empty()) node.fingerprint = json::Str(utls, "fingerprint");
  const Value& reality = json::Obj(tls, "reality");
  if (!reality.empty()) {
    const Value* reality_enabled = json::Get(reality, "enabled");
    // Same rule as for TLS itself: the keys are dropped only on an explicit false, so a
    // switched-off block leaves no REALITY settings on the node.
    if (reality_enabled == nullptr || !reality_enabled->is_boolean() || reality_enabled->get<bool>()) {
      node.reality_public_key = json::Str(reality, "public_key");
      node.reality_short_id = json::Str(reality, "short_id");
    }
  }
}

// Protocols that cannot run without TLS; an outbound of these kinds often
// leaves the "tls" object out when it has nothing to say in it.
bool AlwaysTls(const std::string& type) { return type == "hysteria2" || type == "tuic" || type == "anytls"; }

}  // namespace

std::optional<ProxyNode> NodeFromSingBoxJson(const Value& outbound, const std::string& subscription_id) {
  if (!outbound.is_object()) return std::nullopt;
  // Aliases are folded to the short names before the support test, since IsSupportedProxyType
  // compares exactly and knows "ss" and "socks5" but not the long forms.
  std::string type = Lower(json::Str(outbound, "type"));
  if (type == "shadowsocks") type = "ss";
  if (type == "socks") type = "socks5";
  if (!IsSupportedProxyType(type)) {
    // Only recognised proxy protocols add to the skipped count; an entry of any other type is
    // passed over silently.
    if (IsKnownUnsupportedType(type) || type == "shadowtls") CountSkippedNode();
    return std::nullopt;
  }

  ProxyNode node;
  node.type = type;
  const Value* tag = json::Get(outbound, "tag");
  node.name = tag != nullptr && tag->is_string() ? tag->get<std::string>() : json::Str(outbound, "name");
  node.server = json::Str(outbound, "server");
  // "port" is consulted only when "server_port" is absent or is neither an integer nor a string.
  // The final 0 fails the range test below, so an outbound without a port is dropped.
  node.port = ParseIntFlexible(outbound, "server_port", ParseIntFlexible(outbound, "port", 0));
  if (node.server.empty() || node.port < 1 || node.port > 65535) return std::nullopt;
  node.username = json::Str(outbound, "username");
  node.password = json::Str(outbound, "password");
  node.uuid = json::Str(outbound, "uuid");
  node.alter_id = ParseIntFlexible(outbound, "alter_id", 0);
  // The first of these members that is a string wins, even an empty one, so with both "method" and
  // "security" given the latter is ignored.
  for (const char* key : {"method", "security", "cipher"}) {
    const Value* member = json::Get(outbound, key);
    if (member != nullptr && member->is_string()) {
      node.cipher = member->get<std::string>();
      break;
    }
  }
  node.flow = json::Str(outbound, "flow");
  // "network" of an outbound names the enabled networks (tcp, udp), not a
  // transport; only the "transport" object below sets the node's network.
  node.congestion_control = json::Str(outbound, "congestion_control");
  node.udp_relay_mode = json::Str(outbound, "udp_relay_mode");
  node.up_mbps = ParseIntFlexible(outbound, "up_mbps", 0);
  node.down_mbps = ParseIntFlexible(outbound, "down_mbps", 0);
  const Value* ports = json::Get(outbound, "server_ports");
  if (ports != nullptr && ports->is_array()) node.server_ports = NormalizePortRanges(JoinStrings(*ports));

  // For hysteria "obfs" is a plain string holding the password itself, while the other types use
  // an object with a type and a password. "auth_str" takes precedence over the "password" read
  // earlier.
  if (type == "hysteria") {
    node.password = json::Str(outbound, "auth_str", node.password);
    node.obfs_password = json::Str(outbound, "obfs");
  } else if (const Value& obfs = json::Obj(outbound, "obfs"); !obfs.empty()) {
    node.obfs = json::Str(obfs, "type");
    node.obfs_password = json::Str(obfs, "password");
  }

  if (type == "ss" && !json::Str(outbound, "plugin").empty()) {
    node.plugin = proxy_text::NormalizeSsPlugin(json::Str(outbound, "plugin"));
    node.plugin_opts = json::Str(outbound, "plugin_opts");
    // NormalizeSsPlugin returns empty for a plugin it does not know. The node is then dropped and
    // counted rather than kept without a plugin its outbound asks for.
    if (node.plugin.empty()) {
      CountSkippedNode();
      return std::nullopt;
    }
  }

  const Value& transport = json::Obj(outbound, "transport");
  if (!transport.empty()) {
    // Without a "type" the node keeps the network it was constructed with.
    node.network = Lower(json::Str(transport, "type", node.network));
    node.ws_path = json::Str(transport, "path");
    node.grpc_service_name = json::Str(transport, "service_name");
    const Value& headers = json::Obj(transport, "headers");
    if (!headers.empty()) node.ws_host = json::Str(headers, "Host", json::Str(headers, "host"));
  }

  const Value* tls = json::Get(outbound, "tls");
  // The order decides the odd cases: a filled object is read in full, then the TLS-only types get
  // TLS even from {} or a bare false, and only the remaining types obey a plain boolean. With no
  // usable "tls" member they keep the node's default.
  if (tls != nullptr && IsNonEmptyObject(*tls)) {
    ReadTls(*tls, node);
  } else if (AlwaysTls(type)) {
    node.tls = true;
  } else if (tls != nullptr && tls->is_boolean()) {
    node.tls = tls->get<bool>();
  }

  // Runs last, once the fields above are filled in.
  FinalizeNode(node, subscription_id);
  return node;
}

}  // namespace zelto::core
