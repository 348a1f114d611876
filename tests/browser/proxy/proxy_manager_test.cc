#include "browser/proxy/proxy_manager.h"

#include <gtest/gtest.h>

#include "support/proxy_builders.h"

namespace zelto {
namespace {

TEST(ProxyManagerTest, ResolvesRoutesToEngineSettings) {
  ProxyManager manager("", {});
  using testing::MakeProxyNode;
  manager.data().nodes = {MakeProxyNode("web", "http", "10.0.0.2", 3128),
                          MakeProxyNode("tunnel", "socks5", "10.0.0.3", 1080),
                          MakeProxyNode("tls", "https", "proxy.example", 8443),
                          MakeProxyNode("needs-core", "vmess", "10.0.0.4", 443)};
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

}  // namespace
}  // namespace zelto
