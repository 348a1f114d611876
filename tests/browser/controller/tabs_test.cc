// Tabs in a running browser under a display: lazy browsers in each tab's
// network context, the tab operations, the page events, popups and new-window
// links that become tabs, and logins asked for by proxies and sites. One
// browser start serves every case; the whole binary runs in a private network
// namespace, so the proxied site name resolves only through the proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/proxy_routes.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/external_links.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/window_chrome.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::ProxyServer;
using testing::RunScript;
using testing::SpinUntil;
using testing::TestSite;

constexpr char kFixturePage[] = "<!doctype html><title>ui</title><script>window.zelto={_state(){},_patch(){},_event(){}};</script>";
constexpr char kProxiedHost[] = "site.test";

// A 1x1 PNG, the smallest icon a page can have.
const std::string& IconBytes() {
  static const std::string bytes = [] {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }();
  return bytes;
}

struct Browser {
  std::string network_error;
  testing::TempDir dir;
  std::unique_ptr<TestSite> site;
  std::unique_ptr<ProxyServer> proxy;
  std::unique_ptr<BrowserController> controller;
  // Spaces A (active) and B, and two spaces routed through the proxy.
  std::string space_a, space_b, space_refused, space_answered;
  // Restored tabs: the active one of A, a background one of A, one of B.
  std::string shown, background, sleeping;
  // The workspace document every start begins from.
  std::string document;
};

Browser* browser = nullptr;

class ControllerTabsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (browser) return;
    browser = new Browser;
    // Before the engine starts any thread or process, so all of them live in
    // the namespace.
    // A display of this binary's own, so that the pointer meets our window;
    // started first, so that it takes a display number free on the machine
    // and the sandboxed web processes reach it by its socket file.
    testing::TestDisplay();
    browser->network_error = testing::PrivateNetworkNamespaceError();
    if (!browser->network_error.empty() || !std::getenv("DISPLAY")) return;
    browser->site = std::make_unique<TestSite>();
    browser->proxy = std::make_unique<ProxyServer>(ProxyServer::Kind::kHttp, std::vector<std::string>{kProxiedHost},
                                                   ProxyServer::Login{"route-user", "route-secret"});
    TestSite& site = *browser->site;
    site.Serve("/opener", "text/html",
               "<!doctype html><title>opener</title><a id=link target=_blank href=/from-link>link</a>"
               "<a id=mail href='mailto:someone@example.invalid'>mail</a>");
    site.Serve("/titled", "text/html",
               "<!doctype html><title>First title</title><link rel=icon href=/icon.png><p>page</p>");
    site.Serve("/icon.png", "image/png", IconBytes());
    site.Serve("/clicks", "text/html",
               "<!doctype html><title>clicks</title><a href=/from-middle style='position:fixed;left:0;top:0;"
               "width:400px;height:300px;display:block'>go</a>");
    site.RequireLogin("/login");

    for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
      core::WriteFileAtomic(browser->dir.Child("ui/") + page, kFixturePage);
    }
    core::Workspace workspace;
    browser->space_a = workspace.data.active_space_id;
    browser->space_b = workspace.AddSpace("B", "", "", "");
    browser->space_refused = workspace.AddSpace("Refused", "", "", "");
    browser->space_answered = workspace.AddSpace("Answered", "", "", "");
    workspace.FindSpaceMut(browser->space_refused)->proxy = "auth-node";
    workspace.FindSpaceMut(browser->space_answered)->proxy = "auth-node";
    browser->background = workspace.AddTab(browser->space_a, site.Url("127.0.0.1", "/background"), "", "");
    browser->shown = workspace.AddTab(browser->space_a, site.Url("127.0.0.1", "/shown"), "", "");
    browser->sleeping = workspace.AddTab(browser->space_b, site.Url("127.0.0.1", "/sleeping"), "", "");
    workspace.SetActiveSpace(browser->space_a);
    workspace.SetActiveTab(browser->shown);
    workspace.data.settings.onboarded = true;
    browser->document = core::SerializeWorkspace(workspace.data);
    setenv("ZELTO_USER_DATA_DIR", browser->dir.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", browser->dir.Child("ui").c_str(), 1);
    platform::InitPaths();
    testing::EnsureEngineStarted();
    StartOver();
  }

  // Starts the browser over the suite's document as first written: at the
  // suite's start, and for a case about the restored session when an
  // earlier case already woke its tabs or made space B's request context.
  static void StartOver() {
    if (browser->controller && browser->controller->window()) {
      browser->controller->close_sequence().RequestQuit();
      SpinUntil([] { return browser->controller->window() == nullptr; }, 20000);
    }
    browser->controller.reset();
    core::WriteFileAtomic(browser->dir.Child("data/workspace.json"), browser->document);
    browser->controller = std::make_unique<BrowserController>();
    browser->controller->Start();
    core::ProxyNode node = testing::MakeProxyNode("auth-node", "http", "127.0.0.1", browser->proxy->port());
    node.username = "route-user";
    node.password = "route-secret";
    browser->controller->proxy_manager()->data().nodes = {node};
  }
  void StartOverIfWoken() {
    if (!Runtime(browser->background)->view && !Runtime(browser->sleeping)->view &&
        !controller().space_profiles()->ExistingContextFor(browser->space_b)) {
      return;
    }
    StartOver();
    SetUp();
  }

  static void TearDownTestSuite() {
    if (browser && browser->controller && browser->controller->window()) {
      browser->controller->close_sequence().RequestQuit();
      SpinUntil([] { return browser->controller->window() == nullptr; }, 20000);
    }
    delete browser;
    browser = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(browser->network_error, "") << "the tests need a private network namespace (run as root)";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_TRUE(browser->proxy->ok()) << "tinyproxy did not start";
    ASSERT_NE(controller().window(), nullptr);
    // The restored session is up: every tab of the document has its runtime,
    // whichever case runs first.
    ASSERT_TRUE(SpinUntil([&] {
      return Runtime(browser->shown) && Runtime(browser->background) && Runtime(browser->sleeping);
    }));
  }

  BrowserController& controller() { return *browser->controller; }
  TestSite& site() { return *browser->site; }
  std::string Url(const std::string& path) { return site().Url("127.0.0.1", path); }
  const TabRuntime* Runtime(const std::string& id) { return controller().runtime(id); }

  // Waits until the tab's browser has finished loading an address that
  // contains `path`.
  bool WaitLoaded(const std::string& id, const std::string& path) {
    return SpinUntil([&] {
      const TabRuntime* runtime = Runtime(id);
      if (!runtime || !runtime->browser || runtime->loading) return false;
      const char* uri = webkit_web_view_get_uri(runtime->browser.get());
      return uri && std::string(uri).find(path) != std::string::npos;
    });
  }

  std::vector<std::string> TabIdsOf(const std::string& space_id) {
    std::vector<std::string> ids;
    for (const core::Tab* tab : controller().workspace().TabsOf(space_id)) ids.push_back(tab->id);
    return ids;
  }
};

TEST_F(ControllerTabsTest, OnlyTheShownTabRunsAndOthersGetBrowsersWhenShown) {
  ASSERT_NO_FATAL_FAILURE(StartOverIfWoken());
  const int background_loads = site().Count("/background");
  ASSERT_TRUE(WaitLoaded(browser->shown, "/shown"));
  EXPECT_FALSE(Runtime(browser->background)->view);
  EXPECT_FALSE(Runtime(browser->sleeping)->view);
  EXPECT_EQ(site().Count("/background"), background_loads);

  controller().ActivateTab(browser->background, true);
  ASSERT_TRUE(WaitLoaded(browser->background, "/background"));
  EXPECT_EQ(controller().workspace().active_tab_id(), browser->background);
  EXPECT_EQ(controller().ActiveBrowser(), Runtime(browser->background)->browser.get());
}

TEST_F(ControllerTabsTest, SpacesLoadWithCookieJarsOfTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(StartOverIfWoken());
  const std::string in_a = controller().NewTab(browser->space_a, Url("/set?c=who%3Da"), true, "", "");
  // A tab opened in the background starts loading at once and stays behind.
  const std::string in_b = controller().NewTab(browser->space_b, Url("/set?c=who%3Db"), false, "", "");
  ASSERT_FALSE(in_a.empty());
  ASSERT_FALSE(in_b.empty());
  EXPECT_EQ(controller().workspace().active_tab_id(), in_a);
  // Space B's request context is made on first use: the tab waits for it and
  // does not count as asleep meanwhile.
  EXPECT_TRUE(Runtime(in_b)->waiting_for_profile);
  EXPECT_FALSE(Runtime(in_b)->view);
  ASSERT_TRUE(WaitLoaded(in_a, "/set"));
  ASSERT_TRUE(WaitLoaded(in_b, "/set"));
  EXPECT_NE(webkit_web_view_get_network_session(Runtime(in_a)->browser.get()),
            webkit_web_view_get_network_session(Runtime(in_b)->browser.get()));

  controller().Navigate(in_a, Url("/check-a"));
  controller().Navigate(in_b, Url("/check-b"));
  ASSERT_TRUE(WaitLoaded(in_a, "/check-a"));
  ASSERT_TRUE(WaitLoaded(in_b, "/check-b"));
  EXPECT_EQ(site().Find("/check-a")->cookie, "who=a");
  EXPECT_EQ(site().Find("/check-b")->cookie, "who=b");
  // Navigating shows the tab, which switches the space.
  EXPECT_EQ(controller().workspace().data.active_space_id, browser->space_b);
}

TEST_F(ControllerTabsTest, NavigateWakesASleepingTabOnTheNewAddressAndLoadsInPlaceOtherwise) {
  ASSERT_NO_FATAL_FAILURE(StartOverIfWoken());
  const int sleeping_loads = site().Count("/sleeping");
  ASSERT_FALSE(Runtime(browser->sleeping)->view);
  controller().Navigate(browser->sleeping, Url("/woken"));
  EXPECT_EQ(controller().workspace().FindTab(browser->sleeping)->url, Url("/woken"));
  ASSERT_TRUE(WaitLoaded(browser->sleeping, "/woken"));
  EXPECT_EQ(site().Count("/sleeping"), sleeping_loads);
  EXPECT_EQ(controller().workspace().active_tab_id(), browser->sleeping);

  WebKitWebView* view = Runtime(browser->sleeping)->browser.get();
  controller().Navigate(browser->sleeping, Url("/again"));
  ASSERT_TRUE(WaitLoaded(browser->sleeping, "/again"));
  EXPECT_EQ(Runtime(browser->sleeping)->browser.get(), view);

  // Typed input that resolves to nothing changes nothing.
  controller().Navigate(browser->sleeping, "   ");
  EXPECT_EQ(controller().workspace().FindTab(browser->sleeping)->url, Url("/again"));
}

TEST_F(ControllerTabsTest, BlankTargetLinksAndWindowOpenBecomeTabsAfterTheirOpener) {
  const std::string opener = controller().NewTab(browser->space_a, Url("/opener"), true, "", "");
  ASSERT_TRUE(WaitLoaded(opener, "/opener"));
  WebKitWebView* opener_view = Runtime(opener)->browser.get();
  // Scripted clicks carry no user gesture; this page may open windows
  // without one.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(opener_view), TRUE);

  struct Case {
    const char* name;
    const char* script;
    const char* path;
  };
  const Case cases[] = {
      {"link with a blank target", "document.getElementById('link').click(); return true;", "/from-link"},
      {"window.open", "return window.open('/from-open') !== null;", "/from-open"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = controller().workspace().data.tabs.size();
    EXPECT_EQ(RunScript(opener_view, test.script), "true");
    ASSERT_TRUE(SpinUntil([&] { return controller().workspace().data.tabs.size() == before + 1; }));
    const std::vector<std::string> ids = TabIdsOf(browser->space_a);
    auto at = std::find(ids.begin(), ids.end(), opener);
    ASSERT_NE(at, ids.end());
    ASSERT_NE(at + 1, ids.end());
    const std::string popup = *(at + 1);
    ASSERT_TRUE(WaitLoaded(popup, test.path));
    EXPECT_EQ(Runtime(popup)->opener_tab_id, opener);
    EXPECT_EQ(webkit_web_view_get_network_session(Runtime(popup)->browser.get()),
              webkit_web_view_get_network_session(opener_view));
    EXPECT_EQ(controller().workspace().NetworkContextOf(popup), controller().workspace().NetworkContextOf(opener));
    // Brought to the front once its address arrived.
    EXPECT_TRUE(SpinUntil([&] { return controller().workspace().active_tab_id() == popup; }));
    controller().ActivateTab(opener, true);
  }
}

TEST_F(ControllerTabsTest, HoveredLinksShowTheirAddressAndMiddleClicksOpenBehindTheOpener) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  const std::string opener = controller().NewTab(browser->space_a, Url("/clicks"), true, "", "");
  ASSERT_TRUE(WaitLoaded(opener, "/clicks"));
  GtkWidget* view = GTK_WIDGET(Runtime(opener)->browser.get());
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(view) && gtk_widget_get_width(view) > 400; }));

  ASSERT_TRUE(testing::MovePointerTo(view, 100, 100));
  ASSERT_TRUE(SpinUntil([&] { return Runtime(opener)->status_text == Url("/from-middle"); }));

  const size_t before = controller().workspace().data.tabs.size();
  // Elsewhere on the link: the pointer must move for the helper to return.
  ASSERT_TRUE(testing::ClickAt(view, 150, 150, 2));
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().data.tabs.size() == before + 1; }));
  const std::vector<std::string> ids = TabIdsOf(browser->space_a);
  auto at = std::find(ids.begin(), ids.end(), opener);
  ASSERT_NE(at + 1, ids.end());
  const std::string opened = *(at + 1);
  // It loads at once, and the opener stays in front.
  ASSERT_TRUE(WaitLoaded(opened, "/from-middle"));
  EXPECT_EQ(controller().workspace().active_tab_id(), opener);
  EXPECT_NE(std::string(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view))).find("/clicks"), std::string::npos);
}

TEST_F(ControllerTabsTest, OtherApplicationsAddressesNeverLoadAndGoToTheGate) {
  const std::string opener = controller().NewTab(browser->space_a, Url("/opener"), true, "", "");
  ASSERT_TRUE(WaitLoaded(opener, "/opener"));
  WebKitWebView* view = Runtime(opener)->browser.get();
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  // A desktop of its own with no application for mail links: the gate
  // looks for one, finds none and drops the link, so nothing real starts.
  testing::TempDir desktop;
  testing::ScopedEnv env;
  env.Set("HOME", desktop.path());
  env.Set("XDG_DATA_DIRS", desktop.path());
  env.Set("XDG_CONFIG_DIRS", desktop.path());
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
    env.Unset(name);
  }
  const char* scripts[] = {
      "document.getElementById('mail').click(); return true;",
      "return window.open('mailto:someone@example.invalid') === null;",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const size_t tabs = controller().workspace().data.tabs.size();
    controller().ActivateTab(opener, true);
    ASSERT_TRUE(controller().external_links().user_activation());
    EXPECT_EQ(RunScript(view, script), "true");
    // Without an application to hand it to, the gate keeps the user's
    // activation for a later link (the live tests cover launching).
    SpinUntil([] { return false; }, 500);
    EXPECT_TRUE(controller().external_links().user_activation());
    EXPECT_EQ(controller().sheets().sheet_mode(), "");
    EXPECT_EQ(controller().workspace().data.tabs.size(), tabs);
    EXPECT_NE(std::string(webkit_web_view_get_uri(view)).find("/opener"), std::string::npos);
  }
}

TEST_F(ControllerTabsTest, PageFullscreenHidesTheChromeUntilItEnds) {
  const std::string id = controller().NewTab(browser->space_a, Url("/fullscreen"), true, "", "");
  ASSERT_TRUE(WaitLoaded(id, "/fullscreen"));
  WebKitWebView* view = Runtime(id)->browser.get();
  RunScript(view, "await document.documentElement.requestFullscreen(); return true;");
  ASSERT_TRUE(SpinUntil([&] { return controller().chrome().page_fullscreen(); }, 5000));
  EXPECT_FALSE(controller().window()->chrome_visible());
  RunScript(view, "await document.exitFullscreen(); return true;");
  ASSERT_TRUE(SpinUntil([&] { return !controller().chrome().page_fullscreen(); }, 5000));
  EXPECT_TRUE(controller().window()->chrome_visible());
  // Closing the browser after a page was full screen ends that page's web
  // process with its view still there: the next browser loads its pages.
  StartOver();
  SetUp();
  EXPECT_TRUE(WaitLoaded(browser->shown, "/shown"));
}

TEST_F(ControllerTabsTest, DeveloperToolsOpenInAWindowTitledAfterThePage) {
  const std::string id = controller().NewTab(browser->space_a, Url("/inspected"), true, "", "");
  ASSERT_TRUE(WaitLoaded(id, "/inspected"));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(Runtime(id)->browser.get());
  webkit_web_inspector_show(inspector);
  const std::string title = l10n::Text("devtools.title") + " \u2014 " + Url("/inspected");
  auto find_window = [&]() -> GtkWindow* {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
      g_object_unref(window);
      const char* text = gtk_window_get_title(window);
      if (text && title == text) return window;
    }
    return nullptr;
  };
  ASSERT_TRUE(SpinUntil([&] { return find_window() != nullptr; }));
  webkit_web_inspector_close(inspector);
  EXPECT_TRUE(SpinUntil([&] { return find_window() == nullptr; }));
}

TEST_F(ControllerTabsTest, PageEventsReachTheModelTheStateAndTheHistoryWithoutCredentials) {
  std::string address = Url("/titled");
  address.insert(std::string("http://").size(), "visitor:hunter2@");
  const std::string id = controller().NewTab(browser->space_a, address, true, "", "");
  ASSERT_TRUE(WaitLoaded(id, "/titled"));
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "First title"; }));
  ASSERT_TRUE(SpinUntil([&] {
    return controller().workspace().FindTab(id)->favicon_url.find("/icon.png") != std::string::npos;
  }));
  const TabRuntime* runtime = Runtime(id);
  EXPECT_TRUE(runtime->committed);
  EXPECT_EQ(runtime->progress, 1.0);
  EXPECT_TRUE(controller().tabs().load_stamps().count(id));

  // A title set by the page later follows it everywhere.
  EXPECT_EQ(RunScript(runtime->browser.get(), "document.title = 'Second title'; return true;"), "true");
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "Second title"; }));
  const std::string state = controller().ui_bridge()->BuildState();
  EXPECT_NE(state.find("Second title"), std::string::npos);
  EXPECT_NE(state.find("/titled"), std::string::npos);
  EXPECT_EQ(std::string(gtk_window_get_title(controller().window()->window())).rfind("Second title", 0), 0u);

  const auto visits = controller().history().Search("/titled", 10, browser->space_a);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0]->url, Url("/titled"));
  EXPECT_EQ(controller().history().Serialize().find("hunter2"), std::string::npos);
}

TEST_F(ControllerTabsTest, ProxyLoginsAreAnsweredFromTheRouteAndSiteLoginsRefused) {
  const std::string proxied = std::string("http://") + kProxiedHost + ":" + std::to_string(site().port());
  struct Case {
    const char* name;
    std::string space;
    bool stored_login;
    const char* path;
  };
  const Case cases[] = {
      {"no stored login for the proxy", browser->space_refused, false, "/refused"},
      {"the route's node login", browser->space_answered, true, "/answered"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (!test.stored_login) {
      controller().proxy_routes().SetProxyCredentialLookupForTesting(
          [](const std::string&, int32_t) -> std::optional<ProxyRoutes::ProxyCredentials> { return {}; });
    } else {
      controller().proxy_routes().SetProxyCredentialLookupForTesting(nullptr);
    }
    const std::string id = controller().NewTab(test.space, proxied + test.path, true, "", "");
    ASSERT_TRUE(SpinUntil([&] {
      const TabRuntime* runtime = Runtime(id);
      return runtime && runtime->browser && !runtime->loading && runtime->committed;
    }));
    if (test.stored_login) {
      ASSERT_TRUE(SpinUntil([&] { return site().Count(test.path) == 1; }));
    } else {
      SpinUntil([] { return false; }, 300);
      EXPECT_EQ(site().Count(test.path), 0);
    }
  }

  // The site's own login prompt is refused: no credentials are ever sent and
  const std::string id = controller().NewTab(browser->space_a, Url("/login"), true, "", "");
  // the request is cancelled, so the view ends without an address while the
  // tab keeps the one it was opened on.
  ASSERT_TRUE(SpinUntil([&] {
    const TabRuntime* runtime = Runtime(id);
    return runtime && runtime->browser && !runtime->loading && site().Count("/login") > 0;
  }));
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(site().Count("/login"), 1);
  EXPECT_EQ(site().Find("/login")->authorization, "");
  EXPECT_EQ(controller().workspace().FindTab(id)->url, Url("/login"));
}

}  // namespace
}  // namespace zelto
