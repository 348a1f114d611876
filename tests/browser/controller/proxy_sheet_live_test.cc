// The proxy sheets of the real sheet page in a running browser, used the way
// a user does: pasting share links into the import form, editing a node's
// name, picking a route. The browser runs in a private network namespace
// with tinyproxy (Basic authentication) in front of a loopback site whose
// name only the proxy resolves, and without a proxy core.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

std::string Quoted(const std::string& text) { return json::Value(text).dump(); }

struct LiveBrowser {
  std::string error;
  std::unique_ptr<testing::PrivateDisplay> display;
  testing::TempDir dir;
  std::unique_ptr<testing::TestSite> site;
  std::unique_ptr<testing::ProxyServer> proxy;
  std::string work;
  std::unique_ptr<BrowserController> controller;

  LiveBrowser() {
    // Before any thread starts, so the engine's processes share it.
    error = testing::EnterPrivateNetworkNamespace();
    // A display of its own, inside the namespace, for the screenshots.
    display = std::make_unique<testing::PrivateDisplay>(testing::PrivateDisplay::kNoWindowManager);
    testing::EnsureEngineStarted();
    if (!error.empty()) return;
    site = std::make_unique<testing::TestSite>();
    proxy = std::make_unique<testing::ProxyServer>(testing::ProxyServer::Kind::kHttp,
                                                   std::vector<std::string>{"site.test"},
                                                   testing::ProxyServer::Login{"bob", "hunter2"});
    if (!proxy->ok()) {
      error = "tinyproxy did not start";
      return;
    }
    core::ProxyData data;
    core::ProxyNode office;
    office.id = "office";
    office.name = "Office";
    office.type = "http";
    office.server = "127.0.0.1";
    office.port = proxy->port();
    office.username = "bob";
    office.password = "hunter2";
    data.nodes.push_back(office);
    core::WriteFileAtomic(dir.Child("data/proxy.json"), core::SerializeProxyData(data));

    core::Workspace workspace;
    work = workspace.data.active_space_id;
    core::Workspace::SpacePatch patch;
    patch.name = "Work";
    patch.proxy = "office";
    workspace.UpdateSpace(work, patch);
    workspace.data.settings.onboarded = true;
    workspace.data.settings.ui_language = "en";
    core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));

    setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", (testing::SourceDir() + "/ui").c_str(), 1);
    // No proxy core: the sheet must say why the other protocols do not work.
    setenv(kProxyCoreEnv, dir.Child("no-core").c_str(), 1);
    platform::InitPaths();
    controller = std::make_unique<BrowserController>();
    controller->Start();
    if (!SpinUntil([&] { return controller->window() && controller->ui_loaded(UiSurface::kSheet); }, 20000)) {
      error = "the sheet page did not load";
    }
  }

  ~LiveBrowser() {
    if (!controller) return;
    controller->RequestQuit();
    SpinUntil([&] { return controller->window() == nullptr; }, 20000);
  }

  std::string Sheet(const std::string& body) const {
    return RunScript(controller->ui_browser(UiSurface::kSheet), body);
  }
  // Whether `body` gives `expected` within a while; the sheet's text is
  // reported when it does not.
  ::testing::AssertionResult SheetUntil(const std::string& body, const std::string& expected) const {
    std::string last;
    if (SpinUntil([&] { return (last = Sheet(body)) == expected; }, 10000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << last << "; the sheet shows: "
                                         << Sheet("return document.querySelector('#sheet')?.innerText ?? '';");
  }

  // The window with the open sheet, saved for a person to look at.
  std::string Screenshot(const std::string& name) const {
    RunScript(controller->ui_browser(UiSurface::kSheet),
              "await new Promise(r=>{requestAnimationFrame(()=>requestAnimationFrame(r));setTimeout(r,150);});return 1;");
    SpinUntil([] { return false; }, 200);
    return testing::SaveWindowScreenshot(GTK_WIDGET(controller->window()->window()), name);
  }

  // Whether a new tab of the space reaches the site (through the proxy).
  bool LoadsInWork(const std::string& path, int timeout_ms = 10000) {
    controller->NewTab(work, site->Url("site.test", path), true, "", "");
    return SpinUntil([&] { return site->Count(path) == 1; }, timeout_ms);
  }
};

LiveBrowser* browser = nullptr;

class ProxySheetLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!browser) browser = new LiveBrowser();
  }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_EQ(browser->error, "");
  }

  static void OpenProxies() {
    browser->controller->ShowSheet("settings", json::Value{{"section", "proxies"}});
    ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('#node-list');", "true"));
  }
};

TEST_F(ProxySheetLive, TheSheetSaysWhyNodesOfOtherProtocolsDoNotWork) {
  OpenProxies();
  const std::string notice = browser->Sheet("return document.querySelector('#core-notice')?.textContent ?? '';");
  EXPECT_NE(notice.find("sing-box"), std::string::npos) << notice;
  EXPECT_NE(notice.find(kProxyCoreEnv), std::string::npos) << notice;
  EXPECT_EQ(browser->Screenshot("sheet-proxies"), "");
  // The plain node still works directly.
  EXPECT_TRUE(browser->LoadsInWork("/plain-without-core"));
}

TEST_F(ProxySheetLive, PastedNodesAreImportedAndSurviveARestart) {
  OpenProxies();
  const std::string pasted =
      "socks5://10.0.0.7:1080#Pasted%20one\n"
      "trojan://pw@203.0.113.9:443?security=tls#Pasted%20two\n"
      "wireguard://key@203.0.113.10:51820#Not%20supported\n";
  browser->Sheet("const box = document.querySelector('#import-text'); box.value = " + Quoted(pasted) +
                 "; box.dispatchEvent(new Event('input', {bubbles: true}));"
                 "document.querySelector('#import-run').click(); return 1;");
  ASSERT_TRUE(browser->SheetUntil("return document.querySelector('#import-result')?.textContent ?? '';",
                                  Quoted("Imported 2 nodes (1 not supported).")));
  EXPECT_TRUE(browser->SheetUntil("return document.querySelectorAll('#node-list .node-row').length;", "3"));
  EXPECT_EQ(browser->Sheet("return [...document.querySelectorAll('.node-name')].map(e => e.textContent).join('|');"),
            Quoted("Office|Pasted one|Pasted two"));
  // A chosen file is read and imported the same way.
  browser->Sheet("const picker = document.querySelector('.import input[type=file]'); const files = new DataTransfer();"
                 "files.items.add(new File(['http://10.0.0.8:3128#From%20a%20file\\n'], 'nodes.txt'));"
                 "picker.files = files.files; picker.dispatchEvent(new Event('change', {bubbles: true})); return 1;");
  ASSERT_TRUE(browser->SheetUntil("return document.querySelector('#import-result')?.textContent ?? '';",
                                  Quoted("Imported 1 nodes (0 not supported).")));
  EXPECT_TRUE(browser->SheetUntil("return document.querySelectorAll('#node-list .node-row').length;", "4"));

  // What the next start reads.
  ProxyManager next_start(browser->dir.Child("data"), {});
  ASSERT_EQ(next_start.data().nodes.size(), 4u);
  EXPECT_EQ(next_start.data().nodes[3].name, "From a file");
  EXPECT_EQ(next_start.data().nodes[1].name, "Pasted one");
  EXPECT_EQ(next_start.data().nodes[2].password, "pw");
  EXPECT_EQ(testing::FileMode(browser->dir.Child("data/proxy.json")), 0600);
}

TEST_F(ProxySheetLive, RenamingANodeKeepsItsPassword) {
  OpenProxies();
  browser->Sheet("document.querySelector('[data-node=\"office\"] [data-action=\"edit\"]').click(); return 1;");
  ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('#node-form');", "true"));
  // The password is never shown.
  EXPECT_EQ(browser->Sheet("return document.querySelector('#node-form [name=password]').value;"), Quoted(""));
  browser->Sheet("const name = document.querySelector('#node-form [name=name]'); name.value = 'Office HQ';"
                 "name.dispatchEvent(new Event('input', {bubbles: true}));"
                 "document.querySelector('#node-save').click(); return 1;");
  ASSERT_TRUE(browser->SheetUntil("return document.querySelector('[data-node=\"office\"] .node-name').textContent;",
                                  Quoted("Office HQ")));
  EXPECT_EQ(browser->Sheet("return !!document.querySelector('#node-form');"), "false");
  // The node still logs in to its proxy.
  EXPECT_TRUE(browser->LoadsInWork("/after-rename"));
  EXPECT_EQ(browser->controller->proxy_manager()->data().nodes[0].password, "hunter2");
}

TEST_F(ProxySheetLive, TheRoutePickerSetsTheSpacesRoute) {
  browser->controller->ShowSheet("proxy", json::Value{{"spaceId", browser->work}});
  ASSERT_TRUE(browser->SheetUntil(
      "return document.querySelector('[data-route=\"office\"]')?.getAttribute('aria-checked') ?? '';", Quoted("true")));
  EXPECT_EQ(browser->Screenshot("sheet-route-picker"), "");
  browser->Sheet("document.querySelector('[data-route=\"direct\"]').click(); return 1;");
  ASSERT_TRUE(SpinUntil([] { return browser->controller->workspace().FindSpace(browser->work)->proxy == "direct"; }));
  // Direct, the site's name resolves nowhere: the load fails.
  EXPECT_FALSE(browser->LoadsInWork("/after-direct", 3000));
  browser->controller->ShowSheet("proxy", json::Value{{"spaceId", browser->work}});
  ASSERT_TRUE(browser->SheetUntil(
      "return document.querySelector('[data-route=\"direct\"]')?.getAttribute('aria-checked') ?? '';", Quoted("true")));
  browser->Sheet("document.querySelector('[data-route=\"office\"]').click(); return 1;");
  ASSERT_TRUE(SpinUntil([] { return browser->controller->workspace().FindSpace(browser->work)->proxy == "office"; }));
  EXPECT_TRUE(browser->LoadsInWork("/after-office"));
}

}  // namespace
}  // namespace zelto
