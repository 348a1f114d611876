// The readers behind ParseProxyNodes, one per format, shared between the
// import files and their tests. Each returns a node only after FinalizeNode
// and adds to the current import's skipped count through CountSkippedNode.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/proxy.h"

namespace zelto::core {

// The skipped count belongs to one ParseProxyNodes call on one thread.
void ResetSkippedNodes();
void CountSkippedNode();
int SkippedNodes();

// Protocols that people's subscriptions carry but the proxy core cannot run;
// entries of these kinds are counted, not silently dropped.
bool IsKnownUnsupportedType(std::string_view type);

// Fresh id, subscription, a name from the address when there is none, the
// detected region and a non-empty network.
void FinalizeNode(ProxyNode& node, const std::string& subscription_id);

// A host name (letters, digits, hyphens and underscores in dot-separated
// labels; UTF-8 names as they are) or an IPv4 or IPv6 address, bracketed or
// not. Anything else cannot be a proxy's server.
bool IsHostNameOrAddress(std::string_view host);
// Whether the node can work at all: a usable server, and the user id that
// VMess and VLESS cannot do without.
bool IsUsableNode(const ProxyNode& node);

// "20000-30000, 443" style port lists as "20000:30000,443:443"; empty when
// any piece is unusable.
std::string NormalizePortRanges(std::string_view text);

// Share links, given the text after "://".
std::optional<ProxyNode> ParseShadowsocksUri(std::string_view rest, const std::string& subscription_id);
std::optional<ProxyNode> ParseVmessUri(std::string_view rest, const std::string& subscription_id);
std::optional<ProxyNode> ParseGenericUri(std::string_view scheme, std::string_view rest,
                                         const std::string& subscription_id);

// Clash YAML: one level of a flow mapping ("{a: 1, b: {c: 2}}"), keys
// lower-cased, nested mappings left as text.
std::map<std::string, std::string> ParseYamlFlowMap(std::string_view text);
std::optional<ProxyNode> NodeFromClashMap(const std::map<std::string, std::string>& proxy,
                                          const std::string& subscription_id);
// Appends a node for every proxy of the document that maps to one.
void ReadClashDocument(std::string_view text, const std::string& subscription_id, std::vector<ProxyNode>& out);

// One sing-box outbound object.
std::optional<ProxyNode> NodeFromSingBoxJson(const json::Value& outbound, const std::string& subscription_id);

}  // namespace zelto::core
