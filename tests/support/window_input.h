// Real pointer and key input for window tests: xdotool sends it through the X
// server's XTEST extension, so pages see trusted events with a user gesture,
// exactly as from a person. Header-only, like the other display helpers.
#pragma once

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <string>

#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::testing {

inline bool HaveXdotool() {
  int code = -1;
  RunCommand("command -v xdotool >/dev/null 2>&1", &code);
  return code == 0;
}

// The X window of the widget's top-level surface, or 0.
inline unsigned long XWindowOf(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (surface && GDK_IS_X11_SURFACE(surface)) return gdk_x11_surface_get_xid(surface);
#endif
  return 0;
}

// Moves the pointer to (x, y) of `widget` and waits until the X server has
// delivered it.
inline bool MovePointerTo(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  unsigned long xid = XWindowOf(widget);
  if (!native || !xid) return false;
  graphene_point_t in_native;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native)) return false;
  double surface_x = 0, surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  int code = -1;
  RunCommand("xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                 std::to_string(static_cast<int>(in_native.x + surface_x)) + " " +
                 std::to_string(static_cast<int>(in_native.y + surface_y)),
             &code);
  SpinUntil([] { return false; }, 50);
  return code == 0;
}

// Clicks button 1 (or `button`) at (x, y) of `widget`.
inline bool ClickAt(GtkWidget* widget, double x, double y, int button = 1) {
  if (!MovePointerTo(widget, x, y)) return false;
  int code = -1;
  RunCommand("xdotool click " + std::to_string(button), &code);
  return code == 0;
}

// Types a key combination ("ctrl+t") into whatever has the keyboard focus.
inline bool PressKeys(const std::string& keys) {
  int code = -1;
  RunCommand("xdotool key " + keys, &code);
  return code == 0;
}

}  // namespace zelto::testing
