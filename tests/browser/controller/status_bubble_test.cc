// The status bubble against the bubble alone: the delayed hide that a newer
// text cancels, a forced hide, and where the bubble is placed. The host is a
// fake window whose clock moves only when the test moves it.
#include "browser/controller/status_bubble.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_steps.h"

namespace zelto {
namespace {

// Checks when a status text appears and goes, and where its bubble is placed, against a host that
// records what it is told. The timing cases drive one bubble through a sequence:
// RefreshStatusBubble may leave a delayed hide with the host, Advance moves the clock and hands
// the bubble to the steps that came due, and the recorded text is compared with the bubble's own.
// The placing cases need neither bubble nor clock, since PlaceStatusBubble works from a frame
// alone.
class FakeBubbleHost : public StatusBubbleHost {
 public:
  bool CanShow() const override { return window; }
  StatusBubbleFrame Frame() const override { return frame; }
  void Show(const std::string& text, const StatusBubblePlace&, bool) override { shown = text; }
  void Hide(const StatusBubblePlace&, bool, bool) override {
    shown.clear();
    ++hides;
  }
  void PostDelayed(std::function<void(StatusBubble&)> step, int64_t delay_ms) override {
    steps.Post(std::move(step), delay_ms);
  }

  testing::FakeSteps<StatusBubble> steps;
  StatusBubbleFrame frame{{0, 0, 1200, 800}, {300, 40, 900, 760}, 300, false, false, std::nullopt};
  bool window = true;
  // Show fills this and Hide empties it, so an empty string means that no bubble is up.
  std::string shown;
  // Tells a Hide call apart from no call at all when nothing was shown before.
  int hides = 0;
};

struct FakeBubble {
  // The order of the members matters: host is bound to the object before owned is moved into the
  // bubble. Afterwards owned is null and host stays valid as long as the bubble keeps its host.
  std::unique_ptr<FakeBubbleHost> owned = std::make_unique<FakeBubbleHost>();
  FakeBubbleHost& host = *owned;
  StatusBubble bubble{std::move(owned)};
};

// One refresh of a sequence: the text, whether it is forced, and how long
// the test waits after it; then what the bubble shows.
struct Step {
  std::string text;
  bool force;
  double wait_ms;
  std::string shown;
};

TEST(StatusBubble, AnEmptyTextHidesOnlyWhenNoNewTextFollowsWithinTheDelay) {
  const double delay = StatusBubble::kHideDelayMs;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"link to link within the delay",
       {{"https://one.test/", false, 0, "https://one.test/"},
        {"", false, delay - 10, "https://one.test/"},
        {"https://two.test/", false, delay + 50, "https://two.test/"}}},
      {"each empty text restarts the delay",
       {{"https://one.test/", false, 0, "https://one.test/"},
        {"", false, delay - 1, "https://one.test/"},
        {"", false, delay + 1, ""}}},
      {"a forced hide goes at once",
       {{"https://one.test/", false, 0, "https://one.test/"}, {"", true, 0, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBubble fake;
    // The steps share one bubble and clock, so a hide left pending by one step can come due in a
    // later one. In the first case it would be due 10 ms into the last wait, yet the second link
    // must stay.
    for (const Step& step : c.steps) {
      fake.bubble.RefreshStatusBubble(step.text, step.force);
      fake.host.steps.Advance(fake.bubble, step.wait_ms);
      EXPECT_EQ(fake.host.shown, step.shown) << "after \"" << step.text << "\"";
      EXPECT_EQ(fake.bubble.text(), step.shown);
    }
  }
}

TEST(StatusBubble, DoesNothingWithoutAWindowAndHidesInPageFullscreen) {
  FakeBubble fake;
  fake.host.window = false;
  fake.bubble.RefreshStatusBubble("https://one.test/", false);
  EXPECT_EQ(fake.host.shown, "");
  EXPECT_EQ(fake.bubble.text(), "");
  fake.host.window = true;
  fake.host.frame.page_fullscreen = true;
  fake.bubble.RefreshStatusBubble("https://one.test/", false);
  EXPECT_EQ(fake.host.shown, "");
  // One hide in total over both refreshes, although no text was ever shown.
  EXPECT_EQ(fake.host.hides, 1);
}

TEST(StatusBubble, SitsOnTheContentsBottomLeftAndMakesWayForThePointer) {
  const StatusBubbleFrame base{{0, 0, 1200, 800}, {300, 40, 900, 760}, 300, false, false, std::nullopt};
  // The left edge is 300 + 8 = 308. At a width of 560 the bubble reaches to 868, so a pointer at x
  // 400 is over it and one at 1100 is not. At y 790 the pointer is 10 above the bottom edge of 800
  // and lifts the bubble from 8 to 28; at y 700 it is too far up to matter.
  const struct {
    const char* name;
    Rect content;
    std::optional<std::pair<int, int>> pointer;
    bool has_text;
    StatusBubblePlace place;
  } cases[] = {
      {"content's corner", base.content, std::nullopt, true, {308, 8, 560}},
      {"narrow content keeps the least width", {300, 40, 100, 760}, std::nullopt, true, {308, 8, 160}},
      {"no content yet: beside the sidebar", {0, 0, 0, 0}, std::nullopt, true, {308, 8, 560}},
      {"pointer over it near the bottom", base.content, std::pair{400, 790}, true, {308, 28, 560}},
      {"pointer beside it", base.content, std::pair{1100, 790}, true, {308, 8, 560}},
      {"pointer higher up", base.content, std::pair{400, 700}, true, {308, 8, 560}},
      {"hiding ignores the pointer", base.content, std::pair{400, 790}, false, {308, 8, 560}},
  };
  for (const auto& c : cases) {
    StatusBubbleFrame frame = base;
    frame.content = c.content;
    frame.pointer = c.pointer;
    EXPECT_EQ(PlaceStatusBubble(frame, c.has_text), c.place) << c.name;
  }
}

}  // namespace
}  // namespace zelto
