// Keyboard shortcuts: the commands that can have keys, their default keys on
// macOS and elsewhere, the text form "Ctrl+Shift+T" in which keys are written
// and stored, the rules a user-chosen key must keep, and the user's overrides
// (the `shortcuts` setting) cleaned, combined with the defaults and changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::core {

// One key combination: modifier bits and a Windows virtual-key code.
struct Accelerator {
  static constexpr int32_t kCtrl = 1;
  static constexpr int32_t kAlt = 2;
  static constexpr int32_t kShift = 4;
  static constexpr int32_t kCmd = 8;

  int32_t modifiers = 0;
  int32_t key_code = 0;

  bool operator==(const Accelerator&) const = default;
};

struct ShortcutCommand {
  std::string id;     // for example "tab.new"
  std::string group;  // "tabs", "spaces", "page" or "window"
  std::vector<std::string> mac;
  std::vector<std::string> other;
};

// Command id to accelerator texts; an entry replaces the defaults, and an
// empty list leaves the command without keys.
using ShortcutOverrides = std::map<std::string, std::vector<std::string>>;
// Every command id to the accelerators in force.
using EffectiveShortcutMap = std::map<std::string, std::vector<Accelerator>>;

// Whether to use the macOS column of defaults and rules.
enum class ShortcutPlatform { kOther, kMac };

// Nothing when the text is no valid accelerator. Modifiers and key names are
// case-insensitive; parts are not trimmed.
std::optional<Accelerator> ParseAccelerator(std::string_view text);
// The canonical text: "Ctrl+", "Alt+", "Shift+", "Cmd+", then the key name.
std::string FormatAccelerator(const Accelerator& accelerator);

// Why the accelerator may not be a user shortcut: "key", "modifier",
// "reserved", or empty when it may.
std::string ShortcutProblem(const Accelerator& accelerator, ShortcutPlatform platform);

// The 48 commands in their fixed order; built once and shared.
const std::vector<ShortcutCommand>& ShortcutCommands();
const ShortcutCommand* FindShortcutCommand(std::string_view id);

// Drops unknown commands and invalid texts and writes the rest canonically.
ShortcutOverrides SanitizeShortcuts(const ShortcutOverrides& overrides);
EffectiveShortcutMap EffectiveShortcuts(const ShortcutOverrides& overrides,
                                        ShortcutPlatform platform);
// Gives `command_id` exactly `accelerators`, taking them away from every other
// command that had them. Entries equal to the defaults are removed.
ShortcutOverrides AssignShortcut(const ShortcutOverrides& overrides, std::string_view command_id,
                                 const std::vector<Accelerator>& accelerators,
                                 ShortcutPlatform platform);

}  // namespace zelto::core
