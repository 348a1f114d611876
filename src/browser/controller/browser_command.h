// The browser commands that menus, shortcuts and the UI pages run on the
// active tab, space or window through `BrowserController::Execute`. The
// values are fixed: the shortcut table and the UI pages name them.
#pragma once

#include <cstdint>

namespace zelto {

enum class Command : int32_t {
  kNewTab = 1,
  kQuickSwitch = 3,
  kReopenClosedTab = 5,
  kNewSpace = 31,
  kReload = 32,
  kStopLoading = 34,
  kBack = 35,
  kForward = 36,
  kFind = 37,
  kZoomIn = 38,
  kZoomOut = 39,
  kZoomReset = 40,
  kPrint = 41,
  kDevTools = 43,
  kToggleSidebar = 44,
  kBookmarks = 45,
  kHistory = 46,
  kDownloads = 47,
  kExtensions = 48,
  kSettings = 49,
};

}  // namespace zelto
