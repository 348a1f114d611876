#include <gtest/gtest.h>

#include <functional>

#include "core/codec.h"
#include "core/ids.h"
#include "core/proxy.h"
#include "core/proxy_import.h"
#include "support/proxy_builders.h"

namespace zelto::core {
namespace {

constexpr char kUuid[] = "a3482e88-686a-4a58-8126-99c9df64b7bf";  // Made up.

// Parses `text`, expects exactly one node, and compares it with the default
// node changed by `expect` (the id is not compared).
void ExpectOneNode(const std::string& text, const std::function<void(ProxyNode&)>& expect) {
  SCOPED_TRACE(text);
  int skipped = -1;
  std::vector<ProxyNode> nodes = ParseProxyNodes(text, "", &skipped);
  EXPECT_EQ(skipped, 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(IsValidId(nodes[0].id));
  ProxyNode expected;
  expect(expected);
  EXPECT_EQ(zelto::testing::DescribeProxyNode(nodes[0]), zelto::testing::DescribeProxyNode(expected));
}

// Expects no node and the given skipped count.
void ExpectNothing(const std::string& text, int skipped_expected) {
  SCOPED_TRACE(text);
  int skipped = -1;
  EXPECT_TRUE(ParseProxyNodes(text, "", &skipped).empty());
  EXPECT_EQ(skipped, skipped_expected);
}

std::string B64(const std::string& text) { return Base64Encode(text); }
std::string B64NoPad(const std::string& text) {
  std::string encoded = Base64Encode(text);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return encoded;
}

TEST(ShareLinks, Shadowsocks) {
  ExpectOneNode("ss://" + B64NoPad("aes-256-gcm:pass") + "@192.0.2.1:8388#Example%20SS", [](ProxyNode& n) {
    n.type = "ss", n.cipher = "aes-256-gcm", n.password = "pass", n.server = "192.0.2.1", n.port = 8388;
    n.name = "Example SS";
  });
  // Plain user info is percent-decoded.
  ExpectOneNode("ss://chacha20-ietf-poly1305:p%40ss%2Bword@example.com:443", [](ProxyNode& n) {
    n.type = "ss", n.cipher = "chacha20-ietf-poly1305", n.password = "p@ss+word", n.server = "example.com";
    n.port = 443, n.name = "example.com:443";
  });
  // A 2022 key out of Base64 keeps its "+", "/" and "=" even with the
  // padding of the Base64 text percent-encoded.
  std::string key = "2022-blake3-aes-256-gcm:ab+cd/ef==";
  std::string encoded = B64(key);
  std::string percent_padded = encoded.substr(0, encoded.find('=')) + "%3D";
  ASSERT_NE(encoded.find('='), std::string::npos);
  for (const std::string& user : {encoded, percent_padded}) {
    ExpectOneNode("ss://" + user + "@example.com:8443#k", [](ProxyNode& n) {
      n.type = "ss", n.cipher = "2022-blake3-aes-256-gcm", n.password = "ab+cd/ef==", n.server = "example.com";
      n.port = 8443, n.name = "k";
    });
  }
  // The whole link in Base64, named by its fragment.
  ExpectOneNode("ss://" + B64("aes-128-gcm:a+b@192.0.2.2:8389") + "#%E6%9D%B1%E4%BA%AC%20%F0%9F%9A%80",
                [](ProxyNode& n) {
                  n.type = "ss", n.cipher = "aes-128-gcm", n.password = "a+b", n.server = "192.0.2.2";
                  n.port = 8389, n.name = "東京 🚀";
                });
  // Plugins, with their options after the first ";".
  ExpectOneNode("ss://" + B64NoPad("aes-256-gcm:pw") +
                    "@example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#obfs",
                [](ProxyNode& n) {
                  n.type = "ss", n.cipher = "aes-256-gcm", n.password = "pw", n.server = "example.com";
                  n.port = 8388, n.name = "obfs", n.plugin = "obfs-local";
                  n.plugin_opts = "obfs=http;obfs-host=cdn.example.com";
                });
  ExpectOneNode("ss://" + B64NoPad("aes-256-gcm:pw") +
                    "@example.com:443?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Btls%3Bhost%3Dcdn.example.com#v2",
                [](ProxyNode& n) {
                  n.type = "ss", n.cipher = "aes-256-gcm", n.password = "pw", n.server = "example.com";
                  n.port = 443, n.name = "v2", n.plugin = "v2ray-plugin";
                  n.plugin_opts = "mode=websocket;tls;host=cdn.example.com";
                });
  ExpectOneNode("ss://" + B64NoPad("aes-256-gcm:pw") + "@[2001:db8::1]:8388", [](ProxyNode& n) {
    n.type = "ss", n.cipher = "aes-256-gcm", n.password = "pw", n.server = "2001:db8::1", n.port = 8388;
    n.name = "2001:db8::1:8388";
  });
  ExpectNothing("ss://" + B64NoPad("aes-256-gcm:pw") + "@example.com:8388/?plugin=kcptun%3Bkey%3Dx", 1);
  ExpectNothing("ss://" + B64NoPad("no-colon-here") + "@example.com:8388", 0);
  ExpectNothing("ss://!!notbase64!!", 0);
  ExpectNothing("ss://", 0);
  ExpectNothing("ss://" + B64("aes-256-gcm:pw@example.com"), 0);  // No port.
}

TEST(ShareLinks, VmessJson) {
  std::string body = R"({"v":"2","ps":"🇺🇸 US 01","add":"example.com","port":"443","id":")" + std::string(kUuid) +
                     R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.com","path":"/ray",)"
                     R"("tls":"tls","sni":"example.com","alpn":"h2,http/1.1","fp":"chrome"})";
  ExpectOneNode("vmess://" + B64(body), [](ProxyNode& n) {
    n.type = "vmess", n.name = "🇺🇸 US 01", n.server = "example.com", n.port = 443, n.uuid = kUuid;
    n.cipher = "auto", n.network = "ws", n.ws_host = "cdn.example.com", n.ws_path = "/ray", n.tls = true;
    n.sni = "example.com", n.alpn = "h2,http/1.1", n.fingerprint = "chrome", n.region = "US";
  });
  std::string grpc = R"({"add":"192.0.2.3","port":8443,"id":")" + std::string(kUuid) +
                     R"(","aid":2,"net":"GRPC","path":"svc","tls":"1"})";
  ExpectOneNode("vmess://" + B64NoPad(grpc), [](ProxyNode& n) {
    n.type = "vmess", n.name = "192.0.2.3:8443", n.server = "192.0.2.3", n.port = 8443, n.uuid = kUuid;
    n.alter_id = 2, n.cipher = "auto", n.network = "grpc", n.ws_path = "svc", n.grpc_service_name = "svc";
    n.tls = true;
  });
  std::string websocket = R"({"add":"example.com","port":80,"id":"u","net":"websocket","scy":"none"})";
  ExpectOneNode("vmess://" + B64(websocket), [](ProxyNode& n) {
    n.type = "vmess", n.name = "example.com:80", n.server = "example.com", n.port = 80, n.uuid = "u";
    n.cipher = "none", n.network = "ws";
  });
  for (const char* bad : {R"({"add":"example.com","port":70000,"id":"u"})", R"({"add":"","port":443,"id":"u"})",
                          R"({"add":"example.com","port":443,"id":""})", R"({"add":"example.com","id":"u"})"}) {
    ExpectNothing(std::string("vmess://") + B64(bad), 0);
  }
  // A fragment after the Base64 spoils it, and the URI reading finds no address.
  ExpectNothing("vmess://" + B64(body) + "#name", 0);
}

TEST(ShareLinks, VmessUriFormReadsLikeVless) {
  ExpectOneNode(std::string("vmess://") + kUuid + "@example.com:443?type=ws&security=tls&path=%2Fws#Name",
                [](ProxyNode& n) {
                  n.type = "vmess", n.name = "Name", n.server = "example.com", n.port = 443, n.uuid = kUuid;
                  n.cipher = "auto", n.network = "ws", n.ws_path = "/ws", n.tls = true;
                });
}

TEST(ShareLinks, Vless) {
  ExpectOneNode(std::string("vless://") + kUuid +
                    "@192.0.2.10:443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.example.com"
                    "&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp"
                    "&headerType=none#Reality",
                [](ProxyNode& n) {
                  n.type = "vless", n.name = "Reality", n.server = "192.0.2.10", n.port = 443, n.uuid = kUuid;
                  n.flow = "xtls-rprx-vision", n.tls = true, n.sni = "www.example.com", n.fingerprint = "chrome";
                  n.reality_public_key = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
                  n.reality_short_id = "6ba85179e30d4fc2";
                });
  ExpectOneNode(std::string("vless://") + kUuid +
                    "@example.com:443?type=grpc&serviceName=grpc-svc&security=tls&servername=sni.example.com"
                    "&alpn=h2&allowInsecure=1",
                [](ProxyNode& n) {
                  n.type = "vless", n.name = "example.com:443", n.server = "example.com", n.port = 443;
                  n.uuid = kUuid, n.network = "grpc", n.grpc_service_name = "grpc-svc", n.tls = true;
                  n.sni = "sni.example.com", n.alpn = "h2", n.insecure = true;
                });
  ExpectOneNode(std::string("vless://") + kUuid +
                    "@[2001:db8::1]:443?type=WS&host=cdn.example.com&path=%2Fws%3Fed%3D2048&security=none#v6",
                [](ProxyNode& n) {
                  n.type = "vless", n.name = "v6", n.server = "2001:db8::1", n.port = 443, n.uuid = kUuid;
                  n.network = "ws", n.ws_host = "cdn.example.com", n.ws_path = "/ws?ed=2048";
                });
  ExpectNothing("vless://@example.com:443?security=tls", 0);
  ExpectNothing(std::string("vless://") + kUuid + "@example.com", 0);  // No port.
}

TEST(ShareLinks, Trojan) {
  ExpectOneNode("trojan://pa%24%24@example.com:443?security=tls&sni=sni.example.com&type=ws&host=cdn.example.com"
                "&path=%2Ftr&allowInsecure=1&fp=firefox#Trojan%20WS",
                [](ProxyNode& n) {
                  n.type = "trojan", n.name = "Trojan WS", n.server = "example.com", n.port = 443, n.password = "pa$$";
                  n.tls = true, n.sni = "sni.example.com", n.network = "ws", n.ws_host = "cdn.example.com";
                  n.ws_path = "/tr", n.insecure = true, n.fingerprint = "firefox";
                });
  ExpectOneNode("trojan://pw@example.com:8443?security=none&peer=peer.example.com", [](ProxyNode& n) {
    n.type = "trojan", n.name = "example.com:8443", n.server = "example.com", n.port = 8443, n.password = "pw";
    n.sni = "peer.example.com";
  });
  ExpectNothing("trojan://@example.com:443", 0);
}

TEST(ShareLinks, Hysteria2) {
  ExpectOneNode("hy2://secret@example.com:443/?sni=sni.example.com&obfs=salamander&obfs-password=ob&insecure=1"
                "&mport=20000-30000&up=100%20Mbps&down=1%20Gbps#hy2",
                [](ProxyNode& n) {
                  n.type = "hysteria2", n.name = "hy2", n.server = "example.com", n.port = 443, n.password = "secret";
                  n.tls = true, n.sni = "sni.example.com", n.obfs = "salamander", n.obfs_password = "ob";
                  n.insecure = true, n.server_ports = "20000:30000", n.up_mbps = 100, n.down_mbps = 1000;
                });
  // Without a port the scheme's own 443 applies, also for a bracketed IPv6 host.
  ExpectOneNode("hysteria2://secret@example.com?sni=sni.example.com", [](ProxyNode& n) {
    n.type = "hysteria2", n.name = "example.com:443", n.server = "example.com", n.port = 443;
    n.password = "secret", n.tls = true, n.sni = "sni.example.com";
  });
  ExpectOneNode("hysteria2://secret@[2001:db8::2]/?mport=443,20000:20010,0", [](ProxyNode& n) {
    n.type = "hysteria2", n.name = "2001:db8::2:443", n.server = "2001:db8::2", n.port = 443;
    n.password = "secret", n.tls = true;  // A port 0 spoils the whole port list.
  });
  ExpectNothing("hy2://secret@example.com:123:443", 0);  // A colon in an unbracketed host.
  ExpectNothing("hy2://secret@[]", 0);
}

TEST(ShareLinks, Hysteria) {
  ExpectOneNode("hysteria://example.com:443?protocol=udp&auth=secret&peer=peer.example.com&insecure=1"
                "&upmbps=100&downmbps=500&alpn=h3&obfs=xplus&obfsParam=obfspw&mport=1000-2000#hy1",
                [](ProxyNode& n) {
                  n.type = "hysteria", n.name = "hy1", n.server = "example.com", n.port = 443, n.password = "secret";
                  n.tls = true, n.sni = "peer.example.com", n.insecure = true, n.up_mbps = 100, n.down_mbps = 500;
                  n.alpn = "h3", n.obfs_password = "obfspw", n.server_ports = "1000:2000";
                });
  ExpectOneNode("hysteria://user@example.com:443?obfs=plainobfs&up=20&down=80&sni=s.example.com", [](ProxyNode& n) {
    n.type = "hysteria", n.name = "example.com:443", n.server = "example.com", n.port = 443, n.password = "user";
    n.tls = true, n.sni = "s.example.com", n.obfs_password = "plainobfs", n.up_mbps = 20, n.down_mbps = 80;
  });
  ExpectNothing("hysteria://example.com:443?protocol=faketcp&auth=x", 1);
  ExpectNothing("hysteria://example.com?auth=x", 0);  // Hysteria has no default port.
}

TEST(ShareLinks, AnyTlsAndTuic) {
  ExpectOneNode("anytls://secret@example.com:8443/?sni=sni.example.com&insecure=1&fp=chrome#any", [](ProxyNode& n) {
    n.type = "anytls", n.name = "any", n.server = "example.com", n.port = 8443, n.password = "secret";
    n.tls = true, n.sni = "sni.example.com", n.insecure = true, n.fingerprint = "chrome";
  });
  ExpectOneNode("anytls://secret@example.com/", [](ProxyNode& n) {
    n.type = "anytls", n.name = "example.com:443", n.server = "example.com", n.port = 443, n.password = "secret";
    n.tls = true;
  });
  ExpectNothing("anytls://@example.com:443", 0);
  ExpectOneNode(std::string("tuic://") + kUuid +
                    ":p%40ss@example.com:443?congestion_control=bbr&udp_relay_mode=native&sni=sni.example.com"
                    "&alpn=h3&allow_insecure=1#tuic",
                [](ProxyNode& n) {
                  n.type = "tuic", n.name = "tuic", n.server = "example.com", n.port = 443, n.uuid = kUuid;
                  n.password = "p@ss", n.congestion_control = "bbr", n.udp_relay_mode = "native", n.tls = true;
                  n.sni = "sni.example.com", n.alpn = "h3", n.insecure = true;
                });
  ExpectOneNode(std::string("tuic://") + kUuid + "@192.0.2.4:10443?password=pw", [](ProxyNode& n) {
    n.type = "tuic", n.name = "192.0.2.4:10443", n.server = "192.0.2.4", n.port = 10443, n.uuid = kUuid;
    n.password = "pw", n.tls = true;
  });
}

TEST(ShareLinks, SocksAndHttp) {
  ExpectOneNode("socks5://alice:s3cret@192.0.2.5:1080#s", [](ProxyNode& n) {
    n.name = "s", n.server = "192.0.2.5", n.port = 1080, n.username = "alice", n.password = "s3cret";
  });
  for (const std::string& user : {B64("alice:s3cret"), B64NoPad("alice:s3cret")}) {
    for (const char* scheme : {"socks", "socks5h", "SOCKS5"}) {
      ExpectOneNode(std::string(scheme) + "://" + user + "@192.0.2.5:1080", [](ProxyNode& n) {
        n.name = "192.0.2.5:1080", n.server = "192.0.2.5", n.port = 1080, n.username = "alice";
        n.password = "s3cret";
      });
    }
  }
  // "YWxpY2U6czNjcmV0Cg==" style padding written as %3D.
  std::string padded = B64("alice:pw");
  ASSERT_NE(padded.find('='), std::string::npos);
  ExpectOneNode("socks://" + padded.substr(0, padded.find('=')) + "%3D@192.0.2.5:1080", [](ProxyNode& n) {
    n.name = "192.0.2.5:1080", n.server = "192.0.2.5", n.port = 1080, n.username = "alice", n.password = "pw";
  });
  ExpectOneNode("socks5://192.0.2.5:1080", [](ProxyNode& n) {
    n.name = "192.0.2.5:1080", n.server = "192.0.2.5", n.port = 1080;
  });
  ExpectOneNode("http://user%20name:p%40ss@192.0.2.6:8080", [](ProxyNode& n) {
    n.type = "http", n.name = "192.0.2.6:8080", n.server = "192.0.2.6", n.port = 8080, n.username = "user name";
    n.password = "p@ss";
  });
  ExpectOneNode("https://onlyuser@example.com:8443/#tls", [](ProxyNode& n) {
    n.type = "https", n.name = "tls", n.server = "example.com", n.port = 8443, n.username = "onlyuser";
    n.tls = true;
  });
  // Base64 user info is a SOCKS habit only.
  ExpectOneNode("http://" + B64NoPad("alice:pw") + "@192.0.2.6:3128", [&](ProxyNode& n) {
    n.type = "http", n.name = "192.0.2.6:3128", n.server = "192.0.2.6", n.port = 3128;
    n.username = B64NoPad("alice:pw");
  });
}

TEST(ShareLinks, ColonFormLines) {
  ExpectOneNode("192.0.2.7:1080:user:pass", [](ProxyNode& n) {
    n.name = "192.0.2.7:1080", n.server = "192.0.2.7", n.port = 1080, n.username = "user", n.password = "pass";
  });
  // Characters after the port number are ignored but kept in the name; an
  // empty part between two colons counts.
  ExpectOneNode("proxy.example.com:1080x::pass", [](ProxyNode& n) {
    n.name = "proxy.example.com:1080x", n.server = "proxy.example.com", n.port = 1080, n.password = "pass";
  });
}

TEST(ShareLinks, RejectionsNeverCrash) {
  struct Case {
    std::string text;
    int skipped;
  };
  const Case cases[] = {
      {"", 0},
      {" \r\n\t ", 0},
      {"foo://example.com:443", 0},
      {"SSR://abcdef", 1},
      {"wireguard://key@example.com:51820", 1},
      {"socks4://example.com:1080", 1},
      {"naive+https://u:p@example.com:443", 1},
      {"trojan://pw@example.com:0", 0},
      {"trojan://pw@example.com:65536", 0},
      {"trojan://pw@example.com:abc", 0},
      {"trojan://pw@:443", 0},
      {"trojan://pw@[]:443", 0},
      {"trojan://pw@example.com:123:443", 0},
      {"vless://" + std::string(kUuid) + "@2001:db8::1:443", 0},
      {"192.0.2.7:1080:user:pass:extra", 0},
      {"192.0.2.7:0:user:pass", 0},
      {"bad host:1080:user:pass", 0},
      {"192.0.2.7:1080:user", 0},
      {"just some words", 0},
      {"# comment only\n\n", 0},
      {"vmess://\xFF\xFE\x80", 0},
      {"ss://\xC3\x28@\xFF:1", 0},
      {"://", 0},
      {std::string("\0\0\0", 3), 0},
  };
  for (const Case& c : cases) ExpectNothing(c.text, c.skipped);
}


std::vector<std::string> Names(const std::vector<ProxyNode>& nodes) {
  std::vector<std::string> names;
  for (const ProxyNode& node : nodes) names.push_back(node.name);
  return names;
}

constexpr char kThreeLinks[] =
    "trojan://pw@example.com:443#one\r\n"
    "# a comment line\r\n"
    "\r\n"
    "hy2://pw@example.com:8443#two\r\n"
    "socks5://192.0.2.5:1080#three\r\n";

TEST(ParseProxyNodes, LinesInOrderWithCommentsAndCrlf) {
  EXPECT_EQ(Names(ParseProxyNodes(kThreeLinks, "")), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ParseProxyNodes, Base64Bodies) {
  const std::string body = kThreeLinks;
  std::string padded = B64(body + "x");  // A stray last line, and padding.
  ASSERT_EQ(padded.back(), '=');
  std::string url_safe = B64("socks5://192.0.2.5:1080#a?>>>\nsocks5://192.0.2.5:1081#b???\n");
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe.find_first_of("-_"), std::string::npos);
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {B64(body), {"one", "two", "three"}},
      {padded, {"one", "two", "three"}},
      {B64NoPad(body), {"one", "two", "three"}},
      {"  " + B64(body) + "\r\n", {"one", "two", "three"}},
      {url_safe, {"a?>>>", "b???"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int skipped = -1;
    EXPECT_EQ(Names(ParseProxyNodes(c.text, "", &skipped)), c.names);
    EXPECT_EQ(skipped, 0);
  }
  // Wrapped at 76 columns with CRLF: every line is read as a line of its own
  // and none is a link, so the body gives no nodes.
  std::string encoded = B64(body);
  std::string wrapped;
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  ASSERT_NE(wrapped.find('\n'), wrapped.size() - 1);
  EXPECT_TRUE(ParseProxyNodes(wrapped, "").empty());
  // Broken Base64 gives nothing, and so does Base64 of something that is no link.
  EXPECT_TRUE(ParseProxyNodes("bm90IGEgbGluaw$$", "").empty());
  EXPECT_TRUE(ParseProxyNodes(B64("not a link at all"), "").empty());
}

TEST(ParseProxyNodes, LinesOfBase64StandAloneWhenAnyLineIsALink) {
  std::string text = B64("trojan://pw@example.com:443#hidden") + "\nsocks5://192.0.2.5:1080#plain\n";
  EXPECT_EQ(Names(ParseProxyNodes(text, "")), (std::vector<std::string>{"plain"}));
}

TEST(ParseProxyNodes, JsonThatGivesNothingFallsThrough) {
  int skipped = -1;
  EXPECT_TRUE(ParseProxyNodes("[1, 2", "", &skipped).empty());
  EXPECT_EQ(skipped, 0);
  EXPECT_TRUE(ParseProxyNodes(R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block"}]})", "",
                              &skipped).empty());
  EXPECT_EQ(skipped, 0);
  // Unsupported outbounds stop the detection with their count.
  EXPECT_TRUE(ParseProxyNodes(R"([{"type":"wireguard","server":"192.0.2.1","server_port":51820}])", "",
                              &skipped).empty());
  EXPECT_EQ(skipped, 1);
}

TEST(ParseProxyNodes, ProxiesWordWithoutProfileFallsBackToLines) {
  std::string text = "my proxies: below\ntrojan://pw@example.com:443#t\n";
  EXPECT_EQ(Names(ParseProxyNodes(text, "")), (std::vector<std::string>{"t"}));
}

TEST(ParseProxyNodes, IdenticalLinksGiveDistinctNodesOfTheSubscription) {
  std::vector<ProxyNode> nodes = ParseProxyNodes("socks5://192.0.2.5:1080\nsocks5://192.0.2.5:1080\n", "sub1");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_NE(nodes[0].id, nodes[1].id);
  EXPECT_EQ(nodes[0].subscription_id, "sub1");
  EXPECT_EQ(nodes[1].subscription_id, "sub1");
}

TEST(ParseProxyNodes, SkippedCountIsPerCall) {
  int skipped = -1;
  ParseProxyNodes("ssr://a\nsnell://b\nsocks5://192.0.2.5:1080\n", "", &skipped);
  EXPECT_EQ(skipped, 2);
  ParseProxyNodes("socks5://192.0.2.5:1080", "", &skipped);
  EXPECT_EQ(skipped, 0);
}

TEST(NormalizePortRanges, Table) {
  struct Case {
    const char* text;
    const char* ranges;
  };
  const Case cases[] = {
      {"20000-30000,443", "20000:30000,443:443"},
      {"[20000:30000, 40000-50000]", "20000:30000,40000:50000"},
      {" 443 ", "443:443"},
      {"", ""},
      {"  ", ""},
      {"30000-20000,443", ""},
      {"443,60000-70000", ""},
      {"443,abc", ""},
      {"0", ""},
      {"1,,2", "1:1,2:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePortRanges(c.text), c.ranges) << c.text;
}


// Pieces of every format shuffled together: whatever comes out, the import
// must neither crash nor hand out a node that breaks the record invariants.
TEST(ParseProxyNodes, ShuffledFragmentsKeepInvariants) {
  const char* pieces[] = {"ss://", "vmess://", "vless://", "trojan://", "hy2://", "socks://", "tuic://", "@", ":",
                          "[", "]", "::1", "example.com", "443", "65536", "0", "#", "%", "%3D", "?", "&", "=",
                          "plugin=obfs", "- {", "}", "{", "proxies:", "\n", "\r\n", "  ", "- ", "name: ", "type: ss",
                          "server: ", "port: ", "'", "\"", "\xFF", "\xF0\x9F", "YWVz", "==", "[1,", "\"outbounds\"",
                          "ws-opts:", "headers:", "mport=1-2"};
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(next() % 24);
    for (int i = 0; i < length; ++i) text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
    int skipped = -1;
    for (const ProxyNode& node : ParseProxyNodes(text, "", &skipped)) {
      ASSERT_TRUE(IsValidId(node.id)) << text;
      ASSERT_FALSE(node.server.empty()) << text;
      ASSERT_TRUE(node.port >= 1 && node.port <= 65535) << text;
      ASSERT_TRUE(IsSupportedProxyType(node.type)) << text;
      ASSERT_FALSE(node.network.empty()) << text;
    }
    ASSERT_GE(skipped, 0);
  }
}

}  // namespace
}  // namespace zelto::core
