// Pictures of what a web view shows, for drawing it behind the browser's own
// overlay pages. A view that is not mapped or has no size cannot be
// photographed; its capture fails instead of waiting.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

namespace zelto::engine {

// Photographs the visible part of `view` and hands the JPEG bytes (quality 1
// to 100) to `done` on the UI thread, or none when the engine could not take
// the picture. `done` runs exactly once, never before this call returns.
void CaptureVisibleJpeg(WebKitWebView* view, int quality, std::function<void(std::optional<std::string>)> done);

}  // namespace zelto::engine
