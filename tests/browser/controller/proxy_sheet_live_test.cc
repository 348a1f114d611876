// The proxy sheets of the real sheet page in a running browser, used the way
// a user does: pasting share links into the import form, editing a node's
// name, picking a route, adding and refreshing a subscription, testing
// latency, and the toolbar's exit-address check. The browser runs in a private network namespace
// with tinyproxy (Basic authentication) in front of a loopback site whose
// name only the proxy resolves, and without a proxy core.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/platform/platform.h"
#include "core/codec.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/process_support.h"
#include "support/proxied_live.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;

struct LiveBrowser : testing::ProxiedLive {
  std::string work;

  LiveBrowser() : ProxiedLive(testing::ProxyServer::Login{"bob", "hunter2"}) {
    if (!error.empty()) return;
    core::ProxyData data;
    core::ProxyNode office = OfficeNode();
    office.username = "bob";
    office.password = "hunter2";
    data.nodes.push_back(office);

    core::Workspace workspace;
    work = workspace.data.active_space_id;
    core::Workspace::SpacePatch patch;
    patch.name = "Work";
    patch.proxy = "office";
    workspace.UpdateSpace(work, patch);
    workspace.data.settings.onboarded = true;
    workspace.data.settings.ui_language = "en";
    // No proxy core: the sheet must say why the other protocols do not work.
    Start(data, workspace.data);
    if (error.empty() && !controller->ui_loaded(UiSurface::kSheet)) error = "the sheet page did not load";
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

  // A click with the real pointer on `selector` in the page of `surface`.
  static bool Click(UiSurface surface, const std::string& selector) {
    return testing::ClickElement(browser->controller->ui_browser(surface), selector);
  }
  static std::string Text(const std::string& selector) {
    return "return document.querySelector(" + Quoted(selector) + ")?.textContent ?? '';";
  }
  static std::vector<const core::ProxyNode*> NodesOf(const std::string& subscription_id) {
    std::vector<const core::ProxyNode*> nodes;
    for (const core::ProxyNode& node : browser->controller->proxy_manager()->data().nodes) {
      if (node.subscription_id == subscription_id) nodes.push_back(&node);
    }
    return nodes;
  }

  // Opens the section afresh: a sheet an earlier case left open would show
  // its old rows and results until the new opening reaches the page.
  static void OpenProxies() {
    browser->controller->sheets().HideSheet(false);
    ASSERT_TRUE(SpinUntil([] {
      return !browser->controller->window()->IsSheetVisible() && browser->controller->sheets().sheet_mode().empty();
    }));
    ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('#node-list');", "false"));
    browser->controller->sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
    ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('#node-list');", "true"));
  }
};

TEST_F(ProxySheetLive, TheSheetSaysWhyNodesOfOtherProtocolsDoNotWork) {
  OpenProxies();
  const std::string notice = browser->Sheet("return document.querySelector('#core-notice')?.textContent ?? '';");
  // In plain words: what works as it is, and which program the rest needs.
  EXPECT_NE(notice.find("SOCKS5, HTTP and HTTPS nodes work as they are"), std::string::npos) << notice;
  EXPECT_NE(notice.find("sing-box"), std::string::npos) << notice;
  EXPECT_EQ(notice.find(kProxyCoreEnv), std::string::npos) << notice;
  EXPECT_EQ(browser->Sheet("return document.querySelector('#core-notice').className;"), Quoted("hint"));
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
  // The pasted nodes follow the office node (whose name another case may
  // have changed).
  EXPECT_EQ(browser->Sheet("return [...document.querySelectorAll('#node-list .node-row')].map(row => "
                           "row.closest('[data-node=\"office\"]') ? 'office' : row.querySelector('.node-name').textContent)"
                           ".join('|');"),
            Quoted("office|Pasted one|Pasted two"));
  // A chosen file is read and imported the same way.
  browser->Sheet("const picker = document.querySelector('.import input[type=file]'); const files = new DataTransfer();"
                 "files.items.add(new File(['http://10.0.0.8:3128#From%20a%20file\\n'], 'nodes.txt'));"
                 "picker.files = files.files; picker.dispatchEvent(new Event('change', {bubbles: true})); return 1;");
  ASSERT_TRUE(browser->SheetUntil("return document.querySelector('#import-result')?.textContent ?? '';",
                                  Quoted("Imported 1 node (0 not supported).")));
  EXPECT_TRUE(browser->SheetUntil("return document.querySelectorAll('#node-list .node-row').length;", "4"));

  // What the next start reads.
  ProxyManager next_start(browser->dir.Child("data"), {});
  ASSERT_EQ(next_start.data().nodes.size(), 4u);
  EXPECT_EQ(next_start.data().nodes[3].name, "From a file");
  EXPECT_EQ(next_start.data().nodes[1].name, "Pasted one");
  EXPECT_EQ(next_start.data().nodes[2].password, "pw");
  EXPECT_EQ(testing::FileMode(browser->dir.Child("data/proxy.json")), 0600);
}

// The same section asked for again while the user types in it (its command
// run twice, or an opening that reaches the page late) keeps what was typed.
TEST_F(ProxySheetLive, OpeningTheShownSectionAgainKeepsWhatWasTyped) {
  OpenProxies();
  browser->Sheet("const box = document.querySelector('#import-text'); box.value = 'socks5://10.0.0.9:1080';"
                 "box.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
  const int32_t shown = browser->controller->sheets().sheet_generation();
  browser->controller->sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
  ASSERT_GT(browser->controller->sheets().sheet_generation(), shown);
  // The page takes scripts in order: one run after the opening was sent
  // sees what the opening left.
  ASSERT_TRUE(SpinUntil([] { return !browser->controller->sheets().SheetOpening(); }));
  EXPECT_EQ(browser->Sheet("return document.querySelector('#import-text').value;"), Quoted("socks5://10.0.0.9:1080"));
}

// Removing a node that carries traffic now asks first and says what its
// users' traffic does then; Cancel keeps it. A spare node goes at once.
TEST_F(ProxySheetLive, RemovingANodeInUseAsksFirst) {
  ProxyManager& proxies = *browser->controller->proxy_manager();
  const std::string used = json::Str(
      proxies.UpsertNode(json::Value{{"name", "Default node"}, {"type", "socks5"}, {"server", "10.0.0.21"}, {"port", 1080}}),
      "id", "");
  const std::string spare = json::Str(
      proxies.UpsertNode(json::Value{{"name", "Spare node"}, {"type", "socks5"}, {"server", "10.0.0.22"}, {"port", 1080}}),
      "id", "");
  ASSERT_TRUE(proxies.SetConfig("defaultProxy", json::Value(used)));
  const auto exists = [&](const std::string& id) {
    for (const core::ProxyNode& node : proxies.data().nodes) {
      if (node.id == id) return true;
    }
    return false;
  };
  OpenProxies();
  const std::string remove_used = "[data-node=\"" + used + "\"] [data-action=\"remove\"]";
  ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector(" + Quoted(remove_used) + ");", "true"));
  ASSERT_TRUE(Click(UiSurface::kSheet, remove_used));
  ASSERT_TRUE(browser->SheetUntil(Text("[data-node=\"" + used + "\"] .node-confirm .message"),
                                  Quoted("“Default node” is in use by the default route. Without it, their traffic is "
                                         "blocked while the kill switch is on.")));
  EXPECT_TRUE(exists(used));
  EXPECT_EQ(browser->Screenshot("sheet-proxies-remove-in-use"), "");
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-node=\"" + used + "\"] [data-action=\"keep\"]"));
  EXPECT_TRUE(browser->SheetUntil("return !!document.querySelector('.node-confirm');", "false"));
  EXPECT_TRUE(exists(used));
  ASSERT_TRUE(Click(UiSurface::kSheet, remove_used));
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-node=\"" + used + "\"] [data-action=\"confirm-remove\"]"));
  EXPECT_TRUE(SpinUntil([&] { return !exists(used); }));

  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-node=\"" + spare + "\"] [data-action=\"remove\"]"));
  EXPECT_TRUE(SpinUntil([&] { return !exists(spare); }));
  proxies.SetConfig("defaultProxy", json::Value("direct"));
}

// The program named in the proxies section becomes the proxy core at once.
TEST_F(ProxySheetLive, TheProxyCoreProgramIsNamedInTheSection) {
  OpenProxies();
  ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('#core-path');", "true"));
  const std::string program = std::filesystem::canonical(testing::FakeProxyCorePath()).string();
  browser->Sheet("const box = document.querySelector('#core-path'); box.value = 'not/a/path';"
                 "box.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
  ASSERT_TRUE(Click(UiSurface::kSheet, "#core-use"));
  EXPECT_TRUE(browser->SheetUntil(Text("#core-box .error"),
                                  Quoted("That is not a program: give the full path of an executable file.")));
  browser->Sheet("const box = document.querySelector('#core-path'); box.value = " + Quoted(program) + ";"
                 "box.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
  ASSERT_TRUE(Click(UiSurface::kSheet, "#core-use"));
  EXPECT_TRUE(SpinUntil([&] { return browser->controller->proxy_manager()->core_executable() == program; }));
  EXPECT_TRUE(browser->SheetUntil("return document.querySelector('#core-path').value;", Quoted(program)));
  EXPECT_EQ(browser->Screenshot("sheet-proxies-core-found"), "");
  // Forgotten again, for the other cases of this suite.
  EXPECT_EQ(browser->controller->proxy_manager()->SetCorePath(""), "");
  EXPECT_EQ(browser->controller->proxy_manager()->core_executable(), "");
}

TEST_F(ProxySheetLive, RenamingANodeKeepsItsPassword) {
  OpenProxies();
  // The node's row may still be on its way when the section shows.
  ASSERT_TRUE(browser->SheetUntil("return !!document.querySelector('[data-node=\"office\"] [data-action=\"edit\"]');",
                                  "true"));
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

TEST_F(ProxySheetLive, CopyLinkPutsTheNodesLinkOnTheClipboardWithoutThePageEverHoldingIt) {
  OpenProxies();
  const std::string link = *browser->controller->proxy_manager()->NodeShareLink("office");
  ASSERT_NE(link.find("hunter2"), std::string::npos);
  // The state document the page is given does not carry the password.
  const std::string state = browser->Sheet(
      "return await new Promise((resolve) => window.zeltoQuery({request: JSON.stringify({cmd: 'state.get'}), "
      "persistent: false, onSuccess: resolve, onFailure: () => resolve('')}));");
  EXPECT_NE(state.find("office"), std::string::npos);
  EXPECT_EQ(state.find("hunter2"), std::string::npos);
  ASSERT_NE(testing::RunCommand("xclip -selection clipboard -o 2>/dev/null"), link);
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-node=\"office\"] [data-action=\"copy\"]"));
  // The button says so once the browser has copied; reading the clipboard
  // before that would hold the UI thread in every wait.
  EXPECT_TRUE(browser->SheetUntil(Text("[data-node=\"office\"] [data-action=\"copy\"]"), Quoted("Copied")));
  EXPECT_EQ(testing::RunCommand("xclip -selection clipboard -o 2>/dev/null"), link);
  EXPECT_EQ(browser->Screenshot("sheet-proxies-link-copied"), "");
}

TEST_F(ProxySheetLive, TheRoutePickerSetsTheSpacesRoute) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  // The toolbar's route badge of a tab in the space opens the picker.
  browser->controller->sheets().HideSheet(false);
  ASSERT_TRUE(browser->LoadsInWork("/before-picker"));
  ASSERT_TRUE(SpinUntil([] {
    return RunScript(browser->controller->ui_browser(UiSurface::kToolbar),
                     "return (document.querySelector('button.badge.route .badge-text')?.textContent ?? '')"
                     ".startsWith('Office');") == "true";
  }));
  ASSERT_TRUE(Click(UiSurface::kToolbar, "button.badge.route"));
  ASSERT_TRUE(browser->SheetUntil(
      "return document.querySelector('[data-route=\"office\"]')?.getAttribute('aria-checked') ?? '';", Quoted("true")));
  EXPECT_EQ(browser->Screenshot("sheet-route-picker"), "");
  browser->Sheet("document.querySelector('[data-route=\"direct\"]').click(); return 1;");
  ASSERT_TRUE(SpinUntil([] { return browser->controller->workspace().FindSpace(browser->work)->proxy == "direct"; }));
  // Direct, the site's name resolves nowhere: the load fails.
  EXPECT_FALSE(browser->LoadsInWork("/after-direct", 3000));
  browser->controller->sheets().ShowSheet("proxy", json::Value{{"spaceId", browser->work}});
  ASSERT_TRUE(browser->SheetUntil(
      "return document.querySelector('[data-route=\"direct\"]')?.getAttribute('aria-checked') ?? '';", Quoted("true")));
  browser->Sheet("document.querySelector('[data-route=\"office\"]').click(); return 1;");
  ASSERT_TRUE(SpinUntil([] { return browser->controller->workspace().FindSpace(browser->work)->proxy == "office"; }));
  EXPECT_TRUE(browser->LoadsInWork("/after-office"));
}

TEST_F(ProxySheetLive, ASubscriptionIsAddedRefreshedAndRemovedFromItsRow) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  browser->site->Answer(
      "/sub", 200, "text/plain",
      core::Base64Encode("socks5://10.0.0.21:1080#Sub%20A\nsocks5://10.0.0.22:1080#Sub%20B\n"),
      {{"Subscription-Userinfo", "upload=1024; download=2048; total=1073741824; expire=4102444800"}});
  OpenProxies();
  browser->Sheet("const url = document.querySelector('#sub-url'); url.value = " +
                 Quoted(browser->site->Url("127.0.0.1", "/sub?token=abc")) +
                 "; url.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
  ASSERT_TRUE(Click(UiSurface::kSheet, "#sub-add"));
  ASSERT_TRUE(browser->SheetUntil(Text("#sub-result"), Quoted("Subscription updated: 2 nodes (0 not supported).")));
  const auto& subscriptions = browser->controller->proxy_manager()->data().subscriptions;
  ASSERT_EQ(subscriptions.size(), 1u);
  const std::string id = subscriptions[0].id;
  EXPECT_EQ(NodesOf(id).size(), 2u);
  // The row names the host only and shows the traffic and the expiry.
  EXPECT_TRUE(browser->SheetUntil(Text("[data-sub] .sub-title"), Quoted("127.0.0.1")));
  // The row can be drawn from the push that added the subscription before
  // the one that brought its first refresh.
  std::string facts;
  testing::SpinUntil([&] {
    facts = browser->Sheet(Text("[data-sub] .sub-facts"));
    return facts.rfind("\"2 nodes · ", 0) == 0;
  });
  EXPECT_EQ(facts.rfind("\"2 nodes · 3.0 KiB of 1.0 GiB used · expires 2100-01-01 · updated ", 0), 0u) << facts;
  EXPECT_EQ(browser->Sheet("return document.querySelector('#sub-url').value;"), Quoted(""));
  const std::string first_id = NodesOf(id)[0]->id;

  // The provider fails: the row says why and the nodes stay.
  browser->site->Answer("/sub", 404, "text/plain", "gone");
  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-sub] [data-action=\"refresh\"]"));
  ASSERT_TRUE(browser->SheetUntil(Text("[data-sub] .sub-error"), Quoted("Last error: HTTP 404")));
  EXPECT_EQ(browser->Sheet(Text("#sub-result")), Quoted("The subscription could not be downloaded."));
  ASSERT_EQ(NodesOf(id).size(), 2u);
  EXPECT_EQ(NodesOf(id)[0]->id, first_id);
  EXPECT_EQ(browser->Screenshot("sheet-proxies-subscription"), "");

  ASSERT_TRUE(Click(UiSurface::kSheet, "[data-sub] [data-action=\"remove\"]"));
  ASSERT_TRUE(browser->SheetUntil("return document.querySelectorAll('[data-sub]').length;", "0"));
  EXPECT_TRUE(browser->controller->proxy_manager()->data().subscriptions.empty());
  EXPECT_TRUE(NodesOf(id).empty());
}

TEST_F(ProxySheetLive, TestingLatencyGivesLiveNodesAFigureAndDeadOnesATimeout) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  const json::Value dead = browser->controller->proxy_manager()->UpsertNode(
      {{"name", "Dead"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", testing::FreeLoopbackPort()}});
  ASSERT_EQ(dead["ok"], true);
  const std::string dead_id = dead["id"];
  OpenProxies();
  ASSERT_TRUE(browser->SheetUntil(Text("[data-node=\"" + dead_id + "\"] .node-latency"), Quoted("—")));
  ASSERT_TRUE(Click(UiSurface::kSheet, "#latency-test"));
  ASSERT_TRUE(browser->SheetUntil(Text("[data-node=\"" + dead_id + "\"] .node-latency"), Quoted("Timed out")));
  EXPECT_TRUE(browser->SheetUntil(
      "return /^\\d+ ms$/.test(document.querySelector('[data-node=\"office\"] .node-latency').textContent);", "true"));
  // Ready for another test, and the results were saved.
  EXPECT_TRUE(browser->SheetUntil(
      "const b = document.querySelector('#latency-test'); return b.textContent + (b.disabled ? ' (off)' : '');",
      Quoted("Test Latency")));
  EXPECT_FALSE(browser->controller->proxy_manager()->testing());
  const core::ProxyData saved = core::ParseProxyData(core::ReadFile(browser->dir.Child("data/proxy.json")).value_or(""));
  ASSERT_FALSE(saved.nodes.empty());
  EXPECT_GT(saved.nodes[0].latency_ms, 0);
  browser->controller->proxy_manager()->RemoveNode(dead_id);
}

TEST_F(ProxySheetLive, FindingLocalProxiesAddsTheProgramsThatAnswer) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  // Another proxy program on this machine (the browser runs in a network
  // namespace of its own, so the port is free).
  testing::PortListener clash(7890);
  ASSERT_TRUE(clash.ok());
  OpenProxies();
  ASSERT_TRUE(Click(UiSurface::kSheet, "#detect-local"));
  ASSERT_TRUE(browser->SheetUntil(Text("#detect-result"),
                                  Quoted("Found 1 proxy programs on this computer; added 1 as nodes.")));
  EXPECT_TRUE(browser->SheetUntil(
      "return [...document.querySelectorAll('.node-name')].some(e => e.textContent === "
      "'Clash Mixed (127.0.0.1:7890)');",
      "true"));
  const auto& nodes = browser->controller->proxy_manager()->data().nodes;
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.back().server, "127.0.0.1");
  EXPECT_EQ(nodes.back().port, 7890);
  // Found again, added no more.
  ASSERT_TRUE(Click(UiSurface::kSheet, "#detect-local"));
  ASSERT_TRUE(browser->SheetUntil(Text("#detect-result"),
                                  Quoted("Found 1 proxy programs on this computer; added 0 as nodes.")));
  browser->controller->proxy_manager()->RemoveNode(nodes.back().id);
}

TEST_F(ProxySheetLive, TheToolbarChecksTheExitAddressThroughTheTabsRoute) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  // The service's name resolves only through the space's proxy.
  browser->site->Serve("/ip-service", "application/json",
                       R"({"ip":"203.0.113.7","country":"Japan","country_code":"JP","city":"Tokyo","isp":"Example Net"})");
  testing::ScopedEnv env;
  env.Set("TARVOK_EXIT_IP_SERVICES", browser->site->Url("site.test", "/ip-service"));
  browser->controller->sheets().HideSheet(false);
  ASSERT_TRUE(browser->LoadsInWork("/before-exit-check"));
  const int proxied_before = browser->proxy->CountInLog("/ip-service");
  ASSERT_TRUE(Click(UiSurface::kToolbar, "#exit-ip"));
  WebKitWebView* toolbar = browser->controller->ui_browser(UiSurface::kToolbar);
  std::string shown;
  EXPECT_TRUE(SpinUntil([&] { return (shown = RunScript(toolbar, Text("#exit-ip-text"))) != Quoted(""); }, 15000));
  EXPECT_EQ(shown, Quoted(core::RegionFlag("JP") + " 203.0.113.7"));
  EXPECT_EQ(RunScript(toolbar, "return document.querySelector('#exit-ip').getAttribute('aria-label');"),
            Quoted("Exit address 203.0.113.7 · Japan · Tokyo · Example Net"));
  // The service saw the request, and it came through the space's proxy with
  // the node's login.
  ASSERT_TRUE(browser->site->Find("/ip-service"));
  EXPECT_EQ(browser->site->Find("/ip-service")->host, "site.test:" + std::to_string(browser->site->port()));
  EXPECT_GT(browser->proxy->CountInLog("/ip-service"), proxied_before) << browser->proxy->Log();
  EXPECT_EQ(testing::LiveScreenshot(*browser->controller, "toolbar-exit-address"), "");
}

}  // namespace
}  // namespace zelto
