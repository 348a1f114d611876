// Pictures of what a web view shows, for drawing it behind the browser's own
// overlay pages and for agents' screenshots. A view that is not mapped or has no size cannot be
// photographed; its capture fails instead of waiting.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zelto::engine {

enum class ImageFormat { kPng, kJpeg };

// Photographs the visible part of `view` at its own pixel size and hands the
// encoded bytes (JPEG at quality 1 to 100, or lossless PNG) to `done` on the
// UI thread, or none when the engine could not take the picture. `done` runs
// exactly once, never before this call returns.
void CaptureVisibleImage(WebKitWebView* view, ImageFormat format, int quality,
                         std::function<void(std::optional<std::string>)> done);
inline void CaptureVisibleJpeg(WebKitWebView* view, int quality,
                               std::function<void(std::optional<std::string>)> done) {
  CaptureVisibleImage(view, ImageFormat::kJpeg, quality, std::move(done));
}

}  // namespace zelto::engine
