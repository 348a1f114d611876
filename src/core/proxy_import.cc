// Import entry point: which format a pasted text or subscription body is in,
// the line-by-line reading of share links, and the defaults every imported
// node receives.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

#include "core/ids.h"
#include "core/proxy_import.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

using proxy_text::Lower;
using proxy_text::Trim;

// Lets the format readers report unsupported nodes without passing a counter through every call.
// Being per thread, imports running on different threads do not mix their counts; ParseProxyNodes
// sets it to zero before each import.
thread_local int g_skipped_nodes = 0;

// Entries are compared exactly and in lower case, so a caller must lower its text first, as
// ReadLines does with the scheme.
constexpr std::array<std::string_view, 16> kUnsupportedTypes = {
    "ssr",  "snell", "mieru",      "juicity",    "wireguard", "wg",     "ssh",         "naive",
    "naive+https", "naive+quic", "brook", "tuic-v4", "socks4", "masque", "trusttunnel", "sudoku",
};

// "host:port:user:password", as some providers list plain SOCKS5 accounts.
std::optional<ProxyNode> ParseColonLine(std::string_view line, const std::string& subscription_id) {
  // An empty piece between two colons is a part; a final colon adds none.
  std::vector<std::string_view> parts = Split(line, ':');
  // With the final colon dropped, "h:1080:bob:pw:" has four parts and is accepted, while
  // "h:1080:bob:" has three and is not.
  if (parts.back().empty()) parts.pop_back();
  if (parts.size() != 4) return std::nullopt;
  std::string_view port_text = parts[1];
  // Requiring a leading digit turns away a sign or a space before the number is read.
  if (port_text.empty() || port_text.front() < '0' || port_text.front() > '9') return std::nullopt;
  int32_t port = proxy_text::LeadingInt(port_text, 0);
  if (port < 1 || port > 65535) return std::nullopt;
  // A space in the host part means the line is ordinary text that happens to hold colons.
  if (parts[0].empty() || parts[0].find(' ') != std::string_view::npos) return std::nullopt;
  ProxyNode node;
  node.type = "socks5";
  node.server = std::string(parts[0]);
  node.port = port;
  node.username = std::string(parts[2]);
  node.password = std::string(parts[3]);
  node.name = std::string(parts[0]) + ":" + std::string(parts[1]);
  FinalizeNode(node, subscription_id);
  return node;
}

// Each line stands alone: one that cannot be read adds nothing and the rest are still read. Blank
// lines and those starting with '#' are passed over.
std::vector<ProxyNode> ReadLines(std::string_view text, const std::string& subscription_id) {
  std::vector<ProxyNode> nodes;
  for (std::string_view raw_line : Split(text, '\n')) {
    std::string_view line = Trim(raw_line);
    if (line.empty() || line.front() == '#') continue;
    size_t separator = line.find("://");
    std::optional<ProxyNode> node;
    if (separator == std::string_view::npos) {
      node = ParseColonLine(line, subscription_id);
    } else {
      std::string scheme = Lower(line.substr(0, separator));
      std::string_view rest = line.substr(separator + 3);
      // This test must come before the generic branch, so that a known but unsupported scheme is
      // counted as skipped instead of being tried as a link.
      if (IsKnownUnsupportedType(scheme)) {
        CountSkippedNode();
      } else if (scheme == "vmess") {
        node = ParseVmessUri(rest, subscription_id);
      } else if (scheme == "ss") {
        node = ParseShadowsocksUri(rest, subscription_id);
      } else {
        node = ParseGenericUri(scheme, rest, subscription_id);
      }
    }
    if (node) nodes.push_back(std::move(*node));
  }
  return nodes;
}

// sing-box documents: an array of outbounds, a configuration with
// "outbounds", an export with "nodes", or one outbound.
std::vector<ProxyNode> ReadJsonDocument(std::string_view text, const std::string& subscription_id) {
  std::vector<ProxyNode> nodes;
  json::Value root = json::Parse(text);
  // Text that is not JSON gives an empty list, which lets ParseProxyNodesImpl go on to the other
  // formats.
  if (root.is_discarded()) return nodes;
  // Points into root, so root must stay alive and unchanged until the loop below is done.
  const json::Value* list = nullptr;
  if (root.is_array()) {
    list = &root;
  } else if (root.is_object()) {
    const json::Value* outbounds = json::Get(root, "outbounds");
    const json::Value* exported = json::Get(root, "nodes");
    // An "outbounds" array wins over "nodes", and the object itself is tried as one outbound only
    // when neither key holds an array.
    if (outbounds != nullptr && outbounds->is_array()) {
      list = outbounds;
    } else if (exported != nullptr && exported->is_array()) {
      list = exported;
    } else if (auto node = NodeFromSingBoxJson(root, subscription_id)) {
      nodes.push_back(std::move(*node));
    }
  }
  if (list != nullptr) {
    for (const json::Value& item : *list) {
      if (auto node = NodeFromSingBoxJson(item, subscription_id)) nodes.push_back(std::move(*node));
    }
  }
  return nodes;
}

// Clash YAML when the text looks like a profile and gives anything, else
// share-link lines.
std::vector<ProxyNode> ReadYamlOrLines(std::string_view text, const std::string& subscription_id) {
  if (text.find("proxies:") != std::string_view::npos || text.find("- {") != std::string_view::npos) {
    std::vector<ProxyNode> nodes;
    ReadClashDocument(text, subscription_id, nodes);
    // A profile whose nodes were all skipped still counts as recognised, so its lines are not read
    // again as share links. The count can only come from this read, since the caller returns early
    // when the JSON reader has skipped anything.
    if (!nodes.empty() || SkippedNodes() > 0) return nodes;
  }
  return ReadLines(text, subscription_id);
}

std::vector<ProxyNode> ParseProxyNodesImpl(std::string_view input, const std::string& subscription_id) {
  std::string_view trimmed = Trim(input);
  if (trimmed.empty()) return {};

  if (trimmed.front() == '[' || trimmed.front() == '{') {
    std::vector<ProxyNode> nodes = ReadJsonDocument(trimmed, subscription_id);
    // As with YAML, a skipped node proves the format was right even if the list is empty.
    // Otherwise the text goes on, since a leading bracket alone does not make it JSON.
    if (!nodes.empty() || SkippedNodes() > 0) return nodes;
  }

  // Only a single-line body is decoded as a whole: a multi-line text is a
  // list of links (or lines of Base64 that each stand alone).
  std::string decoded;
  std::string_view text = trimmed;
  if (text.find("://") == std::string_view::npos && text.find("proxies:") == std::string_view::npos &&
      text.find('\n') == std::string_view::npos) {
    std::optional<std::string> body = proxy_text::FlexibleBase64Decode(text);
    // If decoding fails or yields nothing, the text stays as it was given, so a lone
    // "host:port:user:password" line can still reach ReadLines.
    if (body && !body->empty()) {
      decoded = std::move(*body);
      // The view now refers to decoded, which is declared outside this block so that it outlives
      // the read below.
      text = decoded;
    }
  }

  return ReadYamlOrLines(text, subscription_id);
}

}  // namespace

void ResetSkippedNodes() { g_skipped_nodes = 0; }
void CountSkippedNode() { ++g_skipped_nodes; }
int SkippedNodes() { return g_skipped_nodes; }

bool IsKnownUnsupportedType(std::string_view type) {
  for (std::string_view known : kUnsupportedTypes) {
    if (type == known) return true;
  }
  return false;
}

// The steps depend on their order: the name is trimmed before the test for an empty one, so a name
// of spaces becomes "server:port", and the region is detected from the final name. A valid id and
// a region already set are kept, and an empty subscription id leaves the node's own in place.
void FinalizeNode(ProxyNode& node, const std::string& subscription_id) {
  if (!IsValidId(node.id)) node.id = NewId();
  if (!subscription_id.empty()) node.subscription_id = subscription_id;
  node.name = std::string(Trim(node.name));
  if (node.name.empty()) node.name = node.server + ":" + std::to_string(node.port);
  if (node.region.empty()) node.region = DetectNodeRegion(node.name, node.server);
  if (node.network.empty()) node.network = "tcp";
}

// Turns a port list into "low:high" pairs joined by commas: "443,5000-6000" becomes
// "443:443,5000:6000". Empty pieces are ignored, but one bad piece makes the whole result empty.
std::string NormalizePortRanges(std::string_view text) {
  std::string list = proxy_text::FlowList(text);
  std::string result;
  for (std::string_view raw_piece : Split(list, ',')) {
    std::string_view piece = Trim(raw_piece);
    if (piece.empty()) continue;
    size_t separator = piece.find_first_of("-:");
    int32_t low = proxy_text::LeadingInt(piece.substr(0, separator), 0);
    // A piece without a separator is a single port, written as a range that starts and ends on it.
    int32_t high = separator == std::string_view::npos ? low : proxy_text::LeadingInt(piece.substr(separator + 1), 0);
    // Checking low from below and high from above is enough, because high must not be less than
    // low. "6000-5000" fails on that last test.
    if (low < 1 || high > 65535 || high < low) return {};
    if (!result.empty()) result += ',';
    result += std::to_string(low) + ":" + std::to_string(high);
  }
  return result;
}

std::vector<ProxyNode> ParseProxyNodes(std::string_view text, const std::string& subscription_id, int* skipped) {
  ResetSkippedNodes();
  std::vector<ProxyNode> nodes = ParseProxyNodesImpl(text, subscription_id);
  // Whatever the document's form, a node that cannot work is not imported.
  const size_t read = nodes.size();
  std::erase_if(nodes, [](const ProxyNode& node) { return !IsUsableNode(node); });
  // Adds nodes the readers skipped to those erased just now: 3 skipped and 10 read with 2 erased
  // gives 5. SkippedNodes by itself does not include the erased ones.
  if (skipped != nullptr) *skipped = SkippedNodes() + static_cast<int>(read - nodes.size());
  return nodes;
}

bool IsHostNameOrAddress(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // No host name may hold a colon, so from here only a valid IPv6 address passes. Brackets are
  // taken off first because inet_pton does not accept them.
  if (host.find(':') != std::string_view::npos) {
    std::string address(host);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
  }
  std::string_view name = host;
  // One final dot marks a fully qualified name and is allowed. A host of "." alone is then empty
  // and fails the next test.
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return false;
  for (std::string_view label : Split(name, '.')) {
    // The empty-label test rejects doubled dots such as "a..b". An IPv4 address passes here as
    // four numeric labels.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      // Plain char may be signed, in which case UTF-8 bytes would be negative and never reach the
      // 0x80 test below.
      const unsigned char byte = static_cast<unsigned char>(c);
      // Letters, digits, hyphens and underscores; bytes of UTF-8 names as
      // they are, since the core converts international names itself.
      const bool ok = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '_' || byte >= 0x80;
      if (!ok) return false;
    }
  }
  return true;
}

// The minimum for keeping an imported node: a well-formed server, and a UUID for the two types
// checked here. Other missing credentials do not drop a node.
bool IsUsableNode(const ProxyNode& node) {
  if (!IsHostNameOrAddress(node.server)) return false;
  if ((node.type == "vmess" || node.type == "vless") && node.uuid.empty()) return false;
  return true;
}

}  // namespace zelto::core
