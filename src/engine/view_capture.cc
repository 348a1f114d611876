#include "engine/view_capture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/main_loop_callback.h"

namespace zelto::engine {
namespace {

struct PendingCapture {
  ImageFormat format;
  int quality;
  std::function<void(std::optional<std::string>)> done;
};

std::optional<std::string> EncodePng(GdkTexture* texture) {
  GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string png(data, size);
  g_bytes_unref(bytes);
  return png;
}

// JPEG has no alpha: the page's pixels are flattened onto white, as a page
// without a background shows.
std::optional<std::string> EncodeJpeg(GdkTexture* texture, int quality) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  if (width <= 0 || height <= 0) return std::nullopt;
  // Cairo's premultiplied 32-bit pixels, one native-endian word each.
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<guchar> argb(stride * static_cast<size_t>(height));
  gdk_texture_download(texture, argb.data(), stride);
  const size_t rgb_stride = static_cast<size_t>(width) * 3;
  auto* rgb = static_cast<guchar*>(g_malloc(rgb_stride * static_cast<size_t>(height)));
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    const auto* in = reinterpret_cast<const guint32*>(argb.data() + row * stride);
    guchar* out = rgb + row * rgb_stride;
    for (int column = 0; column < width; ++column) {
      const guint32 pixel = in[column];
      const guint32 transparent = 255 - (pixel >> 24);
      out[0] = static_cast<guchar>(std::min<guint32>(255, ((pixel >> 16) & 0xff) + transparent));
      out[1] = static_cast<guchar>(std::min<guint32>(255, ((pixel >> 8) & 0xff) + transparent));
      out[2] = static_cast<guchar>(std::min<guint32>(255, (pixel & 0xff) + transparent));
      out += 3;
    }
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      rgb, GDK_COLORSPACE_RGB, FALSE, 8, width, height, static_cast<int>(rgb_stride),
      +[](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string quality_text = std::to_string(std::clamp(quality, 0, 100));
  GError* error = nullptr;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", quality_text.c_str(), nullptr);
  g_object_unref(pixbuf);
  if (error) g_error_free(error);
  if (!saved) return std::nullopt;
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
}

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCapture> pending(static_cast<PendingCapture*>(data));
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  std::optional<std::string> image;
  if (texture) {
    image = pending->format == ImageFormat::kPng ? EncodePng(texture) : EncodeJpeg(texture, pending->quality);
    g_object_unref(texture);
  }
  pending->done(std::move(image));
}

}  // namespace

void CaptureVisiblePage(WebKitWebView* view, ImageFormat format, int quality,
                        std::function<void(std::optional<std::string> image)> done) {
  if (!view) {
    RunSoon([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  auto* pending = new PendingCapture{format, quality, std::move(done)};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               OnSnapshot, pending);
}

}  // namespace zelto::engine
