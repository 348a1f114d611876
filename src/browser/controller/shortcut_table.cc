/*
 * Keeps one flat list of key bindings and finds the command for a raw key-down in it.
 * `SetShortcuts` replaces the whole list, and `MatchShortcut` fills it with the defaults first if
 * nothing was installed yet. Suspending leaves the list intact and only stops the matching.
 */
#include "browser/controller/shortcut_table.h"

namespace zelto {
namespace {

struct KeyBinding {
  int32_t modifiers;
  int32_t key_code;
  Command command;
};

bool g_initialized = false;
bool g_suspended = false;

std::vector<KeyBinding>& Table() {
  static std::vector<KeyBinding> table;
  return table;
}

void EnsureDefaults() {
  // Tests the flag and not the list, so a user who removed every key does not get the defaults
  // back.
  if (g_initialized) return;
  SetShortcuts(core::EffectiveShortcuts({}, core::ShortcutPlatform::kOther));
}

// The modifier bits of the shortcut model from the key event's flags; lock
// keys, keypad and repeat flags never take part.
int32_t ModifierMask(uint32_t flags) {
  int32_t mask = 0;
  if (flags & engine::KeyEvent::kShift) mask |= core::Accelerator::kShift;
  if (flags & engine::KeyEvent::kControl) mask |= core::Accelerator::kCtrl;
  if (flags & engine::KeyEvent::kAlt) mask |= core::Accelerator::kAlt;
  if (flags & engine::KeyEvent::kCommand) mask |= core::Accelerator::kCmd;
  return mask;
}

}  // namespace

void SetShortcuts(const std::map<std::string, std::vector<core::Accelerator>>& shortcuts) {
  std::vector<KeyBinding>& table = Table();
  table.clear();
  g_initialized = true;
  for (const auto& [id, accelerators] : shortcuts) {
    const std::optional<Command> command = CommandForShortcutId(id);
    // Ids that map to no `Command` get no binding.
    if (!command) continue;
    for (const core::Accelerator& accelerator : accelerators) {
      table.push_back({accelerator.modifiers, accelerator.key_code, *command});
    }
  }
}

void SuspendShortcuts(bool suspended) { g_suspended = suspended; }

bool ShortcutsSuspended() { return g_suspended; }

std::optional<Command> MatchShortcut(const engine::KeyEvent& event) {
  if (g_suspended || event.type != engine::KeyEvent::Type::kRawKeyDown) return std::nullopt;
  EnsureDefaults();
  const int32_t mask = ModifierMask(event.modifiers);
  for (const KeyBinding& binding : Table()) {
    // The modifiers must be equal, not just included: Ctrl+Shift+T does not match a binding for
    // Ctrl+T. The first fitting binding wins.
    if (binding.modifiers == mask && binding.key_code == event.windows_key_code) return binding.command;
  }
  return std::nullopt;
}

}  // namespace zelto
