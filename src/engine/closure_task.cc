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
  // The poster's own reference keeps the task alive across the post; when the
  // engine refuses it, dropping this reference destroys it with its closure.
  task->AddRef();
  if (delay_ms < 1) {
    engine::PostEngineTask(thread, task);
  } else {
    engine::PostDelayedEngineTask(thread, task, delay_ms);
  }
  task->Release();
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
