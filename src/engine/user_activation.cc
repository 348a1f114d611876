#include "engine/user_activation.h"

namespace zelto::engine {
namespace {

// The view's activations, and the last one that opened a page.
struct Activations {
  unsigned long seen = 0;
  unsigned long used = 0;
};

constexpr char kActivationsKey[] = "zelto-user-activations";

Activations* ActivationsOf(WebKitWebView* view) {
  return static_cast<Activations*>(g_object_get_data(G_OBJECT(view), kActivationsKey));
}

gboolean OnEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
      ++static_cast<Activations*>(data)->seen;
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

void WatchUserActivations(WebKitWebView* view) {
  if (ActivationsOf(view)) return;
  auto* activations = new Activations();
  g_object_set_data_full(G_OBJECT(view), kActivationsKey, activations,
                         +[](gpointer data) { delete static_cast<Activations*>(data); });
  // In the capture phase the count is up before the page handles the input.
  GtkEventController* watcher = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watcher, GTK_PHASE_CAPTURE);
  g_signal_connect(watcher, "event", G_CALLBACK(&OnEvent), activations);
  gtk_widget_add_controller(GTK_WIDGET(view), watcher);
}

void AddUserActivation(WebKitWebView* view) {
  if (Activations* activations = ActivationsOf(view)) ++activations->seen;
}

bool ConsumeUserActivation(WebKitWebView* view) {
  Activations* activations = ActivationsOf(view);
  if (!activations || activations->used == activations->seen) return false;
  activations->used = activations->seen;
  return true;
}

}  // namespace zelto::engine
