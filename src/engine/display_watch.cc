#include "engine/display_watch.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>

#include "engine/logging.h"

namespace zelto::engine {
namespace {

std::function<void()>& LostHandler() {
  static std::function<void()> handler;
  return handler;
}

std::atomic<bool> display_lost{false};
bool watching = false;

gboolean RunLostHandler(gpointer) {
  LOG(WARNING) << "lost the connection to the display; closing";
  if (LostHandler()) LostHandler()();
  return G_SOURCE_REMOVE;
}

// Called inside whichever Xlib call found the connection gone. Nothing here
// may touch the display again; the loss is reported from the main loop.
int OnDisplayIoError(Display*) {
  if (!display_lost.exchange(true)) g_idle_add(&RunLostHandler, nullptr);
  return 0;
}

// Xlib would end the process once the handler above returns. Returning here
// leaves the connection marked dead, so later calls on it do nothing.
void OnDisplayIoErrorExit(Display*, void*) {}

}  // namespace

void WatchDisplay(std::function<void()> on_lost) {
  LostHandler() = std::move(on_lost);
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
