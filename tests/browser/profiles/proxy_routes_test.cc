// The proxy manager's routes applied to request contexts, against real
// proxies (microsocks with a login and on IPv6, tinyproxy with Basic
// authentication) and the stand-in proxy core. The binary runs in a private
// network namespace; each load goes to a host name of its own that only the
// proxies resolve, so the proxies' logs tell which way every load left.
#include <gtest/gtest.h>

#include <memory>

#include "browser/profiles/space_profiles.h"
#include "browser/proxy/proxy_manager.h"
#include "core/ids.h"
#include "support/engine_test_support.h"
#include "support/process_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::MakeProxyNode;
using testing::ProxyServer;
using testing::SpinUntil;
using testing::TempDir;
using testing::TestSite;
using testing::TestView;

constexpr int kHostNames = 64;

std::string CaseHost(int index) { return "c" + std::to_string(index) + ".site.test"; }

struct Network {
  std::string error;
  std::unique_ptr<TestSite> site;
  std::unique_ptr<ProxyServer> socks_login;
  std::unique_ptr<ProxyServer> socks_v6;
  std::unique_ptr<ProxyServer> http_login;
};
Network* network = nullptr;

// Which way a load left.
enum class Exit { kSocksLogin, kSocksV6, kHttpLogin, kDirect, kBlocked };

const char* ExitName(Exit exit) {
  switch (exit) {
    case Exit::kSocksLogin: return "SOCKS5 with login";
    case Exit::kSocksV6: return "SOCKS5 on IPv6";
    case Exit::kHttpLogin: return "HTTP with login";
    case Exit::kDirect: return "direct";
    case Exit::kBlocked: return "blocked";
  }
  return "?";
}

// What a view's proxy logins are answered from.
struct Route {
  ProxyManager* manager;
  std::string rule;
};

gboolean AnswerProxyLogin(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto* route = static_cast<Route*>(data);
  std::string user;
  std::string password;
  if (webkit_authentication_request_is_for_proxy(request) && !webkit_authentication_request_is_retry(request) &&
      route->manager->GetProxyAuthForRoute(route->rule, webkit_authentication_request_get_host(request),
                                           static_cast<int32_t>(webkit_authentication_request_get_port(request)),
                                           &user, &password)) {
    WebKitCredential* credential =
        webkit_credential_new(user.c_str(), password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
  } else {
    webkit_authentication_request_cancel(request);
  }
  return TRUE;
}

class ProxyRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (network) return;
    network = new Network;
    network->error = testing::PrivateNetworkNamespaceError();
    testing::EnsureEngineStarted();
    if (!network->error.empty()) return;
    std::vector<std::string> names;
    for (int i = 0; i < kHostNames; ++i) names.push_back(CaseHost(i));
    network->site = std::make_unique<TestSite>();
    network->socks_login =
        std::make_unique<ProxyServer>(ProxyServer::Kind::kSocks5, names, ProxyServer::Login{"alice", "s3cr:t@"});
    network->socks_v6 = std::make_unique<ProxyServer>(ProxyServer::Kind::kSocks5, names, ProxyServer::Login{}, "::1");
    network->http_login =
        std::make_unique<ProxyServer>(ProxyServer::Kind::kHttp, names, ProxyServer::Login{"bob", "hunter2"});
  }

  void SetUp() override {
    ASSERT_EQ(network->error, "") << "the tests need a private network namespace (run as root)";
    ASSERT_GT(network->site->port(), 0);
    ASSERT_TRUE(network->socks_login->ok() && network->socks_v6->ok() && network->http_login->ok());
    env_.Set(kProxyCoreEnv, data_.Child("no-core-here"));
  }

  // Nodes for every kind of route, written before the manager starts.
  void StoreNodes() {
    core::ProxyNode socks = MakeProxyNode("socks-login", "socks5", "127.0.0.1", network->socks_login->port());
    socks.username = "alice";
    socks.password = "s3cr:t@";
    core::ProxyNode http = MakeProxyNode("http-login", "http", "127.0.0.1", network->http_login->port());
    http.username = "bob";
    http.password = "hunter2";
    // Same server and port as the real login, with a wrong one: only the
    // node a context is routed to may answer for it.
    core::ProxyNode http_wrong = MakeProxyNode("http-wrong", "http", "127.0.0.1", network->http_login->port());
    http_wrong.username = "bob";
    http_wrong.password = "wrong";
    core::ProxyNode vmess = MakeProxyNode("vmess", "vmess", "127.0.0.1", 443);
    vmess.uuid = "a3482e88-686a-4a58-8126-99c9df64b7bf";
    core::ProxyData data;
    data.nodes = {http_wrong,
                  socks,
                  MakeProxyNode("socks-v6", "socks5", "::1", network->socks_v6->port()),
                  http,
                  MakeProxyNode("dead", "socks5", "127.0.0.1", testing::FreeLoopbackPort()),
                  vmess};
    // Loopback destinations take the route too, so a direct load is told
    // apart from a blocked one.
    data.bypass = "";
    ASSERT_TRUE(core::SaveProxyFile(data_.Child("proxy.json"), data));
  }

  // Loads a fresh page in a new context routed by `rule` and says which way
  // it left; `host` is the case's own name.
  Exit LoadThrough(SpaceProfiles& profiles, ProxyManager& manager, const std::string& rule, int index) {
    const std::string id = core::NewId();
    profiles.SetContextProxy(id, manager.ResolveContextConfig(rule));
    engine::RequestContext context;
    SpinUntil([&] { return bool(context = profiles.ReadyContextFor(id, "")); });
    const std::string host = CaseHost(index);
    const std::string marker = "/load-" + std::to_string(index);
    Load(context, manager, rule, network->site->Url(host, marker));
    if (network->site->Find(marker)) {
      const bool socks = network->socks_login->CountInLog("connected to " + host + ":") > 0;
      const bool v6 = network->socks_v6->CountInLog("connected to " + host + ":") > 0;
      const bool http = network->http_login->CountInLog(host) > 0;
      if (socks + v6 + http != 1) return Exit::kBlocked;  // Never: one load, one proxy.
      return socks ? Exit::kSocksLogin : v6 ? Exit::kSocksV6 : Exit::kHttpLogin;
    }
    // The name resolves only inside the proxies; the loopback address also
    // outside them.
    const std::string direct_marker = marker + "-ip";
    Load(context, manager, rule, network->site->Url("127.0.0.1", direct_marker));
    return network->site->Find(direct_marker) ? Exit::kDirect : Exit::kBlocked;
  }

  // One page load in a view of `context`, answering proxy logins as the
  // browser does: with the login of the node the context is routed to.
  void Load(const engine::RequestContext& context, ProxyManager& manager, const std::string& rule,
            const std::string& url) {
    TestView view(engine::WebContextKind::kWeb, context.get());
    Route route{&manager, rule};
    g_signal_connect(view.get(), "authenticate", G_CALLBACK(&AnswerProxyLogin), &route);
    view.Load(url);
  }

  struct Case {
    std::string rule;
    bool kill_switch;
    Exit exit;
  };

  void RunTable(SpaceProfiles& profiles, ProxyManager& manager, const std::vector<Case>& cases) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.rule + (test.kill_switch ? ", kill switch on" : ", kill switch off"));
      manager.SetConfig("killSwitch", test.kill_switch);
      const Exit exit = LoadThrough(profiles, manager, test.rule, next_host_++);
      EXPECT_EQ(exit, test.exit) << ExitName(exit) << " instead of " << ExitName(test.exit);
    }
  }

  testing::ScopedEnv env_;
  TempDir data_;
  TempDir profiles_root_;
  int next_host_ = 0;
};

TEST_F(ProxyRoutesTest, NoLoadLeavesByAWrongRoute) {
  StoreNodes();
  auto manager = std::make_unique<ProxyManager>(data_.path(), nullptr);
  SpaceProfiles profiles(profiles_root_.path(), nullptr);
  ASSERT_FALSE(manager->CoreRunning());
  // Without the core: plain nodes directly, SOCKS5 with the login in the
  // proxy URL, IPv6 in brackets; the rest by the kill switch.
  RunTable(profiles, *manager,
           {
               {"socks-login", true, Exit::kSocksLogin}, {"socks-login", false, Exit::kSocksLogin},
               {"socks-v6", true, Exit::kSocksV6},       {"socks-v6", false, Exit::kSocksV6},
               {"http-login", true, Exit::kHttpLogin},   {"http-login", false, Exit::kHttpLogin},
               {"http-wrong", true, Exit::kBlocked},     {"dead", true, Exit::kBlocked},
               {"dead", false, Exit::kBlocked},          {"gone", true, Exit::kBlocked},
               {"gone", false, Exit::kDirect},           {"vmess", true, Exit::kBlocked},
               {"vmess", false, Exit::kDirect},          {"direct", true, Exit::kDirect},
           });

  // With the core every node goes through its local port, the core logging
  // in upstream; a node only a real core speaks stays blocked.
  env_.Set(kProxyCoreEnv, testing::FakeProxyCorePath());
  manager->Changed(/*restart=*/true);
  ASSERT_TRUE(manager->CoreRunning());
  RunTable(profiles, *manager,
           {
               {"socks-login", true, Exit::kSocksLogin},
               {"socks-v6", true, Exit::kSocksV6},
               {"http-login", false, Exit::kHttpLogin},
               {"dead", false, Exit::kBlocked},
               {"gone", true, Exit::kBlocked},
               {"gone", false, Exit::kDirect},
               {"vmess", false, Exit::kBlocked},
               {"direct", true, Exit::kDirect},
           });
}

}  // namespace
}  // namespace zelto
