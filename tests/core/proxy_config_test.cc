/*
 * Pins the configuration and the calls through which a separate proxy core is driven. Nodes and
 * subscriptions go through BuildSingBoxConfig, which turns each usable node into an outbound and,
 * where a local port is given, adds an inbound and a rule joining the two. SingBoxConfigText
 * writes the same document straight to text and has to agree with it byte for byte. The remaining
 * tests cover the inputs of that path, such as DNS addresses and subscription profiles, and its
 * outer end: the command line, the delay request and the runtime file.
 */
#include "core/proxy_config.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/proxy_builders.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

// 32 bytes in unpadded URL-safe Base64.
constexpr char kRealityKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";

using json::Value;
using zelto::testing::MakeProxyNode;

// Compares with a JSON text, so that a failure prints both documents whole.
void ExpectJson(const Value& actual, const std::string& expected) {
  Value parsed = json::Parse(expected);
  // A fatal assertion leaves only this helper, so the calling test carries on after it.
  ASSERT_FALSE(parsed.is_discarded()) << expected;
  // Both sides are dumped with sorted keys, so the expected text may list its keys in whatever
  // order reads best. The order inside arrays still counts.
  EXPECT_EQ(actual.dump(2), parsed.dump(2));
}

TEST(BuildSingBoxConfig, NoNodes) {
  // A controller port of 0 leaves out the "experimental" section. The direct outbound is present
  // even without nodes, because "final" names it.
  ExpectJson(BuildSingBoxConfig({}, {}, 0, {}), R"({
    "log": {"level": "warn"}, "inbounds": [], "outbounds": [{"type": "direct", "tag": "direct"}],
    "route": {"rules": [], "final": "direct"}})");
}

TEST(BuildSingBoxConfig, GoldenWithoutSubscriptionDns) {
  ProxyNode socks = MakeProxyNode("n1", "socks5", "192.0.2.5", 1080);
  socks.username = "u";
  socks.password = "p";
  ProxyNode vmess = MakeProxyNode("n2", "vmess", "example.com", 443);
  vmess.uuid = "u-2";
  // The transport name is matched without regard to case, so this gives type "ws".
  vmess.network = "WS";
  // This one value ends up in two places: the Host header of the transport and, as no sni is set
  // here, the TLS server name.
  vmess.ws_host = "cdn.example.com";
  vmess.tls = true;
  // Split at commas, trimmed and stripped of blanks, this leaves ["h2", "http/1.1"].
  vmess.alpn = " h2, ,http/1.1 ";
  ProxyNode no_port_entry = MakeProxyNode("n3", "trojan", "example.com", 443);  // No local port: outbound only.
  no_port_entry.password = "pw";
  no_port_entry.sni = "t.example.com";
  no_port_entry.tls = true;
  ProxyNode odd = MakeProxyNode("n4", "wireguard", "example.com", 51820);    // Left out entirely.
  ProxyNode empty = MakeProxyNode("n5", "socks5", "", 1080);                 // No server: left out.
  std::vector<std::string> left_out;
  Value config = BuildSingBoxConfig({socks, vmess, no_port_entry, odd, empty},
                                    {{"n1", 30001}, {"n2", 30002}, {"n4", 30004}, {"n5", 30005}}, 21800, {},
                                    "s3cret", &left_out);
  // Only the node with an unknown protocol is reported; the one without a server is dropped
  // silently. Both have a local port, yet neither gets an inbound or a rule, since a rule must
  // name an outbound that exists.
  EXPECT_EQ(left_out, std::vector<std::string>{"n4"});
  ExpectJson(config, R"({
    "log": {"level": "warn"},
    "inbounds": [
      {"type": "mixed", "tag": "in-n1", "listen": "127.0.0.1", "listen_port": 30001},
      {"type": "mixed", "tag": "in-n2", "listen": "127.0.0.1", "listen_port": 30002}],
    "outbounds": [
      {"type": "direct", "tag": "direct"},
      {"type": "socks", "tag": "node-n1", "server": "192.0.2.5", "server_port": 1080, "version": "5",
       "username": "u", "password": "p"},
      {"type": "vmess", "tag": "node-n2", "server": "example.com", "server_port": 443, "uuid": "u-2",
       "security": "auto", "alter_id": 0,
       "tls": {"enabled": true, "server_name": "cdn.example.com", "alpn": ["h2", "http/1.1"]},
       "transport": {"type": "ws", "path": "/", "headers": {"Host": "cdn.example.com"}}},
      {"type": "trojan", "tag": "node-n3", "server": "example.com", "server_port": 443, "password": "pw",
       "tls": {"enabled": true, "server_name": "t.example.com"}}],
    "route": {"rules": [
      {"inbound": ["in-n1"], "outbound": "node-n1"},
      {"inbound": ["in-n2"], "outbound": "node-n2"}], "final": "direct"},
    "experimental": {"clash_api": {"external_controller": "127.0.0.1:21800", "secret": "s3cret"}}})");
  // The text the core gets is written directly; it is byte for byte the
  // value's own dump (sorted keys, indent 2).
  const std::string text = SingBoxConfigText({socks, vmess, no_port_entry, odd, empty},
                                             {{"n1", 30001}, {"n2", 30002}, {"n4", 30004}, {"n5", 30005}}, 21800,
                                             {}, "s3cret");
  EXPECT_EQ(text, SerializeSingBoxConfig(config));
  EXPECT_LT(text.find("\"experimental\""), text.find("\"inbounds\""));  // Keys sorted.
}

TEST(BuildSingBoxConfig, GoldenWithSubscriptionDns) {
  ProxySubscription by_ip;
  by_ip.id = "s1";
  // The first address is the one used. Its path is the usual one for DNS over HTTPS and is left
  // out of the result.
  by_ip.proxy_dns = {"https://192.0.2.53/dns-query", "tls://192.0.2.54"};
  ProxySubscription by_name;
  by_name.id = "s2";
  by_name.proxy_dns = {"tls://dns.example.net:853"};
  // The DNS server is itself given by name, so something has to resolve that name first. This
  // address becomes the extra "-boot" server, which the main one names as its resolver;
  // subscription s3 has none and relies on dns-local.
  by_name.bootstrap_dns = "192.0.2.55";
  ProxySubscription no_bootstrap;
  no_bootstrap.id = "s3";
  no_bootstrap.proxy_dns = {"doh://dns.example.org/custom"};
  ProxySubscription only_ip_nodes;
  only_ip_nodes.id = "s4";
  // The only node of this subscription is given by IP address, so no DNS server is written for it.
  only_ip_nodes.proxy_dns = {"192.0.2.56"};
  ProxyNode a = MakeProxyNode("a", "socks5", "a.example.com", 1080);
  a.subscription_id = "s1";
  ProxyNode a_ip = MakeProxyNode("aip", "socks5", "192.0.2.9", 1080);
  a_ip.subscription_id = "s1";
  ProxyNode b = MakeProxyNode("b", "socks5", "b.example.com", 1080);
  b.subscription_id = "s2";
  ProxyNode c = MakeProxyNode("c", "socks5", "c.example.com", 1080);
  c.subscription_id = "s3";
  ProxyNode d = MakeProxyNode("d", "socks5", "192.0.2.10", 1080);
  d.subscription_id = "s4";
  Value config = BuildSingBoxConfig({a, a_ip, b, c, d}, {}, 0, {by_ip, by_name, no_bootstrap, only_ip_nodes});
  // The direct writer is compared once more, now with DNS, a local port and the controller all
  // present.
  EXPECT_EQ(SingBoxConfigText({a, a_ip, b, c, d}, {{"a", 30001}}, 21800, {by_ip, by_name, no_bootstrap, only_ip_nodes}),
            SerializeSingBoxConfig(
                BuildSingBoxConfig({a, a_ip, b, c, d}, {{"a", 30001}}, 21800, {by_ip, by_name, no_bootstrap, only_ip_nodes})));
  ExpectJson(config["dns"], R"({"final": "dns-local", "servers": [
    {"type": "local", "tag": "dns-local"},
    {"type": "https", "server": "192.0.2.53", "tag": "dns-sub-s1"},
    {"type": "udp", "server": "192.0.2.55", "tag": "dns-sub-s2-boot"},
    {"type": "tls", "server": "dns.example.net", "server_port": 853, "tag": "dns-sub-s2",
     "domain_resolver": "dns-sub-s2-boot"},
    {"type": "https", "server": "dns.example.org", "path": "/custom", "tag": "dns-sub-s3",
     "domain_resolver": "dns-local"}]})");
  EXPECT_EQ(config["route"]["default_domain_resolver"], "dns-local");
  // Outbound 0 is the direct one, so the nodes start at index 1 in the order they were passed.
  EXPECT_EQ(config["outbounds"][1]["domain_resolver"], "dns-sub-s1");
  EXPECT_FALSE(config["outbounds"][2].contains("domain_resolver"));  // An IP server needs no resolver.
  EXPECT_EQ(config["outbounds"][3]["domain_resolver"], "dns-sub-s2");
  EXPECT_EQ(config["outbounds"][4]["domain_resolver"], "dns-sub-s3");
  // The server is an IP address, and its subscription has no DNS server in the list that could be
  // named here.
  EXPECT_FALSE(config["outbounds"][5].contains("domain_resolver"));
  EXPECT_FALSE(config.contains("experimental"));
}

TEST(BuildNodeOutbound, ProtocolTable) {
  struct Case {
    const char* label;
    ProxyNode node;
    const char* json;
  };
  // Each block sets only a few fields, so the expected JSON also pins what the builder fills in
  // unasked, such as the "auto" security of vmess or the "bbr" congestion control of tuic.
  std::vector<Case> cases;
  {
    // This becomes a plain "http" outbound with TLS added, although no line here switches TLS on.
    // Without an sni the server's own name is used.
    ProxyNode n = MakeProxyNode("h", "https", "example.com", 443);
    cases.push_back({"https", n, R"({"type":"http","tag":"node-h","server":"example.com","server_port":443,
                                     "tls":{"enabled":true,"server_name":"example.com"}})"});
  }
  {
    ProxyNode n = MakeProxyNode("s", "ss", "192.0.2.1", 8388);
    n.password = "pw";
    n.plugin = "obfs-local";
    cases.push_back({"ss", n, R"({"type":"shadowsocks","tag":"node-s","server":"192.0.2.1","server_port":8388,
                                  "method":"aes-256-gcm","password":"pw","plugin":"obfs-local"})"});
  }
  {
    ProxyNode n = MakeProxyNode("v", "vless", "192.0.2.2", 443);
    n.uuid = "u";
    // A reality key is enough to bring in the TLS section, and with it a browser fingerprint, here
    // the default "chrome".
    n.reality_public_key = kRealityKey;
    n.reality_short_id = "0a1B";
    n.network = "grpc";
    // With no service name set here, grpc takes the path field in its place.
    n.ws_path = "fallback";
    n.flow = "xtls-rprx-vision";
    cases.push_back({"vless reality", n, R"({"type":"vless","tag":"node-v","server":"192.0.2.2","server_port":443,
        "uuid":"u","flow":"xtls-rprx-vision",
        "tls":{"enabled":true,"server_name":"192.0.2.2","utls":{"enabled":true,"fingerprint":"chrome"},
               "reality":{"enabled":true,"public_key":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA",
                          "short_id":"0a1B"}},
        "transport":{"type":"grpc","service_name":"fallback"}})"});
  }
  {
    ProxyNode n = MakeProxyNode("m", "vmess", "example.com", 443);
    n.uuid = "u";
    n.network = "h2";
    n.ws_host = "h.example.com";
    cases.push_back({"vmess h2", n, R"({"type":"vmess","tag":"node-m","server":"example.com","server_port":443,
        "uuid":"u","security":"auto","alter_id":0,
        "transport":{"type":"http","path":"/","host":["h.example.com"]}})"});
    // The same node is used again with another transport. The host is a list for "http" but a
    // single string for "httpupgrade", and for "ws" it is a header.
    n.network = "httpupgrade";
    n.ws_path = "/up";
    cases.push_back({"vmess httpupgrade", n, R"({"type":"vmess","tag":"node-m","server":"example.com",
        "server_port":443,"uuid":"u","security":"auto","alter_id":0,
        "transport":{"type":"httpupgrade","path":"/up","host":"h.example.com"}})"});
  }
  {
    ProxyNode n = MakeProxyNode("h2", "hysteria2", "example.com", 443);
    n.password = "pw";
    n.obfs_password = "o";
    // Each range becomes an entry of its own, and the single server_port is still written beside
    // them.
    n.server_ports = "20000:30000,40000:50000";
    n.insecure = true;
    cases.push_back({"hysteria2", n, R"({"type":"hysteria2","tag":"node-h2","server":"example.com",
        "server_port":443,"password":"pw","obfs":{"type":"salamander","password":"o"},
        "server_ports":["20000:30000","40000:50000"],
        "tls":{"enabled":true,"server_name":"example.com","insecure":true}})"});
  }
  {
    ProxyNode n = MakeProxyNode("h1", "hysteria", "example.com", 443);
    cases.push_back({"hysteria", n, R"({"type":"hysteria","tag":"node-h1","server":"example.com",
        "server_port":443,"up_mbps":50,"down_mbps":200,"tls":{"enabled":true,"server_name":"example.com"}})"});
  }
  {
    ProxyNode n = MakeProxyNode("t", "tuic", "example.com", 443);
    n.uuid = "u";
    n.password = "p";
    // An explicit sni wins over the server address as the TLS server name.
    n.sni = "s.example.com";
    cases.push_back({"tuic", n, R"({"type":"tuic","tag":"node-t","server":"example.com","server_port":443,
        "uuid":"u","password":"p","congestion_control":"bbr",
        "tls":{"enabled":true,"server_name":"s.example.com"}})"});
  }
  {
    ProxyNode n = MakeProxyNode("a", "anytls", "example.com", 443);
    n.password = "p";
    n.fingerprint = "firefox";
    cases.push_back({"anytls", n, R"({"type":"anytls","tag":"node-a","server":"example.com","server_port":443,
        "password":"p","tls":{"enabled":true,"server_name":"example.com",
        "utls":{"enabled":true,"fingerprint":"firefox"}}})"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Value> outbound = BuildNodeOutbound(c.node);
    ASSERT_TRUE(outbound.has_value());
    ExpectJson(*outbound, c.json);
  }
  // An unknown protocol gives no outbound at all, which is how the whole-configuration builder
  // knows to leave the node out.
  EXPECT_FALSE(BuildNodeOutbound(MakeProxyNode("x", "wireguard", "example.com", 1)).has_value());

  // Every kind of outbound, nested two levels into the written document,
  // comes out as the document library would indent it.
  std::vector<ProxyNode> nodes;
  std::map<std::string, int32_t> ports;
  for (Case& c : cases) {
    // Both vmess cases use the id "m", and the port map is keyed by id. Appending the position
    // makes them "m3" and "m4", so that neither loses its port.
    c.node.id += std::to_string(nodes.size());
    ports[c.node.id] = 30000 + static_cast<int32_t>(nodes.size());
    nodes.push_back(c.node);
  }
  const std::string text = SingBoxConfigText(nodes, ports, 21800, {}, "k");
  // Parsing the text and writing it again must give the same bytes, which would fail on a
  // difference in indentation, key order or escaping.
  EXPECT_EQ(text, SerializeSingBoxConfig(json::Parse(text)));
}

// The core refuses its whole configuration over one value it does not know,
// so a node carrying one is left out and reported, and the rest still run.
TEST(BuildSingBoxConfig, LeavesOutNodesWithValuesTheCoreRefuses) {
  // Both helpers start from a node that is accepted as it stands and apply one change, so the
  // outcome can be put down to that change.
  auto vless = [](void (*change)(ProxyNode&)) {
    ProxyNode n = MakeProxyNode("v", "vless", "192.0.2.2", 443);
    n.uuid = "u";
    n.tls = true;
    change(n);
    return n;
  };
  auto vmess = [](void (*change)(ProxyNode&)) {
    ProxyNode n = MakeProxyNode("v", "vmess", "192.0.2.2", 443);
    n.uuid = "u";
    change(n);
    return n;
  };
  // A reality key has to be 32 bytes in the URL-safe alphabet, which uses - and _ where the
  // standard one has + and /. The short id is hex with an even number of digits; "0a1B" passes in
  // the protocol table, while three digits, 18 digits and non-hex letters fail here.
  const struct {
    const char* label;
    ProxyNode node;
    bool kept;
  } cases[] = {
      {"vision flow", vless([](ProxyNode& n) { n.flow = "xtls-rprx-vision"; }), true},
      {"other flow", vless([](ProxyNode& n) { n.flow = "xtls-rprx-direct"; }), false},
      {"vmess cipher", vmess([](ProxyNode& n) { n.cipher = "chacha20-poly1305"; }), true},
      {"unknown vmess cipher", vmess([](ProxyNode& n) { n.cipher = "aes-256-cfb"; }), false},
      {"reality key of 31 bytes", vless([](ProxyNode& n) { n.reality_public_key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw"; }), false},
      {"reality key in the standard alphabet",
       vless([](ProxyNode& n) { n.reality_public_key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e+/A"; }), false},
      {"reality short id of odd length", vless([](ProxyNode& n) {
         n.reality_public_key = kRealityKey;
         n.reality_short_id = "abc";
       }), false},
      {"reality short id too long", vless([](ProxyNode& n) {
         n.reality_public_key = kRealityKey;
         n.reality_short_id = "0123456789abcdef01";
       }), false},
      {"reality short id not hex", vless([](ProxyNode& n) {
         n.reality_public_key = kRealityKey;
         n.reality_short_id = "zz";
       }), false},
      {"quic transport", vmess([](ProxyNode& n) { n.network = "quic"; }), true},
      {"kcp transport", vmess([](ProxyNode& n) { n.network = "kcp"; }), false},
      {"xhttp transport", vless([](ProxyNode& n) { n.network = "xhttp"; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> left_out;
    // This ordinary node shows that dropping its neighbour costs nothing else: two inbounds remain
    // if the tested node is kept and one if it is not.
    const ProxyNode plain = MakeProxyNode("p", "socks5", "192.0.2.9", 1080);
    Value config = BuildSingBoxConfig({c.node, plain}, {{"v", 30001}, {"p", 30002}}, 0, {}, "", &left_out);
    EXPECT_EQ(left_out, c.kept ? std::vector<std::string>{} : std::vector<std::string>{"v"});
    EXPECT_EQ(config["inbounds"].size(), c.kept ? 2u : 1u);
  }
}

TEST(BuildSingBoxConfig, MapsQuicAndFallsBackToTheDefaultFingerprint) {
  ProxyNode n = MakeProxyNode("v", "vless", "192.0.2.2", 443);
  n.uuid = "u";
  n.tls = true;
  n.network = "quic";
  // An unknown fingerprint is replaced by the default and the node still runs, unlike an unknown
  // flow or cipher, which drops it.
  n.fingerprint = "netscape";
  ExpectJson(*BuildNodeOutbound(n), R"({"type":"vless","tag":"node-v","server":"192.0.2.2","server_port":443,
      "uuid":"u","tls":{"enabled":true,"server_name":"192.0.2.2","utls":{"enabled":true,"fingerprint":"chrome"}},
      "transport":{"type":"quic"}})");
}

TEST(BuildSingBoxConfig, TrojanWithTlsOffRunsWithoutTls) {
  // TLS is not forced on for trojan, so the outbound has no "tls" section, in contrast to tuic or
  // anytls, which get one without asking.
  ProxyNode n = MakeProxyNode("t", "trojan", "192.0.2.3", 80);
  n.password = "pw";
  ExpectJson(*BuildNodeOutbound(n),
             R"({"type":"trojan","tag":"node-t","server":"192.0.2.3","server_port":80,"password":"pw"})");
  // Read from a link that says so.
  std::vector<ProxyNode> read = ParseProxyNodes("trojan://pw@192.0.2.3:80?security=none#t", "");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_FALSE(BuildNodeOutbound(read[0])->contains("tls"));
}

TEST(SingBoxDnsServer, Table) {
  struct Case {
    const char* address;
    const char* json;
  };
  const Case cases[] = {
      {"8.8.8.8", R"({"type":"udp","server":"8.8.8.8"})"},
      {" tls://192.0.2.1:853 # comment", R"({"type":"tls","server":"192.0.2.1","server_port":853})"},
      {"DoH://192.0.2.2/custom", R"({"type":"https","server":"192.0.2.2","path":"/custom"})"},
      {"https://dns.example.com/dns-query", R"({"type":"https","server":"dns.example.com"})"},
      {"quic://[2001:db8::53]:853", R"({"type":"quic","server":"2001:db8::53","server_port":853})"},
      {"[2001:db8::53]:53", R"({"type":"udp","server":"2001:db8::53","server_port":53})"},
      {"udp://[2001:db8::53]", R"({"type":"udp","server":"2001:db8::53"})"},
      {"2001:4860:4860::8888", R"({"type":"udp","server":"2001:4860:4860::8888"})"},
      {"tls://2001:db8::1", R"({"type":"tls","server":"2001:db8::1"})"},
      {"tcp://192.0.2.3/ignored", R"({"type":"tcp","server":"192.0.2.3"})"},
      {"dns.example.com", "null"},
      {"system", "null"},
      {"dhcp://auto", "null"},
      {"tls://", "null"},
      {"https:///dns-query", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ExpectJson(SingBoxDnsServer(c.address), c.json);
  }
}

TEST(IsIpLiteral, Table) {
  for (const char* yes : {"1.2.3.4", "999.1.1.1", "::1", "2001:db8::1"}) EXPECT_TRUE(IsIpLiteral(yes)) << yes;
  for (const char* no : {"", "1.2.3", "1.2.3.4.5", "example.com", "1.2.3.a"}) EXPECT_FALSE(IsIpLiteral(no)) << no;
}

TEST(ParseSubscriptionDns, ReadsTheDnsSectionOnly) {
  // The key also appears before the dns section and inside a proxy entry, and neither of those may
  // be picked up. Within the section the mixed-case key, the quotes and the carriage returns must
  // not matter.
  constexpr char kProfile[] =
      "proxy-server-nameserver: [https://192.0.2.99/dns-query]\n"
      "dns:\r\n"
      "  enable: true\r\n"
      "  Proxy-Server-Nameserver:\r\n"
      "    - https://dns.example.com/dns-query\r\n"
      "    - 'https://192.0.2.60/dns-query'\r\n"
      "    - not-usable\r\n"
      "  default-nameserver: [tls://192.0.2.61, 192.0.2.62, 192.0.2.63]\r\n"
      "  # a comment\r\n"
      "proxies:\r\n"
      "  - name: x\r\n"
      "    proxy-server-nameserver: [https://192.0.2.98/dns-query]\r\n";
  SubscriptionDns dns = ParseSubscriptionDns(kProfile);
  EXPECT_EQ(dns.proxy_dns,
            (std::vector<std::string>{"https://dns.example.com/dns-query", "https://192.0.2.60/dns-query"}));
  // The bootstrap server must be a plain IP address, so the tls entry is passed over and the next
  // one taken; the third is ignored.
  EXPECT_EQ(dns.bootstrap_dns, "192.0.2.62");
  // A bootstrap server has no use without a proxy DNS server to resolve, so the result stays
  // empty.
  EXPECT_EQ(ParseSubscriptionDns("dns:\n  default-nameserver: [192.0.2.1]\n"), SubscriptionDns{});
  EXPECT_EQ(ParseSubscriptionDns("proxy-server-nameserver: [192.0.2.1]\n"), SubscriptionDns{});
  // An indented "dns:" is not a top-level key and does not open the section.
  EXPECT_EQ(ParseSubscriptionDns(" dns:\n  proxy-server-nameserver: [192.0.2.1]\n"), SubscriptionDns{});
}

TEST(ProxyCoreInterface, CommandLineAndDelayCalls) {
  EXPECT_EQ(ProxyCoreArguments("/data/proxy-runtime.json"),
            (std::vector<std::string>{"run", "-c", "/data/proxy-runtime.json"}));
  // The test address is percent-encoded because it travels as a query value inside the request
  // line. The secret goes in the Authorization header.
  EXPECT_EQ(FormatDelayRequest(NodeOutboundTag("abc"), "https://example.com/generate_204", 5000, "k3y"),
            "GET /proxies/node-abc/delay?url=https%3A%2F%2Fexample.com%2Fgenerate_204&timeout=5000 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer k3y\r\n\r\n");
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"delay\":123}"), 123);
  // Fractions of a millisecond are cut off, not rounded.
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 200 OK\r\n\r\n{\"delay\":87.9}"), 87);
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n{\"delay\":42}\r\n0\r\n\r\n"),
            42);
  // 0 is the one answer for failure, whether the reply is an error, has no body, is empty
  // altogether or gives the delay as a string.
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 504 Gateway Timeout\r\n\r\n{\"message\":\"timeout\"}"), 0);
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 200 OK\r\n\r\n"), 0);
  EXPECT_EQ(ParseDelayResponse(""), 0);
  EXPECT_EQ(ParseDelayResponse("HTTP/1.1 200 OK\r\n\r\n{\"delay\":\"12\"}"), 0);
  std::string first = NewControllerSecret();
  EXPECT_EQ(first.size(), 32u);
  // Two calls in a row must differ, so the secret cannot be a fixed value.
  EXPECT_NE(first, NewControllerSecret());
}

TEST(WriteProxyRuntimeConfig, PrivateFile) {
  zelto::testing::TempDir dir;
  std::string path = dir.Child("proxy-runtime.json");
  Value config = BuildSingBoxConfig({}, {}, 21800, {}, "secret");
  ASSERT_TRUE(WriteProxyRuntimeConfig(path, config));
  // The configuration contains the controller secret, so only the owner may read or write the
  // file.
  EXPECT_EQ(zelto::testing::FileMode(path), 0600);
  EXPECT_EQ(json::Parse(ReadFile(path).value()), config);
}

}  // namespace
}  // namespace zelto::core
