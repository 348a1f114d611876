/*
 * Decides whether GL on the default display is drawn by hardware, by realising a short-lived GL
 * context and comparing its renderer name with those of known software rasterisers.
 */
#include "engine/gpu.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zelto::engine {
namespace {

bool MeasureHardwareGl() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  bool hardware = false;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Any failure on the way here leaves `hardware` false, so a display without working GL counts
    // as having no hardware GL.
    hardware = renderer && !IsSoftwareGlRenderer(renderer);
    gdk_gl_context_clear_current();
  }
  if (error) g_error_free(error);
  if (context) g_object_unref(context);
  return hardware;
}

}  // namespace

bool IsSoftwareGlRenderer(std::string_view renderer) {
  std::string lower(renderer);
  // Lower-casing first lets "Software Rasterizer" match the lower-case list below.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "swrast"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

bool DisplayHasHardwareGl() {
  // Measured at the first call and kept: a call before the display is open would fix the answer at
  // false.
  static const bool hardware = MeasureHardwareGl();
  return hardware;
}

}  // namespace zelto::engine
