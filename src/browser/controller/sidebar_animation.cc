/*
 * Moves the sidebar's laid-out width to a target, at once or over time. An animation keeps its
 * start width and start time, and each step works out the width from the clock, lays the chrome
 * out and posts the next step until the duration has passed. The step that ends it also takes the
 * panel out if the setting then says hidden.
 */
#include "browser/controller/sidebar_animation.h"

#include <cmath>

namespace zelto {

namespace chrome_motion {

double ElapsedMs(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - start).count();
}

int32_t WidthOf(double value) { return static_cast<int32_t>(value + 0.5); }

double EaseOutQuint(double t) { return 1 - std::pow(1 - t, 5); }

}  // namespace chrome_motion

// From 1 to 241 at 120 ms, t is 0.5 and the eased share 0.96875, so 233.5 rounds to 234.
int32_t SidebarWidthAt(int32_t from, int32_t to, double elapsed_ms) {
  const double t = elapsed_ms / SidebarAnimation::kDurationMs;
  if (t >= 1) return to;
  return chrome_motion::WidthOf(from + chrome_motion::EaseOutQuint(t) * (to - from));
}

void SidebarAnimation::SetWidthNow(int32_t width) {
  animating_ = false;
  current_width_ = width;
  if (host_->HasWindow()) host_->RelayoutChrome();
}

void SidebarAnimation::AnimateSidebar(int32_t to_width) {
  from_width_ = current_width_;
  to_width_ = to_width;
  start_ = host_->Now();
  animating_ = true;
  if (host_->HasWindow()) StepSidebarAnimation();
}

void SidebarAnimation::StepSidebarAnimation() {
  const double elapsed = chrome_motion::ElapsedMs(start_, host_->Now());
  current_width_ = SidebarWidthAt(from_width_, to_width_, elapsed);
  host_->RelayoutChrome();
  if (elapsed < kDurationMs) {
    // A width set at once meanwhile stops the animation, and its posted step
    // then does nothing.
    host_->PostSidebarStep(
        [](SidebarAnimation& animation) {
          if (animation.animating_ && animation.host_->HasWindow()) animation.StepSidebarAnimation();
        },
        chrome_motion::kStepMs);
    return;
  }
  animating_ = false;
  if (!host_->SidebarVisible()) host_->HideSidebarPanel();
}

}  // namespace zelto
