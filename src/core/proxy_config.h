// The proxy core's side of the proxy model: the configuration document it
// runs from (proxy-runtime.json), the DNS servers a subscription's profile
// names, and the command line and controller calls the browser uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/proxy.h"

namespace zelto::core {

// The DNS servers of a Clash profile's "dns:" section that resolve the proxy
// servers' own names.
struct SubscriptionDns {
  std::vector<std::string> proxy_dns;
  std::string bootstrap_dns;

  bool operator==(const SubscriptionDns&) const = default;
};

SubscriptionDns ParseSubscriptionDns(std::string_view profile);

// The configuration document: one loopback "mixed" inbound per node that has
// a local port, routed to that node's outbound; everything else direct; the
// controller interface on `controller_port` (none when 0), guarded by
// `controller_secret`; and the subscriptions' DNS servers. A node whose type
// the core has no outbound for is left out, with its id added to
// `left_out_node_ids` when given, so that one odd record cannot make the core
// refuse the whole document. Written straight into its text, indent 2 and
// keys sorted, as SerializeSingBoxConfig writes the value.
std::string SingBoxConfigText(const std::vector<ProxyNode>& nodes, const std::map<std::string, int32_t>& local_ports,
                              int32_t controller_port, const std::vector<ProxySubscription>& subscriptions,
                              const std::string& controller_secret = {},
                              std::vector<std::string>* left_out_node_ids = nullptr);
// The same document as a value (its text parsed), for readers that look into it.
json::Value BuildSingBoxConfig(const std::vector<ProxyNode>& nodes, const std::map<std::string, int32_t>& local_ports,
                               int32_t controller_port, const std::vector<ProxySubscription>& subscriptions,
                               const std::string& controller_secret = {},
                               std::vector<std::string>* left_out_node_ids = nullptr);

// One outbound, tagged "node-" + id; nothing for a type the core cannot run.
std::optional<json::Value> BuildNodeOutbound(const ProxyNode& node);

// One DNS address ("8.8.8.8", "tls://1.1.1.1:853", "https://192.0.2.1/dns-query")
// as a DNS-server object, or null when it is not usable.
json::Value SingBoxDnsServer(std::string_view address);

// A host text that is an IPv6 address (holds a colon) or a dotted quad.
bool IsIpLiteral(std::string_view host);

// The document's text: indent 2, keys sorted, non-ASCII unescaped.
std::string SerializeSingBoxConfig(const json::Value& config);

// Writes proxy-runtime.json; it holds every node's credentials and the
// controller secret, so it is private to the user (mode 0600).
bool WriteProxyRuntimeConfig(const std::string& path, const json::Value& config);
bool WriteProxyRuntimeConfigText(const std::string& path, const std::string& text);

// A fresh random secret for the controller interface, one per core start.
std::string NewControllerSecret();

// ---- The proxy core's interface ----------------------------------------------

// Arguments after the executable: "run", "-c", the configuration's path.
std::vector<std::string> ProxyCoreArguments(const std::string& config_path);

// The controller's outbound tag of a node.
std::string NodeOutboundTag(std::string_view node_id);

// The complete HTTP/1.1 request that asks the controller for the delay of an
// outbound, measured by fetching `test_url` with a limit of `timeout_ms`.
std::string FormatDelayRequest(std::string_view outbound_tag, std::string_view test_url, int timeout_ms,
                               std::string_view controller_secret);

// The delay in milliseconds from the controller's whole response (headers
// and body), or 0 when the response holds none.
int32_t ParseDelayResponse(std::string_view response);

}  // namespace zelto::core
