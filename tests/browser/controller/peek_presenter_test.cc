// The peek's timing rules against the peek alone: its opening handshake and
// fallback, the slide and fade in and out, the toggle's pause after a close,
// Escape, the focus shield, and the left edge's dwell and leave timers. The
// host is a fake window whose clock moves only when the test moves it.
#include "browser/controller/peek_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_steps.h"

namespace zelto {
namespace {

// Drives a peek presenter through its public calls and a fake host, then reads what the host was
// told to show, fade or send. The presenter posts its delayed steps to the host, which queues them
// against a simulated clock, so timing is exact to the millisecond and no test waits. An opening
// sends a "peek" event with a generation number, and the page's answer must bring that number back
// before the peek slides or fades in. Tests therefore open, answer and advance in that order, or
// leave the answer out to reach the fallback.
constexpr int kWidth = 240;
constexpr int kWindowHeight = 700;
constexpr int kToolbarHeight = 44;

// The public fields are both the switches a test sets, such as sheet or fullscreen, and the
// records it reads afterwards, such as shown and events.
class FakePeekHost : public PeekHost {
 public:
  Time Now() const override { return steps.now(); }
  // A step does not run here. It waits in the queue until a test advances the clock, and it is
  // then given the presenter to work on.
  void PostPeekStep(std::function<void(PeekPresenter&)> step, int64_t delay_ms) override {
    steps.Post(std::move(step), delay_ms);
  }
  bool HasWindow() const override { return window; }
  bool IsPeekVisible() const override { return window && peek_visible; }
  void ShowPeek(const Rect& bounds) override {
    peek_visible = true;
    shown.push_back(bounds);
  }
  void HidePeek() override { peek_visible = false; }
  Rect ToolbarBounds() const override { return {0, 0, 1000, kToolbarHeight}; }
  int32_t WindowHeight() const override { return kWindowHeight; }
  bool WindowOpen() const override { return window; }
  // An empty pointer stands for one outside the window, and x and y are then left untouched.
  bool PointerInWindow(int* x, int* y) const override {
    if (!pointer) return false;
    *x = pointer->first;
    *y = pointer->second;
    return true;
  }
  // The answer picks the motion: true gives a whole peek that fades, false one that slides.
  bool StyleFloatingPeek(int) override { return floating; }
  void FadePeek(double opacity, int duration_ms) override { fades.emplace_back(opacity, duration_ms); }
  bool PeekPageLoaded() const override { return page_loaded; }
  void SendPeekEvent(const std::string& name, const json::Value& payload) override {
    events.push_back(name);
    // Remembered so that a test can answer for this opening. An event without the number would
    // store -1.
    if (name == "peek") last_generation = payload.value("gen", -1);
  }
  void PushStateToAllPages() override { ++pushes; }
  bool SidebarVisible() const override { return sidebar_visible; }
  int32_t SidebarWidth() const override { return kWidth; }
  bool PageFullscreen() const override { return fullscreen; }
  bool SheetShownOrOpening() const override { return sheet; }

  int Count(const std::string& name) const { return static_cast<int>(std::count(events.begin(), events.end(), name)); }
  // A hidden peek counts as zero wide, even though the last bounds stay recorded.
  int ShownWidth() const { return peek_visible && !shown.empty() ? shown.back().width : 0; }

  testing::FakeSteps<PeekPresenter> steps;
  bool window = true;
  bool peek_visible = false;
  bool floating = false;
  bool page_loaded = true;
  bool sidebar_visible = false;
  bool fullscreen = false;
  bool sheet = false;
  std::optional<std::pair<int, int>> pointer;
  std::vector<Rect> shown;
  std::vector<std::pair<double, int>> fades;
  std::vector<std::string> events;
  int last_generation = -1;
  int pushes = 0;
};

// A peek over its own fake host.
struct FakePeek {
  // The order of these three members matters. The reference is taken while owned still points to
  // the host, and the move then hands the same object to the presenter, so host stays usable after
  // owned is null.
  std::unique_ptr<FakePeekHost> owned = std::make_unique<FakePeekHost>();
  FakePeekHost& host = *owned;
  PeekPresenter peek{std::move(owned)};
};

class PeekPresenterTest : public ::testing::Test {
 protected:
  // Steps that fall due within this time run during the call, including the ones they post in
  // turn.
  void Run(double ms) { host_.steps.Advance(peek_, ms); }
  // Opens the peek by its button and lets the page answer at once.
  void OpenAndAnswer() {
    peek_.TogglePeek();
    ASSERT_EQ(host_.events.back(), "peek");
    peek_.OnPeekReady(host_.last_generation);
  }
  void OpenFully() {
    OpenAndAnswer();
    Run(PeekPresenter::kSlideMs);
    ASSERT_EQ(host_.ShownWidth(), kWidth);
  }

  FakePeek fake_;
  FakePeekHost& host_ = fake_.host;
  PeekPresenter& peek_ = fake_.peek;
};

// The two curves are shaped differently: at 120 ms the opening has reached 238 of 240 pixels while
// the closing still shows 139. From 160 ms on both hold their end values, so a late step cannot
// overshoot.
TEST(PeekMotion, SlidesOutEasedAndBackInFromWhereItStarted) {
  struct Case {
    double elapsed_ms;
    int opening;
    int closing;
  };
  // The opening never shows less than a pixel; the closing is gone at its end.
  const Case cases[] = {{0, 1, 240}, {40, 161, 236}, {100, 233, 181}, {120, 238, 139},
                        {159, 240, 4}, {160, 240, 0},  {200, 240, 0},   {1000, 240, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    EXPECT_EQ(PeekSlideWidth(kWidth, c.elapsed_ms), c.opening);
    EXPECT_EQ(PeekCloseWidth(kWidth, c.elapsed_ms), c.closing);
  }
}

TEST_F(PeekPresenterTest, OpensOnThePagesAnswerOrAfterTheFallbackButNeverOnAStaleOne) {
  enum class Answer { kCurrent, kStale, kNone };
  struct Case {
    const char* name;
    Answer answer;
    double shown_after_ms;
  };
  const Case cases[] = {{"answered", Answer::kCurrent, 0},
                        {"answered for an earlier opening", Answer::kStale, PeekPresenter::kFallbackMs},
                        {"not answered", Answer::kNone, PeekPresenter::kFallbackMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    FakePeekHost& host = fake.host;
    PeekPresenter& peek = fake.peek;
    peek.SetPeekVisible(true, false);
    ASSERT_EQ(host.events, std::vector<std::string>{"peek"});
    EXPECT_EQ(host.pushes, 1) << "the page gets the state before it is asked to show";
    EXPECT_TRUE(peek.OnScreen());
    // The comparison turns into 1 for a stale answer and 0 for a current one, so the stale one
    // names the generation before this opening.
    if (c.answer != Answer::kNone) peek.OnPeekReady(host.last_generation - (c.answer == Answer::kStale));
    if (c.shown_after_ms > 0) {
      // One millisecond short of the fallback nothing may show, which proves that the stale answer
      // was ignored and not merely slow.
      host.steps.Advance(peek, c.shown_after_ms - 1);
      EXPECT_FALSE(host.peek_visible);
    }
    host.steps.Advance(peek, c.shown_after_ms > 0 ? 1 : 0);
    ASSERT_TRUE(host.peek_visible);
    // The first frame is one pixel wide and starts below the toolbar, with a height of 700 - 44 =
    // 656.
    EXPECT_EQ(host.shown.front(), (Rect{0, kToolbarHeight, 1, kWindowHeight - kToolbarHeight}));
    // The slide ends at the sidebar's width and posts nothing more.
    host.steps.Advance(peek, PeekPresenter::kSlideMs);
    EXPECT_EQ(host.shown.back(), (Rect{0, kToolbarHeight, kWidth, kWindowHeight - kToolbarHeight}));
    EXPECT_EQ(peek.current_width(), kWidth);
    EXPECT_EQ(host.steps.pending(), 0u);
    // A second answer for the same opening does nothing.
    const size_t shows = host.shown.size();
    peek.OnPeekReady(host.last_generation);
    EXPECT_EQ(host.shown.size(), shows);
  }
}

TEST_F(PeekPresenterTest, OpensOnlyWhereThereIsRoomForIt) {
  struct Case {
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    const char* name;
    void (*set)(FakePeekHost&);
  };
  const Case cases[] = {
      {"sidebar shown", [](FakePeekHost& h) { h.sidebar_visible = true; }},
      {"page full screen", [](FakePeekHost& h) { h.fullscreen = true; }},
      {"peek page not loaded", [](FakePeekHost& h) { h.page_loaded = false; }},
      {"no window", [](FakePeekHost& h) { h.window = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    FakePeekHost& host = fake.host;
    PeekPresenter& peek = fake.peek;
    c.set(host);
    // Both ways in are tried, the direct call and the button. The empty event list below shows
    // that the refusal comes before the page is asked.
    peek.SetPeekVisible(true, false);
    peek.TogglePeek();
    host.steps.Advance(peek, 500);
    EXPECT_TRUE(host.events.empty());
    EXPECT_FALSE(host.peek_visible);
    EXPECT_FALSE(peek.OnScreen());
  }
}

TEST_F(PeekPresenterTest, ClosingDuringTheSlideShrinksFromTheWidthReached) {
  OpenAndAnswer();
  Run(40);
  const int reached = host_.ShownWidth();
  // The same width as the 40 ms row of the slide table. The closing has to start from here and not
  // from the full 240, or the peek would jump wider first.
  ASSERT_EQ(reached, 161);
  peek_.SetPeekVisible(false, true);
  EXPECT_EQ(host_.Count("peekClosed"), 1);
  const size_t before = host_.shown.size();
  Run(PeekPresenter::kCloseMs - 8);
  ASSERT_TRUE(host_.peek_visible);
  // Looks only at the frames recorded since the closing began.
  for (size_t i = before; i < host_.shown.size(); ++i) EXPECT_LE(host_.shown[i].width, reached);
  Run(8);
  EXPECT_FALSE(host_.peek_visible);
  EXPECT_EQ(host_.steps.pending(), 0u) << "neither the slide nor the close posts on";
  // Closing what is already gone says nothing more.
  peek_.SetPeekVisible(false, true);
  EXPECT_EQ(host_.Count("peekClosed"), 1);
}

TEST_F(PeekPresenterTest, AClosingWithoutAnimationHidesAtOnceAndAReopeningCutsAClosingShort) {
  OpenFully();
  peek_.SetPeekVisible(false, false);
  EXPECT_FALSE(host_.peek_visible);
  EXPECT_EQ(host_.Count("peekClosed"), 1);

  // OpenFully goes through the button, which does nothing for this long after a close.
  Run(PeekPresenter::kRecentClose.count());
  OpenFully();
  peek_.SetPeekVisible(false, true);
  Run(40);
  ASSERT_TRUE(host_.peek_visible);
  // Opening again while it closes hides the closing peek and starts anew;
  // the closing's later steps leave the new opening alone.
  peek_.SetPeekVisible(true, false);
  // The direct call is not held back by the button's pause. It hides the old peek at once and then
  // waits for a fresh answer from the page.
  EXPECT_FALSE(host_.peek_visible);
  EXPECT_EQ(host_.Count("peek"), 3);
  peek_.OnPeekReady(host_.last_generation);
  // Long enough for any step left over from the cut closing to fall due as well.
  Run(PeekPresenter::kSlideMs + PeekPresenter::kCloseMs);
  EXPECT_TRUE(host_.peek_visible);
  EXPECT_EQ(host_.ShownWidth(), kWidth);
}

TEST_F(PeekPresenterTest, AFloatingPeekFadesAndALateHideSparesTheNextOpening) {
  host_.floating = true;
  OpenAndAnswer();
  // Inset from the window's edge and the toolbar: the top is 44 + 4 = 48 and the height 700 - 44 -
  // 12 = 644.
  const Rect floating{8, kToolbarHeight + 4, kWidth, kWindowHeight - kToolbarHeight - 12};
  EXPECT_EQ(host_.shown, std::vector<Rect>{floating}) << "a floating peek shows whole and fades in";
  using Fade = std::pair<double, int>;
  // The first entry makes the peek transparent with no duration, so the fade to 1 starts from
  // nothing instead of from a visible frame.
  EXPECT_EQ(host_.fades, (std::vector<Fade>{{0, 0}, {1, PeekPresenter::kFadeInMs}}));
  EXPECT_EQ(host_.Count("peekShown"), 1);

  peek_.SetPeekVisible(false, true);
  EXPECT_EQ(host_.fades.back(), (Fade{0, PeekPresenter::kFadeOutMs}));
  // The hide is a step of its own, timed apart from the fade, and must not come a millisecond
  // early.
  Run(PeekPresenter::kFadeHideMs - 1);
  EXPECT_TRUE(host_.peek_visible);
  Run(1);
  EXPECT_FALSE(host_.peek_visible);

  // A fade-out cut short by a new opening: its hide comes too late to touch
  // the peek shown meanwhile.
  Run(PeekPresenter::kRecentClose.count());
  OpenAndAnswer();
  peek_.SetPeekVisible(false, true);
  // The old hide is now due in kFadeHideMs - 50, so the full kFadeHideMs run below passes it while
  // the new peek is up.
  Run(50);
  peek_.SetPeekVisible(true, false);
  peek_.OnPeekReady(host_.last_generation);
  Run(PeekPresenter::kFadeHideMs);
  EXPECT_TRUE(host_.peek_visible);
}

TEST_F(PeekPresenterTest, TheButtonClosesAnOpenOrOpeningPeekAndPausesAfterAClose) {
  peek_.TogglePeek();
  EXPECT_TRUE(peek_.OnScreen());
  // Still waiting for the page: a second press stops the opening.
  peek_.TogglePeek();
  EXPECT_FALSE(peek_.OnScreen());
  Run(PeekPresenter::kFallbackMs);
  EXPECT_FALSE(host_.peek_visible) << "the stopped opening's fallback showed it";

  OpenFully();
  EXPECT_FALSE(peek_.opened_by_hover());
  peek_.TogglePeek();
  // One in total, so the opening that was stopped before it showed sent no closing event.
  EXPECT_EQ(host_.Count("peekClosed"), 1);
  // Pressed again right after the close: nothing, neither while it closes
  // nor just after.
  peek_.TogglePeek();
  // The pause ends exactly at kRecentClose: one millisecond before it a press is still ignored,
  // and the press after the next millisecond opens.
  Run(PeekPresenter::kRecentClose.count() - 1);
  peek_.TogglePeek();
  EXPECT_EQ(host_.Count("peek"), 2);
  EXPECT_FALSE(host_.peek_visible);
  Run(1);
  peek_.TogglePeek();
  EXPECT_EQ(host_.Count("peek"), 3);
}

TEST_F(PeekPresenterTest, EscapeClosesOnlyAnOpenPeek) {
  using Type = engine::KeyEvent::Type;
  struct Case {
    const char* name;
    Type type;
    int32_t key;
    uint32_t modifiers;
    bool open;
    bool used;
  };
  const Case cases[] = {
      {"Escape over an open peek", Type::kRawKeyDown, 0x1B, 0, true, true},
      {"Shift+Escape", Type::kRawKeyDown, 0x1B, engine::KeyEvent::kShift, true, false},
      {"Escape released", Type::kKeyUp, 0x1B, 0, true, false},
      {"another key", Type::kRawKeyDown, 0x41, 0, true, false},
      {"Escape with no peek", Type::kRawKeyDown, 0x1B, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    PeekPresenter& peek = fake.peek;
    // The page never answers here, so the peek is still opening. It already counts as on screen,
    // and Escape ends it in that state too.
    if (c.open) peek.SetPeekVisible(true, false);
    engine::KeyEvent event;
    event.type = c.type;
    event.windows_key_code = c.key;
    event.modifiers = c.modifiers;
    EXPECT_EQ(peek.ClosePeekOnEscape(event), c.used);
    EXPECT_EQ(peek.OnScreen(), c.open && !c.used);
  }
}

TEST_F(PeekPresenterTest, TheFocusShieldHoldsForAMomentAndOnlyOverAShownPeek) {
  // With no peek shown the request is dropped, and it does not take effect later when one opens.
  peek_.ShieldPeekFromFocus();
  EXPECT_FALSE(peek_.ShieldedFromFocus());
  OpenFully();
  peek_.ShieldPeekFromFocus();
  EXPECT_TRUE(peek_.ShieldedFromFocus());
  // The shield's duration may be in another unit, so it is converted to milliseconds before one is
  // taken off.
  Run(std::chrono::duration<double, std::milli>(PeekPresenter::kPeekShield).count() - 1);
  EXPECT_TRUE(peek_.ShieldedFromFocus());
  Run(1);
  EXPECT_FALSE(peek_.ShieldedFromFocus());
}

TEST_F(PeekPresenterTest, APointerRestingAtTheLeftEdgeOpensThePeek) {
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> pointer;
    void (*set)(FakePeekHost&);
    bool opens;
  };
  const auto nothing = [](FakePeekHost&) {};
  const Case cases[] = {
      {"at the edge", std::pair{0, 300}, nothing, true},
      {"at the zone's right end", std::pair{PeekPresenter::kEdgeZoneWidth, 300}, nothing, true},
      {"just right of the zone", std::pair{PeekPresenter::kEdgeZoneWidth + 1, 300}, nothing, false},
      {"over the toolbar's top", std::pair{0, 5}, nothing, false},
      {"outside the window", std::nullopt, nothing, false},
      {"under a sheet", std::pair{0, 300}, [](FakePeekHost& h) { h.sheet = true; }, false},
      {"in page full screen", std::pair{0, 300}, [](FakePeekHost& h) { h.fullscreen = true; }, false},
      {"with the sidebar shown", std::pair{0, 300}, [](FakePeekHost& h) { h.sidebar_visible = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    FakePeekHost& host = fake.host;
    PeekPresenter& peek = fake.peek;
    host.pointer = c.pointer;
    c.set(host);
    peek.WatchLeftEdge();
    // The first poll sees the pointer arrive; it opens once it has rested
    // longer than the dwell.
    host.steps.Advance(peek, 2 * PeekPresenter::kLeftEdgePollMs);
    EXPECT_FALSE(peek.OnScreen());
    // The third poll is the first to find the pointer resting for longer than the dwell. The rows
    // that must not open also have to stay closed at this point.
    host.steps.Advance(peek, PeekPresenter::kLeftEdgePollMs);
    EXPECT_EQ(peek.OnScreen(), c.opens);
    EXPECT_EQ(peek.opened_by_hover(), c.opens);
    // The pointer has not moved, so this also shows that a resting pointer does not ask for a
    // second opening.
    host.steps.Advance(peek, 1000);
    EXPECT_EQ(host.Count("peek"), c.opens ? 1 : 0);
    // The watch stops while the sidebar is shown and goes on otherwise.
    EXPECT_EQ(host.steps.pending() > 0, !host.sidebar_visible);
  }
}

TEST_F(PeekPresenterTest, TheEdgeWaitsAfterAClosingAndForgetsAPointerThatMoved) {
  OpenFully();
  peek_.SetPeekVisible(false, false);
  host_.pointer = {0, 300};
  peek_.WatchLeftEdge();
  // The pointer has been at the edge the whole time, and after 160 ms the recent close still holds
  // the peek back. By 220 ms it has opened without any new movement.
  Run(160);
  EXPECT_FALSE(peek_.OnScreen()) << "opened again at once under the pointer that closed it";
  Run(60);
  EXPECT_TRUE(peek_.OnScreen());

  // A pointer that leaves the zone between polls starts its rest anew.
  host_.pointer = {30, 300};
  peek_.SetPeekVisible(false, false);
  Run(PeekPresenter::kRecentClose.count() + 20);
  // Five visits of 20 ms add up to 100 ms at the edge, as long as the single rest that opens the
  // peek in the tests below, but the time is not summed over visits.
  for (int i = 0; i < 5; ++i) {
    host_.pointer = {0, 300};
    Run(20);
    host_.pointer = {30, 300};
    Run(20);
  }
  EXPECT_FALSE(peek_.OnScreen());
}

TEST_F(PeekPresenterTest, APointerThatLeftAHoverPeekClosesItAfterADelay) {
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> to;
    bool closes;
  };
  // The last x that still counts as near the peek. The band reaches a little above the toolbar's
  // lower edge, as the row at y = 44 - 8 = 36 shows, but not up to y = 10.
  const int band_end = kWidth + PeekPresenter::kLeaveBand;
  const Case cases[] = {
      {"over the peek", std::pair{100, 300}, false},
      {"in the band right of it", std::pair{band_end, 300}, false},
      {"in the band, low over the toolbar", std::pair{band_end, kToolbarHeight - 8}, false},
      {"beyond the band", std::pair{band_end + 1, 300}, true},
      {"over the toolbar right of the peek", std::pair{kWidth + 1, 10}, true},
      {"out of the window", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    FakePeekHost& host = fake.host;
    PeekPresenter& peek = fake.peek;
    host.pointer = {0, 300};
    peek.WatchLeftEdge();
    host.steps.Advance(peek, 100);
    ASSERT_TRUE(peek.opened_by_hover());
    peek.OnPeekReady(host.last_generation);
    host.steps.Advance(peek, PeekPresenter::kSlideMs);
    host.pointer = c.to;
    // The leave delay lies between 500 and 600 ms: nothing may have closed by now, and the peeks
    // that were left must be closed 100 ms later.
    host.steps.Advance(peek, 500);
    EXPECT_EQ(host.Count("peekClosed"), 0) << "closed before the delay";
    host.steps.Advance(peek, 100);
    EXPECT_EQ(host.Count("peekClosed"), c.closes ? 1 : 0);
  }
}

TEST_F(PeekPresenterTest, LeavingClosesNeitherAButtonPeekNorOneUnderASheetNorAfterAReturn) {
  struct Case {
    const char* name;
    bool by_button;
    bool sheet;
    bool returns;
  };
  const Case cases[] = {{"opened by the button", true, false, false},
                        {"under a sheet", false, true, false},
                        {"back over it before the delay", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeek fake;
    FakePeekHost& host = fake.host;
    PeekPresenter& peek = fake.peek;
    peek.WatchLeftEdge();
    if (c.by_button) {
      peek.TogglePeek();
    } else {
      host.pointer = {0, 300};
      host.steps.Advance(peek, 100);
    }
    ASSERT_TRUE(peek.OnScreen());
    peek.OnPeekReady(host.last_generation);
    host.steps.Advance(peek, PeekPresenter::kSlideMs);
    // Set only after the opening, because a sheet would have kept the edge from opening the peek
    // at all.
    host.sheet = c.sheet;
    host.pointer = {800, 300};
    if (c.returns) {
      // Away for 400 ms, back for 40, away for 400 again. That is 800 ms outside in total, more
      // than the delay, so the peek stays only if the short return starts the count anew.
      host.steps.Advance(peek, 400);
      host.pointer = {100, 300};
      host.steps.Advance(peek, 40);
      host.pointer = {800, 300};
      host.steps.Advance(peek, 400);
    } else {
      // Well past the leave delay, so a peek that is merely slow to close would be caught.
      host.steps.Advance(peek, 2000);
    }
    EXPECT_TRUE(peek.OnScreen());
    EXPECT_EQ(host.Count("peekClosed"), 0);
  }
}

}  // namespace
}  // namespace zelto
