// The proxy manager's read-only views of its configuration, for the state
// document of the UI pages and for the agent tools.
#include "browser/proxy/proxy_manager.h"

#include <algorithm>

namespace zelto {
namespace {

constexpr char kCoreVersion[] = "sing-box 1.14.4";
constexpr char kGlobe[] = "\xF0\x9F\x8C\x90";

// An empty region never reaches `RegionFlag`; it gets `kGlobe` instead, so a node of unknown
// origin still has a flag to show.
std::string FlagOf(const core::ProxyNode& node) {
  return node.region.empty() ? std::string(kGlobe) : core::RegionFlag(node.region);
}

}  // namespace

// Built afresh from `data_` on each call, so it shows edits not yet saved. Nodes and subscriptions
// keep their stored order.
json::Value ProxyManager::ToJson() const {
  json::Value nodes = json::Value::array();
  for (const core::ProxyNode& node : data_.nodes) {
    // Looked up with `find`, which adds no entry. A node without a local port is reported below
    // with `localPort` 0.
    auto port = local_ports_.find(node.id);
    nodes.push_back({
        {"id", node.id},
        {"name", node.name},
        {"type", node.type},
        {"server", node.server},
        {"port", node.port},
        {"username", node.username},
        {"uuid", node.uuid},
        {"cipher", node.cipher},
        {"network", node.network},
        {"tls", node.tls},
        {"sni", node.sni},
        {"reality", !node.reality_public_key.empty()},
        {"subscriptionId", node.subscription_id},
        {"region", node.region},
        {"flag", FlagOf(node)},
        {"latency", node.latency_ms},
        {"testedAt", node.tested_at},
        {"localPort", port == local_ports_.end() ? 0 : port->second},
    });
  }
  json::Value subscriptions = json::Value::array();
  for (const core::ProxySubscription& subscription : data_.subscriptions) {
    // Counted by exact id on each call, so no stored total can go stale. With nodes of
    // subscriptions "a", "a" and "b", "a" gets 2; nodes matching no subscription add to no count.
    int64_t node_count = 0;
    for (const core::ProxyNode& node : data_.nodes) {
      if (node.subscription_id == subscription.id) ++node_count;
    }
    subscriptions.push_back({
        {"id", subscription.id},
        {"name", subscription.name},
        {"url", subscription.url},
        {"enabled", subscription.enabled},
        {"updatedAt", subscription.updated_at},
        {"uploadBytes", subscription.upload_bytes},
        {"downloadBytes", subscription.download_bytes},
        {"totalBytes", subscription.total_bytes},
        {"expireAt", subscription.expire_at},
        {"nodeCount", node_count},
        {"refreshing", refreshing_.count(subscription.id) > 0},
        {"lastError", subscription.last_error},
    });
  }
  return json::Value{
      {"defaultProxy", data_.default_proxy},
      {"webrtcProtect", data_.webrtc_protect},
      {"killSwitch", data_.kill_switch},
      {"bypass", data_.bypass},
      {"coreAvailable", !core_executable_.empty()},
      {"corePath", core_executable_},
      {"coreRunning", CoreRunning()},
      {"coreVersion", kCoreVersion},
      {"testing", testing_},
      {"subscriptions", std::move(subscriptions)},
      {"nodes", std::move(nodes)},
  };
}

std::optional<std::string> ProxyManager::NodeShareLink(const std::string& id) const {
  for (const core::ProxyNode& node : data_.nodes) {
    // The first node with this id ends the search, even when no link can be made for it.
    if (node.id == id) return core::ShareableProxyUri(node);
  }
  return std::nullopt;
}

bool ProxyManager::HasNode(const std::string& id) const {
  return std::any_of(data_.nodes.begin(), data_.nodes.end(), [&](const core::ProxyNode& node) { return node.id == id; });
}

json::Value ProxyManager::DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const {
  // The selector arrives already resolved, so empty means direct here, whereas
  // `ResolveContextConfig` takes empty as the default route.
  const std::string rule = resolved.proxy.empty() ? std::string("direct") : resolved.proxy;
  const core::ProxyNode* node = core::SelectProxyNode(data_, rule);
  std::string mode = "node";
  // `rfind` from position 0 matches only at the start: "auto:x" is automatic, while "my-auto:x"
  // stays in mode "node", like a plain node id.
  if (rule == "auto" || rule.rfind("auto:", 0) == 0) {
    mode = "auto";
  } else if (rule == "direct") {
    mode = "direct";
  }
  const bool direct = mode == "direct";
  // `active` and `blocked` are never both true. Without a node, a route that is not direct is
  // blocked if the kill switch is on; with it off both are false. A direct route also has both
  // false, whatever the kill switch says.
  json::Value description{
      {"rule", rule},
      {"mode", mode},
      {"sourceKind", resolved.source},
      {"sourceId", resolved.owner_id},
      {"sourceName", resolved.owner_name},
      {"inherited", resolved.inherited},
      {"active", node != nullptr && !direct},
      {"blocked", node == nullptr && !direct && data_.kill_switch},
  };
  // Without a node the "node" key is absent rather than null, so readers must test for it.
  if (node != nullptr) {
    description["node"] = {
        {"id", node->id},         {"name", node->name},       {"type", node->type},
        {"region", node->region}, {"flag", FlagOf(*node)},    {"latency", node->latency_ms},
        {"server", node->server}, {"port", node->port},
    };
  }
  return description;
}

}  // namespace zelto
