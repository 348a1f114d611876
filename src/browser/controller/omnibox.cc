// The omnibox's side in the browser: opening what was typed, and how the
// status bubble (status_bubble.h) reads and draws on the window. The address
// field's place, its focus request and the toolbar's tooltips are the
// window chrome's (window_chrome.h); the suggestion list below the field is
// its own feature (suggestion_overlay.h).
#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/controller/window_chrome.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "core/url_input.h"
#include "core/workspace.h"

namespace zelto {

// What the status bubble reads of the window and how it is drawn there.
class BrowserController::StatusBubbleLink : public StatusBubbleHost {
 public:
  explicit StatusBubbleLink(BrowserController& controller) : c_(controller) {}

  bool CanShow() const override { return c_.window_ && c_.window_->window() && !c_.close_->closing(); }
  StatusBubbleFrame Frame() const override {
    StatusBubbleFrame frame{c_.window_->WindowBounds(), c_.window_->ContentBounds(),
                            c_.workspace_.data.settings.sidebar_visible ? c_.sidebar_animation_->current_width() : 0,
                            c_.chrome_->page_fullscreen(), c_.appearance_->DarkAppearance(), std::nullopt};
    int px = 0;
    int py = 0;
    if (platform::CursorInWindow(c_.window_->window(), &px, &py)) frame.pointer = std::pair{px, py};
    return frame;
  }
  void Show(const std::string& text, const StatusBubblePlace& place, bool dark) override {
    platform::UpdateStatusBubble(c_.window_->window(), text, place.x, place.bottom, place.width, dark);
    c_.window_->ShowStatusBubble(text, place.x, place.bottom, place.width, dark);
  }
  void Hide(const StatusBubblePlace& place, bool dark, bool in_fullscreen) override {
    if (in_fullscreen) {
      platform::UpdateStatusBubble(nullptr, "", 0, 0, 0, dark);
    } else {
      platform::UpdateStatusBubble(c_.window_->window(), "", place.x, place.bottom, place.width, dark);
    }
    c_.window_->HideStatusBubble();
  }
  void PostDelayed(std::function<void(StatusBubble&)> step, int64_t delay_ms) override {
    PostToController([step = std::move(step)](BrowserController& controller) { step(*controller.status_bubble_); },
                     delay_ms);
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<StatusBubble> BrowserController::MakeStatusBubble() {
  return std::make_unique<StatusBubble>(std::make_unique<StatusBubbleLink>(*this));
}

void BrowserController::SetStatusForTesting(const std::string& text, bool maximized) {
  status_bubble_->SetTextForTesting(text);
  chrome_->SetMaximizedForTesting(maximized);
}

}  // namespace zelto
