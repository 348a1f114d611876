// The sidebar's width as laid out now, and its animation between widths when
// the sidebar is shown or hidden. The controller owns it and decides the
// widths from the settings; it owns the `SidebarAnimationHost` through which
// it reaches the window.
//
// The animation steps every 8 ms and computes its width from the time elapsed
// since it started, so a late step never slows it down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace zelto {

class SidebarAnimation;

// The easing and rounding the chrome's animations share: a fraction of the
// way done from the elapsed time, eased, and whole pixels.
namespace chrome_motion {

using Clock = std::chrono::steady_clock;

inline constexpr int64_t kStepMs = 8;

double ElapsedMs(Clock::time_point start, Clock::time_point now);
// Rounded half up, as the layout wants whole pixels.
int32_t WidthOf(double value);
// Fast at first, settling gently at the end.
double EaseOutQuint(double t);

}  // namespace chrome_motion

// What the sidebar's animation needs of the rest of the browser.
class SidebarAnimationHost {
 public:
  virtual ~SidebarAnimationHost() = default;
  virtual chrome_motion::Clock::time_point Now() const = 0;
  // Runs `step` after `delay_ms` on the sidebar animation of that moment;
  // never once the browser is gone.
  virtual void PostSidebarStep(std::function<void(SidebarAnimation&)> step, int64_t delay_ms) = 0;
  // Whether there is a window whose chrome can be laid out.
  virtual bool HasWindow() const = 0;
  // Lays the window's chrome out again, which reads `current_width()`.
  virtual void RelayoutChrome() = 0;
  // The sidebar's setting, read when the animation ends.
  virtual bool SidebarVisible() const = 0;
  // Takes the sidebar's panel out of the window once it has shrunk away.
  virtual void HideSidebarPanel() = 0;
};

class SidebarAnimation {
 public:
  static constexpr double kDurationMs = 240;

  explicit SidebarAnimation(std::unique_ptr<SidebarAnimationHost> host) : host_(std::move(host)) {}
  SidebarAnimation(const SidebarAnimation&) = delete;
  SidebarAnimation& operator=(const SidebarAnimation&) = delete;

  // The width as laid out now (1 when hidden).
  int32_t current_width() const { return current_width_; }
  bool animating() const { return animating_; }

  // Lays the sidebar out at `width` at once; an animation under way stops.
  void SetWidthNow(int32_t width);
  // Animates from the width laid out now to `to_width`; the first step runs
  // at once when there is a window.
  void AnimateSidebar(int32_t to_width);

 private:
  void StepSidebarAnimation();

  std::unique_ptr<SidebarAnimationHost> host_;
  int32_t current_width_ = 0;
  int32_t from_width_ = 0;
  int32_t to_width_ = 0;
  chrome_motion::Clock::time_point start_{};
  bool animating_ = false;
};

// The sidebar's width `elapsed_ms` into an animation from `from` to `to`.
int32_t SidebarWidthAt(int32_t from, int32_t to, double elapsed_ms);

}  // namespace zelto
