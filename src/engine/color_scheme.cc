#include "engine/color_scheme.h"

#include <gtk/gtk.h>

namespace zelto::engine {

void SetAppColorScheme(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  constexpr char kPreferDark[] = "gtk-application-prefer-dark-theme";
  if (scheme == ColorScheme::kSystem) {
    // Back to what the desktop's settings say, rather than a fixed light.
    gtk_settings_reset_property(settings, kPreferDark);
    return;
  }
  g_object_set(settings, kPreferDark, scheme == ColorScheme::kDark ? TRUE : FALSE, nullptr);
}

}  // namespace zelto::engine
