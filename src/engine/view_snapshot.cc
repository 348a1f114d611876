#include "engine/view_snapshot.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "engine/closure_task.h"
#include "engine/gobject_ptr.h"

namespace zelto::engine {
namespace {

struct Capture {
  ImageFormat format = ImageFormat::kJpeg;
  int quality = 92;
  std::function<void(std::optional<std::string>)> done;
};

std::optional<std::string> EncodeJpeg(GdkTexture* texture, int quality) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GObjectPtr<GdkPixbuf> pixbuf = Adopt(gdk_pixbuf_get_from_texture(texture));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string quality_text = std::to_string(std::clamp(quality, 1, 100));
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", &error, "quality", quality_text.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!saved || !buffer) {
    g_free(buffer);
    return std::nullopt;
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::optional<std::string> EncodePng(GdkTexture* texture) {
  GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string png(data, size);
  g_bytes_unref(bytes);
  return png;
}

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Capture> capture(static_cast<Capture*>(data));
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  std::optional<std::string> bytes;
  if (texture) {
    bytes = capture->format == ImageFormat::kPng ? EncodePng(texture) : EncodeJpeg(texture, capture->quality);
    g_object_unref(texture);
  }
  capture->done(std::move(bytes));
}

}  // namespace

void CaptureVisibleImage(WebKitWebView* view, ImageFormat format, int quality,
                         std::function<void(std::optional<std::string>)> done) {
  GtkWidget* widget = view ? GTK_WIDGET(view) : nullptr;
  // An unmapped view has no viewport; the engine would fail the capture
  // anyway, so it is answered at once, but later, as the contract says.
  if (!widget || !gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0 ||
      gtk_widget_get_height(widget) <= 0) {
    PostUiTask([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  auto* capture = new Capture{format, quality, std::move(done)};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               &OnSnapshot, capture);
}

}  // namespace zelto::engine
