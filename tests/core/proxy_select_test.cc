#include <gtest/gtest.h>

#include "core/proxy.h"

namespace zelto::core {
namespace {

ProxyNode Node(const std::string& id, int latency, const std::string& region = "",
               const std::string& subscription = "", const std::string& type = "vless",
               const std::string& server = "192.0.2.1") {
  ProxyNode node;
  node.id = id;
  node.type = type;
  node.server = server;
  node.port = 443;
  node.latency_ms = latency;
  node.region = region;
  node.subscription_id = subscription;
  return node;
}

std::string Selected(const ProxyData& data, const std::string& selector) {
  const ProxyNode* node = SelectProxyNode(data, selector);
  return node ? node->id : "(none)";
}

TEST(SelectProxyNode, SelectorTable) {
  ProxyData data;
  data.nodes = {
      Node("direct", 50),                                   // Ids that look like selectors.
      Node("n1", -1, "HK", "s1"),
      Node("n2", 120, "HK", "s1"),
      Node("n3", 80, "JP", "s2"),
      Node("n4", 80, "JP", "s2"),
      Node("n5", 0, "US"),
      Node("ph", 5, "HK", "s1", "vmess", "127.0.0.1"),      // Placeholder: fastest but skipped.
      Node("lower", 10, "sg"),                              // Stored lower-case region.
      Node("Auto", -1),
  };
  struct Case {
    const char* selector;
    const char* expected;
  };
  const Case cases[] = {
      {"", "(none)"},       {"direct", "(none)"},   {"inherit", "(none)"},
      {"n3", "n3"},         {"ph", "ph"},           {"missing", "(none)"},
      {"Auto", "Auto"},     {"auto", "lower"},      {"auto:", "lower"},
      {"auto:HK", "n2"},    {"auto:hk", "n2"},      {"auto:jp", "n3"},  // Tie: the earlier one.
      {"auto:US", "n5"},    {"auto:SG", "(none)"},  {"auto:sg", "(none)"},
      {"auto:FR", "(none)"}, {"auto:sub:s1", "n2"}, {"auto:sub:s2", "n3"},
      {"auto:sub:nope", "(none)"}, {"auto:sub:", "lower"}, {"auto:sub", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(Selected(data, c.selector), c.expected);
  }
  EXPECT_EQ(SelectProxyNode(ProxyData{}, "auto"), nullptr);
}

TEST(SelectProxyNode, BestLatencyAboveZeroElseFirstCandidate) {
  ProxyData data;
  data.nodes = {Node("a", -1), Node("b", 120), Node("c", 80), Node("d", 80)};
  EXPECT_EQ(Selected(data, "auto"), "c");
  data.nodes = {Node("a", -1), Node("b", 0), Node("c", -1)};
  EXPECT_EQ(Selected(data, "auto"), "a");
  data.nodes = {Node("p1", 10, "", "", "trojan", "LOCALHOST"), Node("p2", 10, "", "", "ss", "0.0.0.0")};
  EXPECT_EQ(Selected(data, "auto"), "(none)");
  EXPECT_EQ(Selected(data, "p2"), "p2");
}

TEST(IsPlaceholderNode, OnlyNonPlainTypesOnLocalAddresses) {
  struct Case {
    const char* type;
    const char* server;
    bool placeholder;
  };
  const Case cases[] = {
      {"vmess", "127.0.0.1", true},  {"trojan", "LocalHost", true}, {"ss", "::", true},
      {"vless", "::1", true},        {"tuic", "0.0.0.0", true},     {"hysteria2", "127.8.9.10", true},
      {"socks5", "127.0.0.1", false}, {"http", "localhost", false}, {"https", "::1", false},
      {"vmess", "192.0.2.1", false}, {"vmess", "localhost.example.com", false},
      {"SOCKS5", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.server);
    ProxyNode node;
    node.type = c.type;
    node.server = c.server;
    EXPECT_EQ(IsPlaceholderNode(node), c.placeholder);
  }
}

TEST(IsSupportedProxyType, ExactNamesOnly) {
  for (const char* yes : {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5",
                          "http", "https"}) {
    EXPECT_TRUE(IsSupportedProxyType(yes)) << yes;
  }
  for (const char* no : {"SS", "socks", "shadowsocks", "hy2", "", "wireguard"}) {
    EXPECT_FALSE(IsSupportedProxyType(no)) << no;
  }
}

TEST(CleanNodeName, StripsPictographsAndKeepsText) {
  struct Case {
    const char* name;
    const char* cleaned;
  };
  const Case cases[] = {
      {"🇭🇰 Hong Kong 01", "Hong Kong 01"},
      {"🇯🇵🚀", "🇯🇵🚀"},                       // Nothing left: unchanged.
      {"香港01", "香港01"},
      {"⚡️ Fast ✈ node", "Fast  node"},         // U+26A1 + VS16, U+2708.
      {"👨‍💻 Dev", "Dev"},                        // ZWJ sequence.
      {"Plane \xF0\x9F\x9A", "Plane \xF0\x9F\x9A"},  // Truncated four-byte sequence keeps its bytes.
      {"Deep \xF0\xB0\x80\x80 plane", "Deep  plane"},  // U+30000 is skipped too.
      {"  padded\t", "padded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanNodeName(c.name), c.cleaned);
  }
}

}  // namespace
}  // namespace zelto::core
