#include "browser/controller/state_pusher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_timeline.h"

namespace zelto {
namespace {

using Clock = std::chrono::steady_clock;

// A browser of pages for the push alone: a one-member document, the pages
// that are loaded and in sight, a clock the test moves, and the delayed
// steps posted so far.
struct FakePushHost : StatePushHost {
  std::string title = "first";
  bool has_document = true;
  std::map<UiSurface, bool> loaded{{UiSurface::kSidebar, true}, {UiSurface::kSheet, true}};
  std::map<UiSurface, bool> hidden;
  std::vector<std::pair<UiSurface, std::string>> scripts;
  testing::FakeTimeline<StatePusher> time;
  bool closing = false;
  int flushes = 0;

  std::shared_ptr<const core::StateSnapshot> BuildSnapshot() override {
    if (!has_document) return nullptr;
    core::StateDocumentWriter doc(64);
    doc.Member("title", title);
    return std::make_shared<const core::StateSnapshot>(doc.Finish());
  }
  bool PageLoaded(UiSurface surface) const override { return loaded.count(surface) && loaded.at(surface); }
  bool PageHidden(UiSurface surface) const override { return hidden.count(surface) && hidden.at(surface); }
  void RunScript(UiSurface surface, const std::string& script) override { scripts.emplace_back(surface, script); }
  void PostDelayed(std::function<void(StatePusher&)> step, int64_t delay_ms) override {
    time.Post(std::move(step), delay_ms);
  }
  Clock::time_point Now() const override { return time.now(); }
  bool Closing() const override { return closing; }
  void AfterFlush() override { ++flushes; }

  std::vector<std::string> ScriptsTo(UiSurface surface) const {
    std::vector<std::string> found;
    for (const auto& [to, script] : scripts) {
      if (to == surface) found.push_back(script);
    }
    return found;
  }
};

bool IsWhole(const std::string& script) { return script.rfind("window.zelto&&zelto._state(", 0) == 0; }
bool IsPatch(const std::string& script) { return script.rfind("window.zelto&&zelto._patch(", 0) == 0; }

class StatePusherTest : public ::testing::Test {
 protected:
  StatePusherTest() {
    auto host = std::make_unique<FakePushHost>();
    host_ = host.get();
    pusher_ = std::make_unique<StatePusher>(std::move(host));
  }
  FakePushHost* host_;
  std::unique_ptr<StatePusher> pusher_;
};

// Every push asked for within one frame is one push, after the frame.
TEST_F(StatePusherTest, PushesAskedForInOneFrameAreOne) {
  for (int i = 0; i < 5; ++i) pusher_->PushState();
  ASSERT_EQ(host_->time.pending(), 1u);
  host_->time.Advance(*pusher_, StatePusher::kPushDelayMs - 1);
  EXPECT_TRUE(host_->scripts.empty());
  host_->time.Advance(*pusher_, 1);
  EXPECT_EQ(host_->ScriptsTo(UiSurface::kSidebar).size(), 1u);
  EXPECT_EQ(host_->ScriptsTo(UiSurface::kSheet).size(), 1u);
  EXPECT_TRUE(host_->ScriptsTo(UiSurface::kToolbar).empty()) << "a page that is not loaded gets nothing";

  // Once the push ran, the next one is asked for anew.
  host_->title = "second";
  pusher_->PushState();
  EXPECT_EQ(host_->time.pending(), 1u);
  host_->time.Advance(*pusher_, StatePusher::kPushDelayMs);
  EXPECT_EQ(host_->ScriptsTo(UiSurface::kSidebar).size(), 2u);
}

// A page with no document gets it whole, then only what changed, nothing
// while nothing changed, and the whole document again once forgotten.
TEST_F(StatePusherTest, WholeDocumentFirstThenPatches) {
  pusher_->FlushState(StatePusher::PushMode::kForceAll);
  host_->title = "second";
  pusher_->FlushState(StatePusher::PushMode::kForceAll);
  pusher_->FlushState(StatePusher::PushMode::kForceAll);
  pusher_->ForgetStatePush(UiSurface::kSidebar);
  pusher_->FlushState(StatePusher::PushMode::kForceAll);

  const auto sidebar = host_->ScriptsTo(UiSurface::kSidebar);
  ASSERT_EQ(sidebar.size(), 3u);
  EXPECT_TRUE(IsWhole(sidebar[0]));
  EXPECT_NE(sidebar[0].find("first"), std::string::npos);
  EXPECT_TRUE(IsPatch(sidebar[1]));
  // The patch turns document 1 into document 2.
  EXPECT_NE(sidebar[1].find("'),1,2);"), std::string::npos) << sidebar[1];
  EXPECT_TRUE(IsWhole(sidebar[2]));
  EXPECT_NE(sidebar[2].find("second"), std::string::npos);
  // The page that kept its copy got nothing more.
  const auto sheet = host_->ScriptsTo(UiSurface::kSheet);
  ASSERT_EQ(sheet.size(), 2u);
  EXPECT_EQ(sheet[0], sidebar[0]) << "pages holding the same document get the same script";
  EXPECT_EQ(sheet[1], sidebar[1]);
  EXPECT_EQ(host_->flushes, 4);
}

// The script made for one page without sending it counts as pushed.
TEST_F(StatePusherTest, StatePushForNotesThePush) {
  const std::string whole = pusher_->StatePushFor(UiSurface::kSidebar);
  EXPECT_TRUE(IsWhole(whole));
  EXPECT_TRUE(host_->scripts.empty());
  EXPECT_EQ(pusher_->StatePushFor(UiSurface::kSidebar), "");
  host_->title = "second";
  EXPECT_TRUE(IsPatch(pusher_->StatePushFor(UiSurface::kSidebar)));
  host_->has_document = false;
  EXPECT_EQ(pusher_->StatePushFor(UiSurface::kToolbar), "");
}

// A hidden overlay is sent the state at most once a second; a push it
// missed is caught up a second later, with one catch-up armed at a time.
TEST_F(StatePusherTest, HiddenPagesAreThrottledAndCaughtUp) {
  struct Case {
    const char* name;
    bool hidden;
    int64_t since_last_ms;
    StatePusher::PushMode mode;
    bool pushed;
  };
  const Case cases[] = {
      {"shown page", false, 0, StatePusher::PushMode::kSkipHiddenPages, true},
      {"hidden page within the second", true, 999, StatePusher::PushMode::kSkipHiddenPages, false},
      {"hidden page after the second", true, 1000, StatePusher::PushMode::kSkipHiddenPages, true},
      {"hidden page, forced", true, 0, StatePusher::PushMode::kForceAll, true},
  };
  for (const Case& c : cases) {
    auto owned = std::make_unique<FakePushHost>();
    FakePushHost* host = owned.get();
    StatePusher pusher(std::move(owned));
    host->loaded = {{UiSurface::kSheet, true}};
    pusher.FlushState(StatePusher::PushMode::kForceAll);
    host->hidden[UiSurface::kSheet] = c.hidden;
    host->title = "changed";
    host->time.Advance(pusher, c.since_last_ms);
    pusher.FlushState(c.mode);
    EXPECT_EQ(host->scripts.size(), c.pushed ? 2u : 1u) << c.name;
    EXPECT_EQ(host->time.pending(), c.pushed ? 0u : 1u) << c.name << ": a catch-up is armed only for a skipped page";
  }

  host_->loaded = {{UiSurface::kSidebar, true}, {UiSurface::kPeek, true}};
  pusher_->FlushState(StatePusher::PushMode::kForceAll);
  host_->hidden[UiSurface::kPeek] = true;
  for (const char* title : {"a", "b", "c"}) {
    host_->title = title;
    host_->time.Advance(*pusher_, 100);
    pusher_->FlushState(StatePusher::PushMode::kSkipHiddenPages);
  }
  EXPECT_EQ(host_->ScriptsTo(UiSurface::kSidebar).size(), 4u);
  EXPECT_EQ(host_->ScriptsTo(UiSurface::kPeek).size(), 1u);
  EXPECT_EQ(host_->time.pending(), 1u);
  host_->time.Advance(*pusher_, StatePusher::kCatchUpDelayMs);
  const auto peek = host_->ScriptsTo(UiSurface::kPeek);
  ASSERT_EQ(peek.size(), 2u);
  EXPECT_TRUE(IsPatch(peek[1]));
  // The catch-up carries the last state: the same change the shown page
  // was sent last.
  const std::string last_shown = host_->ScriptsTo(UiSurface::kSidebar).back();
  EXPECT_EQ(peek[1].substr(0, peek[1].rfind("'),")), last_shown.substr(0, last_shown.rfind("'),")));
  EXPECT_TRUE(host_->time.pending() == 0u);
}

// A closing browser's pages get no more pushes, even from a push asked for
// before the close.
TEST_F(StatePusherTest, NothingIsPushedWhileClosing) {
  pusher_->PushState();
  host_->closing = true;
  host_->time.Advance(*pusher_, StatePusher::kPushDelayMs);
  pusher_->FlushState(StatePusher::PushMode::kForceAll);
  EXPECT_TRUE(host_->scripts.empty());
  EXPECT_EQ(host_->flushes, 0);
}

}  // namespace
}  // namespace zelto
