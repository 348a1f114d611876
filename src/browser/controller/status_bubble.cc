/*
 * Places the link status bubble and decides when it shows, moves or hides. RefreshStatusBubble
 * reads a fresh frame from the host, has PlaceStatusBubble turn it into a position and hands that
 * back to the host. Timing rests on status_generation_, which ties a delayed hide to the call that
 * asked for it.
 */
#include "browser/controller/status_bubble.h"

#include <algorithm>

namespace zelto {
namespace {

constexpr int32_t kBubbleInset = 8;
constexpr int32_t kBubbleMinWidth = 160;
constexpr int32_t kBubbleMaxWidth = 560;
// The bubble makes way for a pointer this close to the window's bottom.
constexpr int32_t kBubblePointerZone = 42;
constexpr int32_t kBubblePointerGap = 18;

}  // namespace

int32_t StatusBubbleWidth(int32_t room) { return std::clamp(room, kBubbleMinWidth, kBubbleMaxWidth); }

StatusBubblePlace PlaceStatusBubble(const StatusBubbleFrame& frame, bool has_text) {
  int32_t x = frame.content.x + kBubbleInset;
  int32_t room = frame.content.width - 2 * kBubbleInset;
  if (frame.content.width <= 0) {
    x = kBubbleInset + frame.sidebar_width;
    room = frame.window.width - x - 2 * kBubbleInset;
  }
  StatusBubblePlace place{x, kBubbleInset, StatusBubbleWidth(room)};
  if (has_text && frame.pointer) {
    const auto [px, py] = *frame.pointer;
    if (px >= x - kBubbleInset && px <= x + place.width && py >= frame.window.height - kBubblePointerZone) {
      // In a window 800 high with the pointer at y 790, bottom becomes 800 - 790 + 18 = 28; the
      // inset is the floor when the pointer lies below the window's edge.
      place.bottom = std::max(kBubbleInset, frame.window.height - py + kBubblePointerGap);
    }
  }
  return place;
}

StatusBubble::StatusBubble(std::unique_ptr<StatusBubbleHost> host) : host_(std::move(host)) {}

StatusBubble::~StatusBubble() = default;

void StatusBubble::RefreshStatusBubble(const std::string& text, bool force) {
  if (!host_->CanShow()) return;
  // Counted before the empty test, so new text also outdates a hide still waiting.
  const int32_t generation = ++status_generation_;
  if (text.empty() && !force) {
    host_->PostDelayed(
        [generation](StatusBubble& bubble) {
          if (generation == bubble.status_generation_) bubble.RefreshStatusBubble("", true);
        },
        kHideDelayMs);
    return;
  }
  // A delayed hide has returned above, so the old text stays recorded until that hide runs.
  status_text_ = text;
  const StatusBubbleFrame frame = host_->Frame();
  if (frame.page_fullscreen) {
    host_->Hide({}, frame.dark, true);
    return;
  }
  const StatusBubblePlace place = PlaceStatusBubble(frame, !text.empty());
  if (text.empty()) {
    host_->Hide(place, frame.dark, false);
  } else {
    host_->Show(text, place, frame.dark);
  }
}

}  // namespace zelto
