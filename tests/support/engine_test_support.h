// Helpers for tests that run the engine in their own process: one engine
// start per test binary, spinning the main loop until a condition holds, page
// loads and script evaluation. Header-only, because the test support library
// is linked by layers that have no engine.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/gobject_ptr.h"
#include "support/test_support.h"

namespace zelto::testing {

// Iterates the default main context until `condition` holds or `timeout_ms`
// passed; returns whether it holds. The default is generous: on a machine
// busy with a parallel build, what takes a moment alone (a web process
// starting, a page's first frame) can take many seconds, and a wait ends as
// soon as its condition holds anyway.
inline bool SpinUntil(const std::function<bool()>& condition, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

// Starts the engine once for the whole test binary, with the browser's
// scheme and hosts and no user data directory (so no second-launch socket).
inline void EnsureEngineStarted() {
  static bool started = [] {
    static const char* argv[] = {"engine-test", nullptr};
    engine::Settings settings;
    settings.scheme = "tarvok";
    settings.ui_host = "ui";
    settings.web_host = "newtab";
    settings.log_severity = engine::LogSeverity::kWarning;
    settings.accept_language_list = "en-US,en";
    KeepTempDirsUntilExit();
    return engine::Initialize(1, argv, settings, nullptr);
  }();
  (void)started;
}

// Serves fixed pages by path ("/main.html") through the scheme in one
// context; other paths fail.
inline void ServePages(engine::WebContextKind kind, std::map<std::string, std::string> pages) {
  engine::SetSchemeHandler(kind, [pages = std::move(pages)](engine::SchemeRequest request) {
    GUri* uri = g_uri_parse(request.uri().c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    auto it = pages.find(path);
    if (it == pages.end()) return;  // Dropped unanswered: fails as not found.
    request.Respond(200, "text/html", it->second);
  });
}

// An HTTP server on 127.0.0.1 with a free port that answers every path with
// one HTML page and remembers the last request's Accept-Language header and
// every path (with its query) it was asked for.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string page) : page_(std::move(page)), server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
          auto* self = static_cast<LoopbackServer*>(data);
          const char* query = g_uri_get_query(soup_server_message_get_uri(message));
          self->requests_.push_back(std::string(path) + (query ? std::string("?") + query : ""));
          const char* languages =
              soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Accept-Language");
          self->accept_language_ = languages ? languages : "";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, self->page_.data(),
                                           self->page_.size());
        },
        this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    url_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() { g_object_unref(server_); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& url() const { return url_; }
  const std::string& accept_language() const { return accept_language_; }
  const std::vector<std::string>& requests() const { return requests_; }
  // Whether a path beginning with `prefix` was asked for.
  bool Asked(const std::string& prefix) const {
    for (const std::string& request : requests_) {
      if (request.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::string page_;
  SoupServer* server_;
  std::string url_;
  std::string accept_language_;
  std::vector<std::string> requests_;
};

// Runs `body` as an async function in the main frame's page world of `view`
// and returns its result as JSON ("undefined" for none, "error: ..." on
// failure).
inline std::string RunScript(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* async_result, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async_result, &error);
        if (error) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else if (!value || jsc_value_is_undefined(value)) {
          out->text = "undefined";
        } else {
          g_autofree char* json = jsc_value_to_json(value, 0);
          out->text = json ? json : "undefined";
        }
        if (value) g_object_unref(value);
        out->done = true;
      },
      &result);
  if (!SpinUntil([&] { return result.done; })) return "error: timed out";
  return result.text;
}

// A view in a window of its own, so it is mapped and runs like a real page.
struct TestView {
  engine::GObjectPtr<WebKitWebView> view;
  GtkWidget* window = nullptr;

  TestView(engine::WebContextKind kind, WebKitNetworkSession* session) {
    auto manager = engine::Adopt(webkit_user_content_manager_new());
    view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(kind),
                                                      "network-session", session, "user-content-manager",
                                                      manager.get(), nullptr)));
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view.get()));
    gtk_window_present(GTK_WINDOW(window));
  }
  ~TestView() {
    if (window) gtk_window_destroy(GTK_WINDOW(window));
  }
  TestView(const TestView&) = delete;
  TestView& operator=(const TestView&) = delete;

  WebKitWebView* get() const { return view.get(); }

  // Loads `uri` and waits for the load to finish (or fail).
  bool Load(const std::string& uri) {
    bool finished = false;
    gulong id = g_signal_connect(view.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_uri(view.get(), uri.c_str());
    bool ok = SpinUntil([&] { return finished; });
    g_signal_handler_disconnect(view.get(), id);
    return ok;
  }

  // Runs `body` as an async function in the main frame's page world and
  // returns its result as JSON ("undefined" for none, "error: ..." on
  // failure).
  std::string Run(const std::string& body) { return RunScript(view.get(), body); }

  // Runs `body` until it returns `expected` or the time is up; returns the
  // last result.
  std::string RunUntil(const std::string& body, const std::string& expected, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string last;
    do {
      last = Run(body);
      if (last == expected) break;
      SpinUntil([] { return false; }, 20);
    } while (std::chrono::steady_clock::now() < deadline);
    return last;
  }
};

// A UI page's script side in a bare script engine: the pages' own
// zelto.js, given the browser's push scripts one after another. It holds
// the document the page would draw, as JSON.stringify writes it, and counts
// the times it asked for the whole document again.
class PushedPage {
 public:
  PushedPage() : context_(jsc_context_new()) {
    Evaluate("var window = globalThis; var pushed = ''; var resyncs = 0;"
             "window.zeltoQuery = function (q) { if (q.request.indexOf('state.resync') >= 0) resyncs++; };");
    gchar* source = nullptr;
    if (g_file_get_contents(ZELTO_SOURCE_DIR "/ui/shared/zelto.js", &source, nullptr, nullptr)) {
      Evaluate(source);
      g_free(source);
    }
    Evaluate("window.zelto._onState = function (doc) { pushed = JSON.stringify(doc); };");
  }
  ~PushedPage() { g_object_unref(context_); }
  PushedPage(const PushedPage&) = delete;
  PushedPage& operator=(const PushedPage&) = delete;

  void Run(const std::string& script) { Evaluate(script); }
  std::string Document() { return Read("pushed"); }
  int resyncs() { return std::atoi(Read("String(resyncs)").c_str()); }
  // Forgets the page's resync wait, as a second passing would.
  void ForgetResync() { Evaluate("window.zelto._resyncing = 0;"); }

 private:
  void Evaluate(const std::string& script) {
    g_object_unref(jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size())));
  }
  std::string Read(const char* expression) {
    JSCValue* value = jsc_context_evaluate(context_, expression, -1);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    g_object_unref(value);
    return text;
  }

  JSCContext* context_;
};

// The document a page holds after one push script.
inline std::string DocumentPushedBy(const std::string& script) {
  PushedPage page;
  page.Run(script);
  return page.Document();
}

}  // namespace zelto::testing
