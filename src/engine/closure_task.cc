#include "engine/closure_task.h"

namespace zelto {

void ClosureTask::AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

bool ClosureTask::Release() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

bool ClosureTask::HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

bool ClosureTask::HasAtLeastOneRef() const { return ref_count_.load(std::memory_order_acquire) != 0; }

void ClosureTask::Execute() {
  if (closure_) closure_();
}

void PostTask(engine::ThreadId thread, std::function<void()>&& closure, int64_t delay_ms) {
  auto* task = new ClosureTask(std::move(closure));
  closure = nullptr;
  // The queue's reference must be the only one: were the poster to hold one
  // too, a target thread that ran the task before the post returned would
  // leave the last reference, and so the closure's destruction, here.
  const bool posted =
      delay_ms < 1 ? engine::PostEngineTask(thread, task) : engine::PostDelayedEngineTask(thread, task, delay_ms);
  if (!posted) {
    // Refused: nothing else ever saw the task, so it is destroyed, with its
    // closure, without running.
    task->AddRef();
    task->Release();
  }
}

void PostUiTask(std::function<void()>&& closure, int64_t delay_ms) {
  PostTask(engine::ThreadId::kUi, std::move(closure), delay_ms);
}

namespace platform {

void RunOnUiThreadSoon(void (*function)(), int32_t delay_ms) {
  std::function<void()> closure;
  if (function) closure = function;
  PostUiTask(std::move(closure), delay_ms);
}

}  // namespace platform
}  // namespace zelto
