/*
 * Queues reference-counted tasks for the UI thread and for one file thread. UI tasks become
 * sources of the default GLib context, while the file runner has its own thread, ready queue and
 * time-ordered delayed queue. The free functions choose a runner by thread id. Each runner guards
 * its state with a mutex that is never held while a task executes or is released, because the task
 * may post again.
 */
#include "engine/task.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zelto::engine {
namespace {

// A UI task waiting in the main context, with the id of the source that
// carries it.
struct PendingUiTask {
  Task* task;
  guint source_id;
};

class UiRunner {
 public:
  bool Post(Task* task, int64_t delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    // Taken only once the post is accepted; Destroy gives it back, whether the task ran or its
    // source was removed.
    task->AddRef();
    auto* pending = new PendingUiTask{task, 0};
    pending_.insert(pending);
    // Both calls attach to the default main context from any thread and only
    // queue; sources of equal priority are dispatched in the order they were
    // added, so immediate tasks keep the order of posting.
    pending->source_id =
        delay_ms < 1 ? g_idle_add_full(G_PRIORITY_DEFAULT, &UiRunner::Run, pending, &UiRunner::Destroy)
                     : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::min<int64_t>(delay_ms, G_MAXUINT)),
                                          &UiRunner::Run, pending, &UiRunner::Destroy);
    return true;
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    thread_ = std::this_thread::get_id();
  }

  void Stop() {
    std::vector<guint> sources;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      thread_ = std::thread::id();
      // Only ids are copied, because each removal below makes Destroy erase from pending_.
      for (PendingUiTask* pending : pending_) sources.push_back(pending->source_id);
    }
    // Removing a source calls Destroy, which takes the lock itself.
    for (guint source : sources) g_source_remove(source);
  }

  bool CurrentlyOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && thread_ == std::this_thread::get_id();
  }

 private:
  static gboolean Run(gpointer data) {
    static_cast<PendingUiTask*>(data)->task->Execute();
    // Removing the source makes GLib call Destroy, so the task keeps its reference until Execute
    // has returned.
    return G_SOURCE_REMOVE;
  }

  static void Destroy(gpointer data);

  std::mutex mutex_;
  bool running_ = false;
  std::thread::id thread_;
  std::set<PendingUiTask*> pending_;
};

UiRunner& Ui() {
  // Never deleted, so the runner and its mutex stay usable while static objects are destroyed at
  // exit.
  static UiRunner* runner = new UiRunner();
  return *runner;
}

void UiRunner::Destroy(gpointer data) {
  auto* pending = static_cast<PendingUiTask*>(data);
  {
    UiRunner& runner = Ui();
    std::lock_guard<std::mutex> lock(runner.mutex_);
    runner.pending_.erase(pending);
  }
  // Outside the lock: the last release may run a destructor that posts a task, and the mutex
  // cannot be locked twice by one thread.
  pending->task->Release();
  delete pending;
}

class FileRunner {
 public:
  bool Post(Task* task, int64_t delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    task->AddRef();
    if (delay_ms < 1) {
      ready_.push_back(task);
    } else {
      // Tasks due at the same time stay in posting order: a multimap inserts
      // equal keys after the ones already there.
      delayed_.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), task);
    }
    // A new delayed task may be due before the one the thread is sleeping for, so the thread must
    // wake and work out its wait again.
    wake_.notify_one();
    return true;
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Assigning to a std::thread that is still joinable would end the program.
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Loop(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      running_ = false;
      stopping_ = true;
      wake_.notify_one();
    }
    // Joined without the lock, which the loop needs to finish its queue. Calling this from the
    // file thread would make it wait for itself.
    thread_.join();
  }

  bool CurrentlyOn() { return std::this_thread::get_id() == thread_id_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Loop() {
    thread_id_ = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Due tasks go behind those already in ready_. One due at 50 ms that comes up while others
      // wait runs after them, not ahead.
      MoveDueTasks();
      if (!ready_.empty()) {
        Task* task = ready_.front();
        ready_.pop_front();
        // Other threads can post while the task runs, and so can the task itself.
        lock.unlock();
        task->Execute();
        task->Release();
        lock.lock();
        continue;
      }
      // Reached only with an empty ready queue, so tasks already accepted as due run before the
      // thread ends.
      if (stopping_) break;
      if (delayed_.empty()) {
        // A wake-up without cause does no harm: the loop checks both queues and the stop flag
        // again.
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, delayed_.begin()->first);
      }
    }
    std::multimap<Clock::time_point, Task*> dropped;
    // Emptied under the lock but released after it, since a release may run code that calls Post.
    dropped.swap(delayed_);
    lock.unlock();
    for (auto& [due, task] : dropped) task->Release();
    thread_id_ = std::thread::id();
  }

  void MoveDueTasks() {
    const Clock::time_point now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopping_ = false;
  std::deque<Task*> ready_;
  std::multimap<Clock::time_point, Task*> delayed_;
  std::thread thread_;
  // Written by the file thread, read by any thread asking where it is.
  std::atomic<std::thread::id> thread_id_;
};

FileRunner& File() {
  static FileRunner* runner = new FileRunner();
  return *runner;
}

}  // namespace

// Delays below 1 ms, negative ones too, count as immediate in both runners.
bool PostEngineTask(ThreadId thread, Task* task) { return PostDelayedEngineTask(thread, task, 0); }

bool PostDelayedEngineTask(ThreadId thread, Task* task, int64_t delay_ms) {
  if (!task) return false;
  switch (thread) {
    case ThreadId::kUi: return Ui().Post(task, delay_ms);
    case ThreadId::kFileUserBlocking: return File().Post(task, delay_ms);
  }
  return false;
}

bool CurrentlyOn(ThreadId thread) {
  switch (thread) {
    case ThreadId::kUi: return Ui().CurrentlyOn();
    case ThreadId::kFileUserBlocking: return File().CurrentlyOn();
  }
  return false;
}

void StartTaskRunners() {
  Ui().Start();
  File().Start();
}

void StopTaskRunners() {
  // The file thread goes first, so its last tasks can still post to the UI queue. Those posts are
  // accepted, but Ui().Stop() then destroys the ones that have not run.
  File().Stop();
  Ui().Stop();
}

}  // namespace zelto::engine
