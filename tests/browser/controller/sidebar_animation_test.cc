// The sidebar's width animation against the animation alone: its eased
// widths over time, its end, and a width set at once in the middle of it.
// The host is a fake window whose clock moves only when the test moves it.
#include "browser/controller/sidebar_animation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/fake_steps.h"

namespace zelto {
namespace {

class FakeSidebarHost : public SidebarAnimationHost {
 public:
  chrome_motion::Clock::time_point Now() const override { return steps.now(); }
  void PostSidebarStep(std::function<void(SidebarAnimation&)> step, int64_t delay_ms) override {
    steps.Post(std::move(step), delay_ms);
  }
  bool HasWindow() const override { return window; }
  void RelayoutChrome() override { laid_out.push_back(animation->current_width()); }
  bool SidebarVisible() const override { return sidebar_visible; }
  void HideSidebarPanel() override { ++panel_hidden; }

  testing::FakeSteps<SidebarAnimation> steps;
  const SidebarAnimation* animation = nullptr;
  bool window = true;
  bool sidebar_visible = true;
  std::vector<int> laid_out;
  int panel_hidden = 0;
};

// An animation over its own fake host.
struct FakeSidebar {
  FakeSidebar() { host.animation = &animation; }
  std::unique_ptr<FakeSidebarHost> owned = std::make_unique<FakeSidebarHost>();
  FakeSidebarHost& host = *owned;
  SidebarAnimation animation{std::move(owned)};
};

TEST(SidebarMotion, WidthEasesOutTowardsTheTarget) {
  struct Case {
    double elapsed_ms;
    int hiding;
    int showing;
  };
  const Case cases[] = {{0, 240, 1}, {60, 58, 252}, {120, 8, 320}, {200, 1, 330}, {240, 1, 330}, {900, 1, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    EXPECT_EQ(SidebarWidthAt(240, 1, c.elapsed_ms), c.hiding);
    EXPECT_EQ(SidebarWidthAt(1, 330, c.elapsed_ms), c.showing);
  }
}

TEST(SidebarAnimation, StepsUntilTheTargetAndTakesAHiddenSidebarsPanelOut) {
  struct Case {
    const char* name;
    bool visible;
    int from;
    int to;
  };
  const Case cases[] = {{"hiding", false, 240, 1}, {"showing", true, 1, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSidebar fake;
    FakeSidebarHost& host = fake.host;
    SidebarAnimation& animation = fake.animation;
    host.sidebar_visible = c.visible;
    animation.SetWidthNow(c.from);
    animation.AnimateSidebar(c.to);
    // The first step lays out at once, from where the sidebar stands.
    EXPECT_EQ(host.laid_out, (std::vector<int>{c.from, c.from}));
    host.steps.Advance(animation, SidebarAnimation::kDurationMs / 2);
    EXPECT_TRUE(animation.animating());
    EXPECT_EQ(animation.current_width(), SidebarWidthAt(c.from, c.to, SidebarAnimation::kDurationMs / 2));
    EXPECT_EQ(host.panel_hidden, 0);
    host.steps.Advance(animation, SidebarAnimation::kDurationMs / 2);
    EXPECT_FALSE(animation.animating());
    EXPECT_EQ(host.laid_out.back(), c.to);
    EXPECT_EQ(host.steps.pending(), 0u);
    EXPECT_EQ(host.panel_hidden, c.visible ? 0 : 1);
    // Every step lays out one width, moving steadily to the target.
    const int direction = c.to > c.from ? 1 : -1;
    for (size_t i = 1; i < host.laid_out.size(); ++i) EXPECT_GE(direction * (host.laid_out[i] - host.laid_out[i - 1]), 0);
  }
}

TEST(SidebarAnimation, AWidthSetAtOnceStopsTheAnimation) {
  FakeSidebar fake;
  FakeSidebarHost& host = fake.host;
  SidebarAnimation& animation = fake.animation;
  host.sidebar_visible = false;
  animation.SetWidthNow(240);
  animation.AnimateSidebar(1);
  host.steps.Advance(animation, 40);
  animation.SetWidthNow(300);
  const size_t layouts = host.laid_out.size();
  host.steps.Advance(animation, SidebarAnimation::kDurationMs);
  EXPECT_EQ(animation.current_width(), 300);
  EXPECT_EQ(host.laid_out.size(), layouts) << "a stopped animation stepped on";
  EXPECT_EQ(host.panel_hidden, 0);
}

}  // namespace
}  // namespace zelto
