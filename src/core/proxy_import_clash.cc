// Clash YAML profiles: the subset of YAML that subscription services write
// their "proxies:" lists in, and the mapping of one Clash proxy to a node.
// This is not a general YAML parser: one level of nested blocks (plus
// "headers" under it), block and flow lists, flow mappings anywhere.
#include "core/proxy_import.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using proxy_text::Lower;
using proxy_text::Trim;
using proxy_text::Truthy;
using proxy_text::Unquote;
using ClashMap = std::map<std::string, std::string>;

// Only spaces and tabs count; line ends never get here, since ReadClashDocument splits on them
// first.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Follows quoting through a line. YAML quotes only open at the start of a
// scalar, so the apostrophe in `name: Joe's node` stays text instead of
// swallowing the rest of the line.
class QuoteTracker {
 public:
  // Only a view is kept, so the text must outlive the tracker. One tracker serves one
  // left-to-right pass, because quote_ carries over from each character to the next.
  explicit QuoteTracker(std::string_view text) : text_(text) {}

  // Whether the character at `i` (visited in order) is inside quotes or is
  // one of the quote marks themselves.
  bool Quoted(size_t i) {
    char c = text_[i];
    // Inside quotes only the same mark closes: in "Joe's" between double quotes the apostrophe is
    // plain text. The closing mark itself still counts as quoted.
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
      return true;
    }
    if ((c == '"' || c == '\'') && StartsScalar(i)) {
      quote_ = c;
      return true;
    }
    return false;
  }

 private:
  // Looks back over blanks to what precedes the mark. In `name: 'a'` that is the colon, so a quote
  // opens; in `Joe's` it is the letter e, so none does.
  bool StartsScalar(size_t i) const {
    while (i > 0 && IsBlank(text_[i - 1])) --i;
    if (i == 0) return true;
    char before = text_[i - 1];
    return before == ':' || before == ',' || before == '[' || before == '{' || before == '-';
  }

  std::string_view text_;
  // The mark that is open now, or 0 outside quotes.
  char quote_ = 0;
};

// The line without an unquoted trailing comment (" #" and what follows).
std::string_view StripComment(std::string_view line) {
  QuoteTracker quotes(line);
  for (size_t i = 0; i < line.size(); ++i) {
    // Quoted must see every character, so it comes before the test for '#'; a '#' inside a quoted
    // password or name then survives.
    if (quotes.Quoted(i)) continue;
    // The '#' needs a blank before it, so `pass#1` keeps its tail. Whole-line comments are dropped
    // by the caller.
    if (line[i] == '#' && i > 0 && IsBlank(line[i - 1])) return Trim(line.substr(0, i));
  }
  return line;
}

// Position of the first `wanted` outside quotes (and, for ',', outside
// brackets), or npos.
size_t FindUnquoted(std::string_view text, char wanted, bool top_level_only) {
  // With top_level_only, "a: 1, b: {c: 2, d: 3}" has one matching comma, the one after 1; the
  // other sits at depth 1. Brackets inside quotes do not change the depth.
  QuoteTracker quotes(text);
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quotes.Quoted(i)) continue;
    char c = text[i];
    // Tested before the depth changes, so an opening bracket could itself be found at the level it
    // opens from.
    if (c == wanted && (!top_level_only || depth == 0)) return i;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
  }
  return std::string_view::npos;
}

// The text must contain a colon; the caller checks this. The first one splits, so later colons
// stay in the value. Keys are lower-cased to suit the lookups in NodeFromClashMap, and a repeated
// key keeps its last value.
void StoreKeyValue(std::string_view text, ClashMap& map) {
  size_t colon = text.find(':');
  map[Lower(Unquote(text.substr(0, colon)))] = Unquote(text.substr(colon + 1));
}

// A missing key and an empty value look the same to callers: both give an empty string.
std::string Get(const ClashMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::string FirstNonEmpty(std::initializer_list<std::string> values) {
  for (const std::string& value : values) {
    if (!value.empty()) return value;
  }
  return {};
}

// For these types the node gets TLS even when the profile has no "tls" key or sets it to false.
bool AlwaysTls(const std::string& type) {
  return type == "trojan" || type == "hysteria2" || type == "hysteria" || type == "tuic" || type == "anytls";
}

// The plugin_opts string of the proxy core from Clash's plugin-opts mapping.
std::string ClashPluginOptions(const std::string& plugin, const ClashMap& proxy) {
  // Options arrive as one flow mapping under "plugin-opts" or as the dotted keys ReadClashDocument
  // builds from a nested block. Both are merged here, and a dotted key wins over the same key in
  // the flow text.
  ClashMap options;
  std::string flow = Get(proxy, "plugin-opts");
  if (!flow.empty()) options = ParseYamlFlowMap(flow);
  static constexpr std::string_view kPrefix = "plugin-opts.";
  // The map is sorted, so all keys with the prefix stand together: start at the first possible one
  // and stop at the first that lacks it.
  for (auto it = proxy.lower_bound(std::string(kPrefix)); it != proxy.end(); ++it) {
    if (it->first.compare(0, kPrefix.size(), kPrefix) != 0) break;
    options[it->first.substr(kPrefix.size())] = it->second;
  }
  auto o = [&](const char* key) { return Get(options, key); };
  std::string result;
  auto add = [&](const std::string& item) {
    if (!result.empty()) result += ';';
    result += item;
  };
  // `plugin` is the name after NormalizeSsPlugin, not Clash's own. With mode tls and host a.com
  // this branch gives "obfs=tls;obfs-host=a.com".
  if (plugin == "obfs-local") {
    add("obfs=" + FirstNonEmpty({o("mode"), "http"}));
    if (!o("host").empty()) add("obfs-host=" + o("host"));
  } else {
    add("mode=" + FirstNonEmpty({o("mode"), "websocket"}));
    if (Truthy(o("tls"))) add("tls");
    if (!o("host").empty()) add("host=" + o("host"));
    if (!o("path").empty()) add("path=" + o("path"));
    if (Truthy(o("skip-cert-verify"))) add("skip-cert-verify");
    // Written only when the profile turns mux off explicitly; an absent key leaves the plugin's
    // default alone.
    if (!o("mux").empty() && !Truthy(o("mux"))) add("mux=0");
  }
  return result;
}

// Reads each option group in both shapes, flow text first and dotted block keys after, so the
// block value wins where both exist.
void ReadTransportOptions(const ClashMap& proxy, ProxyNode& node) {
  std::string ws = Get(proxy, "ws-opts");
  if (!ws.empty()) {
    ClashMap options = ParseYamlFlowMap(ws);
    if (options.count("path")) node.ws_path = options["path"];
    if (options.count("headers")) {
      // ParseYamlFlowMap opens one level at a time, so the headers need a second call. Its
      // lower-cased keys make "Host" match here.
      ClashMap headers = ParseYamlFlowMap(options["headers"]);
      if (headers.count("host")) node.ws_host = headers["host"];
    }
  }
  if (std::string path = Get(proxy, "ws-opts.path"); !path.empty()) node.ws_path = path;
  if (std::string host = Get(proxy, "ws-opts.headers.host"); !host.empty()) node.ws_host = host;

  std::string grpc = Get(proxy, "grpc-opts");
  if (!grpc.empty()) {
    ClashMap options = ParseYamlFlowMap(grpc);
    if (options.count("grpc-service-name")) node.grpc_service_name = options["grpc-service-name"];
  }
  if (std::string name = Get(proxy, "grpc-opts.grpc-service-name"); !name.empty()) node.grpc_service_name = name;

  std::string reality = Get(proxy, "reality-opts");
  if (!reality.empty()) {
    ClashMap options = ParseYamlFlowMap(reality);
    if (options.count("public-key")) node.reality_public_key = options["public-key"];
    if (options.count("short-id")) node.reality_short_id = options["short-id"];
    // A REALITY public key implies TLS, whatever the "tls" key said.
    if (!node.reality_public_key.empty()) node.tls = true;
  }
  if (std::string key = Get(proxy, "reality-opts.public-key"); !key.empty()) {
    node.reality_public_key = key;
    node.reality_short_id = Get(proxy, "reality-opts.short-id");
    node.tls = true;
  }
}

}  // namespace

ClashMap ParseYamlFlowMap(std::string_view text) {
  std::string_view rest = Trim(text);
  // The outer braces must go first, or every comma would sit at depth 1 and the pairs would never
  // be split. Text without braces is read the same way.
  if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
  ClashMap map;
  while (true) {
    size_t comma = FindUnquoted(rest, ',', /*top_level_only=*/true);
    std::string_view pair = Trim(rest.substr(0, comma));
    // The first unquoted colon ends the key, so for "b: {c: 2}" the value is the text "{c: 2}".
    size_t colon = FindUnquoted(pair, ':', /*top_level_only=*/false);
    // Pieces without a colon, such as the empty one after a trailing comma, are passed over.
    if (colon != std::string_view::npos) {
      std::string key = Lower(Unquote(pair.substr(0, colon)));
      if (!key.empty()) map[key] = Unquote(pair.substr(colon + 1));
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return map;
}

std::optional<ProxyNode> NodeFromClashMap(const ClashMap& proxy, const std::string& subscription_id) {
  auto get = [&](const char* key) { return Get(proxy, key); };
  // Aliases are folded before the support check, because the branches below and the finished node
  // use one spelling per protocol.
  std::string type = Lower(get("type"));
  if (type == "socks") type = "socks5";
  if (type == "hy2") type = "hysteria2";
  if (type == "shadowsocks") type = "ss";
  if (!IsSupportedProxyType(type)) {
    // Counts only entries that look like a proxy. A group such as {name: X, type: select} has no
    // server and is left out of the count.
    if (!type.empty() && !get("server").empty()) CountSkippedNode();
    return std::nullopt;
  }

  ProxyNode node;
  node.type = type;
  node.name = get("name");
  node.server = get("server");
  // A missing port becomes 0 and fails the range check below.
  node.port = proxy_text::LeadingInt(get("port"), 0);
  // A blank inside the server is a value that ran into text the reader does
  // not know (an unquoted comment, a broken line), not a host name.
  if (node.server.empty() || node.server.find_first_of(" \t") != std::string::npos || node.port < 1 ||
      node.port > 65535) {
    return std::nullopt;
  }
  node.username = get("username");
  node.password = get("password");
  node.uuid = get("uuid");
  // The key is "alterid" because both map builders lower-case keys; a mixed-case name here would
  // never match.
  node.alter_id = proxy_text::LeadingInt(get("alterid"), 0);
  node.cipher = get("cipher");
  node.flow = get("flow");
  node.network = Lower(get("network"));
  if (node.network.empty()) node.network = "tcp";
  node.tls = Truthy(get("tls")) || AlwaysTls(type);
  node.sni = FirstNonEmpty({get("servername"), get("sni"), get("peer")});
  node.insecure = Truthy(get("skip-cert-verify"));
  node.fingerprint = FirstNonEmpty({get("client-fingerprint"), get("fingerprint-client")});
  node.alpn = proxy_text::FlowList(get("alpn"));
  node.obfs = get("obfs");
  node.obfs_password = get("obfs-password");
  node.congestion_control = get("congestion-controller");
  node.udp_relay_mode = get("udp-relay-mode");
  node.up_mbps = proxy_text::ParseMbps(get("up"));
  node.down_mbps = proxy_text::ParseMbps(get("down"));
  node.server_ports = NormalizePortRanges(get("ports"));

  if (type == "hysteria") {
    std::string protocol = Lower(get("protocol"));
    if (!protocol.empty() && protocol != "udp") {
      CountSkippedNode();
      return std::nullopt;
    }
    node.password = FirstNonEmpty({get("auth-str"), get("auth_str"), get("auth")});
    node.obfs_password = node.obfs;
    node.obfs.clear();
  }
  if (type == "anytls" && node.password.empty()) return std::nullopt;
  // A tuic entry with a token and no uuid uses the older login that this node has no field for, so
  // it is counted as skipped.
  if (type == "tuic" && node.uuid.empty() && !get("token").empty()) {
    CountSkippedNode();
    return std::nullopt;
  }
  if (type == "ss" && !get("plugin").empty()) {
    node.plugin = proxy_text::NormalizeSsPlugin(get("plugin"));
    // Dropping only the plugin would leave a node that cannot talk to its server, so the whole
    // entry is skipped and counted.
    if (node.plugin.empty()) {
      CountSkippedNode();
      return std::nullopt;
    }
    node.plugin_opts = ClashPluginOptions(node.plugin, proxy);
  }
  ReadTransportOptions(proxy, node);
  FinalizeNode(node, subscription_id);
  return node;
}

void ReadClashDocument(std::string_view text, const std::string& subscription_id, std::vector<ProxyNode>& out) {
  bool in_proxies = false;
  ClashMap current;
  size_t dash_indent = 0;
  std::string prefix;  // Dotted key of the nested block being read.

  auto add_flow_proxy = [&](std::string_view flow) {
    if (auto node = NodeFromClashMap(ParseYamlFlowMap(flow), subscription_id)) out.push_back(std::move(*node));
  };
  // Turns the collected block item into a node and resets the state. It does nothing when no item
  // is open, so it can run at each boundary: a new dash, a top-level key and the end of the text.
  auto finish_item = [&] {
    if (current.empty()) return;
    if (auto node = NodeFromClashMap(current, subscription_id)) out.push_back(std::move(*node));
    current.clear();
    prefix.clear();
  };

  for (std::string_view line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '#') continue;
    // The trimmed line starts with neither a blank nor '#', so at least one character is left and
    // t.back() below is valid.
    t = StripComment(t);
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;

    // A top-level key closes the open item and decides whether the following lines belong to the
    // proxy list.
    if (indent == 0 && t.back() == ':') {
      finish_item();
      in_proxies = t == "proxies:";
      continue;
    }
    if (!in_proxies) {
      // Outside "proxies:" one-line flow mappings are still tried; NodeFromClashMap rejects those
      // that are not proxies.
      if (t.size() > 2 && t.substr(0, 3) == "- {" && t.back() == '}') add_flow_proxy(t.substr(2));
      continue;
    }
    if (t.substr(0, 2) == "- ") {
      // A dash deeper than the item's own dash, under an open key, is a list element. "h2" and
      // "http/1.1" under alpn become "h2,http/1.1".
      if (!current.empty() && !prefix.empty() && indent > dash_indent) {
        std::string& list = current[prefix];
        if (!list.empty()) list += ',';
        list += Unquote(t.substr(2));
        continue;
      }
      finish_item();
      prefix.clear();
      dash_indent = indent;
      std::string_view item = Trim(t.substr(2));
      if (!item.empty() && item.front() == '{') {
        // A flow item is complete on its line, so `current` stays empty and deeper lines after it
        // are ignored.
        add_flow_proxy(item);
      } else if (item.find(':') != std::string_view::npos) {
        StoreKeyValue(item, current);
      }
      continue;
    }
    if (current.empty() || indent <= dash_indent || t.find(':') == std::string_view::npos) continue;
    size_t colon = t.find(':');
    std::string key = Lower(Unquote(t.substr(0, colon)));
    std::string value = Unquote(t.substr(colon + 1));
    // A key without a value opens a nested block. "headers" extends the open prefix, giving
    // "ws-opts.headers"; other keys replace it.
    if (value.empty()) {
      if (key == "headers" && !prefix.empty()) {
        prefix += ".headers";
      } else {
        prefix = key;
      }
      continue;
    }
    // Back at the item's own field level the nested block is over. With the dash at column 2, a
    // field at column 4 is stored plain, while one at 6 under ws-opts becomes "ws-opts.path".
    if (indent <= dash_indent + 2) prefix.clear();
    current[prefix.empty() ? key : prefix + "." + key] = std::move(value);
  }
  // The last item has no following dash or key to close it.
  finish_item();
}

}  // namespace zelto::core
