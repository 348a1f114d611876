#include "engine/view_keys.h"

namespace zelto::engine {
namespace {

void DisableTextViewMenus(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_action_set_enabled(child, "menu.popup", FALSE);
    DisableTextViewMenus(child);
  }
}

}  // namespace

void LeaveMenuKeysToPage(WebKitWebView* view) {
  DisableTextViewMenus(GTK_WIDGET(view));
  // WebKit may make its text view only once the view is shown.
  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) { DisableTextViewMenus(widget); }),
                   nullptr);
}

}  // namespace zelto::engine
