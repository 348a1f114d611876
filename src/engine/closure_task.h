// Closures as engine tasks: the one way work hops to the UI thread or the
// file thread. A posted closure runs once, later, on the target thread, and is
// destroyed there; a closure the engine refuses (its thread is not running)
// is destroyed without running. Closures are never cancelled: one that may
// find its receiver gone checks for that itself when it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/task.h"

namespace zelto {

// A task carrying a closure; it runs the closure at most once and does
// nothing when the closure is empty.
class ClosureTask final : public engine::Task {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}

  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;
  bool HasAtLeastOneRef() const override;
  void Execute() override;

 private:
  ~ClosureTask() override = default;

  std::function<void()> closure_;
  mutable std::atomic<int32_t> ref_count_{0};
};

// Moves `closure` into a new task (leaving the caller's empty) and posts it to
// `thread`: for immediate execution when `delay_ms` is below 1, else after
// that many milliseconds.
void PostTask(engine::ThreadId thread, std::function<void()>&& closure, int64_t delay_ms = 0);

// `PostTask` on the UI thread.
void PostUiTask(std::function<void()>&& closure, int64_t delay_ms = 0);

namespace platform {

// Posts a plain function to the UI thread by the same rule of delays; a null
// function posts a task that does nothing.
void RunOnUiThreadSoon(void (*function)(), int32_t delay_ms);

}  // namespace platform
}  // namespace zelto
