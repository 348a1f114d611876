// The sidebar's width and visibility with their animation, the peek sidebar
// that slides over the content while the sidebar is hidden, and the poll of
// the window's left edge that opens the peek when the pointer rests there.
//
// Every animation steps every 8 ms and computes its width from the time
// elapsed since it started, so a late step never slows it down. Posted steps
// fetch the controller anew and check a generation or flag first: an open, a
// close or a restart moves it, and the steps of the earlier state do nothing.
#include <algorithm>
#include <cmath>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"

namespace zelto {
namespace {

constexpr int32_t kMinSidebarWidth = 200;
constexpr int32_t kMaxSidebarWidth = 420;
constexpr int64_t kStepMs = 8;
constexpr double kSidebarAnimationMs = 240;
constexpr double kPeekSlideMs = 200;
constexpr double kPeekCloseMs = 160;
constexpr int64_t kPeekFallbackMs = 30;
constexpr int64_t kPeekFadeOutMs = 130;
constexpr int64_t kPeekFadeHideMs = 150;
constexpr int64_t kPeekFadeInMs = 150;
constexpr int kFloatingCornerRadius = 12;
constexpr int64_t kLeftEdgePollMs = 20;
// The pointer must rest in the edge zone a little before the peek opens, and
// a peek that just closed does not open again at once under a pointer that
// is still at the edge.
constexpr std::chrono::nanoseconds kDwell{34'999'999};
constexpr std::chrono::nanoseconds kReopenPause{179'999'999};
constexpr std::chrono::nanoseconds kLeaveDelay{519'999'999};
constexpr std::chrono::milliseconds kRecentClose{180};
constexpr int kEdgeZoneWidth = 17;
constexpr int kLeaveBand = 68;

using Clock = std::chrono::steady_clock;

double ElapsedMs(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A width from a fraction, rounded half up as the layout wants whole pixels.
int32_t WidthOf(double value) { return static_cast<int32_t>(value + 0.5); }

double EaseOutQuint(double t) { return 1 - std::pow(1 - t, 5); }
double EaseCloseCubic(double t) { return 1 - std::pow(t, 3); }

}  // namespace

// --- Sidebar width and visibility ---------------------------------------------

int32_t BrowserController::SidebarTargetWidth() const {
  const core::Settings& settings = workspace_.data.settings;
  return settings.sidebar_visible ? settings.sidebar_width : 1;
}

void BrowserController::SetSidebarWidth(int32_t width, bool commit) {
  width = std::clamp(width, kMinSidebarWidth, kMaxSidebarWidth);
  core::Settings& settings = workspace_.data.settings;
  if (width != settings.sidebar_width) {
    settings.sidebar_width = width;
    // A hidden sidebar only remembers the width for its next showing.
    if (settings.sidebar_visible) {
      sidebar_animating_ = false;
      sidebar_current_width_ = width;
      if (window_) window_->RelayoutChrome();
    }
  }
  // While the user drags, widths are applied without saving; the last one
  // saves, changed or not.
  if (commit) {
    ScheduleSave();
    PushState();
  }
}

void BrowserController::AnimateSidebar() {
  sidebar_from_width_ = sidebar_current_width_;
  sidebar_to_width_ = SidebarTargetWidth();
  sidebar_animation_start_ = Clock::now();
  sidebar_animating_ = true;
  if (window_) StepSidebarAnimation();
}

void BrowserController::StepSidebarAnimation() {
  const double t = ElapsedMs(sidebar_animation_start_) / kSidebarAnimationMs;
  if (t < 1) {
    sidebar_current_width_ =
        WidthOf(sidebar_from_width_ + EaseOutQuint(t) * (sidebar_to_width_ - sidebar_from_width_));
    window_->RelayoutChrome();
    PostToController(
        [](BrowserController& controller) {
          if (controller.sidebar_animating_ && controller.window_) controller.StepSidebarAnimation();
        },
        kStepMs);
    return;
  }
  sidebar_current_width_ = sidebar_to_width_;
  window_->RelayoutChrome();
  sidebar_animating_ = false;
  if (!workspace_.data.settings.sidebar_visible) window_->SetSidebarShown(false);
}

void BrowserController::SetSidebarVisible(bool visible) {
  core::Settings& settings = workspace_.data.settings;
  if (settings.sidebar_visible == visible) return;
  settings.sidebar_visible = visible;
  SetPeekVisible(false, false);
  if (visible) {
    if (window_) window_->SetSidebarShown(true);
  } else {
    WatchLeftEdge();
  }
  AnimateSidebar();
  ScheduleSave();
  FlushState(PushMode::kForceAll);
}

// --- Peek ---------------------------------------------------------------------

void* BrowserController::PeekHandle() const {
  WebKitWebView* view = ui_browsers_[Index(UiSurface::kPeek)].get();
  return view ? static_cast<void*>(view) : nullptr;
}

void BrowserController::HidePeekNow() {
  peek_closing_ = false;
  if (window_) window_->HidePeek();
}

void BrowserController::SetPeekVisible(bool show, bool animate) {
  if (!window_) return;
  if (!show) {
    if (window_->IsPeekVisible() && !peek_closing_) {
      const int32_t generation = ++peek_generation_;
      peek_awaiting_ready_ = false;
      peek_opened_by_hover_ = false;
      peek_last_closed_ = Clock::now();
      SendUiEvent(UiSurface::kPeek, "peekClosed", json::Value::object());
      if (!animate) {
        HidePeekNow();
        return;
      }
      peek_closing_ = true;
      if (peek_floating_) {
        platform::FadePanel(PeekHandle(), 0, kPeekFadeOutMs);
        PostToController(
            [generation](BrowserController& controller) {
              if (generation == controller.peek_generation_ && controller.peek_closing_ && controller.window_) {
                controller.HidePeekNow();
              }
            },
            kPeekFadeHideMs);
      } else {
        StepPeekClose(generation);
      }
      return;
    }
    // Not shown, or already closing: whatever is under way stops here.
    ++peek_generation_;
    peek_awaiting_ready_ = false;
    peek_opened_by_hover_ = false;
    HidePeekNow();
    return;
  }

  if (peek_closing_) {
    ++peek_generation_;
    HidePeekNow();
  }
  if (workspace_.data.settings.sidebar_visible || page_fullscreen_ || window_->IsPeekVisible() ||
      !ui_loaded_[Index(UiSurface::kPeek)]) {
    return;
  }
  const Rect toolbar = window_->ToolbarBounds();
  const int32_t top = toolbar.y + toolbar.height;
  const int32_t height = window_->WindowBounds().height;
  peek_floating_ = platform::StyleFloatingPanel(PeekHandle(), kFloatingCornerRadius);
  const int32_t width = workspace_.data.settings.sidebar_width;
  peek_bounds_ = peek_floating_ ? Rect{8, top + 4, width, height - top - 12} : Rect{0, top, width, height - top};
  const int32_t generation = ++peek_generation_;
  peek_awaiting_ready_ = true;
  FlushState(PushMode::kForceAll);
  SendUiEvent(UiSurface::kPeek, "peek", json::Value{{"gen", generation}, {"floating", peek_floating_}});
  PostToController(
      [generation](BrowserController& controller) {
        if (generation == controller.peek_generation_) controller.OnPeekReady(generation);
      },
      kPeekFallbackMs);
}

void BrowserController::OnPeekReady(int32_t generation) {
  if (generation != peek_generation_ || !peek_awaiting_ready_ || !window_) return;
  peek_awaiting_ready_ = false;
  peek_slide_start_ = Clock::now();
  if (peek_floating_) {
    platform::FadePanel(PeekHandle(), 0, 0);
    peek_current_width_ = peek_bounds_.width;
    window_->ShowPeek(peek_bounds_);
    platform::FadePanel(PeekHandle(), 1, kPeekFadeInMs);
    SendUiEvent(UiSurface::kPeek, "peekShown", json::Value::object());
    return;
  }
  StepPeekSlide(generation);
}

void BrowserController::StepPeekSlide(int32_t generation) {
  Rect bounds = peek_bounds_;
  const double t = ElapsedMs(peek_slide_start_) / kPeekSlideMs;
  if (t < 1) {
    peek_current_width_ = std::max(1, WidthOf(EaseOutQuint(t) * peek_bounds_.width));
    bounds.width = peek_current_width_;
    window_->ShowPeek(bounds);
    PostToController(
        [generation](BrowserController& controller) {
          if (generation == controller.peek_generation_ && controller.window_) controller.StepPeekSlide(generation);
        },
        kStepMs);
    return;
  }
  peek_current_width_ = std::max(1, peek_bounds_.width);
  bounds.width = peek_current_width_;
  window_->ShowPeek(bounds);
}

void BrowserController::StepPeekClose(int32_t generation) {
  if (generation != peek_generation_ || !window_ || !peek_closing_) return;
  // A close that interrupts the opening slide starts from the width reached.
  if (peek_close_generation_ != generation) {
    peek_close_generation_ = generation;
    peek_close_start_width_ = std::max(peek_current_width_, 1);
    peek_close_start_ = Clock::now();
  }
  const double t = ElapsedMs(peek_close_start_) / kPeekCloseMs;
  if (t >= 1) {
    peek_current_width_ = 0;
    HidePeekNow();
    return;
  }
  peek_current_width_ = WidthOf(EaseCloseCubic(t) * peek_close_start_width_);
  if (peek_current_width_ <= 1) {
    HidePeekNow();
    return;
  }
  Rect bounds = peek_bounds_;
  bounds.width = peek_current_width_;
  window_->ShowPeek(bounds);
  PostToController([generation](BrowserController& controller) { controller.StepPeekClose(generation); }, kStepMs);
}

void BrowserController::TogglePeek() {
  if (!window_) return;
  const bool recently_closed = Clock::now() - peek_last_closed_ < kRecentClose;
  if ((window_->IsPeekVisible() && !peek_closing_) || peek_awaiting_ready_) {
    SetPeekVisible(false, true);
    return;
  }
  if (recently_closed) return;
  peek_opened_by_hover_ = false;
  SetPeekVisible(true, false);
}

bool BrowserController::ClosePeekOnEscape(const engine::KeyEvent& event) {
  constexpr int32_t kEscapeKey = 0x1B;
  if (event.type != engine::KeyEvent::Type::kRawKeyDown || event.windows_key_code != kEscapeKey ||
      event.modifiers != 0 || !window_) {
    return false;
  }
  if (!(window_->IsPeekVisible() && !peek_closing_) && !peek_awaiting_ready_) return false;
  SetPeekVisible(false, true);
  return true;
}

// --- Left edge ----------------------------------------------------------------

void BrowserController::WatchLeftEdge() {
  if (left_edge_watching_) return;
  left_edge_watching_ = true;
  PostToController(
      [](BrowserController& controller) {
        controller.left_edge_watching_ = false;
        controller.CheckLeftEdge();
      },
      kLeftEdgePollMs);
}

void BrowserController::CheckLeftEdge() {
  if (!window_ || !window_->window() || closing() || workspace_.data.settings.sidebar_visible) return;
  WatchLeftEdge();

  int x = 0;
  int y = 0;
  const bool in_window = !page_fullscreen_ && platform::CursorInWindow(window_->window(), &x, &y);
  const bool sheet_open = window_->IsSheetVisible() || SheetOpening();
  const Rect toolbar = window_->ToolbarBounds();
  const bool peek_shown = (window_->IsPeekVisible() && !peek_closing_) || peek_awaiting_ready_;
  const Clock::time_point now = Clock::now();

  if (peek_shown) {
    if (!peek_opened_by_hover_ || sheet_open) {
      leave_armed_ = false;
      return;
    }
    const int right = peek_bounds_.x + peek_bounds_.width;
    // Inside: the peek itself above the toolbar's bottom edge, and below it
    // a band to the peek's right that forgives a pointer overshooting.
    const bool inside =
        in_window && x <= right + kLeaveBand && (y >= toolbar.y + toolbar.height - 8 || x <= right);
    if (inside) {
      leave_armed_ = false;
    } else if (leave_armed_ && now - leave_start_ > kLeaveDelay) {
      leave_armed_ = false;
      SetPeekVisible(false, true);
    } else if (!leave_armed_) {
      leave_start_ = now;
      leave_armed_ = true;
    }
    return;
  }

  const bool in_zone = in_window && x >= 0 && x <= kEdgeZoneWidth && y > toolbar.y + 5 && !sheet_open;
  if (!in_zone) {
    dwell_armed_ = false;
  } else if (!dwell_armed_) {
    dwell_start_ = now;
    dwell_armed_ = true;
  } else if (now - dwell_start_ > kDwell && now - peek_last_closed_ > kReopenPause) {
    dwell_armed_ = false;
    SetPeekVisible(true, false);
    peek_opened_by_hover_ = true;
  }
  leave_armed_ = false;
}

}  // namespace zelto
