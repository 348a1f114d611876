/*
 * Takes a drag picture off the screen when no mouse button has been down for about a second. A
 * hook on the "map" signal of GtkWidget sees widgets as they appear and gives each drag icon a
 * `Watch` and a timer. The timer polls the pointer's buttons until the icon goes by itself or is
 * hidden here. The timeout source owns the `Watch` and frees it through its destroy notify.
 */
#include "engine/drag_icons.h"

#include <gtk/gtk.h>

namespace zelto::engine {
namespace {

constexpr guint kCheckIntervalMs = 250;
// A drop that is being finished, or the picture sliding back after a
// refused one, takes well under this.
constexpr int kChecksAfterRelease = 4;

constexpr GdkModifierType kButtons =
    GdkModifierType(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);

// One shown drag picture; the pointer is cleared when the picture goes.
struct Watch {
  GtkWidget* icon = nullptr;
  int checks_released = 0;
};

bool ButtonHeld(GtkWidget* icon) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(icon));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  return pointer && (gdk_device_get_modifier_state(pointer) & kButtons) != 0;
}

gboolean CheckIcon(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // The weak pointer is null once the icon was finalised, so this test comes before any use of it.
  if (!watch->icon || !gtk_widget_get_mapped(watch->icon)) return G_SOURCE_REMOVE;
  if (ButtonHeld(watch->icon)) {
    // Only checks in a row count: a button seen down starts the count again.
    watch->checks_released = 0;
    return G_SOURCE_CONTINUE;
  }
  // With four checks 250 ms apart, the icon is hidden roughly 750 to 1000 ms after the release.
  if (++watch->checks_released < kChecksAfterRelease) return G_SOURCE_CONTINUE;
  gtk_widget_set_visible(watch->icon, FALSE);
  return G_SOURCE_REMOVE;
}

void ForgetWatch(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // Without this, GObject would later write null into the freed `Watch`.
  if (watch->icon) g_object_remove_weak_pointer(G_OBJECT(watch->icon), reinterpret_cast<gpointer*>(&watch->icon));
  delete watch;
}

gboolean OnWidgetMapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  GObject* object =
      count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]) ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
  if (object && GTK_IS_DRAG_ICON(object)) {
    auto* watch = new Watch{GTK_WIDGET(object)};
    g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&watch->icon));
    g_timeout_add_full(G_PRIORITY_DEFAULT, kCheckIntervalMs, &CheckIcon, watch, &ForgetWatch);
  }
  // TRUE keeps the hook installed; FALSE would remove it after the first widget mapped.
  return TRUE;
}

}  // namespace

void HideStaleDragIcons() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &OnWidgetMapped, nullptr, nullptr);
}

}  // namespace zelto::engine
