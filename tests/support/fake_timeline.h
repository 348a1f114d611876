// A clock that tests move by hand and the delayed steps posted against it,
// for the controller's features whose rules are about time: each step is
// handed the feature it was posted for, as the browser's own posts are.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zelto::testing {

template <typename Feature>
class FakeTimeline {
 public:
  using Clock = std::chrono::steady_clock;

  Clock::time_point now() const { return now_; }
  void Post(std::function<void(Feature&)> step, int64_t delay_ms) {
    posted_.push_back({now_ + std::chrono::milliseconds(delay_ms), next_++, std::move(step)});
  }
  size_t pending() const { return posted_.size(); }

  // Moves the clock on by `ms` and runs the steps that came due, earliest
  // first (in the order posted among equal times), with those they post.
  void Advance(Feature& feature, int64_t ms) {
    now_ += std::chrono::milliseconds(ms);
    for (;;) {
      auto due = std::min_element(posted_.begin(), posted_.end(), [](const Posted& a, const Posted& b) {
        return std::pair(a.due, a.order) < std::pair(b.due, b.order);
      });
      if (due == posted_.end() || due->due > now_) return;
      auto step = std::move(due->step);
      posted_.erase(due);
      step(feature);
    }
  }

 private:
  struct Posted {
    Clock::time_point due;
    uint64_t order = 0;
    std::function<void(Feature&)> step;
  };
  Clock::time_point now_{std::chrono::hours(1)};
  uint64_t next_ = 0;
  std::vector<Posted> posted_;
};

}  // namespace zelto::testing
