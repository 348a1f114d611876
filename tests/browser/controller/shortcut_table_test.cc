// The key table: what a key-down from GDK matches, with the default keys and
// with a table of the user's keys, and the link between the shortcut ids of
// the settings and the browser's commands.
#include <gtest/gtest.h>

#include <string>

#include "browser/controller/browser_command.h"
#include "browser/controller/shortcut_table.h"
#include "core/shortcuts.h"

namespace zelto {
namespace {

engine::KeyEvent KeyDown(guint keyval, GdkModifierType state,
                         engine::KeyEvent::Type type = engine::KeyEvent::Type::kRawKeyDown) {
  return engine::KeyEventFromGdk(nullptr, type, keyval, 0, state);
}

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// Runs first in the binary: nothing was installed yet.
TEST(ShortcutTable, KeysBeforeAnyInstallMatchTheDefaults) {
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_t, kCtrl)), Command::kNewTab);
}

TEST(ShortcutTable, MatchesModifiersExactlyAndIgnoresLockKeys) {
  SetShortcuts(core::EffectiveShortcuts({}, core::ShortcutPlatform::kOther));
  struct Case {
    const char* name;
    engine::KeyEvent event;
    std::optional<Command> expected;
  };
  const Case cases[] = {
      {"Ctrl+T", KeyDown(GDK_KEY_t, kCtrl), Command::kNewTab},
      {"Ctrl+T with Caps Lock", KeyDown(GDK_KEY_T, GdkModifierType(kCtrl | GDK_LOCK_MASK)), Command::kNewTab},
      {"Ctrl+Shift+T", KeyDown(GDK_KEY_T, kCtrlShift), Command::kReopenTab},
      {"Ctrl+T released", KeyDown(GDK_KEY_t, kCtrl, engine::KeyEvent::Type::kKeyUp), std::nullopt},
      {"T alone", KeyDown(GDK_KEY_t, GdkModifierType(0)), std::nullopt},
      {"Ctrl+Tab", KeyDown(GDK_KEY_Tab, kCtrl), Command::kNextTab},
      {"Ctrl+Shift+Tab", KeyDown(GDK_KEY_ISO_Left_Tab, kCtrlShift), Command::kPreviousTab},
      {"Ctrl+plus", KeyDown(GDK_KEY_equal, kCtrl), Command::kZoomIn},
      {"Ctrl+Shift+plus", KeyDown(GDK_KEY_plus, kCtrlShift), Command::kZoomIn},
      {"Ctrl+minus", KeyDown(GDK_KEY_minus, kCtrl), Command::kZoomOut},
      {"Ctrl+0", KeyDown(GDK_KEY_0, kCtrl), Command::kZoomReset},
      {"Ctrl+9", KeyDown(GDK_KEY_9, kCtrl), Command::kLastTab},
      {"Alt+Left", KeyDown(GDK_KEY_Left, GDK_ALT_MASK), Command::kBack},
      {"Alt+3", KeyDown(GDK_KEY_3, GDK_ALT_MASK), Command::kSpace3},
      {"F5", KeyDown(GDK_KEY_F5, GdkModifierType(0)), Command::kReload},
      {"Shift+F5", KeyDown(GDK_KEY_F5, GDK_SHIFT_MASK), Command::kHardReload},
      {"F12", KeyDown(GDK_KEY_F12, GdkModifierType(0)), Command::kDevTools},
      {"Super+T", KeyDown(GDK_KEY_t, GDK_SUPER_MASK), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(MatchShortcut(test.event), test.expected);
  }
}

TEST(ShortcutTable, SuspendedMatchesNothing) {
  SetShortcuts(core::EffectiveShortcuts({}, core::ShortcutPlatform::kOther));
  SuspendShortcuts(true);
  EXPECT_TRUE(ShortcutsSuspended());
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_t, kCtrl)), std::nullopt);
  SuspendShortcuts(false);
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_t, kCtrl)), Command::kNewTab);
}

TEST(ShortcutTable, InstalledKeysReplaceTheTableAndUnknownIdsAreLeftOut) {
  const core::Accelerator ctrl_k{core::Accelerator::kCtrl, 'K'};
  // Ids in ascending order decide between two commands given one key.
  SetShortcuts({{"no.such.command", {{core::Accelerator::kCtrl, 'J'}}},
                {"tab.new", {ctrl_k}},
                {"switcher", {ctrl_k}}});
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_k, kCtrl)), Command::kSwitcher);
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_j, kCtrl)), std::nullopt);
  EXPECT_EQ(MatchShortcut(KeyDown(GDK_KEY_t, kCtrl)), std::nullopt);
}

// Every command the settings can bind runs a command, in the settings'
// order; stop and quit are the two without keys.
TEST(ShortcutTable, EveryShortcutIdNamesItsCommand) {
  const auto& commands = core::ShortcutCommands();
  ASSERT_EQ(commands.size(), kCommands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].id);
    EXPECT_EQ(kCommands[i].first, commands[i].id);
    EXPECT_EQ(CommandForShortcutId(commands[i].id), kCommands[i].second);
  }
  for (const auto& [id, command] : kCommands) {
    EXPECT_NE(command, Command::kStop);
    EXPECT_NE(command, Command::kQuit);
  }
  EXPECT_EQ(CommandForShortcutId("Tab.New"), std::nullopt);
  EXPECT_EQ(CommandForShortcutId("tab.new "), std::nullopt);
}

}  // namespace
}  // namespace zelto
