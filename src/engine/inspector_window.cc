#include "engine/inspector_window.h"

#include "engine/view_keys.h"

namespace zelto::engine {
namespace {

gboolean DestroyWindow(gpointer window) {
  gtk_window_destroy(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

}  // namespace

bool ShowInspectorWindow(WebKitWebInspector* inspector, const std::string& title, int width, int height) {
  WebKitWebViewBase* view = webkit_web_inspector_get_web_view(inspector);
  if (!view) return false;
  g_object_ref(view);
  // Tools opened again before their last window went take their view from it.
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)); parent && GTK_IS_WINDOW(parent)) {
    gtk_window_set_child(GTK_WINDOW(parent), nullptr);
  }
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1000, height > 0 ? height : 700);
  // The window never gets smaller than the tools can be used in.
  gtk_widget_set_size_request(GTK_WIDGET(view), 480, 320);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_object_unref(view);
  GuardHiddenTextViewKeys(GTK_WIDGET(view));
  // Closing the window asks the inspector to close; the window itself goes
  // once the inspector says it has closed.
  g_signal_connect_object(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(data));
                            return TRUE;
                          }),
                          inspector, G_CONNECT_DEFAULT);
  // The inspector says so while it is still taking its view apart (also when
  // the inspected page goes), so destroying the window and the view in it
  // then would pull them from under the engine: the window is hidden at once
  // and destroyed from the main loop.
  g_signal_connect_object(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                            gtk_widget_set_visible(GTK_WIDGET(data), FALSE);
                            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &DestroyWindow, g_object_ref(data), g_object_unref);
                          }),
                          window, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

}  // namespace zelto::engine
