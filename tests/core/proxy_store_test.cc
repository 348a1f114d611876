#include <gtest/gtest.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/proxy.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::FileMode;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

constexpr char kDefaultsText[] = R"({
  "bypass": "localhost, 127.0.0.1, ::1, *.local, <local>",
  "default_proxy": "direct",
  "kill_switch": true,
  "nodes": [],
  "subscriptions": [],
  "version": 1,
  "webrtc_protect": true
})";

// A record with every field set, for round trips.
ProxyNode FullNode(const std::string& id) {
  ProxyNode node;
  node.id = id;
  node.name = "🇯🇵 东京 01";
  node.type = "vless";
  node.server = "jp1.example.com";
  node.port = 443;
  node.username = "alice";
  node.password = "p@ss word";
  node.uuid = "11111111-2222-3333-4444-555555555555";
  node.alter_id = 2;
  node.cipher = "auto";
  node.flow = "xtls-rprx-vision";
  node.plugin = "obfs-local";
  node.plugin_opts = "obfs=http;obfs-host=example.com";
  node.network = "ws";
  node.ws_host = "cdn.example.com";
  node.ws_path = "/ray";
  node.grpc_service_name = "svc";
  node.tls = true;
  node.sni = "sni.example.com";
  node.alpn = "h2,http/1.1";
  node.fingerprint = "chrome";
  node.insecure = true;
  node.reality_public_key = "made-up-public-key";
  node.reality_short_id = "abcd";
  node.server_ports = "20000:30000";
  node.obfs = "salamander";
  node.obfs_password = "obfs-secret";
  node.up_mbps = 50;
  node.down_mbps = 200;
  node.congestion_control = "bbr";
  node.udp_relay_mode = "native";
  node.subscription_id = "sub1";
  node.region = "JP";
  node.latency_ms = 87;
  node.tested_at = 1766300000;
  return node;
}

ProxyData FullData() {
  ProxyData data;
  data.default_proxy = "auto:jp";
  data.webrtc_protect = false;
  data.kill_switch = false;
  data.bypass = "localhost";
  ProxySubscription sub;
  sub.id = "sub1";
  sub.name = "订阅";
  sub.url = "https://example.com/sub?token=x";
  sub.enabled = false;
  sub.updated_at = 1766300000;
  sub.upload_bytes = 5000000000;
  sub.download_bytes = 6000000000;
  sub.total_bytes = 100000000000;
  sub.expire_at = 1798000000;
  sub.auto_update_hours = 12;
  sub.last_error = "proxy.subFetchFailed";
  sub.proxy_dns = {"https://192.0.2.53/dns-query", "tls://192.0.2.54"};
  sub.bootstrap_dns = "192.0.2.55";
  data.subscriptions.push_back(sub);
  data.nodes.push_back(FullNode("aaaaaaaaaaaa"));
  ProxyNode plain;
  plain.id = "bbbbbbbbbbbb";
  plain.server = "192.0.2.9";
  plain.port = 1080;
  data.nodes.push_back(plain);
  return data;
}

TEST(ProxyData, DefaultsForAnythingButAnObject) {
  for (const char* text : {"", "   ", "not json", "[]", "[{\"nodes\":[]}]", "\"text\"", "null",
                           "{\"nodes\":[]} // comment", "{\"a\":1} trailing", "{\"a\":\"\xFF\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseProxyData(text), ProxyData{});
  }
  ProxyData defaults;
  EXPECT_EQ(defaults.default_proxy, "direct");
  EXPECT_TRUE(defaults.webrtc_protect);
  EXPECT_TRUE(defaults.kill_switch);
  EXPECT_EQ(defaults.bypass, "localhost, 127.0.0.1, ::1, *.local, <local>");
  ProxySubscription sub;
  EXPECT_TRUE(sub.enabled);
  EXPECT_EQ(sub.auto_update_hours, 24);
}

TEST(ProxyData, SerialisesDefaultsSortedWithTwoSpacesAndNoFinalNewline) {
  EXPECT_EQ(SerializeProxyData(ProxyData{}), kDefaultsText);
}

TEST(ProxyData, RoundTripGivesTheSameRecordsAndText) {
  ProxyData data = FullData();
  std::string text = SerializeProxyData(data);
  ProxyData back = ParseProxyData(text);
  EXPECT_EQ(back, data);
  EXPECT_EQ(SerializeProxyData(back), text);
  // Non-ASCII is written raw; every node key is present.
  EXPECT_NE(text.find("东京"), std::string::npos);
  json::Value root = json::Parse(text);
  EXPECT_EQ(root["nodes"][0].size(), 35u);
  EXPECT_EQ(root["subscriptions"][0].size(), 13u);
  EXPECT_EQ(root.size(), 7u);
  // Unknown members disappear at the next write.
  root["extra"] = 1;
  root["nodes"][0]["extra"] = 2;
  EXPECT_EQ(SerializeProxyData(ParseProxyData(root.dump())), text);
}

TEST(ProxyData, ByteOrderMarkIsAccepted) {
  std::string text = "\xEF\xBB\xBF" + SerializeProxyData(FullData());
  EXPECT_EQ(ParseProxyData(text), FullData());
}

TEST(ProxyData, InvalidUtf8IsWrittenAsReplacementCharacter) {
  ProxyData data;
  ProxyNode node;
  node.id = "aaaaaaaaaaaa";
  node.name = "bad \xFF\xFE name";
  node.server = "192.0.2.1";
  node.port = 1;
  data.nodes.push_back(node);
  std::string text = SerializeProxyData(data);
  ProxyData back = ParseProxyData(text);
  ASSERT_EQ(back.nodes.size(), 1u);
  EXPECT_EQ(back.nodes[0].name.find('\xFF'), std::string::npos);
  EXPECT_NE(back.nodes[0].name.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(ProxyData, TopLevelMembersFallBackOneByOne) {
  ProxyData data = ParseProxyData(
      R"({"default_proxy":"","webrtc_protect":"false","kill_switch":false,"bypass":7,"version":"x",
          "nodes":{},"subscriptions":"no"})");
  EXPECT_EQ(data.default_proxy, "");
  EXPECT_TRUE(data.webrtc_protect);
  EXPECT_FALSE(data.kill_switch);
  EXPECT_EQ(data.bypass, kDefaultProxyBypass);
  EXPECT_TRUE(data.nodes.empty());
  EXPECT_TRUE(data.subscriptions.empty());
}

TEST(ProxyData, NodeRepairs) {
  SeedIdGeneratorForTesting(7);
  ProxyData data = ParseProxyData(R"({"nodes":[
    {"id":"Bad Id","name":"香港 1","server":"192.0.2.1","port":443},
    {"id":"n1","name":"first","server":"192.0.2.2","port":443.9,"region":"usa","type":"wireguard"},
    {"id":"n1","name":"dup","server":"192.0.2.3","port":80},
    {"id":"n2","server":"","port":80},
    {"id":"n2","name":"second copy","server":"192.0.2.4","port":65535},
    {"id":"n3","server":"192.0.2.5","port":0},
    {"id":"n4","server":"192.0.2.5","port":65536},
    {"id":"n5","server":"192.0.2.5","port":"443"},
    {"id":"n6","server":"192.0.2.5"},
    {"id":"n3","server":"192.0.2.6","port":8080,"tls":"yes","latency_ms":"5","alter_id":1.5,
     "network":3,"tested_at":1766300000.75},
    "not an object",
    {"server":"192.0.2.7","port":1080}
  ]})");
  ASSERT_EQ(data.nodes.size(), 5u);
  const ProxyNode& fresh = data.nodes[0];
  EXPECT_TRUE(IsValidId(fresh.id));
  EXPECT_EQ(fresh.id.size(), 12u);
  EXPECT_EQ(fresh.region, "HK");  // Detected from the name.
  EXPECT_EQ(fresh.type, "socks5");
  EXPECT_EQ(fresh.latency_ms, -1);

  EXPECT_EQ(data.nodes[1].id, "n1");
  EXPECT_EQ(data.nodes[1].name, "first");
  EXPECT_EQ(data.nodes[1].port, 443);
  EXPECT_EQ(data.nodes[1].region, "usa");  // Stored regions and types stay as they are.
  EXPECT_EQ(data.nodes[1].type, "wireguard");

  // A dropped record does not hold its id against a later good one.
  EXPECT_EQ(data.nodes[2].id, "n2");
  EXPECT_EQ(data.nodes[2].name, "second copy");

  const ProxyNode& typed = data.nodes[3];
  EXPECT_EQ(typed.id, "n3");
  EXPECT_FALSE(typed.tls);
  EXPECT_EQ(typed.latency_ms, -1);
  EXPECT_EQ(typed.alter_id, 1);
  EXPECT_EQ(typed.network, "tcp");
  EXPECT_EQ(typed.tested_at, 1766300000);
  EXPECT_EQ(typed.region, "");

  EXPECT_TRUE(IsValidId(data.nodes[4].id));
  EXPECT_NE(data.nodes[4].id, fresh.id);
}

TEST(ProxyData, FreshIdsNeverTakeAnIdWrittenLaterInTheFile) {
  // Seed the generator, learn its first id, then put that id on a later record.
  SeedIdGeneratorForTesting(99);
  std::string next = NewId();
  SeedIdGeneratorForTesting(99);
  ProxyData data = ParseProxyData(R"({"nodes":[{"id":"","server":"192.0.2.1","port":1},
                                               {"id":")" + next + R"(","server":"192.0.2.2","port":2}]})");
  ASSERT_EQ(data.nodes.size(), 2u);
  EXPECT_NE(data.nodes[0].id, next);
  EXPECT_EQ(data.nodes[1].id, next);
}

TEST(ProxyData, SubscriptionRepairs) {
  ProxyData data = ParseProxyData(R"({"subscriptions":[
    {"name":"no id"},
    {"id":"Bad","name":"invalid"},
    {"id":"s1","proxy_dns":["tls://192.0.2.53",7,null,"192.0.2.54"],"expire_at":1798000000.9},
    {"id":"s1","name":"repeat"},
    {"id":"s2","enabled":"no","auto_update_hours":6,"upload_bytes":"x"}
  ],"nodes":[{"id":"n1","server":"192.0.2.1","port":1,"subscription_id":"gone"}]})");
  ASSERT_EQ(data.subscriptions.size(), 2u);
  const ProxySubscription& first = data.subscriptions[0];
  EXPECT_EQ(first.id, "s1");
  EXPECT_EQ(first.name, "Subscription");
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.auto_update_hours, 24);
  EXPECT_EQ(first.expire_at, 1798000000);
  EXPECT_EQ(first.proxy_dns, (std::vector<std::string>{"tls://192.0.2.53", "192.0.2.54"}));
  EXPECT_EQ(data.subscriptions[1].auto_update_hours, 6);
  EXPECT_TRUE(data.subscriptions[1].enabled);
  EXPECT_EQ(data.subscriptions[1].upload_bytes, 0);
  ASSERT_EQ(data.nodes.size(), 1u);
  EXPECT_EQ(data.nodes[0].subscription_id, "gone");
}

TEST(ProxyFile, MissingFileGivesDefaults) {
  TempDir dir;
  ProxyFileLoad load = LoadProxyFile(dir.Child("proxy.json"));
  EXPECT_EQ(load.status, ProxyFileStatus::kMissing);
  EXPECT_EQ(load.data, ProxyData{});
}

TEST(ProxyFile, SaveIsPrivateAndLoadsBack) {
  TempDir dir;
  std::string path = dir.Child("proxy.json");
  ASSERT_TRUE(SaveProxyFile(path, FullData()));
  EXPECT_EQ(FileMode(path), 0600);
  ProxyFileLoad load = LoadProxyFile(path);
  EXPECT_EQ(load.status, ProxyFileStatus::kLoaded);
  EXPECT_EQ(load.data, FullData());
  EXPECT_EQ(FileMode(CorruptCopyPath(path)), -1);
}

// One ill-formed byte anywhere in the file (a node's name, a password, the
// end of a string) costs that character only: every node is still there.
TEST(ProxyFile, AnIllFormedByteKeepsEveryNode) {
  const std::string whole = SerializeProxyData(FullData());
  for (const std::string& spoiled : {std::string("\xE9"), std::string("\xC3"), std::string("\xFF\xFE")}) {
    SCOPED_TRACE(::testing::PrintToString(spoiled));
    TempDir dir;
    std::string text = whole;
    const size_t name = text.find("\"name\": \"") + 9;
    text.insert(name, spoiled);
    const size_t end_of_string = text.find("\",", text.find("\"password\": \""));
    text.insert(end_of_string, spoiled);
    WriteFileForTest(dir.Child("proxy.json"), text);
    ProxyFileLoad load = LoadProxyFile(dir.Child("proxy.json"));
    EXPECT_EQ(load.status, ProxyFileStatus::kLoaded);
    EXPECT_EQ(load.data.nodes.size(), FullData().nodes.size());
    EXPECT_EQ(load.data.subscriptions.size(), FullData().subscriptions.size());
    EXPECT_EQ(load.corrupt_copy_path, "");
  }
}

TEST(ProxyFile, CorruptFileIsKeptAsideBeforeDefaultsAreUsed) {
  TempDir dir;
  std::string path = dir.Child("proxy.json");
  std::string text = SerializeProxyData(FullData());
  text.pop_back();  // A lost closing brace: one typo.
  WriteFileForTest(path, text);
  ProxyFileLoad load = LoadProxyFile(path);
  EXPECT_EQ(load.status, ProxyFileStatus::kCorrupt);
  EXPECT_EQ(load.data, ProxyData{});
  EXPECT_EQ(load.corrupt_copy_path, dir.Child("proxy.corrupt.json"));
  EXPECT_EQ(ReadFile(dir.Child("proxy.corrupt.json")).value(), text);
  EXPECT_EQ(FileMode(dir.Child("proxy.corrupt.json")), 0600);
  // The original stays until the owner saves over it.
  EXPECT_EQ(ReadFile(path).value(), text);

  // An empty file has nothing worth keeping.
  TempDir other;
  WriteFileForTest(other.Child("proxy.json"), "");
  ProxyFileLoad empty = LoadProxyFile(other.Child("proxy.json"));
  EXPECT_EQ(empty.status, ProxyFileStatus::kCorrupt);
  EXPECT_EQ(FileMode(other.Child("proxy.corrupt.json")), -1);
}

}  // namespace
}  // namespace zelto::core
