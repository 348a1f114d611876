#include "browser/controller/close_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_timeline.h"

namespace zelto {
namespace {

// A window with tab pages and UI pages for the close sequence alone: it
// notes what the sequence does, and the pages go when the test says so.
struct FakeCloseHost : CloseHost {
  bool window = true;
  int tab_pages = 2;
  int ui_pages = 1;
  // Tab pages that a leave handler keeps open when asked.
  int staying = 0;
  std::vector<std::string> done;
  testing::FakeTimeline<CloseSequence> time;

  bool HasWindow() const override { return window; }
  void CloseWindow() override { done.push_back("close window"); }
  void QuitLoop() override { done.push_back("quit"); }
  void PostDelayed(std::function<void(CloseSequence&)> step, int64_t delay_ms) override {
    time.Post(std::move(step), delay_ms);
  }
  void SaveForClose() override { done.push_back("save"); }
  void AskTabPagesToClose() override {
    done.push_back("ask tabs");
    tab_pages = staying;
  }
  bool AnyTabBrowser() const override { return tab_pages > 0; }
  bool AnyUiBrowser() const override { return ui_pages > 0; }
  void CloseUiPages() override { done.push_back("close ui pages"); }
  bool ForceCloseTabPages() override {
    if (tab_pages == 0) return false;
    done.push_back("force close " + std::to_string(tab_pages));
    return true;
  }
  void ResumeAfterStay() override { done.push_back("resume"); }
};

class CloseSequenceTest : public ::testing::Test {
 protected:
  CloseSequenceTest() {
    auto host = std::make_unique<FakeCloseHost>();
    host_ = host.get();
    close_ = std::make_unique<CloseSequence>(std::move(host));
  }
  std::vector<std::string> Done() {
    std::vector<std::string> done = std::move(host_->done);
    host_->done.clear();
    return done;
  }
  FakeCloseHost* host_;
  std::unique_ptr<CloseSequence> close_;
};

using Steps = std::vector<std::string>;

// Tab pages first, then the UI pages, then the window; the saves happen
// once however often the window asks.
TEST_F(CloseSequenceTest, PagesCloseBeforeTheWindow) {
  EXPECT_FALSE(close_->OnWindowCloseRequested());
  EXPECT_TRUE(close_->closing());
  EXPECT_EQ(Done(), (Steps{"save", "ask tabs", "close ui pages"}));
  host_->ui_pages = 0;
  close_->OnUiBrowserGone();
  host_->time.Advance(*close_, 0);
  EXPECT_EQ(Done(), (Steps{"close window"}));
  EXPECT_TRUE(close_->OnWindowCloseRequested());
  EXPECT_EQ(Done(), (Steps{"ask tabs"}));
}

// A page whose handler keeps it holds the window; once it goes, the window
// is asked again.
TEST_F(CloseSequenceTest, TheLastTabPageGoneClosesTheWindow) {
  host_->staying = 1;
  EXPECT_FALSE(close_->OnWindowCloseRequested());
  EXPECT_EQ(Done(), (Steps{"save", "ask tabs"}));
  close_->OnUiBrowserGone();
  close_->OnTabBrowserGone();
  host_->time.Advance(*close_, 0);
  EXPECT_TRUE(Done().empty()) << "a tab page is still there";
  host_->tab_pages = 0;
  close_->OnTabBrowserGone();
  host_->time.Advance(*close_, 0);
  EXPECT_EQ(Done(), (Steps{"close window"}));
}

// Staying on a page ends the sequence: the tabs wake, pages closing later
// do not close the window, and the next request saves again.
TEST_F(CloseSequenceTest, StayingEndsTheSequence) {
  host_->staying = 1;
  close_->OnWindowCloseRequested();
  Done();
  close_->OnCloseDeclined();
  EXPECT_FALSE(close_->closing());
  EXPECT_EQ(Done(), (Steps{"resume"}));
  close_->OnCloseDeclined();
  host_->tab_pages = 0;
  close_->OnTabBrowserGone();
  host_->time.Advance(*close_, 0);
  EXPECT_TRUE(Done().empty());
  host_->staying = 0;
  close_->OnWindowCloseRequested();
  EXPECT_EQ(Done(), (Steps{"save", "ask tabs", "close ui pages"}));
}

// A session's end: what is done at once, after the grace and after twice
// the grace, by whether there is a window and whether pages hold on.
TEST_F(CloseSequenceTest, SignalClosesWithinTheGrace) {
  struct Case {
    const char* name;
    bool window;
    int pages_left;
    Steps at_once;
    Steps at_grace;
    Steps at_twice_grace;
  };
  const Case cases[] = {
      {"no window", false, 0, {"quit"}, {}, {}},
      {"pages went", true, 0, {"close window"}, {"close window"}, {"quit"}},
      {"pages hold on", true, 2, {"close window"}, {"force close 2"}, {"quit"}},
  };
  for (const Case& c : cases) {
    auto owned = std::make_unique<FakeCloseHost>();
    FakeCloseHost& host = *owned;
    CloseSequence close(std::move(owned));
    host.window = c.window;
    host.tab_pages = c.pages_left;
    close.QuitForSignal();
    EXPECT_TRUE(close.forced_close()) << c.name;
    EXPECT_EQ(host.done, c.at_once) << c.name;
    host.done.clear();
    host.time.Advance(close, CloseSequence::kSignalCloseGraceMs - 1);
    EXPECT_TRUE(host.done.empty()) << c.name;
    host.time.Advance(close, 1);
    EXPECT_EQ(host.done, c.at_grace) << c.name;
    host.done.clear();
    host.time.Advance(close, CloseSequence::kSignalCloseGraceMs);
    EXPECT_EQ(host.done, c.at_twice_grace) << c.name;
    EXPECT_EQ(host.time.pending(), 0u) << c.name;
  }
}

TEST_F(CloseSequenceTest, QuitAndRestart) {
  close_->RequestQuit();
  EXPECT_EQ(Done(), (Steps{"close window"}));
  EXPECT_FALSE(close_->restart_requested());
  EXPECT_FALSE(close_->forced_close());
  host_->window = false;
  close_->RequestRestart();
  EXPECT_TRUE(close_->restart_requested());
  EXPECT_EQ(Done(), (Steps{"quit"}));
}

}  // namespace
}  // namespace zelto
