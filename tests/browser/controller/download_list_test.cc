// The download list on its own, with a fake host and a fake clock: how
// often progress reaches the pages, and the bookkeeping of cancel, clear,
// the blank tabs that downloads keep alive and the names running downloads
// hold.
#include "browser/controller/download_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace zelto {
namespace {

using Clock = std::chrono::steady_clock;

// What the host heard; it outlives the list that owns the host.
struct Heard {
  // Fake time, moved by Advance or set by the test itself. Without either it stands still, so no
  // posted step comes due on its own.
  Clock::time_point now{};
  int pushes = 0;
  // Each step with the time it is due, in the order posted. A step leaves the list just before it
  // runs, so the size is the number still waiting.
  std::vector<std::pair<Clock::time_point, std::function<void()>>> posted;
  std::vector<std::string> released;

  // Moves the clock on and runs the steps that are due by then.
  void Advance(int64_t ms) {
    now += std::chrono::milliseconds(ms);
    // The index stays put after an erase, because the next step slides into the freed place. Due
    // steps run in posting order and see the final time, not their own due time.
    for (size_t i = 0; i < posted.size();) {
      if (posted[i].first > now) {
        ++i;
        continue;
      }
      // The step is moved out and erased before it runs, since it may post another one and so make
      // references into the vector invalid.
      auto step = std::move(posted[i].second);
      posted.erase(posted.begin() + static_cast<std::ptrdiff_t>(i));
      step();
    }
  }
};

// Turns the list's calls into entries in Heard and takes its time from there, so a test needs
// neither a main loop nor real waiting. The questions about asking, dialogs and installing get
// fixed answers that keep windows out of the test.
class FakeHost : public DownloadHost {
 public:
  explicit FakeHost(Heard& heard) : heard_(heard) {}
  void PushState() override { ++heard_.pushes; }
  void Post(std::function<void()> step, int64_t delay_ms) override {
    heard_.posted.emplace_back(heard_.now + std::chrono::milliseconds(delay_ms), std::move(step));
  }
  Clock::time_point Now() override { return heard_.now; }
  bool AskEveryDownload() override { return false; }
  GtkWindow* DialogParent() override { return nullptr; }
  std::string OnDownloadStarted(WebKitWebView*, const std::string&) override { return ""; }
  void ReleaseBlankTab(const std::string& tab_id) override { heard_.released.push_back(tab_id); }
  void OnDownloadCompleted(const DownloadEntry&) override {}
  bool OfferInstall(const std::string&) override { return false; }

 private:
  Heard& heard_;
};

// The state keeps its default, which the list counts as running; a test that wants an ended
// download sets the state itself.
DownloadEntry Running(uint32_t id, uintptr_t browser_id, const std::string& path = "") {
  DownloadEntry entry;
  entry.id = id;
  entry.browser_id = browser_id;
  entry.path = path;
  return entry;
}

TEST(DownloadListTest, ProgressReachesThePagesAtMostOncePerInterval) {
  Heard heard;
  heard.now = Clock::time_point{} + std::chrono::hours(1);
  DownloadList list(std::make_unique<FakeHost>(heard));
  enum class Report { kNone, kFirstBytes, kMoreBytes };
  struct Step {
    const char* what;
    // Counted from the row before, so the rows form one timeline and their order matters.
    int64_t advance_ms;
    Report report;
    int pushes_after;
    size_t waiting_after;
  };
  // With a 250 ms interval the rows fall at 0, 10, 110, 130, 260, 510, 759 and 1009 ms. The report
  // at 10 is posted for 260, and the push at 130 neither cancels nor delays it. The push at 260
  // then makes 510 a full interval later, while 759 is 249 ms after the push at 510 and has to
  // wait.
  const Step steps[] = {
      {"the first report with bytes goes out at once", 0, Report::kFirstBytes, 1, 0},
      {"a later one right after waits for the interval", 10, Report::kMoreBytes, 1, 1},
      {"further reports meanwhile add nothing", 100, Report::kMoreBytes, 1, 1},
      {"another download's first bytes still go out at once", 20, Report::kFirstBytes, 2, 1},
      {"the waiting push goes out when its interval is over", 130, Report::kNone, 3, 0},
      {"a report a full interval after the last push goes out at once", 250, Report::kMoreBytes, 4, 0},
      {"one just inside the interval waits again", 249, Report::kMoreBytes, 4, 1},
      {"and goes out at the interval's end", 250, Report::kNone, 5, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    heard.Advance(step.advance_ms);
    if (step.report != Report::kNone) list.PushProgress(step.report == Report::kMoreBytes);
    EXPECT_EQ(heard.pushes, step.pushes_after);
    EXPECT_EQ(heard.posted.size(), step.waiting_after);
  }

  // A change of state goes out at once and starts the interval anew.
  list.PushDownloadsNow();
  EXPECT_EQ(heard.pushes, 6);
  heard.Advance(100);
  list.PushProgress(true);
  EXPECT_EQ(heard.pushes, 6);
  ASSERT_EQ(heard.posted.size(), 1u);
  // The wait runs from the report, not from the last push: this one comes 100 ms after a push and
  // goes out 250 ms later, 350 ms after that push.
  EXPECT_EQ(heard.posted[0].first, heard.now + std::chrono::milliseconds(DownloadList::kPushIntervalMs));
}

TEST(DownloadListTest, AWaitingPushOfAListThatIsGoneDoesNothing) {
  Heard heard;
  auto list = std::make_unique<DownloadList>(std::make_unique<FakeHost>(heard));
  list->PushDownloadsNow();
  list->PushProgress(true);
  ASSERT_EQ(heard.posted.size(), 1u);
  // The posted step lives in Heard and so outlasts both the list and its host; running it must
  // touch neither.
  list.reset();
  heard.Advance(DownloadList::kPushIntervalMs);
  // An empty queue shows that the step really ran, so the unchanged count below means it did
  // nothing.
  EXPECT_TRUE(heard.posted.empty());
  EXPECT_EQ(heard.pushes, 1);
}

TEST(DownloadListTest, BlankTabsLiveUntilTheirLastRunningDownloadEnds) {
  Heard heard;
  DownloadList list(std::make_unique<FakeHost>(heard));
  DownloadEntry finished = Running(3, 10);
  finished.state = "complete";
  finished.finished = 1700000000;
  list.AddDownloadForTesting(Running(1, 10));
  list.AddDownloadForTesting(Running(2, 10));
  list.AddDownloadForTesting(finished);
  list.AddDownloadForTesting(Running(4, 20));

  // Only the running downloads of the closing tab's browser keep it.
  EXPECT_FALSE(list.HoldTabFor(30, "none"));
  EXPECT_TRUE(list.HoldTabFor(10, "blank"));
  EXPECT_TRUE(list.FeedsTab("blank"));
  EXPECT_EQ(list.download_tabs(), (std::map<uint32_t, std::string>{{1, "blank"}, {2, "blank"}}));
  // An orphaned download's browser has gone already.
  list.OnDownloadBrowserClosed(20);
  EXPECT_TRUE(list.FindDownload(4)->orphaned);
  EXPECT_FALSE(list.HoldTabFor(20, "other"));

  struct Step {
    uint32_t cancel;
    // Null where no entry with that id exists.
    const char* state_after;
    int pushes_after;
    std::vector<std::string> released_after;
  };
  // Cancelling 1 releases nothing because 2 still holds the tab. A repeated cancel, an ended
  // download and unknown ids change nothing and push nothing. Cancelling 2 ends the last holder,
  // so the tab is released once.
  const Step steps[] = {
      {1, "canceled", 1, {}},
      {1, "canceled", 1, {}},
      {3, "complete", 1, {}},
      {0, nullptr, 1, {}},
      {99, nullptr, 1, {}},
      {2, "canceled", 2, {"blank"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cancel);
    list.CancelDownload(step.cancel);
    const DownloadEntry* entry = list.FindDownload(step.cancel);
    if (step.state_after) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->state, step.state_after);
      EXPECT_GT(entry->finished, 0);
    } else {
      EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(heard.pushes, step.pushes_after);
    EXPECT_EQ(heard.released, step.released_after);
  }
  EXPECT_FALSE(list.FeedsTab("blank"));
  EXPECT_TRUE(list.download_tabs().empty());

  // Clearing keeps the running download, in its place.
  list.ClearDownloads();
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].id, 4u);
  EXPECT_EQ(heard.pushes, 3);
}

TEST(DownloadListTest, ARunningDownloadHoldsItsNameUntilItEnds) {
  testing::TempDir dir;
  Heard heard;
  DownloadList list(std::make_unique<FakeHost>(heard));
  // No file is created here, so the name can be taken only through the running entry.
  const std::filesystem::path taken = std::filesystem::path(dir.path()) / "report.pdf";
  list.AddDownloadForTesting(Running(1, 10, taken.string()));
  EXPECT_EQ(list.FreeDownloadPath(dir.path(), "report.pdf"), std::filesystem::path(dir.path()) / "report (1).pdf");
  list.CancelDownload(1);
  EXPECT_EQ(list.FreeDownloadPath(dir.path(), "report.pdf"), taken);
}

}  // namespace
}  // namespace zelto
