/*
 * Answers requests for the new-tab page's files and its data script, choosing the data by the
 * network session of the asking view. Data arrives through SetData and session keys through
 * RegisterSession, and both land in one store behind one mutex. For each request the handler fills
 * a Request from the view's state, looks up the key and lets Serve decide whether to answer. A
 * commit watch, attached when the main frame loads, later tells whether a sub-resource request
 * comes from a new-tab page.
 */
#include "browser/ui/newtab_scheme.h"

#include <map>
#include <mutex>

#include "engine/engine.h"
#include "engine/gobject_ptr.h"

namespace zelto::newtab {
namespace {

// sizeof counts the terminating NUL, so one is taken off: 17 - 1 = 16 characters to compare.
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr char kIndexPage[] = "index.html";
constexpr char kDataScript[] = "data.js";
constexpr char kCommitWatchKey[] = "zelto-newtab-commit";

// Created once, before either side uses them, and never destroyed.
struct DataStore {
  // Guards both maps. It is not recursive, so code that holds it must not call another function
  // here that locks it.
  std::mutex lock;
  std::map<std::string, std::string> data;
  std::map<WebKitNetworkSession*, std::string> session_keys;
};

DataStore& Store() {
  static DataStore* const store = new DataStore();
  return *store;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The address of the page a view has committed, kept from the first time the
// view loads a new-tab page: the view's own address changes as soon as a new
// load starts, while the page that asks is still the old one.
struct CommitWatch {
  std::string committed_url;
  engine::SignalConnection load_changed;
};

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Commits of ordinary web pages are recorded too, which ends a view's standing as a new-tab
  // page.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<CommitWatch*>(data)->committed_url = uri ? uri : "";
}

void WatchCommits(WebKitWebView* view) {
  // One watch per view: a replacement would start with no address, and a new-tab page still open
  // would be refused its files.
  if (g_object_get_data(G_OBJECT(view), kCommitWatchKey)) return;
  auto* watch = new CommitWatch();
  watch->load_changed = engine::SignalConnection::Connect(view, "load-changed", G_CALLBACK(&OnLoadChanged), watch);
  g_object_set_data_full(G_OBJECT(view), kCommitWatchKey, watch,
                         [](gpointer data) { delete static_cast<CommitWatch*>(data); });
}

bool ShowsNewTabPage(WebKitWebView* view) {
  auto* watch = static_cast<CommitWatch*>(g_object_get_data(G_OBJECT(view), kCommitWatchKey));
  const char* uri = webkit_web_view_get_uri(view);
  // Both addresses must match. While a web page is navigating here, the committed one is still
  // foreign; while a new-tab page is being left, the view's own already is.
  return watch && IsNewTabUrl(watch->committed_url) && uri && IsNewTabUrl(uri);
}

void ForgetSession(gpointer session, GObject*) {
  std::lock_guard<std::mutex> guard(Store().lock);
  // Without this, a new session allocated at the same address would inherit the old key.
  Store().session_keys.erase(static_cast<WebKitNetworkSession*>(session));
}

}  // namespace

bool IsNewTabUrl(std::string_view url) { return url.size() >= kPrefixLength && url.substr(0, kPrefixLength) == kPrefix; }

bool SetData(const std::string& key, std::string json) {
  std::lock_guard<std::mutex> guard(Store().lock);
  // An unseen key starts with empty text, so its first document counts as a change.
  std::string& stored = Store().data[key];
  if (stored == json) return false;
  stored = std::move(json);
  return true;
}

std::optional<resource::Response> Serve(const Request& request, const std::string& key) {
  std::optional<std::string> parsed = resource::RelativeUrlPath(request.url);
  if (!parsed) return std::nullopt;
  std::string path = *parsed;
  if (path.empty()) path = kIndexPage;

  if (request.main_frame) {
    if (path != kIndexPage) return std::nullopt;
  } else if (!request.from_new_tab_page) {
    return std::nullopt;
  }

  if (path == kDataScript) {
    // A key with no stored data still gets a valid script, one that assigns an empty object.
    std::string data = "{}";
    {
      std::lock_guard<std::mutex> guard(Store().lock);
      auto it = Store().data.find(key);
      if (it != Store().data.end()) data = it->second;
    }
    return resource::FromString("window.__ZELTO_NEWTAB__=" + data + ";", "text/javascript");
  }
  if (path.size() >= 7 && (StartsWith(path, "shared/") || StartsWith(path, "vendor/"))) {
    return resource::FromUiFile(path);
  }
  return resource::FromUiFile("newtab/" + path);
}

void RegisterSession(WebKitNetworkSession* session, std::string key) {
  if (!session) return;
  std::lock_guard<std::mutex> guard(Store().lock);
  auto [it, inserted] = Store().session_keys.insert_or_assign(session, std::move(key));
  // Only the first registration adds the weak reference; a new key for a known session reuses it,
  // so ForgetSession runs once per session.
  if (inserted) g_object_weak_ref(G_OBJECT(session), &ForgetSession, session);
}

std::string KeyForSession(WebKitNetworkSession* session) {
  std::lock_guard<std::mutex> guard(Store().lock);
  auto it = Store().session_keys.find(session);
  return it == Store().session_keys.end() ? std::string() : it->second;
}

void RegisterSchemeHandler() {
  engine::SetSchemeHandler(engine::WebContextKind::kWeb, [](engine::SchemeRequest request) {
    WebKitWebView* view = request.web_view();
    if (!view) return;  // Dropped unanswered: the request fails.
    Request weighed;
    weighed.url = request.uri();
    WebKitWebResource* main_resource = webkit_web_view_get_main_resource(view);
    const char* main_uri = main_resource ? webkit_web_resource_get_uri(main_resource) : nullptr;
    weighed.main_frame = main_uri && weighed.url == main_uri;
    if (weighed.main_frame) {
      // The watch has to be in place before this load commits, because the page's sub-resources
      // are judged by the address it records.
      WatchCommits(view);
    } else {
      weighed.from_new_tab_page = ShowsNewTabPage(view);
    }
    const std::string key = KeyForSession(webkit_web_view_get_network_session(view));
    if (std::optional<resource::Response> response = Serve(weighed, key)) {
      request.Respond(std::move(*response));
    }
  });
}

}  // namespace zelto::newtab
