// The description of the window's panels that the overlay pages (sheets and
// the suggestion list) receive with their frame, so that they can place
// what they draw against the toolbar, the sidebar, the content and the
// omnibox below them.
#include "browser/controller/browser_controller.h"

namespace zelto {

json::Value RectJson(const Rect& rect) {
  return json::Value{{"x", rect.x}, {"y", rect.y}, {"w", rect.width}, {"h", rect.height}};
}

json::Value BrowserController::SheetLayout(const Rect& frame) const {
  if (!window_) return json::Value::object();
  const auto relative = [&frame](Rect rect) {
    rect.x -= frame.x;
    rect.y -= frame.y;
    return RectJson(rect);
  };
  const Rect toolbar = window_->ToolbarBounds();
  json::Value layout{{"toolbar", relative(toolbar)},
                     {"sidebar", relative(window_->SidebarBounds())},
                     {"content", relative(window_->ContentBounds())}};
  if (!omnibox_rect_.IsEmpty()) {
    Rect omnibox = omnibox_rect_;
    omnibox.x += toolbar.x;
    omnibox.y += toolbar.y;
    layout["omnibox"] = relative(omnibox);
  }
  return layout;
}

}  // namespace zelto
