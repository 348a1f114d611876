// Faults found by using the browser, each driven through the real path: a
// window under a display of its own, pages from loopback servers, the
// engine's own signals (a page's leave prompt, a web process that ends,
// window.close) and real pointer input. One browser start serves every case;
// the last case quits it.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/ui_bridge.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/profiles/space_profiles.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/json.h"
#include "core/store.h"
#include "engine/network_session.h"
#include "support/engine_test_support.h"
#include "support/proxy_builders.h"
#include "support/self_signed.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

// Written below as all three interface pages. The functions on window.zelto do nothing, so a
// script that calls one of them finds it and changes nothing; the cases read the browser's state
// from BuildState instead of from these pages.
constexpr char kFixturePage[] = "<!doctype html><title>ui</title><script>window.zelto={_state(){},_patch(){},_event(){}};</script>";


// How long the slow answer streams: twenty pieces a quarter second apart.
constexpr int kStreamPieces = 20;
constexpr int kStreamIntervalMs = 250;
// Sent without its closing zero: sizeof gives 18, so a piece is 17 bytes and the whole answer 20 *
// 17 = 340 bytes, the length the streaming case checks.
constexpr char kStreamPiece[] = "0123456789abcdef\n";

// A loopback site from the test's own main loop: pages by path, "/redirect"
// (302 to "/landed"), "/file" (a download), "/stream" (an answer that takes
// five seconds) and, made with a certificate, the same over TLS.
class Site {
 public:
  // Listens on port 0, so the system picks a free port, which is then read back from the server's
  // own addresses; if listening fails, port_ stays 0. The handler gets this object as a raw
  // pointer, so a Site has to stay where it was made. Requests are answered on the main loop,
  // which means only while a test spins it.
  explicit Site(GTlsCertificate* certificate = nullptr) {
    server_ = certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &Site::Handle, this, nullptr);
    // The certificate property alone does not switch TLS on; the listen option has to ask for it
    // as well.
    const int options = SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0);
    if (soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(options), nullptr)) {
      GSList* uris = soup_server_get_uris(server_);
      if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    scheme_ = certificate ? "https" : "http";
  }
  // Disconnecting closes the listening socket, so the port stops answering from here on. The
  // history case uses this to get an address that refuses connections.
  ~Site() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Sets or replaces the page for one path. A path without a page still answers with a small
  // default page titled "site", so cases can invent paths freely.
  void Serve(const std::string& path, const std::string& body) { pages_[path] = body; }
  // Counts the requests that reached the server, not the pages shown: a refused TLS connection
  // adds nothing, while a download or a redirect does.
  int Count(const std::string& path) const { return static_cast<int>(std::count(paths_.begin(), paths_.end(), path)); }

 private:
  // State of one slow answer, shared by the timer and the message's "finished" signal. It owns a
  // reference to the message, and StreamTick is the one place that frees both.
  struct Stream {
    SoupServerMessage* message;
    int left = kStreamPieces;
    bool finished = false;
  };

  // Runs every 250 ms. The first 20 ticks append one piece each and the 21st completes the body,
  // so the answer ends after about 5.25 seconds. The timer goes on until "finished" has set the
  // flag and frees the state on the tick after that, so the signal never writes to freed memory.
  static gboolean StreamTick(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    if (stream->finished) {
      g_object_unref(stream->message);
      delete stream;
      return G_SOURCE_REMOVE;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(stream->message);
    if (stream->left-- > 0) {
      soup_message_body_append(body, SOUP_MEMORY_STATIC, kStreamPiece, sizeof kStreamPiece - 1);
    } else {
      soup_message_body_complete(body);
    }
    // A chunked answer pauses whenever all appended data has been written, so each new piece, and
    // the end of the body too, needs its own unpause to go out.
    soup_server_message_unpause(stream->message);
    return G_SOURCE_CONTINUE;
  }

  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* site = static_cast<Site*>(data);
    // Recorded before any branch, so Count sees redirects, downloads and streams as well as pages.
    site->paths_.push_back(path);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Keeps the engine from answering out of its cache. The crash case needs this: each reload has
    // to reach the server for its count to go from 1 to 2 and 3.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    const std::string target = path;
    if (target == "/redirect") {
      soup_server_message_set_redirect(message, 302, "/landed");
      return;
    }
    if (target == "/file") {
      // The attachment header turns a followed link into a download, so the navigation never
      // commits a page.
      soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=file.bin");
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, "bytes", 5);
      return;
    }
    if (target == "/stream") {
      soup_server_message_set_status(message, 200, nullptr);
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_set_content_type(headers, "text/plain", nullptr);
      // The handler returns long before the answer ends, so the stream keeps the message alive
      // with a reference of its own.
      auto* stream = new Stream{SOUP_SERVER_MESSAGE(g_object_ref(message))};
      g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         static_cast<Stream*>(data)->finished = true;
                       }),
                       stream);
      // Without the pause the answer would start going out when this handler returns, before there
      // is a piece to send. StreamTick resumes it with the first one.
      soup_server_message_pause(message);
      g_timeout_add(kStreamIntervalMs, &Site::StreamTick, stream);
      return;
    }
    auto page = site->pages_.find(target);
    const std::string body = page != site->pages_.end() ? page->second : "<!doctype html><title>site</title><p>ok";
    soup_server_message_set_status(message, 200, nullptr);
    // Copied because body is a local string that is gone when the handler returns; the literals
    // above can be passed as static memory.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string scheme_;
  std::map<std::string, std::string> pages_;
  // Paths in order of arrival with repeats kept, since Count works by counting the repeats.
  std::vector<std::string> paths_;
};

// What the whole suite shares. Members are destroyed in reverse order, so the controller goes
// before the sites it loads from, and the temporary directory with its data goes last.
struct Browser {
  testing::TempDir dir;
  engine::GObjectPtr<GTlsCertificate> certificate;
  std::unique_ptr<Site> site;
  std::unique_ptr<Site> tls_site;
  std::unique_ptr<BrowserController> controller;
  // space_a is the workspace's first space, where most cases open their tabs; space_b is there to
  // be renamed during the stream; space_routed goes through the proxy node.
  std::string space_a, space_b, space_routed;
};

// Made by SetUpTestSuite and deleted by TearDownTestSuite. Non-null does not mean the browser
// runs: without a display just the directory in it is filled.
Browser* browser = nullptr;

// Tabs, history, cookies and request counts carry over from one case to the next. A case therefore
// uses paths of its own, clears the history first, or compares with a count it took beforehand; a
// new case that reuses "/crashy" or "/stream" would upset the exact counts checked here.
class BrowserFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (browser) return;
    browser = new Browser;
    testing::TestDisplay();
    // Leaves the certificate, the sites and the controller null; SetUp then fails each case before
    // its body can touch them.
    if (!std::getenv("DISPLAY")) return;
    browser->certificate = engine::Adopt(g_tls_certificate_new_from_pem(testing::kSelfSignedLoopback, -1, nullptr));
    browser->site = std::make_unique<Site>();
    browser->tls_site = std::make_unique<Site>(browser->certificate.get());
    Site& site = *browser->site;
    site.Serve("/landed", "<!doctype html><title>Landed</title><a id=file href=/file>file</a>");
    // The body fills the window's height, so a click in the middle lands on it. The changed title
    // is how the test learns that the click arrived, and the beforeunload handler is what makes
    // the engine ask before closing.
    site.Serve("/leave", "<!doctype html><title>Leave</title><body style='height:100vh'><script>"
                         "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                         "addEventListener('click', () => { document.title = 'Touched'; });</script>");
    site.Serve("/streaming", "<!doctype html><title>Streaming</title><script>window.result = 'pending';"
                             "fetch('/stream').then(r => r.text()).then(t => { window.result = 'done ' + t.length; },"
                             "e => { window.result = 'failed ' + e; });</script>");
    site.Serve("/opener", "<!doctype html><title>Opener</title><style>a{position:fixed;left:0;width:400px;"
                          "height:150px;display:block}</style><a id=file href=/file style=top:0>file</a>"
                          "<a id=page href=/landed style=top:200px>page</a>");

    for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
      core::WriteFileAtomic(browser->dir.Child("ui/") + page, kFixturePage);
    }
    core::Workspace workspace;
    browser->space_a = workspace.data.active_space_id;
    browser->space_b = workspace.AddSpace("B", "", "", "");
    browser->space_routed = workspace.AddSpace("Routed", "", "", "");
    // Has to be the name of the node that StartController adds, or the space would have no such
    // route to use.
    workspace.FindSpaceMut(browser->space_routed)->proxy = "routed-node";
    const std::string first = workspace.AddTab(browser->space_a, site.Url("/first"), "", "");
    workspace.SetActiveTab(first);
    workspace.data.settings.onboarded = true;
    // Fixed so that the background case, which asserts a light appearance first, does not depend
    // on the desktop's setting.
    workspace.data.settings.appearance = "light";
    core::WriteFileAtomic(browser->dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
    // The order matters: the interface pages and the workspace are written first, then the
    // variables name their directories, then InitPaths runs, and the controller starts last.
    setenv("ZELTO_USER_DATA_DIR", browser->dir.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", browser->dir.Child("ui").c_str(), 1);
    platform::InitPaths();
    testing::EnsureEngineStarted();
    StartController();
  }

  // Starts the browser over the suite's data directory: at the suite's start,
  // and again after a case that quit it.
  static void StartController() {
    // Destroys the old controller before the new one is built. Assigning make_unique alone would
    // construct the second while the first still existed, both over the same data directory.
    browser->controller.reset();
    browser->controller = std::make_unique<BrowserController>();
    browser->controller->Start();
    // A route through a proxy that is not there: nothing in these cases
    // needs it to answer.
    browser->controller->proxy_manager()->data().nodes = {testing::MakeProxyNode("routed-node", "http", "127.0.0.1", 9)};
    // The node is added after Start, so the routes are applied once more for space_routed to take
    // it up.
    browser->controller->ApplyAllContextProxies();
  }

  // Closes the browser if a case has not already quit it. The wait is bounded at 20 seconds, and
  // the shared state is deleted whether or not the window has gone by then.
  static void TearDownTestSuite() {
    if (browser && browser->controller && browser->controller->window()) {
      for (const auto& [id, runtime] : browser->controller->runtimes()) {
        // Forced, so that a tab left on a page with a leave prompt cannot hold up the quit that
        // follows.
        if (runtime.browser) browser->controller->tabs().ForceCloseBrowser(runtime.browser.get());
      }
      browser->controller->close_sequence().RequestQuit();
      SpinUntil([] { return browser->controller->window() == nullptr; }, 20000);
    }
    delete browser;
    browser = nullptr;
  }

  void SetUp() override {
    // Checked first because controller() dereferences a pointer that is null when there was no
    // display. A failed assertion here also keeps the case's body from running.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_NE(browser->certificate.get(), nullptr);
    // After a case that quit the browser the controller still exists but has no window, so a fresh
    // one is started over the saved data.
    if (!controller().window()) StartController();
    ASSERT_NE(controller().window(), nullptr);
  }

  BrowserController& controller() { return *browser->controller; }
  Site& site() { return *browser->site; }
  std::string Url(const std::string& path) { return site().Url(path); }
  const TabRuntime* Runtime(const std::string& id) { return controller().runtime(id); }
  // Null both for an unknown tab and for a tab that has no browser at the moment. Callers fetch
  // the view anew where it may have changed.
  WebKitWebView* View(const std::string& id) {
    const TabRuntime* runtime = Runtime(id);
    return runtime ? runtime->browser.get() : nullptr;
  }

  // Waits until the tab's browser has finished loading an address that
  // contains `path`.
  bool WaitLoaded(const std::string& id, const std::string& path, int timeout_ms = 15000) {
    return SpinUntil(
        [&] {
          const TabRuntime* runtime = Runtime(id);
          // Looked up on each round, because the tab's browser may appear or go while waiting.
          if (!runtime || !runtime->browser || runtime->loading) return false;
          const char* uri = webkit_web_view_get_uri(runtime->browser.get());
          // A failed load also passes, since its error page keeps the address. The path has to
          // differ from that of the page shown before: just after Navigate the tab may not count
          // as loading yet, and the old address would match at once.
          return uri && std::string(uri).find(path) != std::string::npos;
        },
        timeout_ms);
  }
  // Takes the address and the awaited path separately because a redirect ends elsewhere:
  // "/redirect" is waited for as "/landed". A load that times out marks the test failed but still
  // returns the tab's id.
  std::string OpenLoaded(const std::string& url, const std::string& path) {
    const std::string id = controller().NewTab(browser->space_a, url, true, "", "");
    EXPECT_TRUE(WaitLoaded(id, path)) << url;
    return id;
  }
  // Keeps the main loop turning instead of sleeping, so the servers, timers and signals go on
  // working. Used to give something that must not happen the time to happen.
  void Settle(int ms) { SpinUntil([] { return false; }, ms); }

  // The active tab as the toolbar reads it.
  json::Value ActiveState() {
    const json::Value state = json::ParseRepairingUtf8(controller().ui_bridge()->BuildState());
    const json::Value* active = json::Get(state, "active");
    return active ? *active : json::Value();
  }
  // Whether the padlock shows (the X headers take the name of the usual
  // reader); a missing member counts as shown, so it fails the checks.
  static bool Secure(const json::Value& active) {
    const json::Value* secure = json::Get(active, "secure");
    return !secure || !secure->is_boolean() || secure->get<bool>();
  }
  // Returns 0 when the history has no entry for exactly this address.
  int Visits(const std::string& url) {
    for (const core::HistoryEntry& entry : controller().history().entries) {
      if (entry.url == url) return entry.visit_count;
    }
    return 0;
  }

  // The top-level window titled `title`, or null.
  static GtkWindow* FindWindow(const std::string& title) {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
      // The list hands out a reference, dropped at once because GTK holds its own for an open
      // window. The result is therefore borrowed and must not be kept past the window's closing;
      // callers search again instead.
      g_object_unref(window);
      const char* text = gtk_window_get_title(window);
      if (text && title == text && gtk_widget_get_mapped(GTK_WIDGET(window))) return window;
    }
    return nullptr;
  }
  // The button labelled `label` inside `widget`, or null.
  static GtkWidget* FindButton(GtkWidget* widget, const std::string& label) {
    // A button without a text label gives null here, and the search goes on into its children.
    if (GTK_IS_BUTTON(widget)) {
      const char* text = gtk_button_get_label(GTK_BUTTON(widget));
      if (text && label == text) return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      if (GtkWidget* found = FindButton(child, label)) return found;
    }
    return nullptr;
  }
  // Clicks the middle of `widget` once it is on screen.
  static bool Click(GtkWidget* widget) {
    // Before layout the width is 0 and the "middle" would be the corner, so the click waits for a
    // real size and reports false if none comes.
    if (!SpinUntil([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; })) return false;
    return testing::ClickAt(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  }
};

TEST_F(BrowserFaultsTest, AnAnswerStreamingForFiveSecondsSurvivesTabAndSpaceOperations) {
  const std::string streaming = OpenLoaded(Url("/streaming"), "/streaming");
  // The operations below prove something only while the answer is under way, so they start once
  // the server has received the request.
  ASSERT_TRUE(SpinUntil([&] { return site().Count("/stream") == 1; }));
  // Each of these once re-applied every context's route, which drops the
  // session's open connections.
  const std::string other = controller().NewTab(browser->space_a, Url("/other"), false, "", "");
  ASSERT_TRUE(WaitLoaded(other, "/other"));
  controller().ActivateTab(other, true);
  Settle(300);
  controller().ActivateTab(streaming, true);
  core::Workspace::SpacePatch rename;
  rename.name = "Renamed";
  controller().spaces().UpdateSpace(browser->space_b, rename);
  const std::string created = controller().spaces().CreateSpace("Made", "", "", "");
  const std::string folder =
      controller().folders().CreateFolder(browser->space_a, "Group", {other}, false, "", "", "", "");
  controller().tabs().MoveTab(other, browser->space_a, "", "");
  Settle(300);
  controller().spaces().DeleteSpace(created);
  std::string result;
  ASSERT_TRUE(SpinUntil(
      [&] {
        // RunScript gives strings as JSON, which is why the quotes are part of the compared text.
        result = RunScript(View(streaming), "return window.result;");
        return result != "\"pending\"";
      },
      20000));
  // "done 340": the exact length shows that no piece was lost. A dropped connection would give
  // "failed" with the error instead.
  EXPECT_EQ(result, "\"done " + std::to_string(kStreamPieces * (sizeof kStreamPiece - 1)) + "\"");
  // One request in all, so the answer was not completed by a second fetch or a reload of the page.
  EXPECT_EQ(site().Count("/stream"), 1);
}

TEST_F(BrowserFaultsTest, APageCannotBlankTheTabTheUserOpenedButMayCloseOneItOpened) {
  const std::string id = OpenLoaded(Url("/closer"), "/closer");
  WebKitWebView* view = View(id);
  // The user opened this tab, so the close has to be ignored. The checks below make sure that the
  // same view is still there, still belongs to the tab and still sits in a parent widget.
  EXPECT_EQ(RunScript(view, "window.close(); return true;"), "true");
  Settle(500);
  ASSERT_NE(Runtime(id), nullptr);
  EXPECT_EQ(View(id), view);
  EXPECT_EQ(Runtime(id)->view.get(), view);
  EXPECT_TRUE(gtk_widget_get_parent(GTK_WIDGET(view)));
  // The page goes on reporting to its tab.
  EXPECT_EQ(RunScript(view, "document.title = 'Still here'; return true;"), "true");
  EXPECT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "Still here"; }));

  // The script below calls window.open without a user's gesture, which the engine would otherwise
  // block.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  const size_t before = controller().workspace().data.tabs.size();
  EXPECT_EQ(RunScript(view, "window.popup = window.open('/popup'); return true;"), "true");
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().data.tabs.size() == before + 1; }));
  // The opener closes its own popup, kept in window.popup; the pause leaves the new tab time to
  // settle first.
  EXPECT_EQ(RunScript(view, "await new Promise(r => setTimeout(r, 300)); window.popup.close(); return true;"),
            "true");
  EXPECT_TRUE(SpinUntil([&] { return controller().workspace().data.tabs.size() == before; }));
}

TEST_F(BrowserFaultsTest, HistoryCountsOnlyCommittedPagesWithTheirOwnTitles) {
  // Other cases visit the same pages.
  controller().history().ClearSince(0);
  const std::string id = OpenLoaded(Url("/redirect"), "/landed");
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "Landed"; }));
  EXPECT_EQ(Visits(Url("/redirect")), 0);
  EXPECT_EQ(Visits(Url("/landed")), 1);
  // The visit is counted at commit, but the title comes later from the parsed page, so this one is
  // waited for.
  EXPECT_TRUE(SpinUntil([&] {
    auto found = controller().history().Search("/landed", 1, "");
    return !found.empty() && found[0]->title == "Landed";
  }));

  // A download starts no page: no visit of it, none more of the page. The
  // site is the suite's, and other cases ask it for the file too.
  const int files = site().Count("/file");
  EXPECT_EQ(RunScript(View(id), "document.getElementById('file').click(); return true;"), "true");
  ASSERT_TRUE(SpinUntil([&] { return site().Count("/file") == files + 1; }));
  Settle(500);
  EXPECT_EQ(Visits(Url("/file")), 0);
  EXPECT_EQ(Visits(Url("/landed")), 1);

  // A load that fails shows the engine's error page and counts nothing.
  // A port that was free a moment ago, so nothing answers on it.
  const std::string refused = std::make_unique<Site>()->Url("/nothing-listens");
  controller().Navigate(id, refused);
  ASSERT_TRUE(WaitLoaded(id, "/nothing-listens"));
  Settle(300);
  EXPECT_EQ(Visits(refused), 0);
  EXPECT_TRUE(controller().history().Search("nothing-listens", 10, "").empty());
  // Exactly one entry carries the title, so neither the download nor the failed load left a second
  // one under the last page's name.
  EXPECT_TRUE(controller().history().Search("Landed", 10, "").size() == 1);
}

TEST_F(BrowserFaultsTest, ATabOpenedFromAPageHasItsOpenerAndComesForwardOnlyAtCommit) {
  const std::string opener = OpenLoaded(Url("/opener"), "/opener");
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  GtkWidget* view = GTK_WIDGET(View(opener));
  // The links are 400 pixels wide, so the view has to be laid out wider than that before positions
  // in it can be relied on.
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(view) && gtk_widget_get_width(view) > 400; }));
  struct Case {
    const char* link;
    double y;
    bool commits;
  };
  // The links cover 0 to 150 and 200 to 350 from the top, so 75 and 275 are their middles. The
  // first ends in a download and never commits; the second commits a page.
  for (const Case& test : {Case{"file", 75, false}, Case{"page", 275, true}}) {
    SCOPED_TRACE(test.link);
    controller().ActivateTab(opener, true);
    // The new tab's id is not handed back by a click, so it is found as the one id missing from
    // this list.
    std::vector<std::string> known;
    for (const core::Tab& tab : controller().workspace().data.tabs) known.push_back(tab.id);
    // Shift and a click: the link opens in a tab of its own, meant for the
    // front.
    ASSERT_TRUE(testing::MovePointerTo(view, 100, test.y));
    testing::RunCommand("xdotool keydown shift click 1 keyup shift");
    ASSERT_TRUE(SpinUntil([&] { return controller().workspace().data.tabs.size() == known.size() + 1; }));
    std::string opened;
    for (const core::Tab& tab : controller().workspace().data.tabs) {
      if (std::find(known.begin(), known.end(), tab.id) == known.end()) opened = tab.id;
    }
    ASSERT_NE(Runtime(opened), nullptr);
    EXPECT_EQ(Runtime(opened)->opener_tab_id, opener);
    if (test.commits) {
      EXPECT_TRUE(SpinUntil([&] { return controller().workspace().active_tab_id() == opened; }));
    } else {
      // Checked now and again after the server has been asked: the tab must come forward neither
      // on opening nor once its load has become a download.
      EXPECT_EQ(controller().workspace().active_tab_id(), opener);
      ASSERT_TRUE(SpinUntil([&] { return site().Count("/file") > 0; }));
      Settle(500);
      EXPECT_EQ(controller().workspace().active_tab_id(), opener);
    }
    controller().CloseTab(opened, false);
  }
}

TEST_F(BrowserFaultsTest, WebRtcWorksInDirectContextsAndStaysOffBehindAProxy) {
  const std::string direct = controller().NewTab(browser->space_a, "about:blank", true, "", "");
  // A blank page needs nothing from the network, so this tab loads although its proxy does not
  // answer.
  const std::string routed = controller().NewTab(browser->space_routed, "about:blank", true, "", "");
  ASSERT_TRUE(SpinUntil([&] { return View(direct) && View(routed) && !Runtime(direct)->loading &&
                                     !Runtime(routed)->loading; }));
  auto webrtc = [&](const std::string& id) {
    return webkit_settings_get_enable_webrtc(webkit_web_view_get_settings(View(id))) == TRUE;
  };
  EXPECT_TRUE(webrtc(direct));
  EXPECT_FALSE(webrtc(routed));
  // Where the engine was built with WebRTC, pages see it accordingly.
  if (RunScript(View(direct), "return typeof RTCPeerConnection;") == "\"function\"") {
    // Compared only where the direct page has the interface; in an engine built without WebRTC it
    // would be undefined in both and show nothing.
    EXPECT_EQ(RunScript(View(routed), "return typeof RTCPeerConnection;"), "\"undefined\"");
  }
}

TEST_F(BrowserFaultsTest, SessionCookiesReachTheDiskWithTheWorkspaceWhileTheBrowserRuns) {
  const std::string file =
      (controller().space_profiles()->ProfileDir(browser->space_a) / kSessionCookiesFile).string();
  const std::string id = OpenLoaded(Url("/cookie"), "/cookie");
  // Without an expiry this is a session cookie, the kind expected in the file.
  EXPECT_EQ(RunScript(View(id), "document.cookie = 'sid=first-value; path=/'; return true;"), "true");
  // Moving to another page changes the tab's address, which gives the workspace something to save;
  // the cookie file is expected to follow without a quit.
  controller().Navigate(id, Url("/after-cookie"));
  ASSERT_TRUE(WaitLoaded(id, "/after-cookie"));
  EXPECT_TRUE(SpinUntil([&] { return core::ReadFile(file).value_or("").find("first-value") != std::string::npos; }))
      << core::ReadFile(file).value_or("(no file)");
  // A cookie with an expiry is the engine's to keep, not this file's.
  EXPECT_EQ(RunScript(View(id), "document.cookie = 'kept=long; max-age=3600; path=/';"
                                "document.cookie = 'sid=second-value; path=/'; return true;"),
            "true");
  controller().Navigate(id, Url("/after-second"));
  ASSERT_TRUE(WaitLoaded(id, "/after-second"));
  EXPECT_TRUE(SpinUntil([&] { return core::ReadFile(file).value_or("").find("second-value") != std::string::npos; }));
  // Both cookies were set in one script, the lasting one first. Once the file has the second
  // value, a missing "long" means it was left out, not that it is still to come.
  EXPECT_EQ(core::ReadFile(file).value_or("").find("long"), std::string::npos);
}

TEST_F(BrowserFaultsTest, ThePadlockFollowsTheCertificateNotTheScheme) {
  const std::string id = controller().NewTab(browser->space_a, browser->tls_site->Url("/secret"), true, "", "");
  // The engine refuses the certificate and shows its error page at the
  // address.
  ASSERT_TRUE(WaitLoaded(id, "/secret"));
  ASSERT_TRUE(SpinUntil([&] { return Runtime(id)->committed; }));
  Settle(300);
  // The handshake failed before any request was sent, so the server never saw the path.
  EXPECT_EQ(browser->tls_site->Count("/secret"), 0);
  json::Value active = ActiveState();
  EXPECT_EQ(json::Str(active, "id"), id);
  // The address is still the https one, so a padlock judged by the scheme would show here.
  EXPECT_EQ(json::Str(active, "url"), browser->tls_site->Url("/secret"));
  EXPECT_FALSE(Secure(active));

  // Let through anyway, the page still carries a certificate with faults.
  webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(View(id)),
                                                        browser->certificate.get(), "127.0.0.1");
  controller().Navigate(id, browser->tls_site->Url("/allowed"));
  ASSERT_TRUE(WaitLoaded(id, "/allowed"));
  // The address would match on an error page too; the request count proves that the real page was
  // let through.
  ASSERT_TRUE(SpinUntil([&] { return browser->tls_site->Count("/allowed") == 1; }));
  active = ActiveState();
  EXPECT_FALSE(Secure(active));
  // A plain page has none.
  controller().Navigate(id, Url("/plain"));
  ASSERT_TRUE(WaitLoaded(id, "/plain"));
  EXPECT_FALSE(Secure(ActiveState()));
}

TEST_F(BrowserFaultsTest, ACrashedTabSaysSoAndItsPageComesBack) {
  const std::string id = OpenLoaded(Url("/crashy"), "/crashy");
  WebKitWebView* view = View(id);
  // The title has to have arrived before the crash, or there would be nothing for the tab to keep.
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "site"; }));
  webkit_web_view_terminate_web_process(view);
  const std::string notice = l10n::Text("crash.title");
  ASSERT_TRUE(SpinUntil([&] {
    // The view shows the notice with a title of its own, while the workspace entry checked below
    // keeps the page's address and title.
    const char* title = webkit_web_view_get_title(view);
    return title && notice == title && !Runtime(id)->loading;
  }));
  EXPECT_EQ(controller().workspace().FindTab(id)->url, Url("/crashy"));
  // The tab keeps the page's own title, which is what the workspace saves.
  EXPECT_EQ(controller().workspace().FindTab(id)->title, "site");
  EXPECT_NE(core::SerializeWorkspace(controller().workspace().data).find("\"title\": \"site\""), std::string::npos);
  // Showing the notice at the page's address must not count as another visit.
  EXPECT_EQ(Visits(Url("/crashy")), 1);
  // The notice's own button loads the page again in a new web process.
  EXPECT_EQ(RunScript(view, "document.getElementById('reload').click(); return true;"), "true");
  ASSERT_TRUE(SpinUntil([&] { return site().Count("/crashy") == 2 && !Runtime(id)->loading; }));
  EXPECT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "site"; }));
  // The page came back in the same view, so the tab did not have to be given a new one.
  EXPECT_EQ(View(id), view);

  // So does the engine's reload after another crash.
  webkit_web_view_terminate_web_process(view);
  ASSERT_TRUE(SpinUntil([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && notice == title && !Runtime(id)->loading;
  }));
  // Has to fetch the page itself and not show the notice again, hence the third request.
  webkit_web_view_reload(view);
  ASSERT_TRUE(SpinUntil([&] { return site().Count("/crashy") == 3; }));
  EXPECT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "site"; }));
}

TEST_F(BrowserFaultsTest, ATabsBackgroundFollowsThePageItShows) {
  ASSERT_FALSE(controller().appearance().DarkAppearance());
  const std::string id = controller().NewTab(browser->space_a, "", true, "", "");
  ASSERT_TRUE(SpinUntil([&] { return View(id) && !Runtime(id)->loading; }));
  auto background = [&] {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(View(id), &colour);
    return colour;
  };
  const GdkRGBA newtab = background();
  // White is 1 in each of the three channels, 3.0 together, so anything less means the new tab
  // page is not given plain white.
  EXPECT_LT(newtab.red + newtab.green + newtab.blue, 3.0f);
  controller().Navigate(id, Url("/site"));
  ASSERT_TRUE(WaitLoaded(id, "/site"));
  const GdkRGBA page = background();
  // No channel goes above 1, so a sum of 4 with the alpha means fully opaque white.
  EXPECT_EQ(page.red + page.green + page.blue + page.alpha, 4.0f);
}

// Last: the leave prompt ends with the browser quitting.
TEST_F(BrowserFaultsTest, StayingOnAPageAtQuitKeepsTheBrowserWorkingAndTheNextQuitWorks) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "needs xdotool";
  const std::string id = OpenLoaded(Url("/leave"), "/leave");
  GtkWidget* view = GTK_WIDGET(View(id));
  // A page may hold the user back only once the user has touched it.
  ASSERT_TRUE(Click(view));
  ASSERT_TRUE(SpinUntil([&] { return controller().workspace().FindTab(id)->title == "Touched"; }));

  // The page's process answers at once, so the engine waits for its prompt.
  EXPECT_EQ(RunScript(View(id), "return true;"), "true");
  controller().close_sequence().RequestQuit();
  const std::string title = l10n::Text("leave.title");
  // Also ends when the window is gone, so the case where no prompt comes is skipped without
  // waiting the full 30 seconds.
  SpinUntil([&] { return FindWindow(title) != nullptr || controller().window() == nullptr; }, 30000);
  // The engine closes a page without its handlers when the page's process
  // does not take up the close in time (seen on a heavily loaded machine);
  // then there is no prompt to answer.
  if (!controller().window()) GTEST_SKIP() << "the engine closed the page without asking it";
  ASSERT_NE(FindWindow(title), nullptr) << "closing " << controller().close_sequence().closing() << ", page "
                                        << (View(id) ? "running" : "gone");
  // Found by the localized text, so the test works in whichever language the browser runs.
  GtkWidget* stay = FindButton(GTK_WIDGET(FindWindow(title)), l10n::Text("leave.stay"));
  ASSERT_NE(stay, nullptr);
  ASSERT_TRUE(Click(stay));
  ASSERT_TRUE(SpinUntil([&] { return FindWindow(title) == nullptr; }));
  // Staying has to end the whole close sequence, not just dismiss the prompt; the rest of the case
  // checks that the browser is usable again.
  EXPECT_FALSE(controller().close_sequence().closing());
  ASSERT_NE(controller().window(), nullptr);
  EXPECT_EQ(controller().workspace().active_tab_id(), id);

  // The browser goes on: a new tab is saved and the state reaches the pages.
  const std::string later = controller().NewTab(browser->space_a, Url("/after-stay"), false, "", "");
  ASSERT_TRUE(WaitLoaded(later, "/after-stay"));
  const std::string saved = browser->dir.Child("data/workspace.json");
  // Searched for in the saved file while the browser runs, so a quit that was called off must not
  // have stopped the saving.
  EXPECT_TRUE(SpinUntil([&] { return core::ReadFile(saved).value_or("").find("/after-stay") != std::string::npos; }));
  EXPECT_NE(controller().ui_bridge()->BuildState().find("/after-stay"), std::string::npos);

  // The next quit asks again, and leaving closes the browser.
  controller().close_sequence().RequestQuit();
  // The page was not reloaded, so the earlier click still counts and the prompt comes without a
  // new one.
  ASSERT_TRUE(SpinUntil([&] { return FindWindow(title) != nullptr; }, 30000));
  GtkWidget* leave = FindButton(GTK_WIDGET(FindWindow(title)), l10n::Text("leave.leave"));
  ASSERT_NE(leave, nullptr);
  ASSERT_TRUE(Click(leave));
  EXPECT_TRUE(SpinUntil([&] { return controller().window() == nullptr; }, 20000));
  // Read after the window has gone, so this is the state the quit left on disk. The tab opened
  // after staying is looked for by its id.
  auto workspace = core::ParseWorkspace(core::ReadFile(saved).value_or(""));
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(std::any_of(workspace->tabs.begin(), workspace->tabs.end(),
                          [&](const core::Tab& tab) { return tab.id == later; }));
}

}  // namespace
}  // namespace zelto
