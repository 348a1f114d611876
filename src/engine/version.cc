#include "engine/version.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace zelto::engine {

std::string WebKitVersion() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

std::string GtkVersion() {
  return std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
         "." + std::to_string(gtk_get_micro_version());
}

}  // namespace zelto::engine
