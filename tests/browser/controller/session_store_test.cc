// The delayed saves of the workspace and the history and the synchronous
// save of both, against a fake browser.
#include "browser/controller/session_store.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/fake_timeline.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// A browser with a workspace and a history for the store alone: a clock the
// test moves for the delayed saves, and a switch for the close sequence.
struct FakeStoreHost : SessionStoreHost {
  std::filesystem::path dir;
  core::Workspace workspace;
  core::History history;
  bool closing = false;
  int cookie_saves = 0;
  testing::FakeTimeline<SessionStore> time;

  const std::filesystem::path& DataDir() const override { return dir; }
  core::Workspace& Workspace() override { return workspace; }
  core::History& History() override { return history; }
  bool Closing() const override { return closing; }
  void PostDelayed(std::function<void(SessionStore&)> step, int64_t delay_ms) override {
    time.Post(std::move(step), delay_ms);
  }
  void SaveSessionCookies() override { ++cookie_saves; }
};

// The texts written per file name, from whichever thread wrote them.
class Writes {
 public:
  DocumentWriter::FileWriter Writer() {
    return [this](const std::string& path, const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_[std::filesystem::path(path).filename().string()].push_back(text);
      return true;
    };
  }
  size_t Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return texts_[name].size();
  }
  std::string Last(const std::string& name) {
    std::lock_guard lock(mutex_);
    return texts_[name].empty() ? "" : texts_[name].back();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> texts_;
};

class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest() {
    testing::EnsureEngineStarted();
    auto host = std::make_unique<FakeStoreHost>();
    host_ = host.get();
    host_->dir = dir_.path();
    store_ = std::make_unique<SessionStore>(std::move(host));
    store_->document_writer().SetFileWriterForTesting(writes_.Writer());
  }

  testing::TempDir dir_;
  Writes writes_;
  FakeStoreHost* host_;
  std::unique_ptr<SessionStore> store_;
};

// Each document's save: requests while one is pending join it, the write
// comes its delay after the first request and holds the newest text, the
// next request after it schedules anew, and none is scheduled while closing.
TEST_F(SessionStoreTest, ScheduledSavesCoalesceFromTheFirstRequestAndStopWhileClosing) {
  struct Case {
    const char* file;
    int64_t delay_ms;
    void (SessionStore::*schedule)();
    std::function<void(FakeStoreHost&)> change;
    std::function<std::string(FakeStoreHost&)> text;
  };
  const Case cases[] = {
      {"workspace.json", SessionStore::kSaveDelayMs, &SessionStore::ScheduleSave,
       [](FakeStoreHost& host) { host.workspace.AddTab(host.workspace.data.active_space_id, "https://a.test/", "", ""); },
       [](FakeStoreHost& host) { return core::SerializeWorkspace(host.workspace.data); }},
      {"history.json", SessionStore::kHistorySaveDelayMs, &SessionStore::ScheduleHistorySave,
       [](FakeStoreHost& host) { host.history.AddVisit("https://a.test/", "A", "", 1700000000); },
       [](FakeStoreHost& host) { return host.history.Serialize(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    host_->closing = true;
    (store_.get()->*c.schedule)();
    EXPECT_EQ(host_->time.pending(), 0u) << "scheduled while closing";
    host_->closing = false;

    for (int i = 0; i < 3; ++i) {
      c.change(*host_);
      (store_.get()->*c.schedule)();
      host_->time.Advance(*store_, 100);
    }
    EXPECT_EQ(host_->time.pending(), 1u);
    host_->time.Advance(*store_, c.delay_ms - 300 - 1);
    EXPECT_EQ(host_->time.pending(), 1u) << "saved before its delay";
    host_->time.Advance(*store_, 1);
    EXPECT_EQ(host_->time.pending(), 0u);
    ASSERT_TRUE(SpinUntil([&] { return writes_.Count(c.file) == 1; }, 10000));
    EXPECT_EQ(writes_.Last(c.file), c.text(*host_));

    // The pending save is over: the next change gets a save of its own.
    (store_.get()->*c.schedule)();
    EXPECT_EQ(host_->time.pending(), 1u);
    host_->time.Advance(*store_, c.delay_ms);
    ASSERT_TRUE(SpinUntil([&] { return writes_.Count(c.file) == 2; }, 10000));
  }
  // Only the workspace's background save takes the session cookies along.
  EXPECT_EQ(host_->cookie_saves, 2);
}

TEST_F(SessionStoreTest, SaveBothNowWritesBothDocumentsBeforeItReturns) {
  host_->history.AddVisit("https://a.test/", "A", "", 1700000000);
  store_->SaveBothNow();
  EXPECT_EQ(writes_.Last("workspace.json"), core::SerializeWorkspace(host_->workspace.data));
  EXPECT_EQ(writes_.Last("history.json"), host_->history.Serialize());
  EXPECT_EQ(host_->cookie_saves, 0);
}

}  // namespace
}  // namespace zelto
