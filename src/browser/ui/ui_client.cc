#include "browser/ui/ui_client.h"

#include <algorithm>
#include <chrono>

#include "browser/ui/ui_scheme_handler.h"
#include "common/schemes.h"
#include "core/json.h"
#include "engine/closure_task.h"
#include "engine/display_watch.h"
#include "engine/engine.h"
#include "engine/input_order.h"
#include "engine/logging.h"
#include "engine/view_keys.h"

namespace zelto {
namespace {

constexpr char kClientKey[] = "zelto-ui-client";
// The isolated world that measures the page's draggable areas, and its
// channel back; page scripts can reach neither.
constexpr char kRegionsWorld[] = "zelto-ui-regions";
constexpr char kRegionsHandler[] = "zeltoDragRegions";

// Collects the rectangles of the elements marked data-region="drag" and
// then those marked "no-drag" (so a no-drag area inside a drag area wins),
// leaving out hidden and empty ones, and posts them whenever they change.
// It runs in a world of its own: the page shares its elements with it, but
// cannot post in its name.
constexpr char kRegionsScript[] = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zeltoDragRegions;
  if (!handler) return;
  let last = null;
  let pending = false;
  const collect = () => {
    pending = false;
    const drag = [];
    const noDrag = [];
    for (const element of document.querySelectorAll('[data-region]')) {
      if (element.closest('[hidden]')) continue;
      const r = element.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      const draggable = element.dataset.region === 'drag';
      (draggable ? drag : noDrag).push([Math.round(r.left), Math.round(r.top), Math.round(r.width),
                                        Math.round(r.height), draggable ? 1 : 0]);
    }
    const text = JSON.stringify(drag.concat(noDrag));
    if (text !== last) {
      last = text;
      handler.postMessage(text);
    }
  };
  const schedule = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(collect);
  };
  new MutationObserver(schedule).observe(document, {attributes: true, childList: true, subtree: true});
  new ResizeObserver(schedule).observe(document.documentElement);
  addEventListener('resize', schedule);
  addEventListener('scroll', schedule, true);
  addEventListener('load', schedule);
  schedule();
})();)JS";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsOverlay(UiSurface surface) {
  return surface == UiSurface::kSheet || surface == UiSurface::kPeek || surface == UiSurface::kSuggest;
}

std::string ActionUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

std::vector<DraggableRegion> ParseRegions(const std::string& text) {
  std::vector<DraggableRegion> regions;
  json::Value list = json::Parse(text);
  if (!list.is_array()) return regions;
  for (const json::Value& item : list) {
    if (!item.is_array() || item.size() != 5) continue;
    bool numbers = std::all_of(item.begin(), item.end(), [](const json::Value& v) { return v.is_number_integer(); });
    if (!numbers) continue;
    regions.push_back({item[0].get<int32_t>(), item[1].get<int32_t>(), item[2].get<int32_t>(), item[3].get<int32_t>(),
                       item[4].get<int32_t>() != 0});
  }
  return regions;
}

// Sends a key held back from the page as a "typedAhead" event: printable
// keys with their text, and the few editing keys typing an address needs.
// Answers false for keys that go to the page as they are.
bool ForwardTypedAhead(WebKitWebView* view, guint keyval, GdkModifierType state) {
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return false;
  std::string key;
  std::string text;
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
    key = "Enter";
  } else if (keyval == GDK_KEY_BackSpace) {
    key = "Backspace";
  } else if (const gunichar c = gdk_keyval_to_unicode(keyval); c >= 0x20 && c != 0x7f) {
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    key = text = utf8;
  } else {
    return false;
  }
  const std::string script = "window.zelto&&zelto._event(\"typedAhead\"," +
                             json::Value{{"key", key}, {"text", text}}.dump() + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

const char* UiPagePath(UiSurface surface) {
  switch (surface) {
    case UiSurface::kSidebar:
      return "sidebar.html";
    case UiSurface::kToolbar:
      return "toolbar.html";
    case UiSurface::kSheet:
      return "sheet.html";
    case UiSurface::kPeek:
      return "sidebar.html#peek";
    case UiSurface::kSuggest:
      return "sheet.html#suggest";
  }
  return "sidebar.html";
}

std::string UiPageUrl(UiSurface surface) { return std::string(kUiOrigin) + UiPagePath(surface); }

int64_t ReloadBackoff::NextDelayMs(int64_t now_ms) {
  while (!reloads_.empty() && reloads_.front() <= now_ms - kWindowMs) reloads_.pop_front();
  int64_t at = now_ms + (kFirstDelayMs << reloads_.size());
  if (reloads_.size() >= kMaxReloadsPerWindow) {
    at = std::max(at, reloads_[reloads_.size() - kMaxReloadsPerWindow] + kWindowMs);
  }
  reloads_.push_back(at);
  return at - now_ms;
}

std::shared_ptr<UiClient> UiClient::Create(UiSurface surface, UiDelegate* delegate,
                                           std::shared_ptr<engine::MessageRouter> router) {
  return std::shared_ptr<UiClient>(new UiClient(surface, delegate, std::move(router)));
}

UiClient::UiClient(UiSurface surface, UiDelegate* delegate, std::shared_ptr<engine::MessageRouter> router)
    : surface_(surface), delegate_(delegate), router_(std::move(router)) {}

UiClient::~UiClient() {
  connections_.clear();
  if (view_) g_object_set_data(G_OBJECT(view_.get()), kClientKey, nullptr);
}

bool UiClient::IsUiPageUrl(const std::string& url) {
  const std::string_view origin = kUiOrigin;
  return url.size() >= origin.size() && url.compare(0, origin.size(), origin) == 0;
}

bool UiClient::ShowsContextMenu(unsigned hit_test_context) {
  return hit_test_context & (WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE);
}

UiClient* UiClient::FromView(WebKitWebView* view) {
  return view ? static_cast<UiClient*>(g_object_get_data(G_OBJECT(view), kClientKey)) : nullptr;
}

WebKitWebView* UiClient::CreateBrowserView(WebKitWebView* related) {
  if (view_) return view_.get();
  auto manager = engine::Adopt(webkit_user_content_manager_new());
  auto settings = engine::Adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The browser's own pages draw nothing that needs the GPU; without it each
  // web process takes about half the memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A related view shares the web process of `related`: all UI pages live in
  // one process instead of one each.
  view_ = related ? engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
                        WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", manager.get(),
                        "settings", settings.get(), nullptr)))
                  : engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
                        WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kUi),
                        "network-session", engine::UiNetworkSession(), "user-content-manager", manager.get(),
                        "settings", settings.get(), nullptr)));
  WebKitWebView* view = view_.get();
  g_object_set_data(G_OBJECT(view), kClientKey, this);
  MarkUiView(view);
  engine::GuardHiddenTextViewKeys(GTK_WIDGET(view));
  engine::KeepClicksBehindKeys(view, manager.get());
  if (IsOverlay(surface_)) {
    // Overlay pages draw their own panels over the content around them.
    const GdkRGBA transparent = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);
  }
  if (surface_ == UiSurface::kSuggest) gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
  if (router_) router_->AttachView(view);

  // The regions script reports to a handler of its own world only.
  const std::string signal = std::string("script-message-received::") + kRegionsHandler;
  connections_.push_back(
      engine::SignalConnection::Connect(manager.get(), signal.c_str(), G_CALLBACK(&OnRegionsMessage), this));
  webkit_user_content_manager_register_script_message_handler(manager.get(), kRegionsHandler, kRegionsWorld);
  const std::string allowed = std::string(kUiOrigin) + "*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kRegionsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kRegionsWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager.get(), script);
  webkit_user_script_unref(script);

  connections_.push_back(engine::SignalConnection::Connect(view, "decide-policy", G_CALLBACK(&OnDecidePolicy), this));
  connections_.push_back(engine::SignalConnection::Connect(view, "create", G_CALLBACK(&OnCreate), this));
  connections_.push_back(engine::SignalConnection::Connect(view, "load-changed", G_CALLBACK(&OnLoadChanged), this));
  connections_.push_back(
      engine::SignalConnection::Connect(view, "web-process-terminated", G_CALLBACK(&OnWebProcessTerminated), this));
  connections_.push_back(engine::SignalConnection::Connect(view, "context-menu", G_CALLBACK(&OnContextMenu), this));

  // Keys go to the shortcut matcher before the page: the controller runs in
  // the capture phase, ahead of the view's own key handling.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  connections_.push_back(engine::SignalConnection::Connect(keys, "key-pressed", G_CALLBACK(&OnKeyPressed), this));
  connections_.push_back(engine::SignalConnection::Connect(keys, "key-released", G_CALLBACK(&OnKeyReleased), this));
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  GtkEventController* focus = gtk_event_controller_focus_new();
  connections_.push_back(engine::SignalConnection::Connect(focus, "enter", G_CALLBACK(&OnFocusEnter), this));
  gtk_widget_add_controller(GTK_WIDGET(view), focus);

  UpdatePreferredSize();
  if (delegate_) delegate_->OnUiBrowserCreated(surface_, view);
  webkit_web_view_load_uri(view, UiPageUrl(surface_).c_str());
  return view;
}

void UiClient::UpdatePreferredSize() {
  if (!view_) return;
  const UiSize size = delegate_ ? delegate_->GetUiPreferredSize(surface_) : UiSize{};
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), size.width > 0 ? size.width : -1,
                              size.height > 0 ? size.height : -1);
}

void UiClient::CloseBrowser() {
  if (!view_) return;
  engine::GObjectPtr<WebKitWebView> view = view_;
  // The view goes whatever the delegate answers: a UI page has no leave-page
  // prompt to wait for.
  if (delegate_) delegate_->OnUiDoClose(view.get());
  if (router_) router_->OnBeforeClose(view.get());
  if (delegate_) delegate_->OnUiBeforeClose(view.get());
  connections_.clear();
  g_object_set_data(G_OBJECT(view.get()), kClientKey, nullptr);
  view_.reset();
}

gboolean UiClient::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = ActionUri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link into a new window: no popup, the address goes to a tab.
    if (self->delegate_) self->delegate_->OpenUrlFromUi(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The router notices the main frame's own navigations when they start, so
  // a sub-frame's navigation leaves the page's queries alone.
  if (IsUiPageUrl(uri)) return FALSE;
  if (action && webkit_navigation_action_is_user_gesture(action) && self->delegate_) {
    self->delegate_->OpenUrlFromUi(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* UiClient::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (self->delegate_) self->delegate_->OpenUrlFromUi(ActionUri(action));
  return nullptr;
}

void UiClient::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (event == WEBKIT_LOAD_FINISHED && self->delegate_) self->delegate_->OnUiLoadEnd(self->surface_, view);
}

void UiClient::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (self->router_) self->router_->OnRenderProcessTerminated(view);
  // Without a display the browser is closing, and a new web process could
  // not start.
  if (engine::DisplayLost()) return;
  LOG(WARNING) << "the web process of " << UiPagePath(self->surface_) << " ended (reason " << reason
               << "); reloading it";
  self->ScheduleReload();
}

void UiClient::ScheduleReload() {
  const int64_t delay = reload_backoff_.NextDelayMs(NowMs());
  PostUiTask(
      [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->view_) webkit_web_view_reload(self->view_.get());
      },
      delay);
}

gboolean UiClient::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer) {
  // The menu key and Shift+F10 belong to the page, which opens the focused
  // item's own menu; WebKit's editing menu only answers them in a field.
  GdkEvent* event = webkit_context_menu_get_event(menu);
  const GdkEventType type = event ? gdk_event_get_event_type(event) : GDK_KEY_PRESS;
  const bool from_keyboard = type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE && type != GDK_TOUCH_BEGIN;
  const unsigned context = webkit_hit_test_result_get_context(hit);
  if (from_keyboard ? (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) != 0 : ShowsContextMenu(context)) return FALSE;
  webkit_context_menu_remove_all(menu);
  return TRUE;
}

gboolean UiClient::OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                                gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (!self->delegate_) return FALSE;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  const engine::KeyEvent event = engine::KeyEventFromGdk(gtk_widget_get_display(widget),
                                                         engine::KeyEvent::Type::kRawKeyDown, keyval, keycode, state);
  if (self->delegate_->OnShortcut(event)) return TRUE;
  if (self->holding_typed_ahead_ && self->view_ && ForwardTypedAhead(self->view_.get(), keyval, state)) return TRUE;
  engine::NoteKeyPassedToPage(WEBKIT_WEB_VIEW(widget), gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)));
  return FALSE;
}

void UiClient::HoldTypedAhead() {
  holding_typed_ahead_ = true;
  const int generation = ++hold_generation_;
  // A page that never answers must not keep the keys from it.
  PostUiTask(
      [weak = weak_from_this(), generation] {
        if (auto self = weak.lock(); self && self->hold_generation_ == generation) self->holding_typed_ahead_ = false;
      },
      1000);
}

void UiClient::OnKeyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                             gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (!self->delegate_) return;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  self->delegate_->OnShortcut(engine::KeyEventFromGdk(gtk_widget_get_display(widget), engine::KeyEvent::Type::kKeyUp,
                                                      keyval, keycode, state));
}

void UiClient::OnFocusEnter(GtkEventControllerFocus*, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (self->delegate_) self->delegate_->OnUiFocused(self->surface_);
}

void UiClient::OnRegionsMessage(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (!self->delegate_ || !jsc_value_is_string(message)) return;
  g_autofree char* text = jsc_value_to_string(message);
  self->delegate_->OnDraggableRegions(self->surface_, ParseRegions(text ? text : ""));
}

}  // namespace zelto
