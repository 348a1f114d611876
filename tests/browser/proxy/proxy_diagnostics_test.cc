// Latency tests through TCP and through the stand-in core's controller, the
// probe for proxy programs on this machine's well-known ports, and the
// exit-address check through a context's proxy. The binary runs in a private
// network namespace, so the fixed ports are ours and nothing can leave.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "engine/network_session.h"
#include "support/engine_test_support.h"
#include "support/process_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::ChildProcess;
using testing::MakeProxyNode;
using testing::SpinUntil;

class DiagnosticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::PrivateNetworkNamespaceError(); }
  void SetUp() override {
    ASSERT_EQ(testing::PrivateNetworkNamespaceError(), "") << "the tests need a private network namespace (run as root)";
    testing::EnsureEngineStarted();
    env_.Set(kProxyCoreEnv, testing::FakeProxyCorePath());
  }

  void StoreNodes(const std::vector<core::ProxyNode>& nodes, const std::vector<core::ProxySubscription>& subs = {}) {
    core::ProxyData data;
    data.nodes = nodes;
    data.subscriptions = subs;
    ASSERT_TRUE(core::SaveProxyFile(dir_.Child("proxy.json"), data));
  }

  static json::Value Wait(const std::function<void(ProxyManager::Completion)>& start, int timeout_ms = 20000) {
    std::optional<json::Value> reply;
    start([&](const json::Value& value) { reply = value; });
    EXPECT_TRUE(SpinUntil([&] { return reply.has_value(); }, timeout_ms));
    return reply.value_or(json::Value());
  }

  static const core::ProxyNode& Node(const ProxyManager& manager, const std::string& id) {
    for (const core::ProxyNode& node : manager.data().nodes) {
      if (node.id == id) return node;
    }
    static const core::ProxyNode none;
    return none;
  }

  testing::ScopedEnv env_;
  testing::TempDir dir_;
};

TEST_F(DiagnosticsTest, LatencyByTcpAndThroughTheCoreWithItsSecret) {
  testing::TestSite site;
  env_.Set("TARVOK_CONNECTIVITY_CHECK_URL", site.Url("127.0.0.1", "/generate_204"));
  const int socks_port = testing::FreeLoopbackPort();
  ChildProcess microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port)});
  ASSERT_TRUE(testing::WaitForTcpPort(socks_port, 5000));
  // "routed" belongs to a subscription with resolvers of its own, so only
  // the core can time it.
  core::ProxyNode routed = MakeProxyNode("routed", "socks5", "127.0.0.1", socks_port);
  routed.subscription_id = "dns-sub";
  core::ProxySubscription with_dns;
  with_dns.id = "dns-sub";
  with_dns.proxy_dns = {"https://1.1.1.1/dns-query"};
  StoreNodes({MakeProxyNode("live", "socks5", "127.0.0.1", socks_port),
              MakeProxyNode("dead", "socks5", "127.0.0.1", testing::FreeLoopbackPort()), routed},
             {with_dns});
  int changes = 0;
  ProxyManager manager(dir_.path(), [&] { ++changes; });
  ASSERT_TRUE(manager.CoreRunning());
  // proxy.json cannot hold a node without a server; an edit in memory can.
  manager.data().nodes.push_back(MakeProxyNode("no-server", "socks5", "", 0));

  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("", done); }), (json::Value{{"ok", true}, {"tested", 4}}));
  EXPECT_FALSE(manager.testing());
  EXPECT_GT(Node(manager, "live").latency_ms, 0);
  EXPECT_GT(Node(manager, "live").tested_at, 0);
  EXPECT_EQ(Node(manager, "dead").latency_ms, 0);
  EXPECT_EQ(Node(manager, "no-server").latency_ms, 0);
  EXPECT_GT(Node(manager, "routed").latency_ms, 0);
  // The core fetched the check address through the node, answering only
  // because the browser sent the controller's secret.
  EXPECT_GE(site.Count("/generate_204"), 1);
  const std::string core_log = core::ReadFile(dir_.Child("proxy-core.log")).value_or("");
  EXPECT_NE(core_log.find("/proxies/node-routed/delay"), std::string::npos) << core_log;
  EXPECT_EQ(core_log.find("\"status\":401"), std::string::npos) << core_log;
  // The results are saved with the test's end.
  const core::ProxyData saved = core::ParseProxyData(core::ReadFile(dir_.Child("proxy.json")).value_or(""));
  ASSERT_EQ(saved.nodes.size(), 3u);
  EXPECT_EQ(saved.nodes[0].latency_ms, Node(manager, "live").latency_ms);

  // One node, one subscription, and selectors that name nothing.
  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("dead", done); })["tested"], 1);
  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("sub:dns-sub", done); })["tested"], 1);
  for (const char* nothing : {"sub:", "sub:none", "none"}) {
    SCOPED_TRACE(nothing);
    const int before = changes;
    EXPECT_EQ(Wait([&](auto done) { manager.TestLatency(nothing, done); })["tested"], 0);
    EXPECT_EQ(changes, before + 2);
    EXPECT_FALSE(manager.testing());
  }

  // Without a core, the subscription's plain nodes are used directly, and
  // timed so: SOCKS5 and HTTP alike.
  const int http_port = testing::FreeLoopbackPort();
  ChildProcess http_proxy({"python3", "-c",
                           "import socket,sys,time\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                           "s.bind(('127.0.0.1',int(sys.argv[1])));s.listen(8)\nwhile True: s.accept()",
                           std::to_string(http_port)});
  ASSERT_TRUE(testing::WaitForTcpPort(http_port, 10000));
  core::ProxyNode routed_http = MakeProxyNode("routed-http", "http", "127.0.0.1", http_port);
  routed_http.subscription_id = "dns-sub";
  manager.data().nodes.push_back(routed_http);
  manager.StopCore();
  ASSERT_FALSE(manager.CoreRunning());
  for (core::ProxyNode& node : manager.data().nodes) node.latency_ms = -1;
  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("sub:dns-sub", done); })["tested"], 2);
  EXPECT_GT(Node(manager, "routed").latency_ms, 0);
  EXPECT_GT(Node(manager, "routed-http").latency_ms, 0);
}

TEST_F(DiagnosticsTest, ACoreThatNeverAnswersEndsTheTestAndASecondFullTestIsRefused) {
  env_.Set("ZELTO_FAKE_CORE_NO_ANSWER", "1");
  // Only the core can time these.
  StoreNodes({MakeProxyNode("udp", "hysteria2", "192.0.2.1", 443), MakeProxyNode("udp2", "tuic", "192.0.2.2", 443)});
  ProxyManager manager(dir_.path(), {});
  ASSERT_TRUE(manager.CoreRunning());
  std::optional<json::Value> first;
  const auto started = std::chrono::steady_clock::now();
  manager.TestLatency("", [&](const json::Value& value) { first = value; });
  EXPECT_TRUE(manager.testing());
  EXPECT_EQ(manager.ToJson()["testing"], true);
  // Refused at once while the first runs; a test of one node still starts.
  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("", done); }, 100), (json::Value{{"ok", true}, {"tested", 0}}));
  std::optional<json::Value> single;
  manager.TestLatency("udp2", [&](const json::Value& value) { single = value; });
  ASSERT_TRUE(SpinUntil([&] { return first.has_value() && single.has_value(); }, 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(*first, (json::Value{{"ok", true}, {"tested", 2}}));
  EXPECT_EQ((*single)["tested"], 1);
  EXPECT_FALSE(manager.testing());
  EXPECT_EQ(Node(manager, "udp").latency_ms, 0);

  // Without a core such nodes fail at once.
  manager.StopCore();
  EXPECT_EQ(Wait([&](auto done) { manager.TestLatency("", done); }, 5000)["tested"], 2);
  EXPECT_EQ(Node(manager, "udp").latency_ms, 0);
}

TEST_F(DiagnosticsTest, LocalClientsAreFoundAndAddedOnce) {
  testing::PortListener clash(7890);
  testing::PortListener socks(1080);
  testing::PortListener neko(2080);
  ASSERT_TRUE(clash.ok() && socks.ok() && neko.ok());
  ProxyManager manager(dir_.path(), {});
  // A node on localhost:1080 is the client on 1080 already; one written in
  // capitals is not recognised as such.
  manager.data().nodes = {MakeProxyNode("known", "socks5", "localhost", 1080),
                          MakeProxyNode("caps", "socks5", "LOCALHOST", 2080)};
  manager.Changed(false);

  json::Value reply = Wait([&](auto done) { manager.DetectLocalClients(true, done); });
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["added"], 2);
  ASSERT_EQ(reply["found"].size(), 3u);
  EXPECT_EQ(reply["found"][0]["port"], 7890);
  EXPECT_EQ(reply["found"][0]["name"], "Clash Mixed (127.0.0.1:7890)");
  EXPECT_GT(reply["found"][0]["latency"].get<int>(), 0);
  ASSERT_EQ(manager.data().nodes.size(), 4u);
  const core::ProxyNode& added = manager.data().nodes[2];
  EXPECT_EQ(added.name, "Clash Mixed (127.0.0.1:7890)");
  EXPECT_EQ(added.type, "socks5");
  EXPECT_EQ(added.server, "127.0.0.1");
  EXPECT_EQ(added.port, 7890);
  EXPECT_GT(added.latency_ms, 0);
  EXPECT_EQ(manager.data().nodes[3].port, 2080);
  // The new nodes run in the core.
  EXPECT_TRUE(manager.CoreRunning());

  // A second scan finds the same clients and adds nothing; without auto add
  // nothing is added either.
  reply = Wait([&](auto done) { manager.DetectLocalClients(true, done); });
  EXPECT_EQ(reply["found"].size(), 3u);
  EXPECT_EQ(reply["added"], 0);
  EXPECT_EQ(manager.data().nodes.size(), 4u);
}

TEST_F(DiagnosticsTest, ExitAddressIsAskedThroughTheContextsProxy) {
  constexpr char kServiceHost[] = "ipcheck.test";
  testing::TestSite service;
  service.Answer("/geoip", 500, "text/plain", "busy");
  service.Serve("/", "application/json",
                R"({"ip":"203.0.113.7","country":"Japan","country_code":"JP","city":"Tokyo",)"
                R"("connection":{"isp":"Example Net"}})");
  service.Serve("/json/", "application/json", R"({"query":"198.51.100.1"})");
  env_.Set("TARVOK_EXIT_IP_SERVICES", service.Url(kServiceHost, "/geoip") + " " + service.Url(kServiceHost, "/") +
                                          " " + service.Url(kServiceHost, "/json/"));
  // Only the proxy can resolve the service's name.
  testing::ProxyServer proxy(testing::ProxyServer::Kind::kSocks5, {kServiceHost});
  ASSERT_TRUE(proxy.ok());
  ProxyManager manager("", {});
  engine::RequestContext context = engine::CreateEphemeralNetworkSession();
  ASSERT_EQ(engine::SetProxyPreference(context.get(), {"fixed_servers", proxy.url(), core::kDefaultProxyBypass}), "");

  const json::Value reply = Wait([&](auto done) { manager.CheckExitIp(context, "", done); });
  EXPECT_EQ(reply, (json::Value{{"ok", true},
                                {"ip", "203.0.113.7"},
                                {"countryCode", "JP"},
                                {"flag", core::RegionFlag("JP")},
                                {"location", "Japan \u00B7 Tokyo"},
                                {"isp", "Example Net"}}));
  // Both requests came through the proxy; the third service was not asked.
  EXPECT_EQ(proxy.CountInLog(kServiceHost), 2) << proxy.Log();
  EXPECT_EQ(service.Count("/json/"), 0);
  ASSERT_TRUE(service.Find("/geoip"));
  EXPECT_EQ(service.Find("/geoip")->host, std::string(kServiceHost) + ":" + std::to_string(service.port()));

  // A direct context cannot even find the services; the kill switch's dead
  // end reaches none either.
  for (const engine::ProxyPreference& route :
       {engine::ProxyPreference{}, engine::ProxyPreference{"fixed_servers", engine::kUnreachableProxy, ""}}) {
    SCOPED_TRACE(route.mode);
    ASSERT_EQ(engine::SetProxyPreference(context.get(), route), "");
    EXPECT_EQ(Wait([&](auto done) { manager.CheckExitIp(context, "", done); }),
              (json::Value{{"ok", false}, {"code", "proxy.ipCheckFailed"}}));
  }
  EXPECT_EQ(service.Count("/json/"), 0);
}

TEST_F(DiagnosticsTest, ExitAddressCheckSendsTheLoginOfTheContextsOwnNode) {
  // Two nodes on one proxy server and port, each with its own login; the
  // proxy takes only the second. The check of a context routed to the second
  // node is let through, that of one routed to the first is not.
  constexpr char kServiceHost[] = "ipcheck.test";
  testing::TestSite service;
  service.Serve("/", "application/json", R"({"ip":"203.0.113.9","country_code":"NL"})");
  env_.Set("TARVOK_EXIT_IP_SERVICES", service.Url(kServiceHost, "/"));
  testing::ProxyServer proxy(testing::ProxyServer::Kind::kHttp, {kServiceHost}, {"bob", "bob-secret"});
  ASSERT_TRUE(proxy.ok());
  ProxyManager manager("", {});
  core::ProxyNode alice = MakeProxyNode("alice-node", "http", "127.0.0.1", proxy.port());
  alice.username = "alice";
  alice.password = "alice-secret";
  core::ProxyNode bob = MakeProxyNode("bob-node", "http", "127.0.0.1", proxy.port());
  bob.username = "bob";
  bob.password = "bob-secret";
  manager.data().nodes = {alice, bob};
  manager.Changed(false);
  engine::RequestContext context = engine::CreateEphemeralNetworkSession();
  ASSERT_EQ(engine::SetProxyPreference(context.get(), {"fixed_servers", proxy.url(), core::kDefaultProxyBypass}), "");

  const json::Value reply = Wait([&](auto done) { manager.CheckExitIp(context, "bob-node", done); });
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["ip"], "203.0.113.9");
  EXPECT_EQ(Wait([&](auto done) { manager.CheckExitIp(context, "alice-node", done); }),
            (json::Value{{"ok", false}, {"code", "proxy.ipCheckFailed"}}));
  EXPECT_EQ(service.Count("/"), 1);
}

}  // namespace
}  // namespace zelto
