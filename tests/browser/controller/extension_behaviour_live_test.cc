// Extensions shaped as published ones are, installed from ZIP packages the
// test writes (the path a downloaded package takes) and run in the real
// window: a service worker that is a one-line importScripts wrapper and
// opens its page on install (once, not at later starts); an options page
// whose choice survives a restart; a popup that messages the worker and
// injects a function that uses chrome.storage; tab events of an account
// folder that reach that account's background only; tabs.update that
// leaves the user's tab in front; an injection into every frame; and web
// pages that load only what an extension lists as web accessible. Each case installs what it needs.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/folder_operations.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

// The worker only pulls in the real background script, as many published
// extensions' workers do.
constexpr char kWelcomeManifest[] = R"({
  "manifest_version": 3, "name": "Welcome Note", "version": "1.0", "permissions": ["storage", "tabs", "scripting"],
  "host_permissions": ["http://127.0.0.1/*"],
  "background": {"service_worker": "worker.js"},
  "action": {"default_popup": "popup.html"},
  "options_page": "options.html"
})";
// importScripts exists in classic workers and not in documents, so the background script runs only
// if the browser starts this as a real worker.
constexpr char kWelcomeWorker[] = "importScripts('background.js');";
// Leaves its traces where the tests can read them: "starts" grows by one at each start of the
// worker, and "loads" collects the addresses of finished tabs. Only addresses that begin with
// "http" are collected, so the extension's own pages stay out of the list. The page address is
// relative and resolves to the one WelcomeUrl builds.
constexpr char kWelcomeBackground[] = R"JS(
chrome.runtime.onInstalled.addListener((details) => {
  if (details.reason === chrome.runtime.OnInstalledReason.INSTALL) chrome.tabs.create({url: 'welcome.html'});
});
// Every start of the worker is counted, so the test knows it ran.
chrome.storage.local.get({starts: 0}).then((v) => chrome.storage.local.set({starts: v.starts + 1}));
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  if (message.ask === 'where') respond({answer: typeof importScripts + ' ' + typeof document, from: sender.url});
});
chrome.tabs.onUpdated.addListener((id, info, tab) => {
  if (info.status !== 'complete' || !tab.url.startsWith('http')) return;
  chrome.storage.local.get({loads: []}).then((v) => chrome.storage.local.set({loads: v.loads.concat([tab.url])}));
});
)JS";
constexpr char kWelcomePage[] = "<!doctype html><title>Welcome Note</title><p id=welcome>hello</p>";
// The script is a separate file because the default content policy of extension pages blocks
// inline scripts.
constexpr char kOptionsPage[] =
    "<!doctype html><title>Welcome options</title><label><input type=checkbox id=quiet> Quiet</label>"
    "<script src=options.js></script>";
// The two data attributes are signals for the tests. "ready" is set after the stored choice has
// been put into the box, and "saved" only after the write has finished, so waiting for them rules
// out reading or restarting too early.
constexpr char kOptionsScript[] = R"JS(
const box = document.getElementById('quiet');
chrome.storage.sync.get({quiet: false}).then((v) => { box.checked = v.quiet; document.body.dataset.ready = '1'; });
box.addEventListener('change', () => chrome.storage.sync.set({quiet: box.checked}).then(() => {
  document.body.dataset.saved = String(box.checked);
}));
)JS";
constexpr char kPopupPage[] =
    "<!doctype html><style>body{width:200px;margin:8px}button{display:block;width:100%;padding:6px}</style>"
    "<p id=reply></p><button id=mark>Mark page</button><script src=popup.js></script>";
constexpr char kPopupScript[] = R"JS(
chrome.runtime.sendMessage({ask: 'where'}).then((r) => { document.getElementById('reply').textContent = JSON.stringify(r); },
                                                (e) => { document.getElementById('reply').textContent = 'error ' + e.message; });
document.getElementById('mark').addEventListener('click', async () => {
  await chrome.storage.local.set({mark: 'seen by popup'});
  const [tab] = await chrome.tabs.query({active: true});
  chrome.scripting.executeScript({target: {tabId: tab.id}, func: () =>
    chrome.storage.local.get('mark').then((v) => { document.title = v.mark; return v.mark; })});
});
)JS";

// Lists one script and one page for loopback pages and keeps another of
// each to itself; its pages tell the page that frames them they loaded.
constexpr char kListedManifest[] = R"({
  "manifest_version": 3, "name": "Listed Files", "version": "1.0",
  "web_accessible_resources": [{"resources": ["shown.js", "open.html"], "matches": ["http://127.0.0.1/*"]}]
})";

// All cases share one browser and one site, started once for the suite. Install records what a
// case adds and TearDown removes it again, so no case may rely on an extension left by another.
class ExtensionBehaviourLive : public testing::LiveSuite {
 protected:
  // When the suite can't be opened nothing is served or started, and TearDown then finds no
  // controller. The frame's address is relative, which puts /child on the same origin as /framing
  // and lets a test look into its document.
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/plain", "text/html", "<!doctype html><title>Plain page</title><p id=here>plain</p>");
    site_->Serve("/framing", "text/html", "<!doctype html><title>Framing</title><p id=here>top</p><iframe src=/child></iframe>");
    site_->Serve("/child", "text/html", "<!doctype html><title>Child</title><p id=inner>child</p>");
    StartBrowser();
  }

  // Installs a ZIP package holding `files` as a downloaded package installs;
  // the extension's id, or empty.
  static std::string Install(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string package = dir_->Child(name + ".zip");
    std::vector<testing::ZipItem> entries;
    for (const auto& [file, content] : files) entries.push_back({file, content});
    testing::WriteFileForTest(package, testing::BuildZip(entries));
    // The install reports through a callback, so its result is waited for. A failed install and
    // one that never reports both give an empty id.
    std::optional<ExtensionsManager::Result> result;
    c().extensions_manager()->InstallFromFile(package, [&](ExtensionsManager::Result r) { result = std::move(r); });
    SpinUntil([&] { return result.has_value(); });
    if (!result || !result->ok) return "";
    // The result carries the extension's name and not its id, so the id is looked up by name. Two
    // installed extensions of one name would be mixed up, so packages installed in the same case
    // need different names.
    for (const core::ExtensionInfo& entry : c().extensions_manager()->entries()) {
      if (entry.name != result->name) continue;
      installed_.push_back(entry.id);
      return entry.id;
    }
    return "";
  }
  // What a case installed goes with it, so every case starts from none.
  void TearDown() override {
    // Without a controller there was no browser, and so nothing was installed.
    if (!controller_) return;
    for (const std::string& id : installed_) c().extensions_manager()->Remove(id);
    installed_.clear();
    c().popup().CloseExtensionPopup();
  }
  // Gives an empty id if the first page doesn't open or the install fails, so callers assert on
  // the id before they go on. A welcome page that never shows is not reported here; the first test
  // checks for it.
  static std::string InstallWelcome() {
    // A page of the space in front, so that the space's background starts
    // and the welcome page opens there, whatever an earlier case left.
    if (!testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/plain") + "?start", "#here")) return "";
    const std::string id = Install("welcome", {{"manifest.json", kWelcomeManifest},
                               {"worker.js", kWelcomeWorker},
                               {"background.js", kWelcomeBackground},
                               {"welcome.html", kWelcomePage},
                               {"options.html", kOptionsPage},
                               {"options.js", kOptionsScript},
                               {"popup.html", kPopupPage},
                               {"popup.js", kPopupScript}});
    // It opens its welcome page on install; the case goes on from there.
    if (!id.empty()) SpinUntil([&] { return TabsShowing(WelcomeUrl(id)) > 0; });
    return id;
  }
  static std::string WelcomeUrl(const std::string& id) { return "chrome-extension://" + id + "/welcome.html"; }
  // The active space's id is also the login of the tabs that are in no account folder.
  static std::string Space() { return c().workspace().data.active_space_id; }
  // What the extension stored in `login`'s area.
  static json::Value Stored(const std::string& login, const std::string& id, const std::string& area,
                            const std::string& key) {
    // Asks through the same storage.get call that extensions use. A missing key or a missing reply
    // gives null, which simply fails a comparison, so tests can call this again and again inside a
    // SpinUntil condition until the value appears.
    std::optional<json::Value> reply;
    c().extension_runtime()->Call(ExtensionRuntime::Caller::kPage, login, id, "storage.get",
                                  json::Value{{"area", area}, {"keys", key}},
                                  [&](const json::Value& value) { reply = value; });
    SpinUntil([&] { return reply.has_value(); });
    return reply ? json::Obj(*reply, "ok").value(key, json::Value()) : json::Value();
  }
  // Compares whole addresses, query included, over the tabs of all spaces and folders.
  static size_t TabsShowing(const std::string& url) {
    size_t count = 0;
    for (const core::Tab& tab : c().workspace().data.tabs) count += tab.url == url ? 1 : 0;
    return count;
  }
  // Filled by Install and emptied by TearDown.
  inline static std::vector<std::string> installed_;
  // Null while the tab in front has no view yet, so tests ask again until it is there. The view
  // belongs to the tab: after a restart or a change of tab it has to be fetched anew.
  static WebKitWebView* ActivePage() {
    const TabRuntime* runtime = c().runtime(c().workspace().active_tab_id());
    return runtime ? runtime->browser.get() : nullptr;
  }
};

// The counter in storage proves that the worker ran, and the number of welcome tabs proves what it
// did. Starts go 1, 2, 3 over two restarts while the number of tabs stays at 1.
TEST_F(ExtensionBehaviourLive, AWorkerThatImportsItsScriptOpensItsPageOnceAcrossRestarts) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  const std::string welcome = WelcomeUrl(id);
  EXPECT_TRUE(SpinUntil([&] { return TabsShowing(welcome) == 1; }));
  ASSERT_TRUE(SpinUntil([&] { return Stored(Space(), id, "local", "starts") == 1; }));
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    Restart();
    // Waiting for the new count comes first. Otherwise a single welcome tab could just mean that
    // the worker hadn't started yet.
    ASSERT_TRUE(SpinUntil([&] { return Stored(Space(), id, "local", "starts") == start; }));
    // The worker ran again and opened nothing more.
    SpinUntil([] { return false; }, 300);
    // One and not zero, because the tab opened at the install comes back with the restart.
    EXPECT_EQ(TabsShowing(welcome), 1u);
  }
}

TEST_F(ExtensionBehaviourLive, AnOptionsChoiceSurvivesARestart) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  // Waits until the page has applied the stored choice, since before that the box shows unchecked
  // whatever was saved. It returns the page last seen in front, or null if there was none.
  auto open_options = [&] {
    c().extension_installs().OpenExtensionOptions(id);
    WebKitWebView* page = nullptr;
    SpinUntil([&] {
      page = ActivePage();
      return page && RunScript(page, "return document.body && document.body.dataset.ready === '1';") == "true";
    });
    return page;
  };
  WebKitWebView* page = open_options();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(RunScript(page, "return document.getElementById('quiet').checked;"), "false");
  ASSERT_TRUE(testing::ClickElement(page, "#quiet"));
  // RunScript gives its result as JSON, so a string comes back with its quotes. The restart has to
  // wait for this signal, or the choice might not have been written yet.
  ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return document.body.dataset.saved || '';") == "\"true\""; }));
  Restart();
  // The earlier view went away with the restart, so the options page is opened and fetched again.
  page = open_options();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(RunScript(page, "return document.getElementById('quiet').checked;"), "true");
}

TEST_F(ExtensionBehaviourLive, APopupMessagesTheWorkerAndInjectsAFunctionThatUsesStorage) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/plain"), "#here"), nullptr);
  WebKitWebView* toolbar = c().ui_browser(UiSurface::kToolbar);
  // Goes into a single-quoted script string below, which is why the attribute value has double
  // quotes.
  const std::string button = ".group.end > [data-id=\"" + id + "\"]";
  ASSERT_TRUE(SpinUntil([&] { return Ui(UiSurface::kToolbar, "return !!document.querySelector('" + button + "');") == "true"; }));
  ASSERT_TRUE(testing::ClickElement(toolbar, button));
  WebKitWebView* popup = nullptr;
  // The popup's view is fetched on each try because it is null until the popup opens. Any text
  // ends the wait, an error included; the checks below tell which one it was.
  ASSERT_TRUE(SpinUntil([&] {
    popup = c().popup().view();
    return popup && RunScript(popup, "const e = document.getElementById('reply'); return !!(e && e.textContent);") == "true";
  }));
  // The worker answered: it is a worker (importScripts, no document).
  const std::string text = RunScript(popup, "return document.getElementById('reply').textContent;");
  // The text is JSON inside JSON: the first parse gives the string the popup shows, the second the
  // worker's reply. Neither parse throws, so bad text ends at the assertion below, which prints
  // it.
  const json::Value shown = json::Value::parse(text, nullptr, false);
  const json::Value reply = shown.is_string() ? json::Value::parse(shown.get<std::string>(), nullptr, false) : shown;
  ASSERT_TRUE(reply.is_object()) << text;
  // The worker answers with two typeof results: importScripts is a function and document is
  // undefined. In a background page the first would be undefined.
  EXPECT_EQ(json::Str(reply, "answer"), "function undefined") << reply.dump();
  EXPECT_EQ(json::Str(reply, "from"), "chrome-extension://" + id + "/popup.html");
  Screenshot("extension_worker_popup");

  ASSERT_TRUE(testing::ClickElement(popup, "#mark"));
  // The mark is stored by the popup, read by the injected function and shown as the page's title,
  // so this one comparison covers the whole way.
  EXPECT_TRUE(SpinUntil([&] {
    WebKitWebView* page = ActivePage();
    return page && RunScript(page, "return document.title;") == "\"seen by popup\"";
  }));
}

// Every page opened here carries its own query string, which serves as the mark to search for in
// each login's "loads" list.
TEST_F(ExtensionBehaviourLive, AnAccountsTabEventsReachThatAccountsBackgroundOnly) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  const std::string account = c().folders().CreateFolder(Space(), "Work account", {}, true, "", "", "", "");
  ASSERT_FALSE(account.empty());
  // The account's first tab starts its background, which then hears the
  // account's next load.
  ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/plain") + "?account-first", "#here", account), nullptr);
  // The login is read from the tab now in front, which the call above opened in the account
  // folder.
  const std::string login = c().workspace().SessionOf(c().workspace().active_tab_id());
  ASSERT_NE(login, Space());
  // A load that finishes before the background has registered its listener goes unheard, so the
  // next page is opened only after this.
  ASSERT_TRUE(SpinUntil([&] { return c().ext_tabs().HasListeners(login, id); }));
  const std::string secret = site_->Url("127.0.0.1", "/plain") + "?account-only";
  ASSERT_NE(testing::OpenLivePage(c(), secret, "#here", account), nullptr);
  EXPECT_TRUE(SpinUntil([&] { return Stored(login, id, "local", "loads").dump().find("account-only") != std::string::npos; }))
      << Stored(login, id, "local", "loads").dump();
  const std::vector<std::string> logins = c().extension_runtime()->BackgroundLogins(id);
  EXPECT_NE(std::find(logins.begin(), logins.end(), login), logins.end());
  // The space's own background heard its own tab and not the account's.
  const std::string plain = site_->Url("127.0.0.1", "/plain") + "?space";
  ASSERT_NE(testing::OpenLivePage(c(), plain, "#here"), nullptr);
  // Seeing "?space" proves that the space's background is running and recording. Only then does
  // the missing "account-only" below mean that the event wasn't delivered to it.
  EXPECT_TRUE(SpinUntil([&] { return Stored(Space(), id, "local", "loads").dump().find("?space") != std::string::npos; }));
  EXPECT_EQ(Stored(Space(), id, "local", "loads").dump().find("account-only"), std::string::npos);
  EXPECT_EQ(Stored(login, id, "local", "loads").dump().find("?space"), std::string::npos);
}

// The options page serves as the extension's own script context: it stays in front while its calls
// change the tab behind it.
TEST_F(ExtensionBehaviourLive, TabsUpdateWithAnAddressLeavesTheActiveTabInFront) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/plain") + "?behind", "#here"), nullptr);
  const std::string behind = c().workspace().active_tab_id();
  WebKitWebView* options = nullptr;
  c().extension_installs().OpenExtensionOptions(id);
  ASSERT_TRUE(SpinUntil([&] {
    options = ActivePage();
    return options && RunScript(options, "return document.body && document.body.dataset.ready === '1';") == "true";
  }));
  const std::string front = c().workspace().active_tab_id();
  const std::string target = site_->Url("127.0.0.1", "/plain") + "?moved-behind";
  // Finds the tab by the end of its address. Both "?behind" and the later "?moved-behind" end in
  // "behind", so the second update reaches the same tab as the first.
  const std::string call = "const t = (await chrome.tabs.query({})).find((t) => t.url.endsWith('behind'));"
                           "return await chrome.tabs.update(t.id, {url: URL}).then(() => 'ok', (e) => e.message);";
  auto update = [&](const std::string& url) {
    std::string code = call;
    // Puts the address in as a JSON string, which is also a valid script literal with its quotes
    // escaped. The search is case-sensitive and so passes over "t.url".
    code.replace(code.find("URL"), 3, json::Value(url).dump());
    return RunScript(options, code);
  };
  EXPECT_EQ(update(target), "\"ok\"");
  // The workspace's record may follow later than the promise, so the new address is waited for.
  EXPECT_TRUE(SpinUntil([&] {
    const core::Tab* tab = c().workspace().FindTab(behind);
    return tab && tab->url == target;
  }));
  EXPECT_EQ(c().workspace().active_tab_id(), front);
  // A script address is refused, and the page stays as it was.
  EXPECT_EQ(update("javascript:document.title='ran'"), "\"Cannot navigate to a javascript: URL\"");
  // The leading space and the mixed case don't get the address past the check, and creating a tab
  // is refused just as updating one is.
  EXPECT_EQ(RunScript(options, "return (await chrome.tabs.create({url: ' JavaScript:1'}).catch((e) => e.message));"),
            "\"Cannot navigate to a javascript: URL\"");
  EXPECT_EQ(c().workspace().FindTab(behind)->url, target);
  EXPECT_EQ(c().workspace().active_tab_id(), front);
}

TEST_F(ExtensionBehaviourLive, AnAllFramesInjectionReachesTheIframe) {
  const std::string id = InstallWelcome();
  ASSERT_FALSE(id.empty());
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/framing"), "#here");
  ASSERT_NE(page, nullptr);
  // An injection reaches the frames that exist at that moment, so the child has to be loaded
  // first. Looking for its "inner" element tells the real document from the blank one a frame
  // starts with.
  ASSERT_TRUE(SpinUntil([&] {
    return RunScript(page, "const d = document.querySelector('iframe').contentDocument;"
                           "return !!(d && d.readyState === 'complete' && d.getElementById('inner'));") == "true";
  }));
  c().extension_installs().OpenExtensionOptions(id);
  WebKitWebView* options = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    options = ActivePage();
    return options && RunScript(options, "return document.body && document.body.dataset.ready === '1';") == "true";
  }));
  // Merges the given target into one with the tab's id and returns the path of each frame that ran
  // the function. The paths are sorted, so the order in which frames answer doesn't matter.
  auto inject = [&](const std::string& target) {
    return RunScript(options,
                     "const t = (await chrome.tabs.query({})).find((t) => t.url.endsWith('/framing'));"
                     "const r = await chrome.scripting.executeScript({target: Object.assign({tabId: t.id}, " + target +
                         "), func: () => chrome.storage.local.get({mark: 'unset'}).then((v) => {"
                         " document.body.dataset.marked = v.mark; return location.pathname; })});"
                         "return r.map((f) => f.result).sort().join(',');");
  };
  // Frame 0 is the top document, so the iframe is left out.
  EXPECT_EQ(inject("{frameIds: [0]}"), "\"/framing\"");
  EXPECT_EQ(inject("{allFrames: true}"), "\"/child,/framing\"");
  // Nothing stored a "mark" in this case, so the function writes its default. The value being
  // there shows that chrome.storage answered inside the iframe too.
  EXPECT_EQ(RunScript(page, "return document.querySelector('iframe').contentDocument.body.dataset.marked;"), "\"unset\"");
}

// Tries four files from one web page, two as scripts and two as frames, with one of each pair
// listed in the manifest.
TEST_F(ExtensionBehaviourLive, WebPagesLoadOnlyTheFilesAnExtensionLists) {
  // Both framed pages run this script, so a message with a page's path proves that the page loaded
  // and ran.
  const std::string tell = "parent.postMessage(location.pathname, '*');";
  const std::string id = Install("listed", {{"manifest.json", kListedManifest},
                                            {"shown.js", "window.shownRan = true;"},
                                            {"hidden.js", "window.hiddenRan = true;"},
                                            {"tell.js", tell},
                                            {"open.html", "<!doctype html><script src=tell.js></script>"},
                                            {"closed.html", "<!doctype html><script src=tell.js></script>"}});
  ASSERT_FALSE(id.empty());
  // The page under test needs the extension's id in its addresses, so it is served only after the
  // install.
  const std::string origin = "chrome-extension://" + id;
  site_->Serve("/prober", "text/html",
               "<!doctype html><title>Prober</title><p id=here>probe</p><script>window.results = {}; window.framed = [];"
               "addEventListener('message', (e) => window.framed.push(e.data));"
               "for (const name of ['shown', 'hidden']) { const s = document.createElement('script');"
               " s.src = '" + origin + "/' + name + '.js';"
               " s.onload = () => { window.results[name] = 'loaded'; }; s.onerror = () => { window.results[name] = 'refused'; };"
               " document.head.appendChild(s); }</script>"
               "<iframe src='" + origin + "/closed.html'></iframe><iframe src='" + origin + "/open.html'></iframe>");
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/prober"), "#here");
  ASSERT_NE(page, nullptr);
  // Each script tag ends in either "loaded" or "refused", so two entries mean that both attempts
  // are over.
  ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return Object.keys(window.results).length;") == "2"; }));
  EXPECT_EQ(RunScript(page, "return window.results.shown + ' ' + window.results.hidden;"), "\"loaded refused\"");
  // Checks the effect as well as the load events: the listed script ran in the page and the other
  // didn't.
  EXPECT_EQ(RunScript(page, "return !!window.shownRan && !window.hiddenRan;"), "true");
  // The listed page shows in the web page's frame; the other never does.
  EXPECT_TRUE(SpinUntil([&] { return RunScript(page, "return window.framed.join(',');") == "\"/open.html\""; }));
  // The condition never holds, so this just lets 300 ms pass, time for a late message from
  // closed.html to arrive and spoil the comparison below.
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(RunScript(page, "return window.framed.join(',');"), "\"/open.html\"");
}

}  // namespace
}  // namespace zelto
