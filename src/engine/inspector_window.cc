#include "engine/inspector_window.h"

namespace zelto::engine {

bool ShowInspectorWindow(WebKitWebInspector* inspector, const std::string& title, int width, int height) {
  WebKitWebViewBase* view = webkit_web_inspector_get_web_view(inspector);
  if (!view) return false;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1000, height > 0 ? height : 700);
  // The window never gets smaller than the tools can be used in.
  gtk_widget_set_size_request(GTK_WIDGET(view), 480, 320);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  // Closing the window ends the inspector; the engine then lets go of its
  // view, and the window (which GTK owns once shown) is destroyed with it.
  g_signal_connect_object(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(data));
                            return FALSE;
                          }),
                          inspector, G_CONNECT_DEFAULT);
  g_signal_connect_object(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                            gtk_window_destroy(GTK_WINDOW(data));
                          }),
                          window, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

}  // namespace zelto::engine
