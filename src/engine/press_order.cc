#include "engine/press_order.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zelto::engine {
namespace {

constexpr char kWorld[] = "zelto-press-order";
constexpr char kHandler[] = "zeltoPressSeen";
constexpr char kStateKey[] = "zelto-press-order";
// How long keys wait at most behind a press the page has not reported.
constexpr int64_t kCapUs = 3 * G_USEC_PER_SEC;
// How long a key handed back to the window is looked out for: one that the
// window gave to another widget (the keyboard moved meanwhile) never comes.
constexpr guint kComingBackMs = 1000;

// Tells the browser of each press a frame's document gets, once per press
// (its mouse event follows its pointer event in the same task, and comes
// alone for a second button pressed while one is down). The listeners are
// on the window in the capture phase, registered before any page script,
// so the page can stop neither.
constexpr char kScript[] = R"JS((() => {
  const handler = window.webkit?.messageHandlers?.zeltoPressSeen;
  if (!handler) return;
  let pointerPress = false;
  addEventListener('pointerdown', (event) => {
    if (!event.isTrusted) return;
    pointerPress = true;
    setTimeout(() => { pointerPress = false; });
    handler.postMessage(0);
  }, true);
  addEventListener('mousedown', (event) => {
    if (!event.isTrusted) return;
    if (pointerPress) {
      pointerPress = false;
      return;
    }
    handler.postMessage(0);
  }, true);
})();)JS";

struct HeldKey {
  GdkEvent* event;
  // The presses that came before it.
  uint64_t after;
};

struct PressOrder {
  ~PressOrder() {
    for (HeldKey& key : held) gdk_event_unref(key.event);
    for (GdkEvent* event : coming_back) gdk_event_unref(event);
    if (cap_timer) g_source_remove(cap_timer);
    if (coming_back_timer) g_source_remove(coming_back_timer);
  }

  // Presses sent on their way to the page, and those known to have reached
  // it (or given up on).
  uint64_t presses = 0;
  uint64_t reached = 0;
  // When each press still on its way came, the oldest first.
  std::deque<int64_t> pending;
  std::deque<HeldKey> held;
  // Keys handed back to the window and not yet seen again.
  std::vector<GdkEvent*> coming_back;
  guint cap_timer = 0;
  guint coming_back_timer = 0;
};

PressOrder* StateOf(WebKitWebView* view) {
  return static_cast<PressOrder*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

bool IsKeyEvent(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE;
}

void ArmCap(PressOrder* order);

// Hands the window every held key whose presses have all reached the page,
// in their order, behind any still coming back.
void ReleaseReady(PressOrder* order) {
  bool released = false;
  while (!order->held.empty() && order->held.front().after <= order->reached) {
    GdkEvent* event = order->held.front().event;
    order->held.pop_front();
    order->coming_back.push_back(event);
    gdk_display_put_event(gdk_event_get_display(event), event);
    released = true;
  }
  if (!released) return;
  if (order->coming_back_timer) g_source_remove(order->coming_back_timer);
  order->coming_back_timer = g_timeout_add(kComingBackMs, +[](gpointer data) -> gboolean {
    auto* order = static_cast<PressOrder*>(data);
    order->coming_back_timer = 0;
    for (GdkEvent* event : order->coming_back) gdk_event_unref(event);
    order->coming_back.clear();
    return G_SOURCE_REMOVE;
  }, order);
}

void PressReached(PressOrder* order) {
  if (order->pending.empty()) return;
  order->pending.pop_front();
  ++order->reached;
  ReleaseReady(order);
  ArmCap(order);
}

// Gives up on presses that have been on their way for longer than the cap.
void Expire(PressOrder* order) {
  const int64_t now = g_get_monotonic_time();
  while (!order->pending.empty() && now - order->pending.front() >= kCapUs) {
    order->pending.pop_front();
    ++order->reached;
  }
}

gboolean OnCap(gpointer data) {
  auto* order = static_cast<PressOrder*>(data);
  order->cap_timer = 0;
  Expire(order);
  ReleaseReady(order);
  ArmCap(order);
  return G_SOURCE_REMOVE;
}

// Runs the cap's timer for the oldest press still on its way, while a key
// waits for it.
void ArmCap(PressOrder* order) {
  if (order->cap_timer) g_source_remove(order->cap_timer);
  order->cap_timer = 0;
  if (order->pending.empty() || order->held.empty()) return;
  const int64_t left = order->pending.front() + kCapUs - g_get_monotonic_time();
  order->cap_timer = g_timeout_add(static_cast<guint>(std::max<int64_t>(left / 1000, 0) + 1), &OnCap, order);
}

// Answers true for a key that must not go on now: it is held, or handed
// back behind the keys before it.
bool Hold(PressOrder* order, GdkEvent* event) {
  Expire(order);
  if (order->reached == order->presses && order->held.empty()) {
    if (order->coming_back.empty()) return false;
    // Keys handed back before it are still queued: it follows them.
    order->held.push_back({gdk_event_ref(event), order->presses});
    ReleaseReady(order);
    return true;
  }
  order->held.push_back({gdk_event_ref(event), order->presses});
  ArmCap(order);
  return true;
}

gboolean OnEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  PressOrder* order = StateOf(view);
  if (!order) return FALSE;
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
    Expire(order);
    ++order->presses;
    order->pending.push_back(g_get_monotonic_time());
    return FALSE;
  }
  if (!IsKeyEvent(event)) return FALSE;
  auto back = std::find(order->coming_back.begin(), order->coming_back.end(), event);
  if (back != order->coming_back.end()) {
    order->coming_back.erase(back);
    gdk_event_unref(event);
    return FALSE;
  }
  return Hold(order, event);
}

// Every key held is let go: the page that was to see the presses is gone.
void ForgetPresses(PressOrder* order) {
  order->pending.clear();
  order->reached = order->presses;
  ReleaseReady(order);
  ArmCap(order);
}

}  // namespace

void KeepKeysBehindPresses(WebKitWebView* view) {
  if (StateOf(view)) return;
  auto* order = new PressOrder();
  g_object_set_data_full(G_OBJECT(view), kStateKey, order, +[](gpointer data) { delete static_cast<PressOrder*>(data); });

  // Views that share a content manager (a popup and its opener) share the
  // one handler; each view takes the report for a press of its own.
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (manager) {
    if (!g_object_get_data(G_OBJECT(manager), kHandler) &&
        webkit_user_content_manager_register_script_message_handler(manager, kHandler, kWorld)) {
      g_object_set_data(G_OBJECT(manager), kHandler, GINT_TO_POINTER(1));
      WebKitUserScript* script = webkit_user_script_new_for_world(
          kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr,
          nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    const std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                              if (PressOrder* order = StateOf(WEBKIT_WEB_VIEW(data))) PressReached(order);
                            }),
                            view, G_CONNECT_DEFAULT);
  }
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     if (PressOrder* order = StateOf(view)) ForgetPresses(order);
                   }),
                   nullptr);
  // In the capture phase, after the shortcuts: a key the browser keeps
  // never gets here, and the press is counted before the view sends it.
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(&OnEvent), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

bool IsHeldKeyComingBack(WebKitWebView* view, GdkEvent* event) {
  PressOrder* order = view && event ? StateOf(view) : nullptr;
  return order && std::find(order->coming_back.begin(), order->coming_back.end(), event) != order->coming_back.end();
}

}  // namespace zelto::engine
