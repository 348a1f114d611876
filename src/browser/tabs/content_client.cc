#include "browser/tabs/content_client.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "browser/platform/localization.h"
#include "browser/platform/startup_trace.h"
#include "common/schemes.h"
#include "core/window_placement.h"
#include "engine/user_activation.h"
#include "engine/view_keys.h"
#include "engine/closure_task.h"
#include "engine/display_watch.h"
#include "engine/gpu.h"
#include "engine/inspector_window.h"
#include "engine/key_event.h"
#include "engine/press_order.h"

namespace zelto {

namespace {

constexpr char kClientKey[] = "zelto-content-client";
constexpr char kDownloadOutcomeKey[] = "zelto-download-outcome";
// Set on a view whose page has been full screen.
constexpr char kWasFullscreenKey[] = "zelto-was-fullscreen";

// A page that has been full screen leaves the engine waiting for its next
// drawn frame, and the engine answers that wait when the page's web process
// ends, also after the view is gone: then it crashes the browser. Ending the
// process of a closing view while the view still lives answers the wait in
// time; the view is let go once the engine reports the process gone.
void EndWebProcessBeforeTheView(WebKitWebView* view) {
  g_object_ref(view);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* ended, WebKitWebProcessTerminationReason, gpointer) {
                     g_signal_handlers_disconnect_matched(ended, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                          const_cast<char*>(kWasFullscreenKey));
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
                       g_object_unref(data);
                       return G_SOURCE_REMOVE;
                     }, ended, nullptr);
                   }),
                   const_cast<char*>(kWasFullscreenKey));
  webkit_web_view_terminate_web_process(view);
}

void SetDownloadOutcome(WebKitDownload* download, DownloadOutcome outcome) {
  g_object_set_data(G_OBJECT(download), kDownloadOutcomeKey, GINT_TO_POINTER(static_cast<int>(outcome)));
}

// Schemes the browser handles itself; every other scheme belongs to another
// program.
constexpr std::string_view kOwnSchemes[] = {
    "http", "https", "file", "data", "blob", "about", "chrome", "chrome-extension", "devtools", "view-source",
    "ws", "wss", "javascript", "filesystem", "chrome-untrusted", "chrome-search", kUiScheme, "zelto"};
// Schemes that are never handed to another application: they reach local
// files, shells, help viewers and the like.
constexpr std::string_view kBlockedSchemes[] = {
    "afp", "data", "disk", "disks", "file", "hcp", "ie.http", "javascript", "ms-help", "nntp", "res", "shell",
    "vbscript", "view-source", "vnd.ms.radio", "ms-msdt", "search-ms", "ms-officecmd", "ms-cxh", "ms-cxh-full"};

std::string ViewUri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The address of a view's current icon, as the favicon store of its session
// knows it.
std::string FaviconUri(WebKitWebView* view) {
  if (!webkit_web_view_get_favicon(view)) return "";
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  WebKitWebsiteDataManager* data = session ? webkit_network_session_get_website_data_manager(session) : nullptr;
  WebKitFaviconDatabase* icons = data ? webkit_website_data_manager_get_favicon_database(data) : nullptr;
  const std::string page = ViewUri(view);
  if (!icons || page.empty()) return "";
  g_autofree char* icon = webkit_favicon_database_get_favicon_uri(icons, page.c_str());
  return icon ? icon : "";
}

// A key held back behind a click comes round again once the click reached
// the page; it was matched against the shortcuts the first time.
bool HeldKeyComingBack(GtkEventControllerKey* controller) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  return engine::IsHeldKeyComingBack(WEBKIT_WEB_VIEW(widget),
                                     gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)));
}

}  // namespace

DownloadOutcome DownloadOutcomeOf(WebKitDownload* download) {
  return static_cast<DownloadOutcome>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(download), kDownloadOutcomeKey)));
}

std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

bool IsBrowserScheme(std::string_view scheme) {
  return scheme.empty() || std::find(std::begin(kOwnSchemes), std::end(kOwnSchemes), scheme) != std::end(kOwnSchemes);
}

bool IsBlockedExternalScheme(std::string_view scheme) {
  return std::find(std::begin(kBlockedSchemes), std::end(kBlockedSchemes), scheme) != std::end(kBlockedSchemes);
}

bool IsExternalAppUrl(std::string_view url) { return !IsBrowserScheme(SchemeOf(url)); }

bool IsWebStoreUrl(std::string_view url) {
  static constexpr std::string_view kPrefixes[] = {
      "https://chromewebstore.google.com/",
      "https://chrome.google.com/webstore",
      "https://microsoftedge.microsoft.com/addons",
  };
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return url.substr(0, prefix.size()) == prefix; });
}

ContentClient::~ContentClient() {
  for (auto& [view, connections] : connections_) g_object_weak_unref(G_OBJECT(view), &OnViewFinalized, this);
  for (auto& [session, watch] : download_watches_) g_object_weak_unref(G_OBJECT(session), &OnSessionFinalized, this);
}

void ContentClient::Detach(WebKitWebView* view) {
  auto it = connections_.find(view);
  if (it == connections_.end()) return;
  g_object_weak_unref(G_OBJECT(view), &OnViewFinalized, this);
  g_object_set_data(G_OBJECT(view), kClientKey, nullptr);
  connections_.erase(it);
}

void ContentClient::OnViewFinalized(gpointer data, GObject* view) {
  auto* self = static_cast<ContentClient*>(data);
  auto it = self->connections_.find(reinterpret_cast<WebKitWebView*>(view));
  if (it == self->connections_.end()) return;
  // The engine clears the handles' weak pointers to the view after this
  // notice, so the handles must outlive it: they go on the next turn of the
  // loop, when those pointing at the view are already empty.
  auto doomed = std::make_shared<std::vector<engine::SignalConnection>>(std::move(it->second));
  self->connections_.erase(it);
  PostUiTask([doomed] {});
}

engine::GObjectPtr<WebKitSettings> ContentClient::NewTabSettings() {
  auto settings = engine::Adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Tabs behind the front one stay mapped, so each would composite through
  // GL; on a software renderer that doubles its memory for nothing.
  if (!engine::DisplayHasHardwareGl()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

void ContentClient::Attach(WebKitWebView* view) {
  if (IsAttached(view)) return;
  auto& connections = connections_[view];
  g_object_weak_ref(G_OBJECT(view), &OnViewFinalized, this);
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    connections.push_back(engine::SignalConnection::Connect(instance, signal, callback, this));
  };
  connect(view, "close", G_CALLBACK(&ContentClient::OnClose));
  connect(view, "notify::uri", G_CALLBACK(&ContentClient::OnUriChanged));
  connect(view, "notify::title", G_CALLBACK(&ContentClient::OnTitleChanged));
  connect(view, "notify::favicon", G_CALLBACK(&ContentClient::OnFaviconChanged));
  connect(view, "notify::is-loading", G_CALLBACK(&ContentClient::OnLoadingChanged));
  connect(view, "notify::estimated-load-progress", G_CALLBACK(&ContentClient::OnProgressChanged));
  connect(view, "load-changed", G_CALLBACK(&ContentClient::OnLoadChanged));
  connect(view, "load-failed", G_CALLBACK(&ContentClient::OnLoadFailed));
  connect(view, "web-process-terminated", G_CALLBACK(&ContentClient::OnWebProcessTerminated));
  connect(view, "script-dialog", G_CALLBACK(&ContentClient::OnScriptDialog));
  connect(view, "mouse-target-changed", G_CALLBACK(&ContentClient::OnMouseTargetChanged));
  connect(view, "enter-fullscreen", G_CALLBACK(&ContentClient::OnEnterFullscreen));
  connect(view, "leave-fullscreen", G_CALLBACK(&ContentClient::OnLeaveFullscreen));
  connect(view, "decide-policy", G_CALLBACK(&ContentClient::OnDecidePolicy));
  connect(view, "create", G_CALLBACK(&ContentClient::OnCreate));
  connect(view, "authenticate", G_CALLBACK(&ContentClient::OnAuthenticate));
  connect(view, "context-menu", G_CALLBACK(&ContentClient::OnContextMenu));
  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  connect(finder, "found-text", G_CALLBACK(&ContentClient::OnFoundText));
  connect(finder, "failed-to-find-text", G_CALLBACK(&ContentClient::OnFailedToFindText));
  connect(finder, "counted-matches", G_CALLBACK(&ContentClient::OnCountedMatches));

  // Keys reach the shortcut matcher before the page: the capture phase runs
  // ahead of the view's own key handling.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  connect(keys, "key-pressed", G_CALLBACK(&ContentClient::OnKeyPressed));
  connect(keys, "key-released", G_CALLBACK(&ContentClient::OnKeyReleased));
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  GtkEventController* focus = gtk_event_controller_focus_new();
  connect(focus, "enter", G_CALLBACK(&ContentClient::OnFocusEnter));
  gtk_widget_add_controller(GTK_WIDGET(view), focus);
  // Keys typed right after a click wait for the click to reach the page;
  // this sees only the keys the shortcuts let through.
  engine::KeepKeysBehindPresses(view);

  // The developer tools always get a window of their own, also when the
  // engine would place them inside the page's view.
  for (const char* signal : {"open-window", "attach"}) {
    connections.push_back(engine::SignalConnection::Connect(
        webkit_web_view_get_inspector(view), signal, G_CALLBACK(&ContentClient::OnOpenInspectorWindow), view));
  }

  // The app-wide appearance is the only theme a page view has.
  connections.push_back(engine::SignalConnection::Connect(
      gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        auto* view = static_cast<WebKitWebView*>(data);
        auto* self = static_cast<ContentClient*>(g_object_get_data(G_OBJECT(view), kClientKey));
        if (ContentDelegate* delegate = self ? self->delegate_.load() : nullptr) {
          delegate->OnContentViewThemeChanged(view);
        }
      }),
      view));
  g_object_set_data(G_OBJECT(view), kClientKey, this);

  AddStoreRelay(view, connections);
  AddSelectionRelay(view);
  engine::GuardHiddenTextViewKeys(GTK_WIDGET(view));
  engine::WatchUserActivations(view);
  WatchDownloads(view);
  // A view is its own browser: it is ready for the page as soon as it exists.
  if (ContentDelegate* delegate = delegate_.load()) delegate->OnContentBrowserCreated(view, view);
}

void ContentClient::OnClose(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  auto keep = engine::Retain(view);
  // The page agreed to close (its leave prompt, if any, was accepted): the
  // owner takes the view down, so the engine's own close is not wanted. A
  // close the owner refuses leaves the page as it is, still listened to.
  if (ContentDelegate* delegate = self->delegate_.load()) {
    if (!delegate->OnContentDoClose(view)) return;
    delegate->OnContentBeforeClose(view);
  }
  self->Detach(view);
  // A process shared with a popup or an opener still serves that page.
  if (g_object_get_data(G_OBJECT(view), kWasFullscreenKey) &&
      !g_object_get_data(G_OBJECT(view), kSharesWebProcessKey)) {
    EndWebProcessBeforeTheView(view);
  }
}

void ContentClient::OnUriChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  const std::string uri = ViewUri(view);
  if (IsWebStoreUrl(uri)) self->InjectStoreHook(view);
  // The view's address is always its main frame's: subframes never change it.
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnAddressChange(view, uri);
}

void ContentClient::OnTitleChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnTitleChange(WEBKIT_WEB_VIEW(object), title ? title : "");
}

void ContentClient::OnFaviconChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnFaviconChange(view, FaviconUri(view));
}

void ContentClient::OnLoadingChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  if (IsWebStoreUrl(ViewUri(view))) self->InjectStoreHook(view);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnLoadingStateChange(view, webkit_web_view_is_loading(view), webkit_web_view_can_go_back(view),
                                   webkit_web_view_can_go_forward(view));
  }
}

void ContentClient::OnProgressChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnLoadProgress(view, webkit_web_view_get_estimated_load_progress(view));
  }
}

void ContentClient::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (platform::StartupTraceEnabled()) {
    static constexpr const char* kEvents[] = {"tab-load-started", "tab-load-redirected", "tab-load-committed",
                                              "tab-load-finished"};
    platform::StartupTrace(kEvents[event], ViewUri(view));
  }
  // Load start only matters to the store hook; the loading state itself is
  // reported from the view's loading flag.
  if (event == WEBKIT_LOAD_STARTED && IsWebStoreUrl(ViewUri(view))) self->InjectStoreHook(view);
  // The address changes as soon as a load starts; only a commit says which
  // page the view now shows.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnLoadCommitted(view, ViewUri(view));
}

gboolean ContentClient::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnLoadFailed(view, uri ? uri : "");
  // The engine's error page follows.
  return FALSE;
}

void ContentClient::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  // Without a display the browser is closing: the notice of a crashed page
  // would need a new web process, which could not start.
  if (engine::DisplayLost()) return;
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnRenderProcessGone(view);
}

gboolean ContentClient::OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  ContentDelegate* delegate = self->delegate_.load();
  return delegate && delegate->OnBeforeUnloadDialog(view, dialog) ? TRUE : FALSE;
}

void ContentClient::InjectStoreHook(WebKitWebView* view) {
  // The script guards itself, so running it again in one document is
  // harmless.
  if (store_hook_script_.empty()) return;
  webkit_web_view_evaluate_javascript(view, store_hook_script_.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

namespace {

// The page tells, as its context menu opens, which text is selected: WebKit's
// menu signal does not carry it. The script runs in a world of its own, so
// pages can neither see nor call it. Views that share a content manager (a
// popup and its opener) share the one handler and the last text.
constexpr char kSelectionWorld[] = "tarvok-selection";
constexpr char kSelectionHandler[] = "tarvokSelection";
constexpr char kSelectionKey[] = "zelto-context-selection";
constexpr char kSelectionScript[] =
    "document.addEventListener('contextmenu',()=>{try{window.webkit.messageHandlers.tarvokSelection.postMessage("
    "String(window.getSelection()||''));}catch(e){}},true);";

}  // namespace

std::string SelectionAtContextMenu(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const char* text = content ? static_cast<const char*>(g_object_get_data(G_OBJECT(content), kSelectionKey)) : nullptr;
  return text ? text : "";
}

void ContentClient::AddSelectionRelay(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (!content || g_object_get_data(G_OBJECT(content), kSelectionHandler)) return;
  if (!webkit_user_content_manager_register_script_message_handler(content, kSelectionHandler, kSelectionWorld)) return;
  g_object_set_data(G_OBJECT(content), kSelectionHandler, GINT_TO_POINTER(1));
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kSelectionScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kSelectionWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + kSelectionHandler;
  // The manager lives as long as its views; the handler goes with it.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* value, gpointer) {
                     g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                     g_object_set_data_full(G_OBJECT(manager), kSelectionKey, g_strdup(text ? text : ""), g_free);
                   }),
                   nullptr);
}

void ContentClient::AddStoreRelay(WebKitWebView* view, std::vector<engine::SignalConnection>& connections) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (!content || !webkit_user_content_manager_register_script_message_handler(content, kStoreRelayHandler,
                                                                                kStoreRelayWorld)) {
    return;
  }
  static const char* const kStorePages[] = {"https://chromewebstore.google.com/*", "https://chrome.google.com/webstore*",
                                            "https://microsoftedge.microsoft.com/addons*", nullptr};
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      StoreRelayScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kStoreRelayWorld, kStorePages, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  const std::string signal = std::string("script-message-received::") + kStoreRelayHandler;
  connections.push_back(engine::SignalConnection::Connect(
      content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* view = static_cast<WebKitWebView*>(data);
        auto* self = static_cast<ContentClient*>(g_object_get_data(G_OBJECT(view), kClientKey));
        // Only a view that shows a store page may ask; whatever else the
        // message says decides nothing.
        if (!self || !jsc_value_is_string(value) || !IsWebStoreUrl(ViewUri(view))) return;
        g_autofree char* target = jsc_value_to_string(value);
        std::string text = target ? target : "";
        engine::GObjectPtr<WebKitWebView> held = engine::Retain(view);
        PostUiTask([held, text] {
          auto* client = static_cast<ContentClient*>(g_object_get_data(G_OBJECT(held.get()), kClientKey));
          if (ContentDelegate* delegate = client ? client->delegate_.load() : nullptr) {
            delegate->OnStoreInstallRequested(held.get(), text);
          }
        });
      }),
      view));
}

void ContentClient::OnMouseTargetChanged(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return;
  const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  delegate->OnStatusMessage(view, link ? link : "");
}

gboolean ContentClient::OnEnterFullscreen(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return FALSE;
  g_object_set_data(G_OBJECT(view), kWasFullscreenKey, GINT_TO_POINTER(1));
  // The controller makes the window fullscreen and hides its chrome itself.
  delegate->OnFullscreenChange(view, true);
  return TRUE;
}

gboolean ContentClient::OnLeaveFullscreen(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return FALSE;
  delegate->OnFullscreenChange(view, false);
  return TRUE;
}

gboolean ContentClient::OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  // A site's own login prompt is refused, so the page sees its request fail;
  // only a proxy of the user's routes is answered, with the route's stored
  // credentials. Nothing is ever asked of the user here.
  // A stored login the proxy refused once is not offered again, so a wrong
  // password ends the load instead of asking for ever.
  if (webkit_authentication_request_is_for_proxy(request) && !webkit_authentication_request_is_retry(request)) {
    ContentDelegate* delegate = self->delegate_.load();
    const char* host = webkit_authentication_request_get_host(request);
    if (delegate && delegate->OnProxyAuth(view, host ? host : "",
                                          static_cast<int32_t>(webkit_authentication_request_get_port(request)),
                                          request)) {
      return TRUE;
    }
  }
  webkit_authentication_request_cancel(request);
  return TRUE;
}

gboolean ContentClient::OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                      gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnBuildContextMenu(view, hit, menu);
  return FALSE;
}

void ContentClient::OnFoundText(WebKitFindController* finder, guint count, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    // The engine says a match was found and highlighted; how many there are
    // comes with the count, the final word.
    delegate->OnFindResult(webkit_find_controller_get_web_view(finder), static_cast<int32_t>(count), 0, false);
  }
}

void ContentClient::OnCountedMatches(WebKitFindController* finder, guint count, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnFindResult(webkit_find_controller_get_web_view(finder), static_cast<int32_t>(count), 0, true);
  }
}

void ContentClient::OnFailedToFindText(WebKitFindController* finder, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnFindResult(webkit_find_controller_get_web_view(finder), 0, 0, true);
  }
}

gboolean ContentClient::OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                     GdkModifierType state, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return FALSE;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (HeldKeyComingBack(controller)) return FALSE;
  delegate->OnUserActivation(WEBKIT_WEB_VIEW(widget));
  return delegate->OnShortcut(engine::KeyEventFromGdk(gtk_widget_get_display(widget),
                                                      engine::KeyEvent::Type::kRawKeyDown, keyval, keycode, state));
}

void ContentClient::OnKeyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                  GdkModifierType state, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (HeldKeyComingBack(controller)) return;
  delegate->OnShortcut(engine::KeyEventFromGdk(gtk_widget_get_display(widget), engine::KeyEvent::Type::kKeyUp,
                                               keyval, keycode, state));
}

void ContentClient::OnFocusEnter(GtkEventControllerFocus* controller, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnContentFocused(WEBKIT_WEB_VIEW(widget));
}

gboolean ContentClient::OnOpenInspectorWindow(WebKitWebInspector* inspector, gpointer data) {
  // The tools of a page are titled after it and sized like the window it is
  // in; they open whether or not the controller still listens.
  auto* inspected = static_cast<WebKitWebView*>(data);
  std::string title = l10n::Text("devtools.title");
  const char* address = webkit_web_view_get_uri(inspected);
  if (address && *address) title += std::string(" \u2014 ") + address;
  core::Bounds anchor;
  core::Bounds area;
  if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(inspected)); root && GTK_IS_WINDOW(root)) {
    anchor.width = gtk_widget_get_width(GTK_WIDGET(root));
    anchor.height = gtk_widget_get_height(GTK_WIDGET(root));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(root));
    if (GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface) : nullptr) {
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      area = {geometry.x, geometry.y, geometry.width, geometry.height};
    }
  }
  const core::Bounds bounds = core::DevToolsWindowBounds(anchor, area);
  return engine::ShowInspectorWindow(inspector, title, bounds.width, bounds.height);
}

void ContentClient::WatchDownloads(WebKitWebView* view) {
  // Downloads belong to the view's network session, so one watch per session
  // serves every tab in it.
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  if (!session || download_watches_.count(session)) return;
  download_watches_[session] =
      engine::SignalConnection::Connect(session, "download-started", G_CALLBACK(&ContentClient::OnDownloadStarted), this);
  g_object_weak_ref(G_OBJECT(session), &OnSessionFinalized, this);
}

void ContentClient::OnSessionFinalized(gpointer data, GObject* session) {
  auto* self = static_cast<ContentClient*>(data);
  auto it = self->download_watches_.find(reinterpret_cast<WebKitNetworkSession*>(session));
  if (it == self->download_watches_.end()) return;
  // A released session's successor is often made at the same address; it
  // must find no watch there, or its downloads would go unseen. The handle
  // outlives this notice, as a view's handles do.
  auto doomed = std::make_shared<engine::SignalConnection>(std::move(it->second));
  self->download_watches_.erase(it);
  PostUiTask([doomed] {});
}

void ContentClient::OnDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !self->IsAttached(view)) return;
  self->download_connections_.push_back(engine::SignalConnection::Connect(
      download, "decide-destination", G_CALLBACK(&ContentClient::OnDecideDestination), self));
  auto connect = [&](const char* signal, GCallback callback) {
    self->download_connections_.push_back(engine::SignalConnection::Connect(download, signal, callback, self));
  };
  connect("notify::estimated-progress", G_CALLBACK(+[](WebKitDownload* item, GParamSpec*, gpointer client) {
            OnDownloadChanged(item, client);
          }));
  connect("finished", G_CALLBACK(+[](WebKitDownload* item, gpointer client) {
            if (DownloadOutcomeOf(item) != DownloadOutcome::kRunning) return;
            SetDownloadOutcome(item, DownloadOutcome::kComplete);
            OnDownloadChanged(item, client);
          }));
  connect("failed", G_CALLBACK(+[](WebKitDownload* item, GError* error, gpointer client) {
            const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                            WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
            SetDownloadOutcome(item, cancelled ? DownloadOutcome::kCanceled : DownloadOutcome::kFailed);
            OnDownloadChanged(item, client);
          }));
}

gboolean ContentClient::OnDecideDestination(WebKitDownload* download, const char* suggested_name, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return FALSE;
  // The download code has taken the download over, whatever it decided.
  delegate->OnBeforeDownload(webkit_download_get_web_view(download), download, suggested_name ? suggested_name : "");
  return TRUE;
}

void ContentClient::OnDownloadChanged(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnDownloadUpdated(webkit_download_get_web_view(download), download);
  }
}

}  // namespace zelto
