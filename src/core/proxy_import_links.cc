// Share links: ss://, vmess://, and the URI-shaped links of the other
// protocols (vless, trojan, hysteria, hysteria2, anytls, tuic, socks, http).
#include <algorithm>

#include "core/proxy_import.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using proxy_text::FlexibleBase64Decode;
using proxy_text::Lower;
using proxy_text::ParseMbps;
using proxy_text::PercentDecode;
using proxy_text::Trim;
using proxy_text::Truthy;
using proxy_text::UrlDecode;
using Query = std::map<std::string, std::string>;

// Names are matched exactly, and this file asks for them in lower case. A missing parameter and an
// empty one both give an empty string.
std::string Get(const Query& query, const char* key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

// Gives the second value when the first is empty, which may be empty too.
std::string FirstNonEmpty(std::string a, std::string b) { return a.empty() ? b : a; }

// The server part of a link. A bracketed IPv6 host may stand without a port,
// and then `default_port` applies (0: a port is required). An unbracketed host
// may not hold a colon of its own: "host:123:443" is malformed rather than a
// host "host:123".
bool ParseLinkServer(std::string_view text, int32_t default_port, std::string& host, int32_t& port) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return false;
  // In "[::1]" the bracket closes the text, so the host is "::1" and the default port applies;
  // "[::1]:443" goes on to ParseHostPort. "[]" is refused as an empty host.
  if (trimmed.front() == '[') {
    size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 == trimmed.size()) {
      if (close == 1 || default_port <= 0) return false;
      host = std::string(trimmed.substr(1, close - 1));
      port = default_port;
      return true;
    }
    return proxy_text::ParseHostPort(trimmed, host, port);
  }
  // Counting colons separates the cases: none means a bare host, which needs a default port; one
  // means "host:port"; more is refused, including an IPv6 address without brackets.
  size_t colons = std::count(trimmed.begin(), trimmed.end(), ':');
  if (colons > 1) return false;
  if (colons == 0) {
    if (default_port <= 0) return false;
    host = std::string(trimmed);
    port = default_port;
    return true;
  }
  return proxy_text::ParseHostPort(trimmed, host, port);
}

// Cuts "#fragment" and "?query" off a link's rest, and one trailing "/".
struct LinkParts {
  // The name is decoded and owned, while query and body are views into the link, so the link's
  // text must outlive this struct.
  std::string name;
  std::string_view query;
  std::string_view body;
};

LinkParts SplitLink(std::string_view rest) {
  LinkParts parts;
  // The fragment goes first, since a name may contain '?'. "u@h:1/?x=1#A?B" gives name "A?B",
  // query "x=1" and body "u@h:1".
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.name = UrlDecode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // The slash is looked for only once the query is gone, because it stands before the '?'.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  parts.body = rest;
  return parts;
}

// "user:password" of the socks and http families. SOCKS links also come with
// the pair in Base64.
void ReadUserPassword(std::string_view user_part, bool allow_base64, ProxyNode& node) {
  // A link without credentials leaves both fields as they are.
  if (user_part.empty()) return;
  std::string user(user_part);
  // A colon means the pair is already plain. Otherwise the decoded text is used only if it has a
  // colon itself, because an ordinary user name can happen to be valid Base64.
  if (allow_base64 && user.find(':') == std::string::npos) {
    std::optional<std::string> decoded = FlexibleBase64Decode(PercentDecode(user));
    if (decoded && decoded->find(':') != std::string::npos) user = std::move(*decoded);
  }
  // Split before decoding, so "us%3Aer:pw" gives user "us:er" and password "pw". Only the first
  // colon splits, and without one the whole text is the user name.
  size_t colon = user.find(':');
  if (colon == std::string::npos) {
    node.username = UrlDecode(user);
  } else {
    node.username = UrlDecode(std::string_view(user).substr(0, colon));
    node.password = UrlDecode(std::string_view(user).substr(colon + 1));
  }
}

bool ReadInsecure(const Query& q) { return Truthy(Get(q, "allowinsecure")) || Truthy(Get(q, "insecure")); }

// Fills the ws and grpc fields whatever the network is; an absent parameter leaves its field
// empty.
void ReadStreamTransport(const Query& q, ProxyNode& node) {
  node.network = Lower(Get(q, "type"));
  if (node.network.empty()) node.network = "tcp";
  node.ws_host = Get(q, "host");
  node.ws_path = Get(q, "path");
  node.grpc_service_name = Get(q, "servicename");
}

}  // namespace

std::optional<ProxyNode> ParseShadowsocksUri(std::string_view rest, const std::string& subscription_id) {
  LinkParts parts = SplitLink(rest);
  // Get returns a copy, so the text remains when the temporary query map is gone; the `plugin`
  // view below points into it.
  std::string plugin_text = Get(proxy_text::ParseQuery(parts.query), "plugin");

  // Base64 may come with its "=" padding percent-encoded; and a password that
  // came out of Base64 is final: decoding it again would turn the "+" of an
  // AEAD-2022 key into a blank.
  std::string body(parts.body);
  bool from_base64 = false;
  // Without an '@' the whole body must be Base64 of "method:password@host:port". With one, at most
  // the part before it is encoded.
  if (body.find('@') == std::string::npos) {
    std::optional<std::string> decoded = FlexibleBase64Decode(PercentDecode(body));
    if (!decoded) return std::nullopt;
    body = std::move(*decoded);
    from_base64 = true;
  }
  size_t at = body.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  // `user` is a copy and may be replaced below. `server_part` is a view into `body`, which must
  // not change from here on.
  std::string user = body.substr(0, at);
  std::string_view server_part = std::string_view(body).substr(at + 1);
  if (user.find(':') == std::string::npos) {
    if (std::optional<std::string> decoded = FlexibleBase64Decode(PercentDecode(user))) {
      user = std::move(*decoded);
      from_base64 = true;
    }
    // Whether or not decoding worked, a user part without a colon has no method and password to
    // split, so the link is rejected.
    if (user.find(':') == std::string::npos) return std::nullopt;
  }

  ProxyNode node;
  node.type = "ss";
  size_t colon = user.find(':');
  node.cipher = user.substr(0, colon);
  std::string_view password = std::string_view(user).substr(colon + 1);
  node.password = from_base64 ? std::string(password) : UrlDecode(password);
  // The default of 0 makes the port mandatory for Shadowsocks links.
  if (!ParseLinkServer(server_part, 0, node.server, node.port)) return std::nullopt;
  node.name = parts.name;

  std::string_view plugin = Trim(plugin_text);
  if (!plugin.empty()) {
    // The name ends at the first semicolon and the rest is passed on unchanged:
    // "obfs-local;obfs=http;obfs-host=a.com" has the options "obfs=http;obfs-host=a.com".
    size_t semicolon = plugin.find(';');
    node.plugin = proxy_text::NormalizeSsPlugin(plugin.substr(0, semicolon));
    if (semicolon != std::string_view::npos) node.plugin_opts = std::string(plugin.substr(semicolon + 1));
    if (node.plugin.empty()) {
      // A link with a plugin that cannot be mapped is counted as skipped, while the malformed
      // links above are rejected without counting.
      CountSkippedNode();
      return std::nullopt;
    }
  }
  FinalizeNode(node, subscription_id);
  return node;
}

std::optional<ProxyNode> ParseVmessUri(std::string_view rest, const std::string& subscription_id) {
  std::optional<std::string> decoded = FlexibleBase64Decode(rest);
  // Failed Base64 and failed JSON both end up as a discarded value, so one test sends either to
  // the URI form below.
  json::Value object = decoded ? json::Parse(*decoded) : json::Value(json::Value::value_t::discarded);
  if (!object.is_discarded() && object.is_object()) {
    ProxyNode node;
    node.type = "vmess";
    node.name = json::Str(object, "ps");
    node.server = json::Str(object, "add");
    node.port = proxy_text::ParseIntFlexible(object, "port", 0);
    node.uuid = json::Str(object, "id");
    node.alter_id = proxy_text::ParseIntFlexible(object, "aid", 0);
    node.cipher = json::Str(object, "scy", "auto");
    node.network = Lower(json::Str(object, "net", "tcp"));
    if (node.network == "websocket") node.network = "ws";
    node.ws_host = json::Str(object, "host");
    node.ws_path = json::Str(object, "path");
    // For grpc the JSON form carries the service name in "path", so it is copied to the field made
    // for it; ws_path keeps it too.
    if (node.network == "grpc") node.grpc_service_name = node.ws_path;
    std::string tls = Lower(json::Str(object, "tls"));
    node.tls = tls == "tls" || tls == "true" || tls == "1";
    node.sni = json::Str(object, "sni");
    node.alpn = json::Str(object, "alpn");
    node.fingerprint = json::Str(object, "fp");
    // Once the text was a JSON object there is no second try as a URI. A missing port reads as 0
    // and is refused here.
    if (node.server.empty() || node.port < 1 || node.port > 65535 || node.uuid.empty()) return std::nullopt;
    FinalizeNode(node, subscription_id);
    return node;
  }
  // The URI form, "uuid@host:port?query#name", reads like a VLESS link.
  std::optional<ProxyNode> node = ParseGenericUri("vless", rest, subscription_id);
  if (node) {
    // ParseGenericUri has already finalized this node as vless. Only the type and the cipher,
    // which its vless branch leaves unset, are changed afterwards.
    node->type = "vmess";
    node->cipher = "auto";
  }
  return node;
}

std::optional<ProxyNode> ParseGenericUri(std::string_view scheme, std::string_view rest,
                                         const std::string& subscription_id) {
  bool socks = scheme == "socks5" || scheme == "socks" || scheme == "socks5h";
  bool hysteria2 = scheme == "hysteria2" || scheme == "hy2";
  // Other schemes return nothing and are not added to the skipped count here.
  if (!(socks || hysteria2 || scheme == "vless" || scheme == "trojan" || scheme == "hysteria" ||
        scheme == "anytls" || scheme == "tuic" || scheme == "http" || scheme == "https")) {
    return std::nullopt;
  }

  LinkParts parts = SplitLink(rest);
  std::string_view user_part;
  std::string_view server_part = parts.body;
  // The last '@' splits, so one inside a password does no harm. Without any, the user part stays
  // empty: socks, http and the hysteria kinds accept that, while vless, trojan and anytls refuse
  // it.
  size_t at = parts.body.rfind('@');
  if (at != std::string_view::npos) {
    user_part = parts.body.substr(0, at);
    server_part = parts.body.substr(at + 1);
  }
  // Hysteria 2 and AnyTLS run on 443 unless the link says otherwise.
  int32_t default_port = (hysteria2 || scheme == "anytls") ? 443 : 0;
  ProxyNode node;
  // The server is read before the branches, so a bad address rejects the link for every scheme and
  // no branch has to check it.
  if (!ParseLinkServer(server_part, default_port, node.server, node.port)) return std::nullopt;
  node.name = parts.name;
  Query q = proxy_text::ParseQuery(parts.query);

  if (scheme == "vless") {
    node.type = "vless";
    node.uuid = UrlDecode(user_part);
    if (node.uuid.empty()) return std::nullopt;
    std::string security = Lower(Get(q, "security"));
    node.tls = security == "tls" || security == "reality" || security == "xtls";
    ReadStreamTransport(q, node);
    node.sni = FirstNonEmpty(Get(q, "sni"), Get(q, "servername"));
    node.flow = Get(q, "flow");
    node.fingerprint = Get(q, "fp");
    node.alpn = Get(q, "alpn");
    node.insecure = ReadInsecure(q);
    // A public key alone is enough to select REALITY, even when the link does not name it in
    // "security", and TLS then goes on.
    if (security == "reality" || !Get(q, "pbk").empty()) {
      node.tls = true;
      node.reality_public_key = Get(q, "pbk");
      node.reality_short_id = Get(q, "sid");
    }
  } else if (scheme == "trojan") {
    node.type = "trojan";
    node.password = UrlDecode(user_part);
    if (node.password.empty()) return std::nullopt;
    // Trojan has TLS unless the link says "none", so a missing "security" turns it on, unlike in
    // the vless branch.
    node.tls = Lower(Get(q, "security")) != "none";
    ReadStreamTransport(q, node);
    node.sni = FirstNonEmpty(Get(q, "sni"), Get(q, "peer"));
    node.fingerprint = Get(q, "fp");
    node.alpn = Get(q, "alpn");
    node.insecure = ReadInsecure(q);
  } else if (hysteria2) {
    node.type = "hysteria2";
    // An empty password is accepted here.
    node.password = UrlDecode(user_part);
    node.tls = true;
    node.sni = Get(q, "sni");
    node.insecure = ReadInsecure(q);
    node.obfs = Get(q, "obfs");
    node.obfs_password = Get(q, "obfs-password");
    node.alpn = Get(q, "alpn");
    node.fingerprint = Get(q, "fp");
    node.server_ports = NormalizePortRanges(Get(q, "mport"));
    node.up_mbps = ParseMbps(Get(q, "up"));
    node.down_mbps = ParseMbps(Get(q, "down"));
  } else if (scheme == "hysteria") {
    std::string protocol = Lower(Get(q, "protocol"));
    // As in the Clash reader, an absent protocol means udp, and any other one is counted as
    // skipped.
    if (!protocol.empty() && protocol != "udp") {
      CountSkippedNode();
      return std::nullopt;
    }
    node.type = "hysteria";
    // The "auth" parameter wins over the part before '@'.
    node.password = FirstNonEmpty(Get(q, "auth"), UrlDecode(user_part));
    node.tls = true;
    node.sni = FirstNonEmpty(Get(q, "peer"), Get(q, "sni"));
    node.insecure = ReadInsecure(q);
    node.alpn = Get(q, "alpn");
    node.obfs_password = Get(q, "obfsparam");
    // "obfs" may hold the method name xplus or the password itself. With obfs=xplus and
    // obfsparam=s the password is "s"; with obfs=s alone it is also "s". The lower-casing serves
    // the comparison only, and node.obfs stays empty.
    if (node.obfs_password.empty() && Lower(Get(q, "obfs")) != "xplus") node.obfs_password = Get(q, "obfs");
    node.up_mbps = ParseMbps(Get(q, "upmbps"));
    // A result of 0 counts as not given, so the shorter parameter name is tried next.
    if (node.up_mbps == 0) node.up_mbps = ParseMbps(Get(q, "up"));
    node.down_mbps = ParseMbps(Get(q, "downmbps"));
    if (node.down_mbps == 0) node.down_mbps = ParseMbps(Get(q, "down"));
    node.server_ports = NormalizePortRanges(Get(q, "mport"));
  } else if (scheme == "anytls") {
    node.type = "anytls";
    node.password = UrlDecode(user_part);
    if (node.password.empty()) return std::nullopt;
    node.tls = true;
    node.sni = FirstNonEmpty(Get(q, "sni"), Get(q, "peer"));
    node.insecure = ReadInsecure(q);
    node.fingerprint = Get(q, "fp");
    node.alpn = Get(q, "alpn");
  } else if (scheme == "tuic") {
    node.type = "tuic";
    // Split before decoding, so an encoded colon stays part of its field. A link without a plain
    // colon has only the uuid there and takes the password from the query.
    size_t colon = user_part.find(':');
    if (colon != std::string_view::npos) {
      node.uuid = UrlDecode(user_part.substr(0, colon));
      node.password = UrlDecode(user_part.substr(colon + 1));
    } else {
      node.uuid = UrlDecode(user_part);
      node.password = Get(q, "password");
    }
    node.tls = true;
    node.sni = Get(q, "sni");
    node.alpn = Get(q, "alpn");
    node.congestion_control = Get(q, "congestion_control");
    node.udp_relay_mode = Get(q, "udp_relay_mode");
    node.insecure = Truthy(Get(q, "allow_insecure")) || Truthy(Get(q, "insecure"));
  } else if (socks) {
    // The three socks spellings all become one type.
    node.type = "socks5";
    ReadUserPassword(user_part, /*allow_base64=*/true, node);
  } else {
    node.type = std::string(scheme);  // "http" or "https".
    node.tls = scheme == "https";
    // The http family does not try Base64, so a user part without a colon is taken as the user
    // name as it stands.
    ReadUserPassword(user_part, /*allow_base64=*/false, node);
  }
  // Runs last because it works from the finished fields, such as the address when the link has no
  // name.
  FinalizeNode(node, subscription_id);
  return node;
}

}  // namespace zelto::core
