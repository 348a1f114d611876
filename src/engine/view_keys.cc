#include "engine/view_keys.h"

namespace zelto::engine {
namespace {

constexpr char kGuardedKey[] = "zelto-text-view-keys-guarded";

void GuardTextViews(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child) && !g_object_get_data(G_OBJECT(child), kGuardedKey)) {
      g_object_set_data(G_OBJECT(child), kGuardedKey, GINT_TO_POINTER(1));
      gtk_widget_action_set_enabled(child, "menu.popup", FALSE);
      // The handler runs before the class's own, which would start the
      // cursor blinking in a view that has no window to blink in.
      g_signal_connect(child, "toggle-cursor-visible", G_CALLBACK(+[](GtkWidget* text_view, gpointer) {
                         g_signal_stop_emission_by_name(text_view, "toggle-cursor-visible");
                       }),
                       nullptr);
    }
    GuardTextViews(child);
  }
}

}  // namespace

void GuardHiddenTextViewKeys(GtkWidget* view) {
  GuardTextViews(view);
  // WebKit may make its text view only once the view is shown.
  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) { GuardTextViews(widget); }), nullptr);
}

}  // namespace zelto::engine
