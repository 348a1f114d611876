#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/json.h"
#include "core/proxy.h"
#include "core/proxy_text.h"
#include "support/proxy_builders.h"

namespace zelto::core {
namespace {

constexpr char kUuid[] = "a3482e88-686a-4a58-8126-99c9df64b7bf";  // Made up.

ProxyNode Base(const std::string& type, const std::string& server = "example.com", int port = 443) {
  return zelto::testing::MakeProxyNode("", type, server, port);
}

TEST(UrlEncode, KeepsUnreservedAndEncodesEverythingElse) {
  EXPECT_EQ(proxy_text::UrlEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(proxy_text::UrlEncode("a b+/:;=&#@%"), "a%20b%2B%2F%3A%3B%3D%26%23%40%25");
  EXPECT_EQ(proxy_text::UrlEncode("香\xFF"), "%E9%A6%99%FF");
}

TEST(FormatProxyUri, GoldenLinks) {
  struct Case {
    const char* label;
    ProxyNode node;
    std::string uri;
  };
  std::vector<Case> cases;
  {
    ProxyNode n = Base("socks5", "192.0.2.5", 1080);
    cases.push_back({"bare socks", n, "socks5://192.0.2.5:1080"});
    n.username = "al ice";
    n.password = "p+w";
    n.name = "S 🚀";
    cases.push_back({"socks with credentials", n, "socks5://al%20ice:p%2Bw@192.0.2.5:1080#S%20%F0%9F%9A%80"});
    n.type = "wireguard";
    cases.push_back({"unknown type as socks", n, "socks5://al%20ice:p%2Bw@192.0.2.5:1080#S%20%F0%9F%9A%80"});
  }
  {
    ProxyNode n = Base("http", "2001:db8::1", 3128);
    n.username = "u";
    cases.push_back({"http, empty password, IPv6", n, "http://u:@[2001:db8::1]:3128"});
    n.type = "https";
    cases.push_back({"https", n, "https://u:@[2001:db8::1]:3128"});
  }
  {
    ProxyNode n = Base("ss", "192.0.2.1", 8388);
    n.password = "a+b/c=";
    cases.push_back({"ss default method", n, "ss://" + Base64Encode("aes-256-gcm:a+b/c=") + "@192.0.2.1:8388"});
    n.cipher = "chacha20-ietf-poly1305";
    n.plugin = "obfs-local";
    n.plugin_opts = "obfs=http;obfs-host=example.com";
    n.name = "ss";
    cases.push_back({"ss plugin", n,
                     "ss://" + Base64Encode("chacha20-ietf-poly1305:a+b/c=") +
                         "@192.0.2.1:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dexample.com#ss"});
  }
  {
    ProxyNode n = Base("vless");
    n.uuid = kUuid;
    n.network = "";
    n.tls = true;
    n.reality_public_key = "made-up-key";
    n.sni = "www.example.com";
    n.flow = "xtls-rprx-vision";
    n.fingerprint = "chrome";
    cases.push_back({"vless reality without sid", n,
                     std::string("vless://") + kUuid +
                         "@example.com:443?type=tcp&security=reality&pbk=made-up-key&sni=www.example.com"
                         "&flow=xtls-rprx-vision&fp=chrome"});
  }
  {
    ProxyNode n = Base("vless");
    n.uuid = kUuid;
    n.network = "grpc";
    n.grpc_service_name = "g s";
    cases.push_back({"vless grpc, no tls", n,
                     std::string("vless://") + kUuid + "@example.com:443?type=grpc&security=none&serviceName=g%20s"});
  }
  {
    ProxyNode n = Base("trojan");
    n.password = "p@ss";
    n.tls = true;
    n.network = "ws";
    n.ws_path = "/t";
    n.insecure = true;
    n.name = "T";
    cases.push_back({"trojan ws", n, "trojan://p%40ss@example.com:443?type=ws&path=%2Ft&allowInsecure=1#T"});
    n.tls = false;
    n.network = "";
    n.ws_path = "";
    n.insecure = false;
    cases.push_back({"trojan without tls", n, "trojan://p%40ss@example.com:443?type=tcp&security=none#T"});
  }
  {
    ProxyNode n = Base("hysteria2");
    n.password = "pw";
    cases.push_back({"hysteria2 bare", n, "hysteria2://pw@example.com:443"});
    n.obfs_password = "o p";
    cases.push_back({"hysteria2 obfs password only", n, "hysteria2://pw@example.com:443?obfs-password=o%20p"});
  }
  {
    ProxyNode n = Base("hysteria");
    n.password = "secret";
    n.down_mbps = 100;
    n.obfs_password = "ob";
    n.server_ports = "20000:30000";
    cases.push_back({"hysteria", n,
                     "hysteria://example.com:443?protocol=udp&auth=secret&downmbps=100&obfs=xplus&obfsParam=ob"
                     "&mport=20000%3A30000"});
  }
  {
    ProxyNode n = Base("anytls");
    n.password = "pw";
    n.name = "A";
    cases.push_back({"anytls bare", n, "anytls://pw@example.com:443/#A"});
  }
  {
    ProxyNode n = Base("tuic");
    n.uuid = kUuid;
    n.password = "p:w";
    n.congestion_control = "bbr";
    cases.push_back({"tuic", n, std::string("tuic://") + kUuid + ":p%3Aw@example.com:443?congestion_control=bbr"});
  }
  for (const Case& c : cases) EXPECT_EQ(FormatProxyUri(c.node), c.uri) << c.label;
}

TEST(FormatProxyUri, VmessJsonBody) {
  ProxyNode n = Base("vmess", "2001:db8::7", 8443);
  n.name = "名 \xFF";
  n.uuid = kUuid;
  n.network = "grpc";
  n.ws_path = "/ignored";
  n.grpc_service_name = "svc";
  n.tls = true;
  std::string uri = FormatProxyUri(n);
  ASSERT_EQ(uri.rfind("vmess://", 0), 0u);
  std::optional<std::string> body = Base64UrlDecode(uri.substr(8));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, std::string(R"({"add":"2001:db8::7","aid":0,"alpn":"","fp":"","host":"","id":")") + kUuid +
                       R"(","net":"grpc","path":"svc","port":8443,"ps":"名 )" "\xEF\xBF\xBD" R"(","scy":"auto",)"
                       R"("sni":"","tls":"tls","type":"none","v":"2"})");
}

// Nodes as the importer makes them, with every field their link format carries.
std::vector<ProxyNode> RoundTripNodes() {
  std::vector<ProxyNode> nodes;
  auto add = [&](ProxyNode n) {
    n.name = "🇯🇵 " + n.type + " 東京 #1";
    nodes.push_back(std::move(n));
  };
  ProxyNode ss = Base("ss", "2001:db8::1", 8388);
  ss.cipher = "2022-blake3-aes-256-gcm";
  ss.password = "ab+cd/ef==";
  ss.plugin = "v2ray-plugin";
  ss.plugin_opts = "mode=websocket;tls;host=cdn.example.com";
  add(ss);
  ProxyNode vmess = Base("vmess");
  vmess.uuid = kUuid, vmess.alter_id = 1, vmess.cipher = "aes-128-gcm", vmess.network = "ws";
  vmess.ws_host = "cdn.example.com", vmess.ws_path = "/ray?ed=2048", vmess.tls = true, vmess.sni = "s.example.com";
  vmess.alpn = "h2,http/1.1", vmess.fingerprint = "chrome";
  add(vmess);
  ProxyNode vmess_grpc = Base("vmess");
  vmess_grpc.uuid = kUuid, vmess_grpc.cipher = "auto", vmess_grpc.network = "grpc";
  vmess_grpc.ws_path = "svc", vmess_grpc.grpc_service_name = "svc";
  add(vmess_grpc);
  ProxyNode vless = Base("vless", "192.0.2.10");
  vless.uuid = kUuid, vless.network = "tcp", vless.tls = true, vless.flow = "xtls-rprx-vision";
  vless.sni = "www.example.com", vless.fingerprint = "chrome", vless.reality_public_key = "made-up-key";
  vless.reality_short_id = "0123", vless.alpn = "h2", vless.insecure = true;
  add(vless);
  ProxyNode vless_ws = Base("vless");
  vless_ws.uuid = kUuid, vless_ws.network = "ws", vless_ws.tls = true, vless_ws.ws_host = "h.example.com";
  vless_ws.ws_path = "/p", vless_ws.grpc_service_name = "g";
  add(vless_ws);
  ProxyNode trojan = Base("trojan");
  trojan.password = "p@ss word", trojan.network = "grpc", trojan.grpc_service_name = "g", trojan.sni = "t.example.com";
  trojan.fingerprint = "firefox", trojan.alpn = "h2", trojan.insecure = true, trojan.tls = true;
  trojan.ws_host = "h", trojan.ws_path = "/x";
  add(trojan);
  ProxyNode trojan_plain = Base("trojan");
  trojan_plain.password = "pw";
  add(trojan_plain);
  ProxyNode hy2 = Base("hysteria2");
  hy2.password = "pw", hy2.tls = true, hy2.sni = "s.example.com", hy2.insecure = true, hy2.obfs = "salamander";
  hy2.obfs_password = "op", hy2.server_ports = "20000:30000,443:443", hy2.alpn = "h3", hy2.fingerprint = "chrome";
  hy2.up_mbps = 30, hy2.down_mbps = 1000;
  add(hy2);
  ProxyNode hy = Base("hysteria");
  hy.password = "secret", hy.tls = true, hy.sni = "p.example.com", hy.insecure = true, hy.up_mbps = 10;
  hy.down_mbps = 50, hy.alpn = "h3", hy.obfs_password = "ob", hy.server_ports = "1000:2000";
  add(hy);
  ProxyNode any = Base("anytls");
  any.password = "pw", any.tls = true, any.sni = "s.example.com", any.insecure = true, any.fingerprint = "chrome";
  any.alpn = "h2";
  add(any);
  ProxyNode tuic = Base("tuic");
  tuic.uuid = kUuid, tuic.password = "p:w", tuic.tls = true, tuic.sni = "s.example.com", tuic.alpn = "h3";
  tuic.congestion_control = "bbr", tuic.udp_relay_mode = "native", tuic.insecure = true;
  add(tuic);
  ProxyNode socks = Base("socks5", "192.0.2.5", 1080);
  socks.username = "u ser", socks.password = "p:w@";
  add(socks);
  ProxyNode http = Base("http", "192.0.2.6", 3128);
  http.username = "u";
  add(http);
  ProxyNode https = Base("https", "example.com", 8443);
  https.tls = true, https.password = "only-password";
  add(https);
  return nodes;
}

TEST(FormatProxyUri, ExportThenImportGivesTheSameNode) {
  for (ProxyNode node : RoundTripNodes()) {
    std::string uri = FormatProxyUri(node);
    SCOPED_TRACE(uri);
    int skipped = -1;
    std::vector<ProxyNode> back = ParseProxyNodes(uri, "", &skipped);
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(back.size(), 1u);
    node.id = back[0].id;
    node.region = back[0].region;
    EXPECT_EQ(back[0].region, "JP");
    EXPECT_EQ(zelto::testing::DescribeProxyNode(back[0]), zelto::testing::DescribeProxyNode(node));
    // And the link of the imported node is the link itself.
    EXPECT_EQ(FormatProxyUri(back[0]), uri);
    EXPECT_EQ(ShareableProxyUri(node), uri);
  }
}

TEST(ShareableProxyUri, ANodeWhoseLinkWouldNotReadBackHasNone) {
  // A Clash file may hold a Trojan entry without a password; its link would
  // read back as no node at all.
  std::vector<ProxyNode> imported = ParseProxyNodes(
      "proxies:\n  - {name: Bare, type: trojan, server: 192.0.2.9, port: 443}\n"
      "  - {name: Full, type: trojan, server: 192.0.2.9, port: 443, password: pw}\n",
      "");
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(ShareableProxyUri(imported[0]), std::nullopt);
  ASSERT_TRUE(ShareableProxyUri(imported[1]).has_value());
  EXPECT_EQ(ParseProxyNodes(*ShareableProxyUri(imported[1]), "").size(), 1u);
  ProxyNode vless = Base("vless", "192.0.2.10", 443);
  EXPECT_EQ(ShareableProxyUri(vless), std::nullopt);
}

}  // namespace
}  // namespace zelto::core
