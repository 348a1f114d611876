// Request contexts against real proxies: the whole binary runs in a private
// network namespace where the test site's names resolve only inside the
// proxies, so a context that skips its route cannot reach the site.
#include "browser/profiles/space_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/ids.h"
#include "engine/cookies.h"
#include "engine/network_session.h"
#include "support/engine_test_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::EnsureEngineStarted;
using testing::ProxyServer;
using testing::SpinUntil;
using testing::TempDir;
using testing::TestSite;
using testing::TestView;

// Everything the tests share: one namespace, one site and one proxy of each
// kind for the whole binary.
struct Network {
  std::string error;
  std::unique_ptr<TestSite> site;
  std::unique_ptr<ProxyServer> http;
  std::unique_ptr<ProxyServer> socks;
};
Network* network = nullptr;

std::vector<std::string> warnings;
void CollectWarnings(engine::LogSeverity severity, const std::string& line) {
  if (severity >= engine::LogSeverity::kWarning) warnings.push_back(line);
}

// How a page load in a fresh view of a context ended.
struct LoadOutcome {
  bool finished = false;
  bool failed = false;
};

LoadOutcome Load(const engine::RequestContext& context, const std::string& url) {
  TestView view(engine::WebContextKind::kWeb, context.get());
  LoadOutcome outcome;
  g_signal_connect(view.get(), "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                     static_cast<LoadOutcome*>(data)->failed = true;
                     return FALSE;
                   }),
                   &outcome);
  outcome.finished = view.Load(url);
  return outcome;
}

std::optional<engine::CookieList> AllCookies(const engine::RequestContext& context) {
  std::optional<engine::CookieList> result;
  bool done = false;
  engine::GetAllCookies(context.get(), [&](std::optional<engine::CookieList> cookies) {
    result = std::move(cookies);
    done = true;
  });
  SpinUntil([&] { return done; });
  return result;
}

bool HasCookieNamed(const engine::RequestContext& context, const std::string& name) {
  std::optional<engine::CookieList> cookies = AllCookies(context);
  if (!cookies) return false;
  for (const engine::Cookie& cookie : *cookies) {
    if (cookie.fields().name == name) return true;
  }
  return false;
}

// Lets the site set each cookie (a Set-Cookie value) in `context`, one
// response per cookie: tinyproxy passes on only the first of several
// Set-Cookie headers.
bool SetCookies(const engine::RequestContext& context, TestSite& site, const std::vector<std::string>& cookies) {
  for (const std::string& cookie : cookies) {
    g_autofree char* escaped = g_uri_escape_string(cookie.c_str(), nullptr, TRUE);
    if (Load(context, site.Url("site.test", std::string("/set?c=") + escaped)).failed) return false;
  }
  return true;
}

class SpaceProfilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (network) return;
    network = new Network;
    // Before the engine starts any thread or process, so all of them live in
    // the namespace.
    network->error = testing::PrivateNetworkNamespaceError();
    EnsureEngineStarted();
    if (!network->error.empty()) return;
    const std::vector<std::string> names = {"site.test", "sub.site.test"};
    network->site = std::make_unique<TestSite>();
    network->http = std::make_unique<ProxyServer>(ProxyServer::Kind::kHttp, names);
    network->socks = std::make_unique<ProxyServer>(ProxyServer::Kind::kSocks5, names);
  }

  static void TearDownTestSuite() {
    delete network;
    network = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(network->error, "") << "the tests need a private network namespace (run as root)";
    ASSERT_GT(site().port(), 0);
    ASSERT_TRUE(network->http->ok()) << "tinyproxy did not start";
    ASSERT_TRUE(network->socks->ok()) << "microsocks did not start";
    proxies_.data().nodes = {testing::MakeProxyNode("http-node", "http", "127.0.0.1", network->http->port()),
                             testing::MakeProxyNode("socks-node", "socks5", "127.0.0.1", network->socks->port())};
  }

  TestSite& site() { return *network->site; }
  ProxyServer& http_proxy() { return *network->http; }
  ProxyServer& socks_proxy() { return *network->socks; }

  std::unique_ptr<SpaceProfiles> MakeProfiles(const std::string& root) {
    return std::make_unique<SpaceProfiles>(root, [this](const std::string& id) {
      ready_order_.push_back(id);
      if (on_ready_) on_ready_(id);
    });
  }
  std::unique_ptr<SpaceProfiles> MakeProfiles() { return MakeProfiles(root_.path()); }

  engine::RequestContext WaitReady(SpaceProfiles& profiles, const std::string& id, const std::string& source = "") {
    engine::RequestContext context;
    SpinUntil([&] { return bool(context = profiles.ReadyContextFor(id, source)); });
    return context;
  }

  // A fresh page address on `host`, and the marker that finds its request.
  std::string PageUrl(const std::string& host, std::string* marker) {
    // Unique across the binary: the site and the proxies' logs outlive a test.
    static int pages = 0;
    *marker = "/page-" + std::to_string(++pages) + "/";
    return site().Url(host, *marker);
  }

  // The Cookie header of a fresh page load in `context` on `host`, or none
  // when the page did not reach the site.
  std::optional<std::string> CookiesSent(const engine::RequestContext& context, const std::string& host = "site.test") {
    std::string marker;
    Load(context, PageUrl(host, &marker));
    std::optional<TestSite::Request> request = site().Find(marker);
    if (!request) return std::nullopt;
    return request->cookie;
  }

  // Which way a fresh page load in `context` on `host` left. The test names
  // resolve only inside the proxies, so a page that reached the site without
  // passing tinyproxy went through microsocks.
  enum class Exit { kHttpProxy, kSocksProxy, kNowhere, kUnexpected };
  Exit ExitOf(const engine::RequestContext& context, const std::string& host = "site.test") {
    std::string marker;
    const std::string url = PageUrl(host, &marker);
    const LoadOutcome outcome = Load(context, url);
    if (!site().Find(marker)) return outcome.finished && outcome.failed ? Exit::kNowhere : Exit::kUnexpected;
    if (http_proxy().CountInLog("GET " + url) == 1) return Exit::kHttpProxy;
    return socks_proxy().CountInLog("connected to " + host + ":") > 0 ? Exit::kSocksProxy : Exit::kUnexpected;
  }

  TempDir root_;
  ProxyManager proxies_{"", {}};
  std::vector<std::string> ready_order_;
  // Runs inside the ready callback, where a tab would create its browser.
  std::function<void(const std::string&)> on_ready_;
};

TEST_F(SpaceProfilesTest, EachContextLeavesThroughItsOwnRoute) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId(), b = core::NewId(), c = core::NewId(), d = core::NewId();
  // Given before the contexts exist: applied once they are ready.
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  profiles->SetContextProxy(b, proxies_.ResolveContextConfig("socks-node"));
  profiles->SetContextProxy(c, proxies_.ResolveContextConfig("direct"));
  profiles->SetContextProxy(d, proxies_.ResolveContextConfig("node-that-is-gone"));
  for (const std::string& id : {a, b, c, d}) EXPECT_EQ(profiles->ReadyContextFor(id, ""), nullptr);
  const engine::RequestContext context_a = WaitReady(*profiles, a);
  const engine::RequestContext context_b = WaitReady(*profiles, b);
  const engine::RequestContext context_c = WaitReady(*profiles, c);
  const engine::RequestContext context_d = WaitReady(*profiles, d);
  ASSERT_TRUE(context_a && context_b && context_c && context_d);

  EXPECT_EQ(ExitOf(context_a), Exit::kHttpProxy);
  EXPECT_EQ(ExitOf(context_b), Exit::kSocksProxy);
  // Direct: the name resolves nowhere outside the proxies.
  EXPECT_EQ(ExitOf(context_c), Exit::kNowhere);
  // A route to a node that is gone goes to the kill-switch sink.
  EXPECT_EQ(proxies_.ResolveContextConfig("node-that-is-gone").server, engine::kUnreachableProxy);
  EXPECT_EQ(ExitOf(context_d), Exit::kNowhere);
}

TEST_F(SpaceProfilesTest, ChangedRouteTakesEffectOnTheNextRequestAndSurvivesRecreation) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId();
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  engine::RequestContext context = WaitReady(*profiles, a);

  EXPECT_EQ(ExitOf(context), Exit::kHttpProxy);
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("socks-node"));
  EXPECT_EQ(ExitOf(context), Exit::kSocksProxy);
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  EXPECT_EQ(ExitOf(context), Exit::kHttpProxy);

  // A context made again on the same directory takes the route given last.
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("socks-node"));
  profiles->Release(a);
  EXPECT_EQ(profiles->ExistingContextFor(a), nullptr);
  EXPECT_TRUE(profiles->LiveIds().empty());
  engine::RequestContext again = WaitReady(*profiles, a);
  EXPECT_NE(again, context);
  EXPECT_EQ(ExitOf(again), Exit::kSocksProxy);

  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("node-that-is-gone"));
  EXPECT_EQ(ExitOf(again), Exit::kNowhere);
}

TEST_F(SpaceProfilesTest, BypassedHostsGoDirect) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId();
  ContextProxyConfig config = proxies_.ResolveContextConfig("socks-node");
  config.bypass = "<local>; sub.site.test, localhost";
  profiles->SetContextProxy(a, config);
  engine::RequestContext context = WaitReady(*profiles, a);
  EXPECT_EQ(ExitOf(context, "site.test"), Exit::kSocksProxy);
  EXPECT_EQ(ExitOf(context, "sub.site.test"), Exit::kNowhere);
}

TEST_F(SpaceProfilesTest, RouteThatCannotBeAppliedBlocksTheContext) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId();
  engine::RequestContext context = WaitReady(*profiles, a);
  warnings.clear();
  engine::SetLogSinkForTesting(&CollectWarnings);
  profiles->SetContextProxy(a, {"ftp://127.0.0.1:21", "", true});
  engine::SetLogSinkForTesting(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("failed to set proxy preference: unusable proxy server"), std::string::npos);
  EXPECT_EQ(ExitOf(context), Exit::kNowhere);
}

TEST_F(SpaceProfilesTest, WebRtcIsProtectedOnlyBehindAProxy) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId();
  engine::RequestContext context = WaitReady(*profiles, a);
  EXPECT_EQ(engine::WebRtcIpHandlingPolicy(context.get()), "default");
  const struct {
    std::string server;
    bool protect;
    std::string policy;
  } cases[] = {
      {"socks5://127.0.0.1:9", true, "disable_non_proxied_udp"},
      {"socks5://127.0.0.1:9", false, "default"},
      {"", true, "default"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.server + (test.protect ? " protected" : " unprotected"));
    profiles->SetContextProxy(a, {test.server, "", test.protect});
    EXPECT_EQ(engine::WebRtcIpHandlingPolicy(context.get()), test.policy);
  }
}

TEST_F(SpaceProfilesTest, CookiesStayInTheirSessionAndReachAFolderBeforeItsFirstRequest) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId(), b = core::NewId(), folder = core::NewId();
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  profiles->SetContextProxy(b, proxies_.ResolveContextConfig("socks-node"));
  profiles->SetContextProxy(folder, proxies_.ResolveContextConfig("socks-node"));
  engine::RequestContext context_a = WaitReady(*profiles, a);
  engine::RequestContext context_b = WaitReady(*profiles, b);

  ASSERT_TRUE(SetCookies(context_a, site(),
                         {"persistent=1; Max-Age=3600; Path=/", "session=1; Path=/", "domain=1; Domain=site.test; Path=/"}));
  EXPECT_EQ(CookiesSent(context_b), "");

  // The folder has its own route but A's session. What its cookie jar holds
  // at the moment it is reported ready is what its first request carries.
  std::optional<engine::CookieList> cookies_when_ready;
  bool asked = false;
  on_ready_ = [&](const std::string& id) {
    if (id != folder) return;
    asked = true;
    engine::GetAllCookies(profiles->ExistingContextFor(folder).get(),
                          [&](std::optional<engine::CookieList> cookies) { cookies_when_ready = std::move(cookies); });
  };
  EXPECT_EQ(profiles->ReadyContextFor(folder, a), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return bool(cookies_when_ready); }));
  ASSERT_TRUE(asked);
  EXPECT_EQ(cookies_when_ready->size(), 3u);
  engine::RequestContext context_folder = profiles->ReadyContextFor(folder, a);
  ASSERT_TRUE(context_folder);
  EXPECT_EQ(profiles->SessionOf(context_folder.get()), a);
  std::optional<std::string> sent = CookiesSent(context_folder);
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("persistent=1"), std::string::npos) << *sent;
  EXPECT_NE(sent->find("session=1"), std::string::npos) << *sent;
  EXPECT_NE(sent->find("domain=1"), std::string::npos) << *sent;
  EXPECT_EQ(ExitOf(context_folder), Exit::kSocksProxy);
  // Host-only cookies stay host-only in the copy.
  EXPECT_EQ(CookiesSent(context_folder, "sub.site.test"), "domain=1");

  // A later login spreads only when asked to, in both directions.
  ASSERT_TRUE(SetCookies(context_a, site(), {"late=1; Path=/"}));
  sent = CookiesSent(context_folder);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find("late=1"), std::string::npos);
  profiles->SyncSessionCookies(a);
  EXPECT_TRUE(SpinUntil([&] { return HasCookieNamed(context_folder, "late"); }));
  sent = CookiesSent(context_folder);
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("late=1"), std::string::npos);

  ASSERT_TRUE(SetCookies(context_folder, site(), {"folder=1; Path=/"}));
  profiles->SyncSessionCookies(folder);
  EXPECT_TRUE(SpinUntil([&] { return HasCookieNamed(context_a, "folder"); }));
  EXPECT_FALSE(HasCookieNamed(context_b, "folder"));
  EXPECT_FALSE(HasCookieNamed(context_b, "late"));
}

// A logout in a folder with its own route (the site deletes its cookie
// there) logs its space out too, and the next load in the space does not
// bring the cookie back; a new login in the folder replaces the space's.
TEST_F(SpaceProfilesTest, ALogoutInAFolderCopyReachesItsSpaceAndStays) {
  auto profiles = MakeProfiles();
  const std::string a = core::NewId(), folder = core::NewId();
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  profiles->SetContextProxy(folder, proxies_.ResolveContextConfig("socks-node"));
  engine::RequestContext context_a = WaitReady(*profiles, a);
  ASSERT_TRUE(SetCookies(context_a, site(), {"sid=1; Path=/", "keep=1; Max-Age=3600; Path=/"}));
  engine::RequestContext context_folder = WaitReady(*profiles, folder, a);
  ASSERT_TRUE(context_folder);
  ASSERT_TRUE(SpinUntil([&] { return HasCookieNamed(context_folder, "sid"); }));
  profiles->SyncSessionCookies(a);

  ASSERT_TRUE(SetCookies(context_folder, site(), {"sid=; Max-Age=0; Path=/"}));
  ASSERT_FALSE(HasCookieNamed(context_folder, "sid"));
  profiles->SyncSessionCookies(folder);
  EXPECT_TRUE(SpinUntil([&] { return !HasCookieNamed(context_a, "sid"); }));
  EXPECT_TRUE(HasCookieNamed(context_a, "keep"));

  // The space's next load syncs back; a cookie set there first shows when
  // that sync is done.
  ASSERT_TRUE(SetCookies(context_a, site(), {"marker=1; Path=/"}));
  profiles->SyncSessionCookies(a);
  ASSERT_TRUE(SpinUntil([&] { return HasCookieNamed(context_folder, "marker"); }));
  EXPECT_FALSE(HasCookieNamed(context_folder, "sid"));
  EXPECT_FALSE(HasCookieNamed(context_a, "sid"));
  EXPECT_TRUE(HasCookieNamed(context_folder, "keep"));

  // A new login in the folder wins over the value the space still has.
  ASSERT_TRUE(SetCookies(context_folder, site(), {"keep=2; Max-Age=3600; Path=/"}));
  profiles->SyncSessionCookies(a);
  const auto value_in = [&](const engine::RequestContext& context) {
    std::optional<engine::CookieList> cookies = AllCookies(context);
    for (const engine::Cookie& cookie : cookies.value_or(engine::CookieList{})) {
      if (cookie.fields().name == "keep") return cookie.fields().value;
    }
    return std::string();
  };
  EXPECT_TRUE(SpinUntil([&] { return value_in(context_a) == "2"; }));
  EXPECT_EQ(value_in(context_folder), "2");
}

TEST_F(SpaceProfilesTest, PersistentAndSessionCookiesSurviveARestart) {
  const std::string a = core::NewId(), folder = core::NewId();
  {
    auto profiles = MakeProfiles();
    profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
    engine::RequestContext context = WaitReady(*profiles, a);
    ASSERT_TRUE(SetCookies(context, site(), {"persistent=1; Max-Age=3600; Path=/", "session=1; Path=/"}));
  }
  const std::string saved = (std::filesystem::path(root_.path()) / ("Account-" + a) / kSessionCookiesFile).string();
  EXPECT_EQ(testing::FileMode(saved), 0600);

  auto profiles = MakeProfiles();
  profiles->SetContextProxy(a, proxies_.ResolveContextConfig("http-node"));
  profiles->SetContextProxy(folder, proxies_.ResolveContextConfig("socks-node"));
  // The saved session cookies are back before the context is reported ready.
  bool restored_when_ready = false;
  on_ready_ = [&](const std::string& id) {
    if (id == a) restored_when_ready = HasCookieNamed(profiles->ExistingContextFor(a), "session");
  };
  engine::RequestContext context = WaitReady(*profiles, a);
  EXPECT_TRUE(restored_when_ready);
  on_ready_ = nullptr;
  std::optional<std::string> sent = CookiesSent(context);
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("persistent=1"), std::string::npos) << *sent;
  EXPECT_NE(sent->find("session=1"), std::string::npos) << *sent;

  sent = CookiesSent(WaitReady(*profiles, folder, a));
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("session=1"), std::string::npos) << *sent;
}

// Entries of a session-cookie file that cannot be read (no object, members
// of the wrong kind, no host) would be gone with the next save: the file's
// text is kept beside it first, and the good entries are still restored.
// A whole file, a nameless cookie included, is not taken for damage.
TEST_F(SpaceProfilesTest, UnreadableSessionCookieEntriesAreKeptAside) {
  const std::string good = R"({"domain":"site.test","name":"sid","path":"/","value":"kept"})";
  const std::string nameless = R"({"domain":"site.test","name":"","path":"/","value":"x"})";
  struct Case {
    std::string entries;
    bool damaged;
  };
  const Case cases[] = {
      {good + "," + nameless, false},
      {good + ",\"sid=2\"", true},
      {good + R"(,{"domain":"site.test","name":"n","secure":"yes"})", true},
      {good + R"(,{"domain":"","name":"n"})", true},
      {good + R"(,{"domain":"site.test","name":"n","sameSite":"Sometimes"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    testing::TempDir root;
    const std::string a = core::NewId();
    const std::filesystem::path dir = std::filesystem::path(root.path()) / ("Account-" + a);
    const std::string text = "[" + c.entries + "]";
    std::filesystem::create_directories(dir);
    testing::WriteFileForTest((dir / kSessionCookiesFile).string(), text);
    auto profiles = MakeProfiles(root.path());
    engine::RequestContext context = WaitReady(*profiles, a);
    ASSERT_TRUE(context);
    EXPECT_TRUE(HasCookieNamed(context, "sid"));
    const std::string copy = (dir / "session-cookies.corrupt.json").string();
    EXPECT_EQ(core::ReadFile(copy), c.damaged ? std::optional<std::string>(text) : std::nullopt);
  }
}

TEST_F(SpaceProfilesTest, SessionIsMadeFirstAndEveryContextCountsAsLiveBeforeItIsReady) {
  auto profiles = MakeProfiles();
  const std::string session = "bbbbbbbbbbbb", folder = "aaaaaaaaaaaa", loner = core::NewId();
  EXPECT_EQ(profiles->ReadyContextFor(folder, session), nullptr);
  EXPECT_EQ(profiles->LiveIds(), (std::vector<std::string>{folder, session}));
  EXPECT_TRUE(profiles->ExistingContextFor(session));
  EXPECT_TRUE(profiles->ExistingContextFor(folder));
  ASSERT_TRUE(SpinUntil([&] { return ready_order_.size() == 2; }));
  EXPECT_EQ(ready_order_, (std::vector<std::string>{session, folder}));

  // Invalid ids make nothing; an invalid cookie source is no session at all.
  EXPECT_EQ(profiles->ReadyContextFor("Not An Id", ""), nullptr);
  EXPECT_EQ(profiles->ReadyContextFor("", session), nullptr);
  EXPECT_EQ(profiles->LiveIds().size(), 2u);
  engine::RequestContext context = WaitReady(*profiles, loner, "../elsewhere");
  EXPECT_EQ(profiles->SessionOf(context.get()), loner);
  EXPECT_EQ(profiles->LiveIds().size(), 3u);
}

TEST_F(SpaceProfilesTest, ColorSchemeReachesPages) {
  auto profiles = MakeProfiles();
  engine::RequestContext context = WaitReady(*profiles, core::NewId());
  TestView view(engine::WebContextKind::kWeb, context.get());
  ASSERT_TRUE(view.Load("about:blank"));
  const std::string query = "return matchMedia('(prefers-color-scheme: dark)').matches;";
  const std::string system = view.Run(query);
  ASSERT_TRUE(system == "true" || system == "false") << system;

  profiles->SetColorScheme("dark");
  EXPECT_EQ(view.RunUntil(query, "true"), "true");
  profiles->SetColorScheme("light");
  EXPECT_EQ(view.RunUntil(query, "false"), "false");
  profiles->SetColorScheme("sepia");
  EXPECT_EQ(view.RunUntil(query, system), system);

  // With no context ready the scheme is only remembered; the first context
  // to become ready applies it.
  profiles->SetColorScheme("light");
  ASSERT_EQ(view.RunUntil(query, "false"), "false");
  auto later = MakeProfiles();
  later->SetColorScheme("dark");
  EXPECT_EQ(view.Run(query), "false");
  WaitReady(*later, core::NewId());
  EXPECT_EQ(view.RunUntil(query, "true"), "true");
  profiles->SetColorScheme("system");
}

TEST_F(SpaceProfilesTest, UiContextIsOneInMemorySession) {
  auto profiles = MakeProfiles();
  engine::RequestContext ui = profiles->ForUi();
  ASSERT_TRUE(ui);
  EXPECT_TRUE(webkit_network_session_is_ephemeral(ui.get()));
  EXPECT_EQ(profiles->ForUi(), ui);
  EXPECT_TRUE(profiles->LiveIds().empty());
}

TEST_F(SpaceProfilesTest, PurgeDeletesOnlyRemovedContextDirectoriesUnderTheRoot) {
  namespace fs = std::filesystem;
  const fs::path root = root_.path();
  const std::string gone = core::NewId(), live = core::NewId(), linked = core::NewId();
  TempDir outside;
  for (const fs::path& dir : {root / ("Account-" + gone), root / ("Account-" + live), root / "Account-NOTVALID",
                              root / "Other", fs::path(outside.path())}) {
    fs::create_directories(dir);
    std::ofstream(dir / "data") << "kept?";
  }
  fs::create_directory_symlink(outside.path(), root / ("Account-" + linked));

  // The root as given with a trailing separator names the same directory.
  auto profiles = MakeProfiles(root_.path() + "/");
  EXPECT_EQ(profiles->ProfileDir(gone), root / ("Account-" + gone));
  profiles->ReadyContextFor(live, "");
  profiles->PurgeData({gone, live, "NOTVALID", "../Other", linked});

  EXPECT_FALSE(fs::exists(root / ("Account-" + gone)));
  EXPECT_TRUE(fs::exists(root / ("Account-" + live) / "data"));
  EXPECT_TRUE(fs::exists(root / "Account-NOTVALID" / "data"));
  EXPECT_TRUE(fs::exists(root / "Other" / "data"));
  // A link is removed as a link: what it points to stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ("Account-" + linked))));
  EXPECT_TRUE(fs::exists(fs::path(outside.path()) / "data"));
}

}  // namespace
}  // namespace zelto
