// Where the developer tools of a page open: beside the window they inspect,
// within the work area of its display. Pure arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zelto::core {

struct Bounds {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Bounds&) const = default;
};

// The smallest size the user can make the tools' window.
inline constexpr int32_t kDevToolsMinWidth = 480;
inline constexpr int32_t kDevToolsMinHeight = 320;

// `anchor` is the inspected window (empty when unknown), `work_area` its
// display's work area (empty when there is none: a 1440 x 900 area at the
// origin stands in). At most 980 wide, as tall as the anchor (760 without
// one), 8 to the right of the anchor when that fits, else overlapping its
// right edge by 24 but at least 20 inside the work area.
inline Bounds DevToolsWindowBounds(const Bounds& anchor, Bounds work_area) {
  if (work_area.width <= 0 || work_area.height <= 0) work_area = {0, 0, 1440, 900};
  Bounds out;
  out.width = std::min(work_area.width - 40, 980);
  out.height = std::min(work_area.height - 40, anchor.height > 0 ? anchor.height : 760);
  const int32_t right = anchor.x + anchor.width;
  if (right + 8 + out.width <= work_area.x + work_area.width) {
    out.x = right + 8;
  } else {
    out.x = std::max(right - out.width - 24, work_area.x + 20);
  }
  if (anchor.y < work_area.y + 20) {
    out.y = work_area.y + 20;
  } else {
    out.y = std::min(anchor.y, work_area.y + work_area.height - out.height);
  }
  return out;
}

}  // namespace zelto::core
