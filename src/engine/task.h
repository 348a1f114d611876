// The engine's task queues. Two threads take work: the UI thread, which runs
// the default GLib main context and holds all program state, and one file
// thread, which runs its queue in order so that writes of one file never
// overtake each other. Posting is thread-safe and never runs a task inline.
#pragma once

#include <cstdint>

namespace zelto::engine {

enum class ThreadId {
  kUi,
  kFileUserBlocking,
};

// A unit of work with an intrusive, thread-safe reference count. The queues
// hold one reference while a task waits and drop it after the task ran, or at
// once when they refuse it.
class Task {
 public:
  virtual void AddRef() const = 0;
  // Drops a reference; returns true when it was the last and the task is gone.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;
  virtual void Execute() = 0;

 protected:
  virtual ~Task() = default;
};

// Queues `task` on `thread` to run as soon as the thread gets to it. Returns
// false (and takes no reference) when the thread is not running: before the
// task runners started or after they stopped.
bool PostEngineTask(ThreadId thread, Task* task);
// The same after at least `delay_ms` milliseconds.
bool PostDelayedEngineTask(ThreadId thread, Task* task, int64_t delay_ms);

// True on `thread` while its runner is up.
bool CurrentlyOn(ThreadId thread);

// Makes the calling thread the UI thread and starts the file thread. The
// engine does this when it starts; tests of code that posts tasks may call it
// themselves and spin the default main context.
void StartTaskRunners();
// Refuses further posts, destroys the UI tasks still waiting without running
// them, lets the file thread finish the tasks already due (so no write is
// lost), drops its delayed ones and joins it. Called on the UI thread.
void StopTaskRunners();

}  // namespace zelto::engine
