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
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1000, height > 0 ? height : 700);
  // The window never gets smaller than the tools can be used in.
  gtk_widget_set_size_request(GTK_WIDGET(view), 480, 320);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  GuardHiddenTextViewKeys(GTK_WIDGET(view));
  // Closing the window asks the inspector to close; the window goes once the
  // inspector says it has closed.
  g_signal_connect_object(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(data));
                            return TRUE;
                          }),
                          inspector, G_CONNECT_DEFAULT);
  // Tools shown here in place of being attached to their page still count
  // as attached for the engine, which detaches them on closing: left to the
  // engine, that takes the view out of the inspected page, where it never
  // was, and the next closing of the tools crashes. There is nothing to
  // detach.
  g_signal_connect_object(inspector, "detach", G_CALLBACK(+[](WebKitWebInspector*, gpointer) -> gboolean {
                            return TRUE;
                          }),
                          window, G_CONNECT_DEFAULT);
  // The inspector says it closed from inside its own closing (also when the
  // inspected page goes), so the window and the view in it are destroyed
  // from the main loop, once the engine is done with them; until then the
  // window is hidden.
  g_signal_connect_object(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                            gtk_widget_set_visible(GTK_WIDGET(data), FALSE);
                            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &DestroyWindow, g_object_ref(data), g_object_unref);
                          }),
                          window, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

}  // namespace zelto::engine
