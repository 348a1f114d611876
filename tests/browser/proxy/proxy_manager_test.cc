#include "browser/proxy/proxy_manager.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/proxy_builders.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::MakeProxyNode;

TEST(ProxyManagerTest, ResolvesRoutesToEngineSettings) {
  ProxyManager manager("", {});

  manager.data().nodes = {MakeProxyNode("web", "http", "10.0.0.2", 3128),
                          MakeProxyNode("tunnel", "socks5", "10.0.0.3", 1080),
                          MakeProxyNode("tls", "https", "proxy.example", 8443),
                          MakeProxyNode("needs-core", "vmess", "10.0.0.4", 443),
                          MakeProxyNode("tunnel-login", "socks5", "10.0.0.3", 1081),
                          MakeProxyNode("web-login", "http", "10.0.0.2", 3129),
                          MakeProxyNode("v6", "socks5", "2001:db8::7", 1080)};
  manager.data().nodes[4].username = "al@ce";
  manager.data().nodes[4].password = "p:ss/";
  manager.data().nodes[5].username = "bob";
  manager.data().nodes[5].password = "hunter2";
  manager.data().bypass = "localhost, *.corp";
  manager.data().webrtc_protect = false;
  const struct {
    std::string default_route;
    bool kill_switch;
    std::string rule;
    std::string server;
  } cases[] = {
      {"direct", true, "", ""},
      {"direct", true, "inherit", ""},
      {"tunnel", true, "", "socks5://10.0.0.3:1080"},
      {"tunnel", true, "inherit", "socks5://10.0.0.3:1080"},
      {"tunnel", true, "direct", ""},
      {"", true, "", ""},
      {"direct", true, "web", "http://10.0.0.2:3128"},
      // A SOCKS5 login can only travel in the URL; HTTP logins are asked for.
      {"direct", true, "tunnel-login", "socks5://al%40ce:p%3Ass%2F@10.0.0.3:1081"},
      {"direct", true, "web-login", "http://10.0.0.2:3129"},
      {"direct", true, "v6", "socks5://[2001:db8::7]:1080"},
      {"direct", true, "tls", "https://proxy.example:8443"},
      // A node that needs the proxy core, or none at all: the kill switch
      // decides between the dead end and a direct connection.
      {"direct", true, "needs-core", "socks5://127.0.0.1:1"},
      {"direct", false, "needs-core", ""},
      {"direct", true, "gone", "socks5://127.0.0.1:1"},
      {"gone", true, "", "socks5://127.0.0.1:1"},
      {"direct", false, "gone", ""},
      // Selectors are exact; automatic ones choose among the nodes.
      {"direct", true, "Web", "socks5://127.0.0.1:1"},
      {"direct", true, "auto", "http://10.0.0.2:3128"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE("default " + test.default_route + ", rule " + test.rule);
    manager.data().default_proxy = test.default_route;
    manager.data().kill_switch = test.kill_switch;
    const ContextProxyConfig config = manager.ResolveContextConfig(test.rule);
    EXPECT_EQ(config.server, test.server);
    // Copied whatever the route.
    EXPECT_EQ(config.bypass, "localhost, *.corp");
    EXPECT_FALSE(config.webrtc_protect);
  }
}

TEST(ProxyManagerTest, StartsWithTheDefaults) {
  ProxyManager manager("", {});
  const ContextProxyConfig config = manager.ResolveContextConfig("");
  EXPECT_EQ(config.server, "");
  EXPECT_EQ(config.bypass, core::kDefaultProxyBypass);
  EXPECT_TRUE(config.webrtc_protect);
  EXPECT_TRUE(ContextProxyConfig().webrtc_protect);
}

json::Value Upsert(ProxyManager& manager, json::Value request) { return manager.UpsertNode(request); }

const core::ProxyNode* Node(const ProxyManager& manager, const std::string& id) {
  for (const core::ProxyNode& node : manager.data().nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

TEST(ProxyManagerTest, UpsertNodeValidatesAndFillsDefaults) {
  ProxyManager manager("", {});
  const struct {
    const char* label;
    json::Value request;
    bool ok;
  } refused[] = {
      {"port as text", {{"server", "10.0.0.2"}, {"port", "1080"}}, false},
      {"port 0", {{"server", "10.0.0.2"}, {"port", 0}}, false},
      {"port 70000", {{"server", "10.0.0.2"}, {"port", 70000}}, false},
      {"no server", {{"server", ""}, {"port", 1080}}, false},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(Upsert(manager, test.request), (json::Value{{"ok", false}, {"code", "proxy.invalidNode"}}));
  }
  EXPECT_TRUE(manager.data().nodes.empty());

  json::Value reply = Upsert(manager, {{"server", "10.0.0.2"}, {"port", 1080.9}});
  ASSERT_EQ(reply["ok"], true);
  const core::ProxyNode* node = Node(manager, reply["id"]);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->id.size(), 12u);
  EXPECT_EQ(node->name, "10.0.0.2:1080");
  EXPECT_EQ(node->port, 1080);
  EXPECT_EQ(node->type, "socks5");
  EXPECT_EQ(node->network, "tcp");
  EXPECT_FALSE(node->tls);

  const struct {
    const char* type;
    const char* stored_type;
    bool tls;
  } types[] = {{"trojan", "trojan", true}, {"vless", "vless", false}, {"gopher", "socks5", false}, {"https", "https", true}};
  for (const auto& test : types) {
    SCOPED_TRACE(test.type);
    json::Value added = Upsert(manager, {{"server", "10.0.0.9"}, {"port", 443}, {"type", test.type}});
    EXPECT_EQ(Node(manager, added["id"])->type, test.stored_type);
    EXPECT_EQ(Node(manager, added["id"])->tls, test.tls);
  }
  // An id no node has is not taken over.
  json::Value fresh = Upsert(manager, {{"id", "not-a-node"}, {"server", "10.0.0.3"}, {"port", 1}});
  EXPECT_NE(fresh["id"], "not-a-node");
}

TEST(ProxyManagerTest, EditingANodeKeepsWhatTheEditLeavesOut) {
  ProxyManager manager("", {});
  core::ProxyNode stored = MakeProxyNode("n1", "trojan", "203.0.113.5", 443);
  stored.name = "Tokyo";
  stored.password = "secret";
  stored.ws_path = "/ws";
  stored.ws_host = "cdn.example.com";
  stored.tls = true;
  stored.insecure = true;
  stored.subscription_id = "s1";
  stored.reality_public_key = "key";
  stored.latency_ms = 42;
  manager.data().nodes = {stored, MakeProxyNode("n2", "socks5", "10.0.0.1", 1080)};

  // The form sends the fields it shows; the password field is blank, since
  // a password is never shown.
  json::Value reply =
      Upsert(manager, {{"id", "n1"}, {"name", "Tokyo 2"}, {"server", "203.0.113.5"}, {"port", 443}, {"password", ""}});
  EXPECT_EQ(reply, (json::Value{{"ok", true}, {"id", "n1"}}));
  ASSERT_EQ(manager.data().nodes.size(), 2u);
  core::ProxyNode expected = stored;
  expected.name = "Tokyo 2";
  expected.region = "JP";
  EXPECT_EQ(testing::DescribeProxyNode(manager.data().nodes[0]), testing::DescribeProxyNode(expected));
  EXPECT_EQ(manager.data().nodes[0].id, "n1");

  // What the edit does carry replaces the stored value.
  Upsert(manager, {{"id", "n1"}, {"server", "203.0.113.6"}, {"port", 8443}, {"password", "new"}, {"tls", false}});
  EXPECT_EQ(manager.data().nodes[0].password, "new");
  EXPECT_EQ(manager.data().nodes[0].server, "203.0.113.6");
  EXPECT_FALSE(manager.data().nodes[0].tls);
  EXPECT_EQ(manager.data().nodes[0].name, "Tokyo 2");
}

TEST(ProxyManagerTest, ChangesAreSavedPrivatelyAndLoadedAtStart) {
  testing::TempDir dir;
  int changes = 0;
  {
    ProxyManager manager(dir.path(), [&] { ++changes; });
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(core::ReadFile(dir.Child("proxy.json")));
    EXPECT_TRUE(manager.SetConfig("killSwitch", false));
    EXPECT_FALSE(manager.SetConfig("killSwitch", "no"));
    EXPECT_FALSE(manager.SetConfig("colour", "red"));
    EXPECT_TRUE(manager.SetConfig("bypass", ""));
    json::Value imported = manager.ImportNodes("socks5://10.0.0.2:1080#One\nhttp://10.0.0.3:3128#Two\n", "Pasted");
    EXPECT_EQ(imported, (json::Value{{"ok", true}, {"added", 2}, {"skipped", 0}, {"code", "proxy.imported"}}));
    EXPECT_EQ(changes, 3);
  }
  EXPECT_EQ(testing::FileMode(dir.Child("proxy.json")), 0600);
  ProxyManager again(dir.path(), [&] { ++changes; });
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(again.data().kill_switch);
  EXPECT_EQ(again.data().bypass, "");
  ASSERT_EQ(again.data().nodes.size(), 2u);
  EXPECT_EQ(again.data().nodes[1].name, "Two");
  ASSERT_EQ(again.data().subscriptions.size(), 1u);
  EXPECT_EQ(again.data().subscriptions[0].name, "Pasted");
  EXPECT_EQ(again.data().subscriptions[0].url, "");
  EXPECT_EQ(again.data().nodes[0].subscription_id, again.data().subscriptions[0].id);
}

TEST(ProxyManagerTest, ImportRemoveAndClear) {
  ProxyManager manager("", {});
  EXPECT_EQ(manager.ImportNodes("hello there", ""),
            (json::Value{{"ok", false}, {"added", 0}, {"skipped", 0}, {"code", "proxy.importEmpty"}}));
  EXPECT_EQ(manager.ImportNodes("wireguard://k@10.0.0.1:51820\nwireguard://k@10.0.0.2:51820", "")["code"],
            "proxy.importUnsupported");
  EXPECT_EQ(manager.ImportNodes("wireguard://k@10.0.0.1:51820\nwireguard://k@10.0.0.2:51820", "")["skipped"], 2);
  manager.ImportNodes("socks5://10.0.0.2:1080#A", "");
  manager.ImportNodes("socks5://10.0.0.3:1080#B", "Group");
  manager.ImportNodes("socks5://10.0.0.4:1080#C", "Group");
  ASSERT_EQ(manager.data().nodes.size(), 3u);
  EXPECT_EQ(manager.data().nodes[0].subscription_id, "");
  ASSERT_EQ(manager.data().subscriptions.size(), 1u);
  const std::string group = manager.data().subscriptions[0].id;
  EXPECT_EQ(manager.data().nodes[2].subscription_id, group);

  const std::string first = manager.data().nodes[0].id;
  manager.SetConfig("defaultProxy", first);
  EXPECT_FALSE(manager.RemoveNode("missing"));
  EXPECT_TRUE(manager.RemoveNode(first));
  EXPECT_EQ(manager.data().default_proxy, "direct");

  manager.SetConfig("defaultProxy", "auto");
  manager.ClearNodes(group);
  EXPECT_TRUE(manager.data().nodes.empty());
  EXPECT_EQ(manager.data().default_proxy, "auto");
  EXPECT_EQ(manager.data().subscriptions.size(), 1u);
  manager.ImportNodes("socks5://10.0.0.3:1080#B", "Group");
  EXPECT_TRUE(manager.RemoveSubscription(group, /*delete_nodes=*/false));
  EXPECT_EQ(manager.data().nodes.size(), 1u);
  EXPECT_FALSE(manager.RemoveSubscription(group, true));
  manager.ClearNodes("");
  EXPECT_TRUE(manager.data().nodes.empty());
  EXPECT_EQ(manager.data().default_proxy, "direct");
}

TEST(ProxyManagerTest, ProxyLoginsAreLookedUpByNode) {
  ProxyManager manager("", {});
  core::ProxyNode a = MakeProxyNode("a", "http", "10.0.0.2", 3128);
  a.username = "ann";
  a.password = "one";
  core::ProxyNode b = MakeProxyNode("b", "http", "10.0.0.2", 3128);
  b.username = "ben";
  b.password = "two";
  manager.data().nodes = {MakeProxyNode("plain", "http", "10.0.0.2", 3128), a, b,
                          MakeProxyNode("v6", "http", "2001:db8::2", 3128)};
  manager.data().nodes[3].username = "six";
  manager.Changed(false);
  std::string user, password;
  // By server and port alone: the first node with a login answers.
  ASSERT_TRUE(manager.GetProxyAuth("10.0.0.2", 3128, &user, &password));
  EXPECT_EQ(user, "ann");
  EXPECT_FALSE(manager.GetProxyAuth("10.0.0.2", 3129, &user, &password));
  EXPECT_TRUE(manager.GetProxyAuth("2001:db8::2", 3128, &user, &password));
  EXPECT_FALSE(manager.GetProxyAuth("2001:DB8::2", 3128, &user, &password));
  // By route: the node the context uses.
  ASSERT_TRUE(manager.GetProxyAuthForRoute("b", "10.0.0.2", 3128, &user, &password));
  EXPECT_EQ(user, "ben");
  EXPECT_EQ(password, "two");
  EXPECT_FALSE(manager.GetProxyAuthForRoute("plain", "10.0.0.2", 3128, &user, &password));
  EXPECT_FALSE(manager.GetProxyAuthForRoute("b", "10.0.0.3", 3128, &user, &password));
  manager.data().default_proxy = "a";
  ASSERT_TRUE(manager.GetProxyAuthForRoute("", "10.0.0.2", 3128, &user, &password));
  EXPECT_EQ(user, "ann");
  ASSERT_TRUE(manager.GetProxyAuthForRoute("v6", "2001:db8::2", 3128, &user, &password));
  EXPECT_EQ(user, "six");
}

}  // namespace
}  // namespace zelto
