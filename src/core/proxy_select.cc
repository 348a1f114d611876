// Route selectors, placeholder and type tests, and node names for menus.
#include <array>

#include "core/proxy.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

// Lower-case names, compared exactly. The array size must equal the number of entries: a larger
// one would pad the array with empty names, and an empty type would then count as supported.
constexpr std::array<std::string_view, 11> kTypes = {
    "ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5", "http", "https",
};

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The result points into data.nodes and is valid only while that vector is unchanged. Null covers
// both a selector that names no node, such as "direct", and one that finds no match.
const ProxyNode* SelectProxyNode(const ProxyData& data, std::string_view selector) {
  if (selector.empty() || selector == "direct" || selector == "inherit") return nullptr;
  if (data.nodes.empty()) return nullptr;
  // Anything other than "auto" or "auto:..." is taken as a node id, and placeholders are not
  // filtered out on this path.
  if (selector != "auto" && !StartsWith(selector, "auto:")) {
    for (const ProxyNode& node : data.nodes) {
      if (node.id == selector) return &node;
    }
    return nullptr;
  }

  // Subscription ids are compared exactly, region codes after upper-casing: "auto:us" wants "US".
  // Plain "auto" and "auto:" leave the wanted region empty, which admits every region.
  bool by_subscription = StartsWith(selector, "auto:sub:");
  std::string wanted = by_subscription ? std::string(selector.substr(9))
                                       : proxy_text::Upper(selector.substr(selector.size() > 5 ? 5 : selector.size()));
  const ProxyNode* first = nullptr;
  const ProxyNode* fastest = nullptr;
  for (const ProxyNode& node : data.nodes) {
    if (IsPlaceholderNode(node)) continue;
    if (by_subscription ? node.subscription_id != wanted : (!wanted.empty() && node.region != wanted)) continue;
    if (first == nullptr) first = &node;
    // Only a positive latency is a measurement; strictly smaller keeps the
    // earliest node on a tie.
    if (node.latency_ms > 0 && (fastest == nullptr || node.latency_ms < fastest->latency_ms)) fastest = &node;
  }
  // With latencies -1, 80 and 80 the second node is chosen; if none is measured, the first match
  // in list order is.
  return fastest != nullptr ? fastest : first;
}

bool IsPlaceholderNode(const ProxyNode& node) {
  // A plain SOCKS or HTTP proxy may really run on this machine, so a loopback address does not
  // disqualify it.
  if (node.type == "socks5" || node.type == "http" || node.type == "https") return false;
  std::string server = proxy_text::Lower(node.server);
  return server == "localhost" || server == "0.0.0.0" || server == "::1" || server == "::" ||
         StartsWith(server, "127.");
}

bool IsSupportedProxyType(std::string_view type) {
  for (std::string_view known : kTypes) {
    if (type == known) return true;
  }
  return false;
}

std::string CleanNodeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Plain char may be signed, in which case a comparison with 0xF0 or 0xE2 would never hold.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
  for (size_t i = 0; i < name.size();) {
    // U+1F000..U+3FFFF: emoji, regional-indicator letters and pictographs.
    if (byte(i) == 0xF0 && i + 1 < name.size() && byte(i + 1) >= 0x9F && i + 3 < name.size()) {
      i += 4;
      continue;
    }
    // U+2600..U+27BF: miscellaneous symbols and dingbats.
    if (byte(i) == 0xE2 && i + 2 < name.size() && byte(i + 1) >= 0x98 && byte(i + 1) <= 0x9E) {
      i += 3;
      continue;
    }
    // U+FE0F variation selector 16 and U+200D zero-width joiner.
    if (i + 2 < name.size() && ((byte(i) == 0xEF && byte(i + 1) == 0xB8 && byte(i + 2) == 0x8F) ||
                                (byte(i) == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) == 0x8D))) {
      i += 3;
      continue;
    }
    // Other characters are copied byte by byte and stay intact, because UTF-8 continuation bytes
    // (80..BF) cannot match the lead bytes tested above.
    out += name[i];
    ++i;
  }
  std::string_view trimmed = proxy_text::Trim(out);
  // A name made only of symbols would end up empty, so the original is returned instead.
  return trimmed.empty() ? std::string(name) : std::string(trimmed);
}

}  // namespace zelto::core
