/*
 * Checks the order in which posted closures run, the thread that runs and destroys them, and what
 * becomes of them when the task runners stop. The fixture starts the runners once for the suite,
 * so a test that stops them must start them again for the tests that follow. UI closures run on
 * the test's own thread while SpinUntil turns the loop, so what they capture by reference must
 * outlive that wait. File closures run alongside the test on another thread.
 */
#include "engine/closure_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// Records the thread it is destroyed on.
struct DestructionProbe {
  explicit DestructionProbe(std::atomic<std::thread::id>* out) : out(out) {}
  // The target is atomic because the destructor may run on a different thread from the one that
  // waits for the value.
  ~DestructionProbe() { *out = std::this_thread::get_id(); }
  std::atomic<std::thread::id>* out;
};

class ClosureTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine::StartTaskRunners(); }
  static void TearDownTestSuite() { engine::StopTaskRunners(); }
};

TEST_F(ClosureTaskTest, TasksRunInOrderAfterThePosterReturns) {
  std::vector<std::string> ran;
  PostUiTask([&] {
    ran.push_back("a");
    // Posted from a running task: it goes behind the ones already queued.
    PostUiTask([&] { ran.push_back("d"); });
  });
  PostTask(engine::ThreadId::kUi, [&] { ran.push_back("b"); }, 0);
  // A negative delay counts as none, so this task keeps its place behind "b".
  PostUiTask([&] { ran.push_back("c"); }, -5);
  // Posting never runs the closure inside the call, even from the UI thread itself.
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(SpinUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ClosureTaskTest, DelaysAreKept) {
  std::vector<std::string> ran;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration late_after{};
  PostUiTask([&] {
    ran.push_back("late");
    // Measured from before the task was posted, so 60 ms is a firm lower bound. No upper bound is
    // checked, as that would depend on the load of the machine.
    late_after = std::chrono::steady_clock::now() - start;
  }, 60);
  PostUiTask([&] { ran.push_back("one-ms"); }, 1);
  PostUiTask([&] { ran.push_back("zero"); }, 0);
  PostUiTask([&] { ran.push_back("negative"); }, -1);
  ASSERT_TRUE(SpinUntil([&] { return ran.size() == 4; }));
  // The tasks were posted with the longest delay first. Due time decides the order, and "zero" and
  // "negative", which are due at once, keep the order of posting.
  EXPECT_EQ(ran, (std::vector<std::string>{"zero", "negative", "one-ms", "late"}));
  EXPECT_GE(late_after, std::chrono::milliseconds(60));
}

TEST_F(ClosureTaskTest, TaskPostedFromAnotherThreadRunsOnTheUiThread) {
  std::thread::id ran_on;
  bool was_on_ui = false;
  std::thread poster([&] {
    EXPECT_FALSE(engine::CurrentlyOn(engine::ThreadId::kUi));
    PostUiTask([&] {
      ran_on = std::this_thread::get_id();
      was_on_ui = engine::CurrentlyOn(engine::ThreadId::kUi);
    });
  });
  poster.join();
  // A default thread id stands for no thread, so it serves as the mark for "not run yet". The
  // closure writes it on this same thread, so no lock is needed.
  ASSERT_TRUE(SpinUntil([&] { return ran_on != std::thread::id(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(was_on_ui);
}

TEST_F(ClosureTaskTest, FileThreadWritesKeepTheirOrder) {
  testing::TempDir dir;
  const std::string path = dir.Child("log.txt");
  std::string expected;
  std::mutex mutex;
  bool all_on_file_thread = true;
  for (int i = 0; i < 200; ++i) {
    const std::string line = std::to_string(i) + "\n";
    expected += line;
    // The line is captured by value because it dies with the loop pass; the other captures live
    // until the test ends.
    PostTask(engine::ThreadId::kFileUserBlocking, [&, line] {
      std::lock_guard<std::mutex> lock(mutex);
      all_on_file_thread = all_on_file_thread && engine::CurrentlyOn(engine::ThreadId::kFileUserBlocking);
      // The temporary stream closes at the end of the statement, so each line is in the file
      // before the next task starts.
      std::ofstream(path, std::ios::app) << line;
    });
  }
  bool done = false;
  // Queued behind the 200 writes, so they are finished once it runs. It then hops to the UI
  // thread, which leaves "done" to a single thread.
  PostTask(engine::ThreadId::kFileUserBlocking, [&] { PostUiTask([&] { done = true; }); });
  ASSERT_TRUE(SpinUntil([&] { return done; }));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(all_on_file_thread);
}

TEST_F(ClosureTaskTest, ClosureIsDestroyedOnTheTargetThread) {
  // The closure owns the only reference to the probe, so wherever the closure
  // dies the probe does. Many rounds, because the poster's thread losing the
  // race with a quick file thread is rare.
  for (int round = 0; round < 500; ++round) {
    std::atomic<std::thread::id> destroyed_on;
    std::atomic<std::thread::id> file_thread;
    auto probe = std::make_shared<DestructionProbe>(&destroyed_on);
    PostTask(engine::ThreadId::kFileUserBlocking,
             [probe = std::move(probe), &file_thread] { file_thread = std::this_thread::get_id(); });
    // Waits for the destruction, not for the run. The closure dies after it has run, so the file
    // thread's id has been stored by then.
    ASSERT_TRUE(SpinUntil([&] { return destroyed_on != std::thread::id(); }));
    ASSERT_EQ(destroyed_on.load(), file_thread.load()) << "round " << round;
  }
}

TEST_F(ClosureTaskTest, RefusedAndStrandedTasksAreDestroyedWithoutRunning) {
  auto refused = std::make_shared<int>(0);
  auto stranded_ui = std::make_shared<int>(0);
  auto stranded_file = std::make_shared<int>(0);
  // The weak pointers don't keep the values alive. Once the test drops its own references, they
  // expire only if the closures holding the copies are destroyed.
  std::weak_ptr<int> refused_weak = refused, ui_weak = stranded_ui, file_weak = stranded_file;
  bool ran = false;
  // The long delay makes sure that the task is still waiting when the runners stop.
  PostUiTask([&ran, stranded_ui] { ran = true; }, 60000);
  PostTask(engine::ThreadId::kFileUserBlocking, [&ran, stranded_file] { ran = true; }, 60000);
  stranded_ui.reset();
  stranded_file.reset();
  engine::StopTaskRunners();
  // Posted while the runners are stopped, so these two are refused and must give up their captures
  // at once.
  PostUiTask([&ran, refused] { ran = true; });
  PostTask(engine::ThreadId::kFileUserBlocking, [&ran, refused] { ran = true; });
  refused.reset();
  EXPECT_TRUE(refused_weak.expired());
  EXPECT_TRUE(ui_weak.expired());
  EXPECT_TRUE(file_weak.expired());
  // Needed by the later tests, and it also shows that a restart doesn't bring the old tasks back.
  engine::StartTaskRunners();
  SpinUntil([] { return !g_main_context_pending(nullptr); }, 200);
  EXPECT_FALSE(ran);
}

TEST_F(ClosureTaskTest, FileThreadFinishesDueTasksBeforeItStops) {
  int ran = 0;
  for (int i = 0; i < 50; ++i) PostTask(engine::ThreadId::kFileUserBlocking, [&ran] { ++ran; });
  // The counter is a plain int read right after this call, so the call may return only when the
  // file thread is done with it.
  engine::StopTaskRunners();
  EXPECT_EQ(ran, 50);
  engine::StartTaskRunners();
}

// Lives outside the test because RunOnUiThreadSoon takes a plain function pointer, which can't
// capture a local.
int plain_function_calls = 0;
void PlainFunction() { ++plain_function_calls; }

TEST_F(ClosureTaskTest, RunOnUiThreadSoonRunsPlainFunctions) {
  plain_function_calls = 0;
  // A null function is accepted and does nothing.
  platform::RunOnUiThreadSoon(nullptr, 0);
  platform::RunOnUiThreadSoon(&PlainFunction, 5);
  bool after = false;
  // Due after the 5 ms call above, so by the time this has run, PlainFunction has had its turn.
  PostUiTask([&] { after = true; }, 10);
  ASSERT_TRUE(SpinUntil([&] { return after; }));
  EXPECT_EQ(plain_function_calls, 1);
}

TEST(ClosureTaskRefCount, CountsReferencesAndRunsAnEmptyClosureAsNothing) {
  // A new task starts with no references, and its null closure makes Execute do nothing.
  auto* task = new ClosureTask(nullptr);
  EXPECT_FALSE(task->HasAtLeastOneRef());
  task->AddRef();
  EXPECT_TRUE(task->HasOneRef());
  task->AddRef();
  EXPECT_FALSE(task->HasOneRef());
  task->Execute();
  EXPECT_FALSE(task->Release());
  // Release returns true only for the last reference, and the task isn't touched after that.
  EXPECT_TRUE(task->Release());
}

}  // namespace
}  // namespace zelto
