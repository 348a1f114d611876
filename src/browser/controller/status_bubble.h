// The link status bubble at the bottom left of the content: the address of
// the link under the pointer. Moving from one link to the next must not make
// it blink, so an empty text hides it only when no new text follows within a
// short delay; each change bumps a generation, and a delayed hide that finds
// a newer generation does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/ui/main_window.h"

namespace zelto {

class StatusBubble;

// The status bubble's width for the room the content area leaves.
int32_t StatusBubbleWidth(int32_t room);

// What the bubble reads of the window when it places itself.
struct StatusBubbleFrame {
  Rect window;
  Rect content;
  // The sidebar's width as laid out, or 0 when it is hidden.
  int32_t sidebar_width = 0;
  bool page_fullscreen = false;
  bool dark = false;
  // The pointer in window coordinates, when it is over the window.
  std::optional<std::pair<int, int>> pointer;
};

// Where the bubble goes: its left edge, its distance from the window's
// bottom and its width.
struct StatusBubblePlace {
  int32_t x = 0;
  int32_t bottom = 0;
  int32_t width = 0;
  bool operator==(const StatusBubblePlace&) const = default;
};

// The bubble sits on the content's bottom left (beside the sidebar while
// the content has no bounds yet) and makes way for a pointer near the
// window's bottom edge above it.
StatusBubblePlace PlaceStatusBubble(const StatusBubbleFrame& frame, bool has_text);

// What the bubble needs of the rest of the browser.
class StatusBubbleHost {
 public:
  virtual ~StatusBubbleHost() = default;
  // Whether there is a window to show it in and the browser is not closing.
  virtual bool CanShow() const = 0;
  virtual StatusBubbleFrame Frame() const = 0;
  virtual void Show(const std::string& text, const StatusBubblePlace& place, bool dark) = 0;
  // Hides it; with `in_fullscreen` the window's platform bubble goes too.
  virtual void Hide(const StatusBubblePlace& place, bool dark, bool in_fullscreen) = 0;
  // Runs `step` on the bubble of that moment after `delay_ms`; nothing runs
  // when there is none by then.
  virtual void PostDelayed(std::function<void(StatusBubble&)> step, int64_t delay_ms) = 0;
};

class StatusBubble {
 public:
  static constexpr int64_t kHideDelayMs = 75;

  explicit StatusBubble(std::unique_ptr<StatusBubbleHost> host);
  ~StatusBubble();
  StatusBubble(const StatusBubble&) = delete;
  StatusBubble& operator=(const StatusBubble&) = delete;

  // Shows or moves the bubble at once; an empty text hides it after the
  // short delay unless `force` asks for now.
  void RefreshStatusBubble(const std::string& text, bool force);
  // The text shown, empty when the bubble is hidden.
  const std::string& text() const { return status_text_; }
  void SetTextForTesting(const std::string& text) { status_text_ = text; }

 private:
  std::unique_ptr<StatusBubbleHost> host_;
  std::string status_text_;
  int32_t status_generation_ = 0;
};

}  // namespace zelto
