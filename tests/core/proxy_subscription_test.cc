// The usage header, derived subscription names, the merge that hands node
// ids on across a refresh, and the reading of IP-information answers.
#include <gtest/gtest.h>

#include <climits>

#include "core/proxy.h"
#include "support/proxy_builders.h"

namespace zelto::core {
namespace {

using testing::MakeProxyNode;

TEST(SubscriptionUsage, ReadsTheHeaderGrammar) {
  const struct {
    const char* header;
    SubscriptionUsage usage;
  } cases[] = {
      {"upload=1; download=2; total=30; expire=40", {1, 2, 30, 40, true}},
      {"Upload = 10;", {10, 0, 0, 0, true}},
      {"traffic=5", {0, 0, 0, 0, false}},
      {"", {0, 0, 0, 0, false}},
      {"expire=0", {0, 0, 0, 0, true}},
      // strtoll's reading: stops at the first non-digit, no digits give 0,
      // out of range clamps; a repeated key keeps its last value.
      {"total=1.5e9;download=abc;upload=-7", {-7, 0, 1, 0, true}},
      {"total=99999999999999999999999", {0, 0, LLONG_MAX, 0, true}},
      {"upload=1;upload=2; ;noequals;\tDOWNLOAD=\t3\r\n", {2, 3, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(ParseSubscriptionUserInfo(c.header), c.usage);
  }
}

TEST(SubscriptionName, IsTheHostAlone) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://a", "a"},
      {"http://", ""},
      {"https://user:token@sub.example.com:8443/path?key=secret", "sub.example.com"},
      {"https://sub.example.com?token=abc", "sub.example.com"},
      {"https://sub.example.com#frag", "sub.example.com"},
      {"http://[2001:db8::1]:8080/list", "[2001:db8::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SubscriptionNameFromUrl(c.url), c.name);
  }
}

ProxyNode Named(const std::string& id, const std::string& name, const std::string& server, const std::string& sub) {
  ProxyNode node = MakeProxyNode(id, "socks5", server, 443);
  node.name = name;
  node.subscription_id = sub;
  return node;
}

std::vector<std::string> Ids(const std::vector<ProxyNode>& nodes) {
  std::vector<std::string> ids;
  for (const ProxyNode& node : nodes) ids.push_back(node.id);
  return ids;
}

TEST(SubscriptionMerge, HandsIdsOnByNameThenEndpoint) {
  std::vector<ProxyNode> nodes = {Named("a", "HK 1", "1.1.1.1", "s"), Named("own", "Mine", "9.9.9.9", ""),
                                  Named("b", "HK 2", "2.2.2.2", "s"), Named("other", "HK 1", "1.1.1.1", "t")};
  nodes[0].latency_ms = 80;
  MergeSubscriptionNodes(nodes, "s",
                         {Named("n1", "HK 1", "3.3.3.3", "s"), Named("n2", "HK 3", "2.2.2.2", "s"),
                          Named("n3", "HK 4", "4.4.4.4", "s")});
  // Other nodes keep their order; the fresh ones follow in body order, the
  // first by A's name, the second by B's endpoint, the third with its own.
  EXPECT_EQ(Ids(nodes), (std::vector<std::string>{"own", "other", "a", "b", "n3"}));
  // Nothing but the id passes on.
  EXPECT_EQ(nodes[2].server, "3.3.3.3");
  EXPECT_EQ(nodes[2].latency_ms, -1);
}

TEST(SubscriptionMerge, EachOldIdGoesToOneNodeAndTheLaterDuplicateWins) {
  // Two old nodes named alike: the name index keeps the later one.
  std::vector<ProxyNode> nodes = {Named("first", "Same", "1.1.1.1", "s"), Named("second", "Same", "2.2.2.2", "s")};
  MergeSubscriptionNodes(nodes, "s",
                         {Named("x", "Same", "5.5.5.5", "s"), Named("y", "Same", "1.1.1.1", "s"),
                          Named("z", "Same", "2.2.2.2", "s")});
  // x takes "second" by name; y falls back to the endpoint of "first"; z's
  // name and endpoint both point at claimed ids, so it keeps its own.
  EXPECT_EQ(Ids(nodes), (std::vector<std::string>{"second", "first", "z"}));
}

TEST(ExitIpAnswer, ReadsEveryServiceShape) {
  const struct {
    const char* label;
    const char* body;
    std::optional<json::Value> reply;
  } cases[] = {
      {"geoip shape, provider under connection",
       R"({"ip":"203.0.113.7","country":"Japan","country_code":"JP","city":"Tokyo","connection":{"isp":"Example Net"}})",
       json::Value{{"ok", true}, {"ip", "203.0.113.7"}, {"countryCode", "JP"}, {"flag", RegionFlag("JP")},
                   {"location", "Japan \u00B7 Tokyo"}, {"isp", "Example Net"}}},
      {"ip as a number falls back to query; city equal to country",
       R"({"ip":5,"query":"198.51.100.2","countryCode":"DE","country":"Germany","city":"Germany","org":"Org"})",
       json::Value{{"ok", true}, {"ip", "198.51.100.2"}, {"countryCode", "DE"}, {"flag", RegionFlag("DE")},
                   {"location", "Germany"}, {"isp", "Org"}}},
      {"a city without a country",
       R"({"ip":"192.0.2.1","regionName":"Bavaria","organization":"Host"})",
       json::Value{{"ok", true}, {"ip", "192.0.2.1"}, {"countryCode", ""}, {"flag", RegionFlag("")},
                   {"location", "Bavaria"}, {"isp", "Host"}}},
      {"no address", R"({"country":"Japan"})", std::nullopt},
      {"not an object", R"(["203.0.113.7"])", std::nullopt},
      {"not JSON", "203.0.113.7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadExitIpAnswer(c.body), c.reply);
  }
}

}  // namespace
}  // namespace zelto::core
