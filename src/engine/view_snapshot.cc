#include "engine/view_snapshot.h"

#include <gtk/gtk.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// GDK gives 32-bit pixels with premultiplied alpha in the machine's byte
// order: B, G, R, A in memory on little-endian machines, A, R, G, B on
// big-endian ones.
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
constexpr size_t kAlphaByte = 3;
constexpr size_t kFirstColourByte = 0;
#else
constexpr size_t kAlphaByte = 0;
constexpr size_t kFirstColourByte = 1;
#endif

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Writes the rows with libpng; false when it failed. Only plain pointers live
// in this frame, since libpng leaves it by a long jump on an error.
bool WritePng(png_structp png, png_infop info, std::string* out, png_bytep* rows, int width, int height, bool opaque) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendPngBytes, nullptr);
  // Fast settings: a screenshot is wanted now, and pages' large flat areas
  // shrink well enough with the quickest compression and without filters.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // An opaque picture drops the alpha byte.
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  png_set_bgr(png);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
  if (opaque) png_set_filler(png, 0, PNG_FILLER_BEFORE);
  else png_set_swap_alpha(png);
#endif
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

std::optional<std::string> EncodePng(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  if (width <= 0 || height <= 0) return std::nullopt;
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<guchar> pixels(stride * static_cast<size_t>(height));
  gdk_texture_download(texture, pixels.data(), stride);
  bool opaque = true;
  for (size_t i = kAlphaByte; i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;
  if (!opaque) {
    // PNG keeps straight alpha.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const unsigned alpha = pixels[i + kAlphaByte];
      if (alpha == 0 || alpha == 255) continue;
      for (size_t c = kFirstColourByte; c < kFirstColourByte + 3; ++c) {
        pixels[i + c] = static_cast<guchar>(std::min(255u, (pixels[i + c] * 255u + alpha / 2) / alpha));
      }
    }
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = pixels.data() + stride * static_cast<size_t>(y);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string out;
  out.reserve(pixels.size() / 8);
  const bool written = info && WritePng(png, info, &out, rows.data(), width, height, opaque);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) return std::nullopt;
  return out;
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
