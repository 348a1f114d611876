#include "engine/pointer.h"

#include <cmath>

namespace zelto::engine {

bool PointerInWindow(GtkWindow* window, int* x, int* y) {
  if (!window || !GTK_IS_WINDOW(window)) return false;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  double surface_x = 0;
  double surface_y = 0;
  if (!gdk_surface_get_device_position(surface, pointer, &surface_x, &surface_y, nullptr)) return false;
  // The surface may be larger than the window's widget (a frame drawn by
  // GTK), and the window's child is the origin callers use.
  double transform_x = 0;
  double transform_y = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &transform_x, &transform_y);
  graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(surface_x - transform_x),
                                               static_cast<float>(surface_y - transform_y));
  if (GtkWidget* child = gtk_window_get_child(window)) {
    graphene_point_t in_child;
    if (gtk_widget_compute_point(GTK_WIDGET(window), child, &point, &in_child)) point = in_child;
  }
  if (x) *x = static_cast<int>(std::floor(point.x));
  if (y) *y = static_cast<int>(std::floor(point.y));
  return true;
}

}  // namespace zelto::engine
