#include "engine/display_watch.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/logging.h"

namespace zelto::engine {
namespace {

std::function<void()>& LostHandler() {
  static std::function<void()> handler;
  return handler;
}

std::function<void()>& KeepNow() {
  static std::function<void()> keep;
  return keep;
}

std::atomic<bool> display_lost{false};
bool watching = false;

gboolean RunLostHandler(gpointer) {
  if (LostHandler()) LostHandler()();
  return G_SOURCE_REMOVE;
}

// Called inside whichever Xlib call found the connection gone. Nothing here
// may touch the display again; the loss is reported from the main loop,
// ahead of everything else waiting there. Cairo's flush of a window surface
// was seen looping in Xlib for good on a dead connection, with the main loop
// never reached again; hence what is kept at once and the process's own end
// (see WatchDisplay).
int OnDisplayIoError(Display*) {
  if (!display_lost.exchange(true)) {
    LOG(WARNING) << "lost the connection to the display; closing";
    g_idle_add_full(G_PRIORITY_HIGH, &RunLostHandler, nullptr, nullptr);
    if (KeepNow() && g_main_context_is_owner(g_main_context_default())) KeepNow()();
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLostGraceMs));
      LOG(WARNING) << "still running " << kLostGraceMs << " ms after the display went; ending";
      _exit(0);
    }).detach();
  }
  return 0;
}

// Xlib would end the process once the handler above returns. Returning here
// leaves the connection marked dead, so later calls on it do nothing.
void OnDisplayIoErrorExit(Display*, void*) {}

}  // namespace

void WatchDisplay(std::function<void()> on_lost, std::function<void()> keep_now) {
  LostHandler() = std::move(on_lost);
  KeepNow() = std::move(keep_now);
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  if (watching) return;
  watching = true;
  XSetIOErrorHandler(&OnDisplayIoError);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), &OnDisplayIoErrorExit, nullptr);
}

bool DisplayLost() {
  if (display_lost || !watching) return display_lost;
  // A round trip to a server that has gone runs the error handler above,
  // which notes the loss; the handlers keep the process alive meanwhile.
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    XSync(gdk_x11_display_get_xdisplay(display), False);
  }
  return display_lost;
}

}  // namespace zelto::engine
