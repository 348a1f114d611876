// The browser commands that shortcuts, menus and the UI pages run on the
// active tab, space or window through `BrowserController::Execute`. The
// values are fixed: the shortcut table and the UI pages name them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace zelto {

enum class Command : int32_t {
  kNewTab = 1,
  kFocusOmnibox = 2,
  kSwitcher = 3,
  kCloseTab = 4,
  kReopenTab = 5,
  kNextTab = 6,
  kPreviousTab = 7,
  kTab1 = 8,
  kTab2 = 9,
  kTab3 = 10,
  kTab4 = 11,
  kTab5 = 12,
  kTab6 = 13,
  kTab7 = 14,
  kTab8 = 15,
  kLastTab = 16,
  kDuplicateTab = 17,
  kPinTab = 18,
  kCopyUrl = 19,
  kSpace1 = 20,
  kSpace2 = 21,
  kSpace3 = 22,
  kSpace4 = 23,
  kSpace5 = 24,
  kSpace6 = 25,
  kSpace7 = 26,
  kSpace8 = 27,
  kSpace9 = 28,
  kNextSpace = 29,
  kPreviousSpace = 30,
  kNewSpace = 31,
  kReload = 32,
  kHardReload = 33,
  kStop = 34,
  kBack = 35,
  kForward = 36,
  kFind = 37,
  kZoomIn = 38,
  kZoomOut = 39,
  kZoomReset = 40,
  kPrint = 41,
  kBookmark = 42,
  kDevTools = 43,
  kToggleSidebar = 44,
  kBookmarks = 45,
  kHistory = 46,
  kDownloads = 47,
  kExtensions = 48,
  kSettings = 49,
  kQuit = 50,
};

// The shortcut ids of the user's key settings with the command each runs:
// every command but stop and quit, which have no keys of their own.
inline constexpr std::array<std::pair<std::string_view, Command>, 48> kCommands = {{
    {"tab.new", Command::kNewTab},
    {"tab.close", Command::kCloseTab},
    {"tab.reopen", Command::kReopenTab},
    {"tab.next", Command::kNextTab},
    {"tab.previous", Command::kPreviousTab},
    {"tab.1", Command::kTab1},
    {"tab.2", Command::kTab2},
    {"tab.3", Command::kTab3},
    {"tab.4", Command::kTab4},
    {"tab.5", Command::kTab5},
    {"tab.6", Command::kTab6},
    {"tab.7", Command::kTab7},
    {"tab.8", Command::kTab8},
    {"tab.last", Command::kLastTab},
    {"tab.duplicate", Command::kDuplicateTab},
    {"tab.pin", Command::kPinTab},
    {"url.copy", Command::kCopyUrl},
    {"omnibox.focus", Command::kFocusOmnibox},
    {"switcher", Command::kSwitcher},
    {"space.1", Command::kSpace1},
    {"space.2", Command::kSpace2},
    {"space.3", Command::kSpace3},
    {"space.4", Command::kSpace4},
    {"space.5", Command::kSpace5},
    {"space.6", Command::kSpace6},
    {"space.7", Command::kSpace7},
    {"space.8", Command::kSpace8},
    {"space.9", Command::kSpace9},
    {"space.next", Command::kNextSpace},
    {"space.previous", Command::kPreviousSpace},
    {"space.new", Command::kNewSpace},
    {"nav.back", Command::kBack},
    {"nav.forward", Command::kForward},
    {"nav.reload", Command::kReload},
    {"nav.hardReload", Command::kHardReload},
    {"find", Command::kFind},
    {"zoom.in", Command::kZoomIn},
    {"zoom.out", Command::kZoomOut},
    {"zoom.reset", Command::kZoomReset},
    {"bookmark.add", Command::kBookmark},
    {"print", Command::kPrint},
    {"devtools", Command::kDevTools},
    {"sidebar.toggle", Command::kToggleSidebar},
    {"bookmarks", Command::kBookmarks},
    {"history", Command::kHistory},
    {"downloads", Command::kDownloads},
    {"extensions", Command::kExtensions},
    {"settings", Command::kSettings},
}};

// The command of a shortcut id, compared exactly; nothing for an id the
// table does not hold.
constexpr std::optional<Command> CommandForShortcutId(std::string_view id) {
  for (const auto& [shortcut_id, command] : kCommands) {
    if (shortcut_id == id) return command;
  }
  return std::nullopt;
}

}  // namespace zelto
