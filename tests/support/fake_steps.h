// A clock that moves only when the test moves it, and the steps a feature
// posted for later, run against the feature when their time comes: the
// feature's timing rules play out exactly, with no real waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace zelto::testing {

template <typename Feature>
class FakeSteps {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Far from the clock's epoch, as a real steady clock is, so that "long
  // ago" times a feature starts with are long ago here too.
  Time now() const { return now_; }

  void Post(std::function<void(Feature&)> step, int64_t delay_ms) {
    steps_.emplace(now_ + std::chrono::milliseconds(std::max<int64_t>(delay_ms, 0)), std::move(step));
  }

  // Moves the clock on by `ms`, running every step whose time comes in that
  // while, in order of time and, at one time, of posting.
  void Advance(Feature& feature, double ms) {
    const Time end = now_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double, std::milli>(ms));
    while (!steps_.empty() && steps_.begin()->first <= end) {
      auto next = steps_.begin();
      now_ = next->first;
      std::function<void(Feature&)> step = std::move(next->second);
      steps_.erase(next);
      step(feature);
    }
    now_ = end;
  }

  size_t pending() const { return steps_.size(); }

 private:
  Time now_ = Time{} + std::chrono::hours(100);
  std::multimap<Time, std::function<void(Feature&)>> steps_;
};

}  // namespace zelto::testing
