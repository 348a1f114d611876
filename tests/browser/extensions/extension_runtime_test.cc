/*
 * Runs the extension runtime with real WebKit views, a loopback site and small extensions written
 * into a temporary folder. The extensions' scripts leave what they hear in data attributes of
 * their page, which tests poll, while the service worker keeps its state in globals and hands them
 * out when a message asks. Changes to the registry are followed by Sync and changes to the open
 * logins by SyncBackgrounds, since those calls make the runtime act on them. StartRuntime plays a
 * browser restart: the registry, the sessions and the files on disk stay, the runtime is new.
 */
#include "browser/extensions/extension_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/crx.h"
#include "core/extensions.h"
#include "core/files.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestSite;
using testing::TestView;

// Darkens loopback pages and their frames, except paths beginning with
// "/skip"; once the page is parsed it records what its storage holds, what
// its service worker answers and what a privileged call from it gets.
constexpr char kDarkManifest[] = R"({
  "manifest_version": 3, "name": "Dark", "version": "1.0", "permissions": ["storage", "bookmarks"],
  "background": {"service_worker": "sw.js"},
  "content_scripts": [{"matches": ["http://127.0.0.1/*"], "exclude_matches": ["*://*/skip*"],
                       "css": ["dark.css"], "js": ["dark.js"], "run_at": "document_end", "all_frames": true}]
})";
// !important lets the colour win over the page's own styles, and the tests compare the computed
// value with this exact text.
constexpr char kDarkCss[] = "html { background-color: rgb(1, 2, 3) !important; }";
// Results go into data attributes because the page shares its DOM with the content script's world
// but not its globals. 'plain' is the default that storage answers with while no shade is stored.
// The top page ends its port after the first answer and the frame keeps its own open, so the
// worker counts exactly one disconnection per load of a page with a frame.
constexpr char kDarkJs[] = R"JS(
const root = document.documentElement;
root.dataset.darkened = 'yes';
chrome.storage.local.get({shade: 'plain'}).then((v) => { root.dataset.shade = v.shade; });
if (window === top) {
  chrome.runtime.sendMessage({ping: 'hello'}).then((r) => { root.dataset.reply = JSON.stringify(r); },
                                                   (e) => { root.dataset.reply = 'error ' + e.message; });
  const port = chrome.runtime.connect({name: 'talk'});
  port.onMessage.addListener((m) => { root.dataset.port = m.answer; port.disconnect(); });
  port.postMessage({question: 'ping'});
  // Straight through the world's own channel, past the shim's namespace.
  globalThis.__tarvokNativePost(999, JSON.stringify({method: 'tabs.query', args: '{}'}));
} else {
  // A frame's content script has a port of its own.
  const port = chrome.runtime.connect({name: 'frame'});
  port.onMessage.addListener((m) => { root.dataset.port = m.answer; });
  port.postMessage({question: 'ping'});
}
)JS";
// A service worker that answers a question for its state as well.
constexpr char kWorkerJs[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  if (message.state) return respond(globalThis[message.state] === undefined ? null : globalThis[message.state]);
  respond({echo: message.ping, from: sender.id});
});
globalThis.heard = [];
chrome.runtime.onInstalled.addListener((details) => { globalThis.heard.push(details); });
chrome.runtime.onStartup.addListener(() => { globalThis.heard.push('startup'); });
chrome.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((m) => port.postMessage({answer: m.question + ' back on ' + port.name}));
  port.onDisconnect.addListener(() => { globalThis.disconnected = (globalThis.disconnected || 0) + 1; });
});
)JS";

// An extension page that messages and connects to its worker, while it
// listens for messages itself.
constexpr char kTalkJs[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, respond) => { respond({echo: 'myself'}); });
chrome.runtime.sendMessage({ping: 'from a page'}).then((r) => { document.body.dataset.reply = JSON.stringify(r); },
                                                     (e) => { document.body.dataset.reply = 'error ' + e.message; });
const port = chrome.runtime.connect({name: 'page'});
port.onMessage.addListener((m) => { document.body.dataset.port = m.answer; });
port.postMessage({question: 'hello'});
)JS";

// A background page whose timer must keep its rate while nobody sees it.
constexpr char kTimerManifest[] = R"({
  "manifest_version": 2, "name": "Timer", "version": "1", "background": {"scripts": ["bg.js"]}
})";
// The counter is a global so that a script run in the background page can read it; at 20 ms it
// should gain 50 a second.
constexpr char kTimerJs[] = "globalThis.ticks = 0; setInterval(() => { globalThis.ticks++; }, 20);";

// A background page whose load ends with a picture the test site holds
// back, and a content script that talks to it as its page starts, before
// the page has a root element to write what it hears into.
constexpr char kSlowManifest[] = R"({
  "manifest_version": 2, "name": "Slow", "version": "1", "permissions": ["storage"],
  "background": {"page": "bg.html"},
  "content_scripts": [{"matches": ["http://127.0.0.1/slow*"], "js": ["early.js"], "run_at": "document_start"}]
})";
// Both listeners are registered as the script runs, well before the page's load event, which the
// held picture delays.
constexpr char kSlowBackgroundJs[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, respond) => { respond({echo: message.ping}); });
chrome.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((m) => port.postMessage({answer: m.question + ' back'}));
});
)JS";
// At document_start there may be no root element yet, so `mark` puts off writing until
// DOMContentLoaded. Success and failure share one attribute each for the message and the port, so
// a test sees whichever came. lastError is read inside the listener, the only time it is set.
constexpr char kEarlyJs[] = R"JS(
const mark = (key, value) => {
  const put = () => { document.documentElement.dataset[key] = value; };
  if (document.documentElement) put(); else document.addEventListener('DOMContentLoaded', put, {once: true});
};
chrome.runtime.sendMessage({ping: 'early'}).then((r) => mark('slowReply', JSON.stringify(r)),
                                                (e) => mark('slowReply', 'error ' + e.message));
const port = chrome.runtime.connect({name: 'early'});
port.onMessage.addListener((m) => mark('slowPort', m.answer));
port.onDisconnect.addListener(() => mark('slowPort', 'error ' + (chrome.runtime.lastError || {}).message));
port.postMessage({question: 'ping'});
// Sent after both, so its answer says the browser has had them.
chrome.storage.local.set({asked: true}).then(() => mark('slowAsked', 'yes'));
)JS";
// Script results arrive as JSON, so an expected string carries its own quotes.
constexpr char kNoReceiverShown[] = "\"error Could not establish connection. Receiving end does not exist.\"";

// Plays the browser's side for the runtime: which logins exist, which session and folder belong to
// each, and what becomes of tab calls. A test steers it through `open_logins` and reads
// `tab_calls` afterwards.
class FakeDelegate : public ExtensionRuntimeDelegate {
 public:
  explicit FakeDelegate(std::string root) : root_(std::move(root)) {}
  // Only logins in `open_logins` are listed. A login can have a session through Session() and
  // still get no background.
  std::vector<BackgroundSite> BackgroundSites() override {
    std::vector<BackgroundSite> sites;
    for (const std::string& login : open_logins) sites.push_back({login, Session(login)});
    return sites;
  }
  // Finds the login by comparing session pointers, and gives an empty name for a session that
  // Session() did not create.
  std::string LoginOf(WebKitNetworkSession* context) override {
    for (auto& [login, session] : sessions_) {
      if (session.get() == context) return login;
    }
    return "";
  }
  // Must name the same folder that Session() uses for the login's web data.
  std::filesystem::path LoginFolder(const std::string& login) override { return root_ + "/Account-" + login; }
  // Notes the call as login and method, such as "A tabs.query", and answers at once with an error.
  // A test can thus tell a call that got this far from one refused earlier.
  void OnTabApiCall(const std::string& login, const std::string&, const std::string& method, const json::Value&,
                    Reply reply) override {
    tab_calls.push_back(login + " " + method);
    reply(json::Value{{"error", "Not supported in Tarvok: " + method}});
  }
  // Creates the session on first use and returns the same one afterwards, so tabs, extension pages
  // and backgrounds of one login share it. The returned pointer is borrowed; `sessions_` keeps the
  // reference.
  WebKitNetworkSession* Session(const std::string& login) {
    auto& session = sessions_[login];
    if (!session) {
      const std::string dir = root_ + "/Account-" + login;
      session = engine::Adopt(webkit_network_session_new(dir.c_str(), (dir + "/Cache").c_str()));
    }
    return session.get();
  }
  std::vector<std::string> tab_calls;
  // The logins that have a tab open.
  std::vector<std::string> open_logins{"A"};

 private:
  std::string root_;
  std::map<std::string, engine::GObjectPtr<WebKitNetworkSession>> sessions_;
};

// Gives each test a fresh folder, registry, site and runtime, with the "dark" and "timer"
// extensions installed and login A open.
class ExtensionRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    // The registry and the extensions have to be in place before StartRuntime at the end, so that
    // the first start already finds them.
    registry_ = std::make_unique<core::ExtensionRegistry>(dir_.Child("Extensions"));
    dark_ = Register("dark", kDarkManifest, {{"dark.css", kDarkCss}, {"dark.js", kDarkJs}, {"sw.js", kWorkerJs},
                                             {"page.html", "<html><head><title>p</title></head><body>page</body></html>"},
                                             {"inline.html", "<html><body><script>document.title = 'ran'</script></body></html>"},
                                             {"talk.html", "<html><body><script src=talk.js></script></body></html>"},
                                             {"talk.js", kTalkJs}});
    timer_ = Register("timer", kTimerManifest, {{"bg.js", kTimerJs}});
    fs::create_directories(dir_.Child("outside"));
    testing::WriteFileForTest(dir_.Child("outside/secret.txt"), "secret");
    // A link inside the extension's folder to a file outside it, for the test of what the runtime
    // serves.
    fs::create_symlink(dir_.Child("outside/secret.txt"), dir_.Child("dark/linked.txt"));
    // The frame comes from the same origin as the page, which lets the tests look into it through
    // contentDocument.
    site_.Serve("/top", "text/html", "<!doctype html><p>top</p><iframe src=\"/frame\"></iframe>");
    site_.Serve("/frame", "text/html", "<!doctype html><p>frame</p>");
    site_.Serve("/skip", "text/html", "<!doctype html><p>skipped</p>");
    StartRuntime();
  }
  // The runtime was given the registry and the delegate to work with, so it goes while both still
  // exist.
  void TearDown() override { runtime_.reset(); }

  // Writes an extension to disk and enters it in the registry as an unpacked one. The id is
  // derived from the folder, so registering the same name again keeps the id and replaces the
  // entry, which is how a test makes an update. Files not passed the second time stay on disk as
  // they were. The runtime learns of the entry at its next Sync or start.
  std::string Register(const std::string& name, const std::string& manifest,
                       const std::map<std::string, std::string>& files) {
    const std::string folder = dir_.Child(name);
    fs::create_directories(folder);
    testing::WriteFileForTest(folder + "/manifest.json", manifest);
    for (const auto& [file, content] : files) testing::WriteFileForTest(folder + "/" + file, content);
    core::ExtensionInfo entry = *core::ReadExtensionManifest(folder, {"en"});
    entry.id = core::UnpackedExtensionId(folder);
    entry.source = "folder";
    registry_->Upsert(entry);
    return entry.id;
  }

  void StartRuntime() {
    // Destroys the old runtime before building the next. Assigning alone would construct the new
    // one while the old still runs on the same registry and delegate.
    runtime_.reset();
    runtime_ = std::make_unique<ExtensionRuntime>(*registry_, testing::SourceDir() + "/ui/extension-shim", &delegate_);
    runtime_->Start();
  }

  // A tab of `login` showing a loopback page.
  std::unique_ptr<TestView> Tab(const std::string& login, const std::string& path) {
    auto tab = std::make_unique<TestView>(engine::WebContextKind::kWeb, delegate_.Session(login));
    // Attached before the load, so that content scripts are in place when the page starts.
    runtime_->AttachTab(tab->get(), login);
    EXPECT_TRUE(tab->Load(site_.Url("127.0.0.1", path)));
    return tab;
  }

  // Evaluates `expression` in an extension's background page and returns the result as JSON text,
  // or "no background" if no view appears in time. A number comes back bare, as "1", which is why
  // callers can pass it to std::stoi.
  std::string Background(const std::string& id, const std::string& expression, const std::string& login = "A") {
    WebKitWebView* view = nullptr;
    testing::SpinUntil([&] { return (view = runtime_->BackgroundView(id, login)) != nullptr; });
    if (!view) return "no background";
    // The page may still be loading.
    testing::SpinUntil([&] { return testing::RunScript(view, "return typeof chrome;") == "\"object\""; }, 5000);
    return testing::RunScript(view, "return " + expression + ";");
  }
  // A global of a service worker, as its answer to a message asking for it.
  std::string WorkerState(const std::string& id, const std::string& name, const std::string& login = "A") {
    // Looks the view up anew on each turn, since a background may be replaced after a restart or
    // Sync.
    WebKitWebView* view = nullptr;
    testing::SpinUntil([&] { return (view = runtime_->BackgroundView(id, login)) != nullptr; });
    if (!view) return "no background";
    // The view exists before its worker is ready to answer, so this waits for the worker's marker.
    testing::SpinUntil([&] { return testing::RunScript(view, "return !!globalThis.__tarvokWorker;") == "true"; }, 5000);
    // Calls the worker's message entry directly with {state: name} and takes the answer from `r`.
    // The value is encoded twice, once by JSON.stringify and once as the script's result: an empty
    // `heard` array returns as "[]" with quotes around it, and a count of 1 as a quoted 1. An
    // unset global gives a quoted null.
    return testing::RunScript(view, "return JSON.stringify((await globalThis.__tarvokOnMessage({state: " +
                                        json::Value(name).dump() + "}, {})).r);");
  }

  TempDir dir_;
  TestSite site_;
  // Declared after `dir_` because its initializer reads the folder's path, and members are
  // initialized in order of declaration.
  FakeDelegate delegate_{dir_.path()};
  std::unique_ptr<core::ExtensionRegistry> registry_;
  std::unique_ptr<ExtensionRuntime> runtime_;
  std::string dark_;
  std::string timer_;
};

constexpr char kPageBackground[] = "return getComputedStyle(document.documentElement).backgroundColor;";
// Works only for a frame of the page's own origin; contentDocument is null for others.
constexpr char kFrameBackground[] =
    "return getComputedStyle(document.querySelector('iframe').contentDocument.documentElement).backgroundColor;";

// Follows one load of /top from stylesheet to message, storage and port, in the page and its
// frame, then checks that an excluded path gets none of it.
TEST_F(ExtensionRuntimeTest, ContentScriptsRunInPagesAndFramesTheirPatternsMatch) {
  auto tab = Tab("A", "/top");
  EXPECT_EQ(tab->RunUntil(kPageBackground, "\"rgb(1, 2, 3)\""), "\"rgb(1, 2, 3)\"");
  EXPECT_EQ(tab->RunUntil(kFrameBackground, "\"rgb(1, 2, 3)\""), "\"rgb(1, 2, 3)\"");
  EXPECT_EQ(tab->RunUntil("return document.documentElement.dataset.darkened;", "\"yes\""), "\"yes\"");
  // The content script's globals stay in its own world.
  EXPECT_EQ(tab->Run("return typeof chrome === 'undefined' || !chrome.runtime || !chrome.runtime.id;"), "true");

  // The service worker answers the content script's message; a privileged
  // call from the content script is refused.
  EXPECT_EQ(tab->RunUntil("return document.documentElement.dataset.reply || '';",
                          R"("{\"echo\":\"hello\",\"from\":\")" + dark_ + R"(\"}")"),
            R"("{\"echo\":\"hello\",\"from\":\")" + dark_ + R"(\"}")");
  // The privileged call sent from the content script's world never reached
  // the tab handler.
  EXPECT_TRUE(delegate_.tab_calls.empty());
  std::string refused;
  // Makes the same privileged call directly on the runtime as a content script. `refused` is read
  // on the next line without waiting, so the reply has to come before Call returns.
  runtime_->Call(ExtensionRuntime::Caller::kContentScript, "A", dark_, "tabs.query", json::Value::object(),
                 [&](const json::Value& reply) { refused = json::Str(reply, "error"); });
  EXPECT_TRUE(refused.starts_with("Permission denied")) << refused;
  // A port from the content script to the service worker carries messages
  // both ways, and its end is heard on the other side.
  EXPECT_EQ(tab->RunUntil("return document.documentElement.dataset.port || '';", "\"ping back on talk\""),
            "\"ping back on talk\"");
  // Exactly 1, because only the top page's script disconnects its port. The count is polled since
  // the end of the port reaches the worker some time after the page has its answer.
  EXPECT_TRUE(testing::SpinUntil([&] { return WorkerState(dark_, "disconnected") == "\"1\""; }));
  EXPECT_EQ(tab->RunUntil("return document.querySelector('iframe').contentDocument.documentElement.dataset.port || '';",
                          "\"ping back on frame\""),
            "\"ping back on frame\"");

  auto skipped = Tab("A", "/skip");
  // There is no event to wait for when something should not happen. A condition that stays false
  // keeps the main loop turning for the whole 300 ms, time in which a wrongly matched script would
  // run.
  testing::SpinUntil([] { return false; }, 300);
  EXPECT_EQ(skipped->Run("return document.documentElement.dataset.darkened || 'no';"), "\"no\"");
  EXPECT_NE(skipped->Run(kPageBackground), "\"rgb(1, 2, 3)\"");
}

// The page listens for messages too and would answer 'myself', so the worker's echo shows that the
// message was not handed back to its sender.
TEST_F(ExtensionRuntimeTest, ExtensionPagesMessageAndConnectToTheirWorkerNeverToThemselves) {
  // Waits for the worker before the page talks to it. `heard` is an array, so its encoded form
  // starts with a quote and a bracket, which "no background" does not.
  ASSERT_EQ(WorkerState(dark_, "heard").substr(0, 2), "\"[");
  auto page = std::make_unique<TestView>(engine::WebContextKind::kWeb, delegate_.Session("A"));
  ASSERT_TRUE(page->Load("chrome-extension://" + dark_ + "/talk.html"));
  EXPECT_EQ(page->RunUntil("return document.body.dataset.reply || '';",
                           R"("{\"echo\":\"from a page\",\"from\":\")" + dark_ + R"(\"}")"),
            R"("{\"echo\":\"from a page\",\"from\":\")" + dark_ + R"(\"}")");
  EXPECT_EQ(page->RunUntil("return document.body.dataset.port || '';", "\"hello back on page\""),
            "\"hello back on page\"");
  // Another login's page has no background to reach.
  delegate_.open_logins = {"A"};
  // Login B has a session but is not among the open logins, so the extension's page loads there
  // while no background exists for it.
  auto other = std::make_unique<TestView>(engine::WebContextKind::kWeb, delegate_.Session("B"));
  ASSERT_TRUE(other->Load("chrome-extension://" + dark_ + "/talk.html"));
  EXPECT_EQ(other->RunUntil("return document.body.dataset.reply || '';", kNoReceiverShown), kNoReceiverShown);
}

// A tab restored as the browser starts runs its content scripts while the
// background still loads: their message and connection wait for it, and
// hear that nobody is there if it goes first.
TEST_F(ExtensionRuntimeTest, ContentScriptsWaitForABackgroundThatIsStillLoading) {
  // An image delays its page's load event, so holding this answer back keeps the background
  // loading for as long as the test wants.
  const std::string picture = "/held.png";
  site_.Hold(picture);
  site_.Serve("/slow", "text/html", "<!doctype html><p>slow</p>");
  const std::string slow = Register(
      "slow", kSlowManifest,
      {{"bg.html", "<!doctype html><script src=\"bg.js\"></script><img src=\"" + site_.Url("127.0.0.1", picture) + "\">"},
       {"bg.js", kSlowBackgroundJs},
       {"early.js", kEarlyJs}});
  const char kAsked[] = "return document.documentElement.dataset.slowAsked || '';";
  const char kReply[] = "return document.documentElement.dataset.slowReply || '';";
  const char kPort[] = "return document.documentElement.dataset.slowPort || '';";

  // SetUp's runtime started before "slow" was registered; a new start loads it as a restored
  // browser would.
  StartRuntime();
  // The request for the picture shows that the background has begun to load, and the load cannot
  // end before the release.
  ASSERT_TRUE(testing::SpinUntil([&] { return site_.Count(picture) > 0; }));
  auto tab = Tab("A", "/slow");
  // The storage call was sent after the message and the connection, so once it is answered the
  // browser has had both. The empty reply checked next therefore means they are waiting, not that
  // they have yet to be sent.
  ASSERT_EQ(tab->RunUntil(kAsked, "\"yes\""), "\"yes\"");
  EXPECT_EQ(tab->Run(kReply), "\"\"");
  // An empty body will do: an image that fails to decode ends the load as well as one that
  // succeeds.
  site_.Release(picture, "image/png", "");
  EXPECT_EQ(tab->RunUntil(kReply, R"("{\"echo\":\"early\"}")"), R"("{\"echo\":\"early\"}")");
  EXPECT_EQ(tab->RunUntil(kPort, "\"ping back\""), "\"ping back\"");

  // The extension is disabled while its background loads again.
  site_.Hold(picture);
  // The site counts requests over the whole test, so the earlier ones have to be subtracted to
  // recognize the new background's.
  const int requests_before = site_.Count(picture);
  StartRuntime();
  ASSERT_TRUE(testing::SpinUntil([&] { return site_.Count(picture) > requests_before; }));
  auto restored = Tab("A", "/slow");
  ASSERT_EQ(restored->RunUntil(kAsked, "\"yes\""), "\"yes\"");
  // The picture is still held here, so the background goes before its load ends, and what waited
  // for it must hear the error instead of hanging.
  registry_->SetEnabled(slow, false);
  runtime_->Sync();
  EXPECT_EQ(restored->RunUntil(kReply, kNoReceiverShown), kNoReceiverShown);
  EXPECT_EQ(restored->RunUntil(kPort, kNoReceiverShown), kNoReceiverShown);
}

// A background per login with a tab open, stopped a while after the last
// tab of its login went.
TEST_F(ExtensionRuntimeTest, EachLoginWithATabHasItsOwnBackground) {
  // Short enough to wait for in a test, yet long enough to see that a background outlives its
  // login's last tab for a moment.
  runtime_->set_idle_stop_ms_for_testing(200);
  // The first login's background hears the install; the second one opens
  // its first tab after that.
  ASSERT_TRUE(testing::SpinUntil([&] { return WorkerState(dark_, "heard") == R"("[{\"reason\":\"install\"}]")"; }));
  delegate_.open_logins = {"A", "B"};
  runtime_->SyncBackgrounds();
  ASSERT_NE(runtime_->BackgroundView(dark_, "B"), nullptr);
  EXPECT_NE(runtime_->BackgroundView(dark_, "A"), runtime_->BackgroundView(dark_, "B"));
  // The install was the first login's to hear; the second one's starts.
  EXPECT_TRUE(testing::SpinUntil([&] { return WorkerState(dark_, "heard", "B") == R"("[\"startup\"]")"; }))
      << WorkerState(dark_, "heard", "B");
  // Closing B's tab only starts the delay: the view is still there right after the sync and gone
  // about 200 ms later, while A's stays.
  delegate_.open_logins = {"A"};
  runtime_->SyncBackgrounds();
  EXPECT_NE(runtime_->BackgroundView(dark_, "B"), nullptr);
  EXPECT_TRUE(testing::SpinUntil([&] { return runtime_->BackgroundView(dark_, "B") == nullptr; }));
  EXPECT_NE(runtime_->BackgroundView(dark_, "A"), nullptr);
  // A tab that comes back before the delay keeps its background.
  delegate_.open_logins = {};
  // With no login open the stop of A's background is due in 200 ms; opening A again must call it
  // off. Waiting 400 ms, twice the delay, would bring out a stop that was still pending.
  runtime_->SyncBackgrounds();
  delegate_.open_logins = {"A"};
  runtime_->SyncBackgrounds();
  testing::SpinUntil([] { return false; }, 400);
  EXPECT_NE(runtime_->BackgroundView(dark_, "A"), nullptr);
}

// Stores a value for login A without any page, then reads it back through the content script of a
// new tab in each login.
TEST_F(ExtensionRuntimeTest, StorageSurvivesARestartForEachLoginApart) {
  bool stored = false;
  runtime_->Call(ExtensionRuntime::Caller::kPage, "A", dark_, "storage.set",
                 json::Value{{"area", "local"}, {"items", {{"shade", "deep"}}}},
                 [&](const json::Value& reply) { stored = reply.contains("ok"); });
  // Read without waiting, so storage.set has to answer before Call returns.
  ASSERT_TRUE(stored);
  // The new runtime has nothing in memory, so 'deep' can only come from what was kept on disk. B
  // never stored a shade and gets the script's default, 'plain'.
  StartRuntime();
  auto a = Tab("A", "/top");
  auto b = Tab("B", "/top");
  EXPECT_EQ(a->RunUntil("return document.documentElement.dataset.shade || '';", "\"deep\""), "\"deep\"");
  EXPECT_EQ(b->RunUntil("return document.documentElement.dataset.shade || '';", "\"plain\""), "\"plain\"");
}

TEST_F(ExtensionRuntimeTest, BackgroundsRunHiddenAtFullRate) {
  // The difference of two readings leaves out ticks from while the page was starting.
  const int before = std::stoi(Background(timer_, "globalThis.ticks"));
  testing::SpinUntil([] { return false; }, 2000);
  // A 20 ms timer ticks about a hundred times in two seconds; a throttled
  // hidden page manages a handful.
  const int ticks = std::stoi(Background(timer_, "globalThis.ticks")) - before;
  // 2000 ms at 20 ms is 100 ticks. A bound of 40 leaves room for a slow machine and is still far
  // above what a throttled page reaches.
  EXPECT_GT(ticks, 40);
}

// onInstalled once per install or version, onStartup at later starts, and
// nothing for enabling; removal forgets.
TEST_F(ExtensionRuntimeTest, OnInstalledFiresOncePerInstallAndVersion) {
  const std::string install = R"("[{\"reason\":\"install\"}]")";
  ASSERT_TRUE(testing::SpinUntil([&] { return WorkerState(dark_, "heard") == install; }));
  // The record that lets a later start tell a known version from a new install, so the id must be
  // in it once the install was announced.
  const std::string versions = dir_.Child("Extensions/installed_versions.json");
  EXPECT_NE(core::ReadFile(versions).value_or("").find(dark_), std::string::npos);

  // The steps build on each other and must stay in this order: the update leaves version 1.1 for
  // those after it. Each one brings up a new worker whose `heard` begins empty, so an expectation
  // lists only that step's events.
  const struct {
    const char* step;
    std::function<void()> change;
    const char* heard;
  } steps[] = {
      {"a second start", [&] { StartRuntime(); }, R"("[\"startup\"]")"},
      {"a new version while running", [&] {
         std::string manifest = kDarkManifest;
         // Replaces the five characters of "1.0" with its quotes, which matches the extension's
         // version and not manifest_version. The empty file map in the next call leaves the
         // scripts on disk untouched.
         manifest.replace(manifest.find("\"1.0\""), 5, "\"1.1\"");
         Register("dark", manifest, {});
         runtime_->Sync();
       }, R"("[{\"previousVersion\":\"1.0\",\"reason\":\"update\"}]")"},
      {"disabled and enabled while running", [&] {
         // Two separate syncs, so that the runtime sees the extension go and come back. With one
         // at the end it would find nothing changed.
         registry_->SetEnabled(dark_, false);
         runtime_->Sync();
         registry_->SetEnabled(dark_, true);
         runtime_->Sync();
       }, "\"[]\""},
      {"removed and installed again", [&] {
         registry_->Remove(dark_);
         runtime_->Sync();
         // Removing the entry leaves the folder in place, so the manifest, now at 1.1, can be read
         // again. The same folder gives the same id, and yet the worker must hear an install, as
         // the removal forgot the version.
         Register("dark", core::ReadFile(dir_.Child("dark/manifest.json")).value(), {});
         runtime_->Sync();
       }, install.c_str()},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.change();
    // Polls first because the event arrives some time after the worker starts, then looks again
    // after a pause to catch a second event.
    EXPECT_TRUE(testing::SpinUntil([&] { return WorkerState(dark_, "heard") == step.heard; }))
        << WorkerState(dark_, "heard");
    // Nothing more comes later.
    testing::SpinUntil([] { return false; }, 300);
    EXPECT_EQ(WorkerState(dark_, "heard"), step.heard);
  }
}

TEST_F(ExtensionRuntimeTest, DisablingAndRemovingTakeEffectAtOnce) {
  // Makes sure that a background is running, since otherwise finding none after the disabling
  // would prove nothing.
  ASSERT_EQ(Background(dark_, "1"), "1");
  registry_->SetEnabled(dark_, false);
  runtime_->Sync();
  EXPECT_EQ(runtime_->BackgroundView(dark_), nullptr);
  auto tab = Tab("A", "/top");
  testing::SpinUntil([] { return false; }, 300);
  EXPECT_EQ(tab->Run("return document.documentElement.dataset.darkened || 'no';"), "\"no\"");

  registry_->SetEnabled(dark_, true);
  runtime_->Sync();
  // Content scripts act on a page as it loads, so the open tab has to load again before it shows
  // that the extension is back.
  EXPECT_TRUE(tab->Load(site_.Url("127.0.0.1", "/top")));
  EXPECT_EQ(tab->RunUntil("return document.documentElement.dataset.darkened || 'no';", "\"yes\""), "\"yes\"");
  // Enabled while the tab was open, and its calls still reach the browser.
  EXPECT_EQ(tab->RunUntil("return document.documentElement.dataset.shade || '';", "\"plain\""), "\"plain\"");

  registry_->Remove(dark_);
  runtime_->Sync();
  EXPECT_EQ(runtime_->BackgroundView(dark_), nullptr);
  EXPECT_TRUE(tab->Load(site_.Url("127.0.0.1", "/top")));
  testing::SpinUntil([] { return false; }, 300);
  EXPECT_EQ(tab->Run("return document.documentElement.dataset.darkened || 'no';"), "\"no\"");
}

// Loads pages from the extension's origin and checks the API they get, the files they can fetch
// and the inline script they must not run.
TEST_F(ExtensionRuntimeTest, ServesOnlyTheExtensionsOwnFilesUnderItsPolicy) {
  auto page = std::make_unique<TestView>(engine::WebContextKind::kWeb, delegate_.Session("A"));
  const std::string origin = "chrome-extension://" + dark_;
  ASSERT_TRUE(page->Load(origin + "/page.html"));
  EXPECT_EQ(page->Run("return typeof chrome.storage.local.get;"), "\"function\"");
  EXPECT_EQ(page->Run("return chrome.runtime.getURL('/x.png');"), "\"" + origin + "/x.png\"");
  // A permission whose API is missing still loads; its calls say so.
  EXPECT_EQ(page->Run("try { await chrome.bookmarks.getTree(); return 'ok'; } catch (e) { return e.message; }"),
            "\"Not supported in Tarvok: bookmarks.getTree\"");
  // The manifest asks for storage and bookmarks; only the one without an implementation is listed.
  EXPECT_EQ(runtime_->MissingApis(dark_), std::vector<std::string>{"bookmarks"});
  EXPECT_EQ(page->Run("return (await fetch('/dark.css')).headers.get('content-type');"), "\"text/css\"");
  // The link lies in the extension's folder but leads out of it, so a check of the requested path
  // alone would let it through.
  EXPECT_EQ(page->Run("try { await fetch('/linked.txt'); return 'served'; } catch (e) { return 'refused'; }"),
            "\"refused\"");
  // The encoded form of two dots, aimed at the folder beside the extension's own. It must be
  // refused however the path is decoded.
  EXPECT_EQ(page->Run("try { await fetch('/%2e%2e/outside/secret.txt'); return 'served'; } catch (e) { return 'refused'; }"),
            "\"refused\"");
  // The extension's policy forbids inline scripts, so the page loads but its title never becomes
  // 'ran'.
  ASSERT_TRUE(page->Load(origin + "/inline.html"));
  EXPECT_NE(page->Run("return document.title;"), "\"ran\"");
}

TEST_F(ExtensionRuntimeTest, OnlyTheExtensionsOwnPagesReachTheBridge) {
  const std::string call = "chrome-extension://" + dark_ + "/__tarvok__/call/tabs.query";
  // Gives the HTTP status if the request is answered, or 'blocked' if the engine stops it first.
  // Either counts as a refusal; as JSON the status is a bare 403 and the word has quotes.
  const std::string post = "try { const r = await fetch('" + call +
                           "', {method: 'POST', body: '{}'}); return r.status; } catch (e) { return 'blocked'; }";
  // /skip is the path that the dark extension excludes, so none of its content scripts run in this
  // page.
  auto web = Tab("B", "/skip");
  const std::string from_web = web->Run(post);
  EXPECT_TRUE(from_web == "403" || from_web == "\"blocked\"") << from_web;

  // A web frame inside the extension's own page.
  site_.Serve("/framed", "text/html",
              "<!doctype html><script>fetch('" + call +
                  "', {method: 'POST', body: '{}'}).then((r) => r.status, () => 'blocked')"
                  ".then((s) => { new Image().src = '/done?' + s; });</script>");
  // Written after the runtime started, straight into the folder the registry names; the page can
  // be loaded without another sync because files are read when asked for.
  testing::WriteFileForTest(registry_->Find(dark_)->dir + "/host.html",
                            "<html><body><iframe src=\"" + site_.Url("127.0.0.1", "/framed") + "\"></iframe></body></html>");
  auto page = std::make_unique<TestView>(engine::WebContextKind::kWeb, delegate_.Session("A"));
  ASSERT_TRUE(page->Load("chrome-extension://" + dark_ + "/host.html"));
  // The frame is of another origin, so a script in the outer page cannot read its result. It
  // reports by requesting an image from the site, with the status in the query.
  ASSERT_TRUE(testing::SpinUntil([&] { return site_.Count("/done") > 0; }));
  const std::string from_frame = site_.Find("/done")->target;
  EXPECT_TRUE(from_frame == "/done?403" || from_frame == "/done?blocked") << from_frame;
  EXPECT_TRUE(delegate_.tab_calls.empty());

  // The delegate answers with an error, but the status is 200 because the bridge let the call
  // through. The recorded login comes from the page's session.
  EXPECT_EQ(page->Run("return (await fetch('/__tarvok__/call/tabs.query', {method: 'POST', body: '{}'})).status;"), "200");
  ASSERT_EQ(delegate_.tab_calls.size(), 1u);
  EXPECT_EQ(delegate_.tab_calls[0], "A tabs.query");
  // The same page and address with GET instead of POST is refused.
  EXPECT_EQ(page->Run("return (await fetch('/__tarvok__/call/tabs.query')).status;"), "403");
}

}  // namespace
}  // namespace zelto
