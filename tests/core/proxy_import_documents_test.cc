// Clash YAML profiles and sing-box JSON documents.
#include <gtest/gtest.h>

#include "core/proxy.h"
#include "core/proxy_import.h"

namespace zelto::core {
namespace {

std::vector<ProxyNode> Import(const std::string& text, int* skipped = nullptr) {
  return ParseProxyNodes(text, "", skipped);
}

constexpr char kClashProfile[] = R"(mixed-port: 7890
allow-lan: false
dns:
  enable: true
proxies: # the servers
  - name: "🇭🇰 HK 01"
    type: ss
    server: hk.example.com
    port: 8388
    cipher: aes-256-gcm
    password: 'p#ss word' # quoted hash stays
    udp: true
  - name: JP vmess
    type: vmess
    server: 192.0.2.20
    port: 443
    uuid: a3482e88-686a-4a58-8126-99c9df64b7bf
    alterId: 0
    cipher: auto
    tls: true
    servername: sni.example.com
    network: ws
    ws-opts:
      path: /ray
      headers:
        Host: cdn.example.com
    client-fingerprint: chrome
    alpn:
      - h2
      - "http/1.1"
  - {name: flow-trojan, type: trojan, server: example.com, port: 443, password: pw, sni: "t.example.com", skip-cert-verify: true}
proxy-groups:
  - name: Proxy
    type: select
    proxies:
      - "🇭🇰 HK 01"
  - {name: Auto, type: url-test, proxies: [a, b]}
rules:
  - MATCH,Proxy
)";

TEST(ClashYaml, ProfileWithOtherSectionsCommentsAndNesting) {
  int skipped = -1;
  std::vector<ProxyNode> nodes = Import(kClashProfile, &skipped);
  EXPECT_EQ(skipped, 0);
  ASSERT_EQ(nodes.size(), 3u);
  const ProxyNode& ss = nodes[0];
  EXPECT_EQ(ss.name, "🇭🇰 HK 01");
  EXPECT_EQ(ss.type, "ss");
  EXPECT_EQ(ss.server, "hk.example.com");
  EXPECT_EQ(ss.port, 8388);
  EXPECT_EQ(ss.cipher, "aes-256-gcm");
  EXPECT_EQ(ss.password, "p#ss word");
  EXPECT_EQ(ss.region, "HK");
  const ProxyNode& vmess = nodes[1];
  EXPECT_EQ(vmess.type, "vmess");
  EXPECT_EQ(vmess.uuid, "a3482e88-686a-4a58-8126-99c9df64b7bf");
  EXPECT_EQ(vmess.cipher, "auto");
  EXPECT_TRUE(vmess.tls);
  EXPECT_EQ(vmess.sni, "sni.example.com");
  EXPECT_EQ(vmess.network, "ws");
  EXPECT_EQ(vmess.ws_path, "/ray");
  EXPECT_EQ(vmess.ws_host, "cdn.example.com");
  EXPECT_EQ(vmess.fingerprint, "chrome");
  EXPECT_EQ(vmess.alpn, "h2,http/1.1");
  EXPECT_EQ(vmess.region, "JP");
  const ProxyNode& trojan = nodes[2];
  EXPECT_EQ(trojan.name, "flow-trojan");
  EXPECT_EQ(trojan.password, "pw");
  EXPECT_EQ(trojan.sni, "t.example.com");
  EXPECT_TRUE(trojan.insecure);
  EXPECT_TRUE(trojan.tls);
}

TEST(ClashYaml, ColumnZeroItemsCrlfAndBlockKeysBackAtItemLevel) {
  std::string text =
      "proxies:\r\n"
      "- name: a\r\n"
      "  type: vless\r\n"
      "  server: example.com\r\n"
      "  port: 443\r\n"
      "  uuid: u-1\r\n"
      "  reality-opts:\r\n"
      "    public-key: made-up-key\r\n"
      "  flow: xtls-rprx-vision\r\n"
      "- name: b\r\n"
      "  type: socks5\r\n"
      "  server: 192.0.2.30\r\n"
      "  port: 1080\r\n";
  std::vector<ProxyNode> nodes = Import(text);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].reality_public_key, "made-up-key");
  EXPECT_EQ(nodes[0].reality_short_id, "");
  EXPECT_TRUE(nodes[0].tls);
  EXPECT_EQ(nodes[0].flow, "xtls-rprx-vision");  // Stored under its own name again.
  EXPECT_EQ(nodes[1].type, "socks5");
  EXPECT_EQ(nodes[1].port, 1080);
}

TEST(ClashYaml, FlowItemWithNestedOptionsMatchesBlockForm) {
  std::string text =
      "proxies:\n"
      "  - {name: 'ws node', type: VMESS, server: example.com, port: '443', uuid: u, AlterID: 2, network: ws, "
      "ws-opts: {path: /p, headers: {Host: h.example.com}}, alpn: [h2, http/1.1], "
      "grpc-opts: {grpc-service-name: svc}, reality-opts: {public-key: k, short-id: ab}}\n";
  std::vector<ProxyNode> nodes = Import(text);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "ws node");
  EXPECT_EQ(nodes[0].type, "vmess");
  EXPECT_EQ(nodes[0].port, 443);
  EXPECT_EQ(nodes[0].alter_id, 2);
  EXPECT_EQ(nodes[0].ws_path, "/p");
  EXPECT_EQ(nodes[0].ws_host, "h.example.com");
  EXPECT_EQ(nodes[0].alpn, "h2,http/1.1");
  EXPECT_EQ(nodes[0].grpc_service_name, "svc");
  EXPECT_EQ(nodes[0].reality_public_key, "k");
  EXPECT_EQ(nodes[0].reality_short_id, "ab");
  EXPECT_TRUE(nodes[0].tls);
}

TEST(ClashYaml, FlowItemsOutsideAProxiesSection) {
  std::vector<ProxyNode> nodes =
      Import("- {name: x, type: http, server: 192.0.2.31, port: 3128, tls: true, username: u, password: p}\n");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].type, "http");
  EXPECT_TRUE(nodes[0].tls);
  EXPECT_EQ(nodes[0].username, "u");
}

TEST(ClashYaml, ProtocolRules) {
  int skipped = -1;
  std::vector<ProxyNode> nodes = Import(R"(proxies:
  - {name: h2, type: hy2, server: example.com, port: 443, password: pw, tls: false, ports: "20000-30000", up: 30 Mbps, down: 1 Gbps, obfs: salamander, obfs-password: op}
  - {name: h1, type: hysteria, server: example.com, port: 443, auth-str: secret, password: ignored, obfs: obfspw, up: 10, down: 50}
  - {name: h1tcp, type: hysteria, server: example.com, port: 443, protocol: faketcp}
  - {name: any, type: anytls, server: example.com, port: 443}
  - {name: tok, type: tuic, server: example.com, port: 443, token: t}
  - {name: tu, type: tuic, server: example.com, port: 443, uuid: u, password: p, congestion-controller: bbr, udp-relay-mode: quic}
  - {name: obfs, type: ss, server: example.com, port: 8388, cipher: aes-256-gcm, password: p, plugin: obfs, plugin-opts: {mode: http, host: cdn.example.com}}
  - {name: v2, type: ss, server: example.com, port: 8388, cipher: aes-256-gcm, password: p, plugin: v2ray-plugin, plugin-opts: {tls: true, host: h, path: /v, mux: false}}
  - {name: kcp, type: ss, server: example.com, port: 8388, cipher: aes-256-gcm, password: p, plugin: kcptun}
  - {name: ssr, type: ssr, server: example.com, port: 8388}
  - {name: snell, type: snell, server: example.com, port: 8388}
  - {name: wg, type: wireguard, port: 51820}
  - {name: noport, type: trojan, server: example.com, password: pw}
  - {name: blank, type: trojan, server: exa mple.com, port: 443, password: pw}
)", &skipped);
  // h1tcp, tok, kcp, ssr and snell; nothing for the server-less wireguard, and
  // "noport" and the server with a blank are dropped without a count.
  EXPECT_EQ(skipped, 5);
  ASSERT_EQ(nodes.size(), 5u);
  const ProxyNode& h2 = nodes[0];
  EXPECT_EQ(h2.type, "hysteria2");
  EXPECT_TRUE(h2.tls);
  EXPECT_EQ(h2.server_ports, "20000:30000");
  EXPECT_EQ(h2.up_mbps, 30);
  EXPECT_EQ(h2.down_mbps, 1000);
  EXPECT_EQ(h2.obfs, "salamander");
  EXPECT_EQ(h2.obfs_password, "op");
  const ProxyNode& h1 = nodes[1];
  EXPECT_EQ(h1.password, "secret");
  EXPECT_EQ(h1.obfs, "");
  EXPECT_EQ(h1.obfs_password, "obfspw");
  EXPECT_EQ(nodes[2].name, "tu");
  EXPECT_EQ(nodes[2].congestion_control, "bbr");
  EXPECT_EQ(nodes[2].udp_relay_mode, "quic");
  EXPECT_EQ(nodes[3].plugin, "obfs-local");
  EXPECT_EQ(nodes[3].plugin_opts, "obfs=http;obfs-host=cdn.example.com");
  EXPECT_EQ(nodes[4].plugin, "v2ray-plugin");
  EXPECT_EQ(nodes[4].plugin_opts, "mode=websocket;tls;host=h;path=/v;mux=0");
}

TEST(ClashYaml, BlockPluginOptionsAndTrailingComments) {
  std::vector<ProxyNode> nodes = Import(
      "proxies:   # list\n"
      "  - name: obfs node # the first\n"
      "    type: ss\n"
      "    server: example.com    # host\n"
      "    port: 8388\n"
      "    cipher: aes-128-gcm\n"
      "    password: a#b\n"
      "    plugin: simple-obfs\n"
      "    plugin-opts:\n"
      "      mode: tls\n"
      "      host: bing.example.com\n");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "obfs node");
  EXPECT_EQ(nodes[0].server, "example.com");
  EXPECT_EQ(nodes[0].password, "a#b");
  EXPECT_EQ(nodes[0].plugin_opts, "obfs=tls;obfs-host=bing.example.com");
}

TEST(ClashYaml, NothingUsableFallsBackToLines) {
  int skipped = -1;
  std::vector<ProxyNode> nodes =
      Import("proxies:\n  - {name: x, type: select}\nsocks5://192.0.2.5:1080#from-lines\n", &skipped);
  EXPECT_EQ(skipped, 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "from-lines");
}

TEST(ParseYamlFlowMap, QuotesBracketsAndKeys) {
  auto map = ParseYamlFlowMap(R"({ Name: "a, b", 'k2': [1, 2], nested: {x: 1, y: [2, 3]}, bad, : v, s: Joe's, t: 1 })");
  EXPECT_EQ(map["name"], "a, b");
  EXPECT_EQ(map["k2"], "[1, 2]");
  EXPECT_EQ(map["nested"], "{x: 1, y: [2, 3]}");
  EXPECT_EQ(map["s"], "Joe's");
  EXPECT_EQ(map["t"], "1");
  EXPECT_EQ(map.count("bad"), 0u);
  EXPECT_EQ(map.count(""), 0u);
}

TEST(SingBoxJson, ConfigurationWithOutbounds) {
  int skipped = -1;
  std::vector<ProxyNode> nodes = Import(R"({"log":{},"outbounds":[
    {"type":"vless","tag":"🇸🇬 SG reality","server":"192.0.2.40","server_port":443,"uuid":"u","flow":"xtls-rprx-vision",
     "network":"tcp","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":false,"fingerprint":"chrome"},
     "reality":{"enabled":true,"public_key":"made-up-key","short_id":"0123"}}},
    {"type":"direct","tag":"direct"},
    {"type":"block","tag":"block"},
    {"type":"selector","tag":"proxy","outbounds":["a"]}
  ]})", &skipped);
  EXPECT_EQ(skipped, 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "🇸🇬 SG reality");
  EXPECT_EQ(nodes[0].region, "SG");
  EXPECT_TRUE(nodes[0].tls);
  EXPECT_EQ(nodes[0].sni, "www.example.com");
  EXPECT_EQ(nodes[0].fingerprint, "chrome");
  EXPECT_EQ(nodes[0].reality_public_key, "made-up-key");
  EXPECT_EQ(nodes[0].reality_short_id, "0123");
}

TEST(SingBoxJson, FourShapes) {
  const char* outbound = R"({"type":"socks","tag":"s","server":"192.0.2.41","server_port":1080})";
  for (const std::string& text :
       {std::string(outbound), "[" + std::string(outbound) + "]", R"({"outbounds":[)" + std::string(outbound) + "]}",
        R"({"nodes":[)" + std::string(outbound) + "]}"}) {
    SCOPED_TRACE(text);
    std::vector<ProxyNode> nodes = Import(text);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].type, "socks5");
    EXPECT_EQ(nodes[0].port, 1080);
  }
}

TEST(SingBoxJson, ProtocolRules) {
  int skipped = -1;
  std::vector<ProxyNode> nodes = Import(R"([
    {"type":"hysteria2","tag":"h2","server":"example.com","server_port":443,"password":"pw",
     "server_ports":["20000:30000"," 40000-50000",7],"obfs":{"type":"salamander","password":"op"},"network":"udp"},
    {"type":"vmess","tag":"ws","server":"example.com","port":"443","uuid":"u","security":"auto","alter_id":"1",
     "transport":{"type":"WS","path":"/w","headers":{"host":"h.example.com"}},"tls":true},
    {"type":"trojan","tag":"off","server":"example.com","server_port":443,"password":"pw",
     "tls":{"enabled":false,"sni":"s.example.com","alpn":["h2","http/1.1"],"insecure":true}},
    {"type":"hysteria","tag":"h1","server":"example.com","server_port":443,"auth_str":"a","password":"p","obfs":"o",
     "up_mbps":10,"down_mbps":"50"},
    {"type":"shadowsocks","tag":"ss","server":"example.com","server_port":8388,"method":"aes-256-gcm","password":"p",
     "plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=example.com"},
    {"type":"tuic","tag":"tu","server":"example.com","server_port":443,"uuid":"u","password":"p","network":"tcp"},
    {"type":"anytls","tag":"any","server":"example.com","server_port":443,"password":"p","tls":false},
    {"type":"http","tag":"plain","server":"192.0.2.42","server_port":3128},
    {"type":"vless","tag":"far","server":"example.com","server_port":70000,"uuid":"u"},
    {"type":"shadowtls","tag":"st","server":"example.com","server_port":443},
    {"type":"wireguard","tag":"wg","server":"example.com","server_port":51820},
    {"type":"shadowsocks","tag":"kcp","server":"example.com","server_port":8388,"plugin":"kcptun"},
    {"type":"dns","tag":"dns"},
    "not an object"
  ])", &skipped);
  EXPECT_EQ(skipped, 3);
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(nodes[0].server_ports, "20000:30000,40000:50000");
  EXPECT_EQ(nodes[0].obfs, "salamander");
  EXPECT_EQ(nodes[0].obfs_password, "op");
  EXPECT_EQ(nodes[0].network, "tcp");  // "network" names tcp/udp, not a transport.
  EXPECT_TRUE(nodes[0].tls);           // Hysteria 2 always runs over TLS.
  EXPECT_EQ(nodes[1].port, 443);
  EXPECT_EQ(nodes[1].cipher, "auto");
  EXPECT_EQ(nodes[1].alter_id, 1);
  EXPECT_EQ(nodes[1].network, "ws");
  EXPECT_EQ(nodes[1].ws_path, "/w");
  EXPECT_EQ(nodes[1].ws_host, "h.example.com");
  EXPECT_TRUE(nodes[1].tls);
  EXPECT_FALSE(nodes[2].tls);
  EXPECT_EQ(nodes[2].sni, "s.example.com");
  EXPECT_EQ(nodes[2].alpn, "h2,http/1.1");
  EXPECT_TRUE(nodes[2].insecure);
  EXPECT_EQ(nodes[3].password, "a");
  EXPECT_EQ(nodes[3].obfs_password, "o");
  EXPECT_EQ(nodes[3].obfs, "");
  EXPECT_EQ(nodes[3].down_mbps, 50);
  EXPECT_EQ(nodes[4].type, "ss");
  EXPECT_EQ(nodes[4].plugin, "obfs-local");
  EXPECT_EQ(nodes[4].plugin_opts, "obfs=http;obfs-host=example.com");
  EXPECT_EQ(nodes[5].network, "tcp");
  EXPECT_TRUE(nodes[5].tls);
  EXPECT_TRUE(nodes[6].tls);
  EXPECT_FALSE(nodes[7].tls);
}

TEST(ImportRefusals, NodesThatCannotWorkAreSkippedInEveryForm) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"clash vmess without uuid", "proxies:\n  - {name: a, type: vmess, server: a.example, port: 443, cipher: auto}\n"},
      {"clash vless without uuid", "proxies:\n  - {name: a, type: vless, server: a.example, port: 443}\n"},
      {"sing-box vmess without uuid", R"({"outbounds":[{"type":"vmess","tag":"a","server":"a.example","server_port":443}]})"},
      {"sing-box vless without uuid", R"({"outbounds":[{"type":"vless","tag":"a","server":"a.example","server_port":443}]})"},
      {"server with a space", R"({"outbounds":[{"type":"socks","tag":"a","server":"a b.example","server_port":1080}]})"},
      {"server with a slash", R"({"outbounds":[{"type":"socks","tag":"a","server":"a.example/x","server_port":1080}]})"},
      {"server with a query", "proxies:\n  - {name: a, type: http, server: 'a.example?x', port: 8080}\n"},
      {"bad address", R"({"outbounds":[{"type":"socks","tag":"a","server":"::1::2","server_port":1080}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int skipped = 0;
    EXPECT_TRUE(Import(c.text, &skipped).empty());
    EXPECT_EQ(skipped, 1);
  }
  for (const char* host : {"a.example", "xn--fiq228c.example", "例子.example", "10.0.0.1", "2001:db8::1", "[2001:db8::1]",
                           "under_score.example", "trailing.dot."}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(IsHostNameOrAddress(host));
  }
  for (const char* host : {"", "-a.example", "a..example", "a b", "a/b", "a@b", "a:b"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(IsHostNameOrAddress(host));
  }
}

}  // namespace
}  // namespace zelto::core
