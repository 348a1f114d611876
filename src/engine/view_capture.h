// Pictures of what a web view shows. Only a view that is mapped and sized
// can be captured: the browser keeps background tab views stacked at the
// content panel's size for this.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

namespace zelto::engine {

enum class ImageFormat { kPng, kJpeg };

// Captures the visible part of the view's page at its own pixel size and
// encodes it; `quality` (0..100) applies to JPEG only. `done` runs exactly
// once on the UI thread, never before this call returns, with the encoded
// file's bytes, or nothing when the view could not be captured.
void CaptureVisiblePage(WebKitWebView* view, ImageFormat format, int quality,
                        std::function<void(std::optional<std::string> image)> done);

}  // namespace zelto::engine
