#include "browser/proxy/proxy_manager.h"

#include <gtest/gtest.h>

#include "support/proxy_builders.h"

namespace zelto {
namespace {

using testing::MakeProxyNode;

core::Workspace::ResolvedProxy Route(std::string rule, std::string source = "space") {
  core::Workspace::ResolvedProxy resolved;
  resolved.proxy = std::move(rule);
  resolved.source = std::move(source);
  if (resolved.source != "global") {
    resolved.owner_id = "s1";
    resolved.owner_name = "Work";
    resolved.inherited = false;
  }
  return resolved;
}

TEST(ProxyManagerState, DefaultsWithoutNodesOrCore) {
  ProxyManager manager("", {});
  json::Value state = manager.ToJson();
  EXPECT_EQ(state.size(), 11u);
  EXPECT_EQ(state["corePath"], "");
  EXPECT_TRUE(state["nodes"].empty());
  EXPECT_TRUE(state["subscriptions"].empty());
  EXPECT_EQ(state["defaultProxy"], "direct");
  EXPECT_EQ(state["webrtcProtect"], true);
  EXPECT_EQ(state["killSwitch"], true);
  EXPECT_EQ(state["bypass"], core::kDefaultProxyBypass);
  EXPECT_EQ(state["coreAvailable"], false);
  EXPECT_EQ(state["coreRunning"], false);
  EXPECT_EQ(state["coreVersion"], "sing-box 1.14.4");
  EXPECT_EQ(state["testing"], false);
}

TEST(ProxyManagerState, NodeAndSubscriptionEntries) {
  ProxyManager manager("", {});
  core::ProxyNode plain = MakeProxyNode("a", "socks5", "192.0.2.1", 1080);
  plain.username = "alice";
  plain.password = "secret";
  core::ProxyNode japan = MakeProxyNode("b", "vless", "192.0.2.2", 443);
  japan.region = "JP";
  japan.reality_short_id = "ab";
  japan.subscription_id = "sub1";
  manager.data().nodes = {plain, japan};
  core::ProxySubscription subscription;
  subscription.id = "sub1";
  subscription.name = "Provider";
  core::ProxySubscription empty_group;
  empty_group.id = "sub2";
  manager.data().subscriptions = {subscription, empty_group};

  json::Value state = manager.ToJson();
  ASSERT_EQ(state["nodes"].size(), 2u);
  const json::Value& first = state["nodes"][0];
  EXPECT_EQ(first.size(), 18u);
  // No password, not even inside a share link: the link is only given for
  // one node when asked.
  EXPECT_EQ(state.dump().find("secret"), std::string::npos) << state.dump();
  EXPECT_EQ(manager.NodeShareLink("a"), core::FormatProxyUri(plain));
  EXPECT_EQ(manager.NodeShareLink("no-such-node"), std::nullopt);
  EXPECT_FALSE(manager.HasNode("no-such-node"));
  // A node whose link would not read back has none to give.
  manager.data().nodes.push_back(MakeProxyNode("bare", "trojan", "192.0.2.3", 443));
  EXPECT_TRUE(manager.HasNode("bare"));
  EXPECT_EQ(manager.NodeShareLink("bare"), std::nullopt);
  manager.data().nodes.pop_back();
  EXPECT_EQ(first["flag"], "\xF0\x9F\x8C\x90");
  EXPECT_EQ(first["localPort"], 0);
  const json::Value& second = state["nodes"][1];
  EXPECT_EQ(second["flag"], "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
  EXPECT_EQ(second["reality"], false);
  ASSERT_EQ(state["subscriptions"].size(), 2u);
  EXPECT_EQ(state["subscriptions"][0].size(), 12u);
  EXPECT_EQ(state["subscriptions"][0]["nodeCount"], 1);
  EXPECT_EQ(state["subscriptions"][1]["nodeCount"], 0);
  EXPECT_EQ(state["subscriptions"][1]["url"], "");
}

TEST(ProxyManagerState, DescribeResolvedTable) {
  ProxyManager manager("", {});
  core::ProxyNode node = MakeProxyNode("n1", "socks5", "192.0.2.1", 1080);
  node.region = "JP";
  manager.data().nodes = {node};
  struct Case {
    std::string rule;
    bool kill_switch;
    std::string mode;
    bool active;
    bool blocked;
    bool has_node;
  } cases[] = {
      {"direct", true, "direct", false, false, false},
      {"", true, "direct", false, false, false},
      {"n1", true, "node", true, false, true},
      {"removed", true, "node", false, true, false},
      {"removed", false, "node", false, false, false},
      {"auto", true, "auto", true, false, true},
      {"auto:sub:none", true, "auto", false, true, false},
      {"auto:sub:none", false, "auto", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    manager.data().kill_switch = c.kill_switch;
    json::Value description = manager.DescribeResolved(Route(c.rule));
    EXPECT_EQ(description["rule"], c.rule.empty() ? "direct" : c.rule);
    EXPECT_EQ(description["mode"], c.mode);
    EXPECT_EQ(description["active"], c.active);
    EXPECT_EQ(description["blocked"], c.blocked);
    EXPECT_EQ(description.contains("node"), c.has_node);
    EXPECT_EQ(description.size(), c.has_node ? 9u : 8u);
  }
  json::Value chosen = manager.DescribeResolved(Route("n1"));
  EXPECT_EQ(chosen["node"].size(), 8u);
  EXPECT_EQ(chosen["node"]["port"], 1080);
  EXPECT_EQ(chosen["sourceName"], "Work");

  json::Value global = manager.DescribeResolved(Route("direct", "global"));
  EXPECT_EQ(global["sourceKind"], "global");
  EXPECT_EQ(global["sourceId"], "");
  EXPECT_EQ(global["sourceName"], "");
  EXPECT_EQ(global["inherited"], true);
}

TEST(ProxyManagerState, AutoOverPlaceholdersOnlySelectsNothing) {
  ProxyManager manager("", {});
  core::ProxyNode placeholder = MakeProxyNode("p", "vmess", "127.0.0.1", 1);
  ASSERT_TRUE(core::IsPlaceholderNode(placeholder));
  manager.data().nodes = {placeholder};
  json::Value description = manager.DescribeResolved(Route("auto"));
  EXPECT_EQ(description["active"], false);
  EXPECT_FALSE(description.contains("node"));
}

}  // namespace
}  // namespace zelto
