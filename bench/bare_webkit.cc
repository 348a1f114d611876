// The least WebKitGTK browser there is: one GTK window and one web view per
// address given, in one persistent network session, the first view in
// front. The start-up benchmark runs it beside the browser as the floor
// that the engine itself costs.
//
//   bench_bare_webkit DATA_DIR URL [URL...]
//
// With ZELTO_STARTUP_TRACE set, it writes the same trace lines as the
// browser ("startup-trace MS EVENT DETAIL", MS on the monotonic clock) when
// a view starts, commits and finishes its load.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

bool g_trace = false;

void Trace(const char* event, const char* detail) {
  if (!g_trace) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "startup-trace %.3f %s %s\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6, event, detail);
  std::fflush(stderr);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) Trace("tab-load-started", uri);
  if (event == WEBKIT_LOAD_COMMITTED) Trace("tab-load-committed", uri);
  if (event == WEBKIT_LOAD_FINISHED) Trace("tab-load-finished", uri);
}

gboolean OnCloseRequest(GtkWindow*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  g_trace = std::getenv("ZELTO_STARTUP_TRACE") != nullptr;
  Trace("process-start", "");
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR URL [URL...]\n", argv[0]);
    return 2;
  }
  gtk_init();
  const std::string data_dir = argv[1];
  const std::string cache_dir = data_dir + "/Cache";
  WebKitNetworkSession* session = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               (data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), loop);
  // Views behind the front one stay in the stack, as a browser's tabs do.
  GtkWidget* stack = gtk_stack_new();
  gtk_window_set_child(GTK_WINDOW(window), stack);
  for (int i = 2; i < argc; ++i) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    gtk_stack_add_child(GTK_STACK(stack), view);
    if (i == 2) gtk_stack_set_visible_child(GTK_STACK(stack), view);
    Trace("tab-view-created", argv[i]);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[i]);
  }
  gtk_window_present(GTK_WINDOW(window));
  Trace("window-presented", "");
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(session);
  return 0;
}
