// What the two overlays over the window (the sheet and the suggestion list)
// need of the rest of the browser, so that their timing can be followed
// against a fake. The controller implements it in overlay_layout.cc; the
// overlay that is given a host owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browser/ui/main_window.h"
#include "browser/ui/ui_client.h"
#include "core/json.h"

namespace zelto {

// The window's panels in window coordinates; all empty without a window.
struct WindowPanels {
  Rect window;
  Rect toolbar;
  Rect sidebar;
  Rect content;
  Rect peek;
};

// A rectangle as the pages read it: {"x", "y", "w", "h"}.
json::Value RectJson(const Rect& rect);

class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  // Whether there is a main window to show an overlay in.
  virtual bool HasWindow() const = 0;
  virtual bool Closing() const = 0;
  // Whether the page of `surface` has been made and has loaded.
  virtual bool PageLoaded(UiSurface surface) const = 0;
  virtual WindowPanels Panels() const = 0;
  // The window's panels (and the omnibox) relative to an overlay's frame.
  virtual json::Value OverlayLayout(const Rect& frame) const = 0;
  virtual void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload) = 0;
  // Every page gets the latest state now, since an opening overlay draws
  // from the state it holds when it is told to open.
  virtual void FlushState() = 0;
  // Runs `step` after `delay_ms` on the UI thread, unless the browser has
  // gone by then.
  virtual void PostDelayed(std::function<void()> step, int64_t delay_ms) = 0;
  // What an opening overlay puts away first.
  virtual void CloseExtensionPopup() = 0;
  virtual void HidePeek() = 0;
};

}  // namespace zelto
