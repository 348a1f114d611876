#include "core/window_placement.h"

#include <gtest/gtest.h>

namespace zelto::core {
namespace {

TEST(DevToolsWindowBounds, BesideTheAnchorInsideItOrInTheDefaultArea) {
  struct Case {
    Bounds anchor, area, expected;
  };
  const Case cases[] = {
      // A narrow window at the left of a wide screen: 8 to its right.
      {{0, 100, 800, 700}, {0, 0, 2560, 1440}, {808, 100, 980, 700}},
      // A window that fills the screen: 24 inside its right edge.
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {916, 20, 980, 1040}},
      // Never closer than 20 to the work area's left edge.
      {{0, 0, 900, 600}, {0, 0, 1000, 800}, {20, 20, 960, 600}},
      // No display and no anchor: within 1440 x 900.
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {8, 20, 980, 760}},
      // A low anchor is moved up so the window fits.
      {{100, 700, 300, 500}, {0, 0, 1440, 900}, {408, 400, 980, 500}},
  };
  for (const Case& c : cases) {
    const Bounds got = DevToolsWindowBounds(c.anchor, c.area);
    EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace zelto::core
