// Subscriptions against a loopback provider: the formats it may answer in,
// the usage header, ids kept across refreshes, and every way a download can
// fail, each of which keeps the nodes of the last good body.
#include <gtest/gtest.h>

#include <optional>

#include "browser/proxy/proxy_manager.h"
#include "core/codec.h"
#include "support/engine_test_support.h"
#include "support/process_support.h"
#include "support/test_site.h"

namespace zelto {
namespace {

using testing::SpinUntil;

constexpr char kShareLinks[] =
    "socks5://10.1.0.1:1080#HK%201\n"
    "socks5://10.1.0.2:1080#HK%202\n";
// The same provider later: HK 1 moved, HK 2 renamed, one new node.
constexpr char kClashProfile[] = R"(proxies:
  - {name: HK 1, type: socks5, server: 10.1.0.9, port: 1080}
  - {name: HK 2 renamed, type: socks5, server: 10.1.0.2, port: 1080}
  - {name: JP 1, type: socks5, server: 10.1.0.3, port: 1080}
)";
constexpr char kSingBox[] = R"({"outbounds":[
  {"type":"socks","tag":"HK 1","server":"10.1.0.9","server_port":1080},
  {"type":"direct","tag":"direct"}]})";

class SubscriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    manager_.set_fetch_timeout_seconds(2);
  }

  std::string Url(const std::string& path) const { return site_.Url("127.0.0.1", path); }

  json::Value Wait(const std::function<void(ProxyManager::Completion)>& start) {
    std::optional<json::Value> reply;
    start([&](const json::Value& value) { reply = value; });
    EXPECT_TRUE(SpinUntil([&] { return reply.has_value(); }, 15000));
    return reply.value_or(json::Value());
  }
  json::Value Add(const std::string& url, const std::string& name = "") {
    return Wait([&](ProxyManager::Completion done) { manager_.AddSubscription(url, name, nullptr, done); });
  }
  json::Value Refresh(const std::string& id) {
    return Wait([&](ProxyManager::Completion done) { manager_.RefreshSubscription(id, nullptr, done); });
  }
  core::ProxySubscription& Sub() { return manager_.data().subscriptions.back(); }
  std::vector<std::pair<std::string, std::string>> Nodes() const {
    std::vector<std::pair<std::string, std::string>> nodes;
    for (const core::ProxyNode& node : manager_.data().nodes) nodes.emplace_back(node.id, node.name);
    return nodes;
  }

  testing::TestSite site_;
  int changes_ = 0;
  ProxyManager manager_{"", [this] { ++changes_; }};
};

TEST_F(SubscriptionsTest, RefreshesInEveryFormatKeepingIdsAndReadingUsage) {
  site_.Answer("/sub", 200, "text/plain", core::Base64Encode(kShareLinks),
               {{"Subscription-Userinfo", "upload=100; download=200; total=1000; expire=1900000000"}});
  const json::Value added = Add(Url("/sub?token=secret"));
  EXPECT_EQ(added, (json::Value{{"ok", true}, {"added", 2}, {"skipped", 0}, {"code", "proxy.subUpdated"}}));
  ASSERT_EQ(manager_.data().subscriptions.size(), 1u);
  // Named after the host only: the token in the query stays out of sight.
  EXPECT_EQ(Sub().name, "127.0.0.1");
  EXPECT_EQ(Sub().upload_bytes, 100);
  EXPECT_EQ(Sub().download_bytes, 200);
  EXPECT_EQ(Sub().total_bytes, 1000);
  EXPECT_EQ(Sub().expire_at, 1900000000);
  EXPECT_GT(Sub().updated_at, 0);
  EXPECT_TRUE(manager_.refreshing().empty());
  // The provider saw the client it expects.
  ASSERT_TRUE(site_.Find("/sub"));
  const auto old_nodes = Nodes();
  ASSERT_EQ(old_nodes.size(), 2u);

  // A Clash profile: HK 1 keeps its id by name, the renamed HK 2 by its
  // endpoint, JP 1 is new. A header naming none of the keys leaves usage.
  site_.Answer("/sub", 200, "text/yaml", kClashProfile, {{"subscription-userinfo", "traffic=5"}});
  EXPECT_EQ(Refresh(Sub().id)["added"], 3);
  auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0], std::make_pair(old_nodes[0].first, std::string("HK 1")));
  EXPECT_EQ(nodes[1], std::make_pair(old_nodes[1].first, std::string("HK 2 renamed")));
  EXPECT_EQ(manager_.data().nodes[0].server, "10.1.0.9");
  EXPECT_EQ(Sub().total_bytes, 1000);

  // A sing-box document, whose one node keeps the same id again.
  site_.Serve("/sub", "application/json", kSingBox);
  EXPECT_EQ(Refresh(Sub().id)["added"], 1);
  nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].first, old_nodes[0].first);
  EXPECT_EQ(manager_.data().nodes[0].subscription_id, Sub().id);
}

TEST_F(SubscriptionsTest, EveryFailureKeepsTheNodesAndSaysWhy) {
  site_.Serve("/good", "text/plain", kShareLinks);
  ASSERT_EQ(Add(Url("/good"), "Provider")["ok"], true);
  EXPECT_EQ(Sub().name, "Provider");
  const auto nodes = Nodes();
  const int64_t updated = Sub().updated_at;

  site_.Answer("/missing", 404, "text/plain", "no such list");
  site_.Serve("/empty", "text/plain", "");
  site_.Serve("/huge", "text/plain", std::string(16 * 1024 * 1024, 'x'));
  site_.Serve("/unsupported", "text/plain", "ssr://one\nssr://two\n");
  site_.Serve("/nothing", "text/plain", "just some words");
  site_.Trickle("/stalls", "socks5://10.1.0.1:1080#HK%201\nsocks5://10.1");
  const struct {
    std::string url;
    json::Value reply;
    const char* last_error;
  } cases[] = {
      {Url("/missing"), {{"ok", false}, {"code", "proxy.subFetchFailed"}}, "HTTP 404"},
      {Url("/empty"), {{"ok", false}, {"code", "proxy.subFetchFailed"}}, "HTTP 200"},
      {"http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/",
       {{"ok", false}, {"code", "proxy.subFetchFailed"}}, "HTTP 0"},
      // Past the limit the refresh fails instead of parsing a cut body.
      {Url("/huge"), {{"ok", false}, {"code", "proxy.subFetchFailed"}}, "Response too large"},
      // A server that stops mid-body fails after the read time-out.
      {Url("/stalls"), {{"ok", false}, {"code", "proxy.subFetchFailed"}}, "HTTP 0"},
      {Url("/unsupported"), {{"ok", false}, {"skipped", 2}, {"code", "proxy.importUnsupported"}},
       "Unsupported protocols"},
      {Url("/nothing"), {{"ok", false}, {"skipped", 0}, {"code", "proxy.importEmpty"}}, "No nodes found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Sub().url = c.url;
    const int changes_before = changes_;
    EXPECT_EQ(Refresh(Sub().id), c.reply);
    EXPECT_EQ(Sub().last_error, c.last_error);
    EXPECT_EQ(Nodes(), nodes);
    EXPECT_EQ(Sub().updated_at, updated);
    EXPECT_TRUE(manager_.refreshing().empty());
    // Marked refreshing, then the failure.
    EXPECT_EQ(changes_, changes_before + 2);
  }
  // A good body clears the error.
  Sub().url = Url("/good");
  EXPECT_EQ(Refresh(Sub().id)["ok"], true);
  EXPECT_EQ(Sub().last_error, "");
}

TEST_F(SubscriptionsTest, RefusedUrlsUnknownIdsAndRemovalDuringADownload) {
  for (const char* url : {"HTTPS://a.example/", "ftp://a.example/", "http:/a", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Add(url), (json::Value{{"ok", false}, {"code", "proxy.invalidSubUrl"}}));
  }
  EXPECT_TRUE(manager_.data().subscriptions.empty());
  EXPECT_EQ(Refresh("nope"), (json::Value{{"ok", false}, {"code", "proxy.subNotFound"}}));

  // Removed while its download hangs: the answer says so and no node comes.
  site_.Trickle("/slow", "socks5://10.1.0.1:1080#A\n");
  std::optional<json::Value> reply;
  manager_.AddSubscription(Url("/slow"), "", nullptr, [&](const json::Value& value) { reply = value; });
  ASSERT_EQ(manager_.data().subscriptions.size(), 1u);
  const std::string id = Sub().id;
  EXPECT_EQ(manager_.refreshing(), std::set<std::string>{id});
  EXPECT_EQ(manager_.ToJson()["subscriptions"][0]["refreshing"], true);
  ASSERT_TRUE(manager_.RemoveSubscription(id, true));
  ASSERT_TRUE(SpinUntil([&] { return reply.has_value(); }, 15000));
  EXPECT_EQ(*reply, (json::Value{{"ok", false}, {"code", "proxy.subNotFound"}}));
  EXPECT_TRUE(manager_.data().nodes.empty());
  EXPECT_TRUE(manager_.refreshing().empty());
}

}  // namespace
}  // namespace zelto
