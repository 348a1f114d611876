// The shortcut editor's operations against the settings alone: a refused key
// list changes nothing, and giving one command its defaults back takes them
// from the command that was given one of them meanwhile. The key table every
// key-down is matched against shows the effect.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_command.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/shortcut_table.h"
#include "core/json.h"

namespace zelto {
namespace {

engine::KeyEvent CtrlKey(guint keyval) {
  return engine::KeyEventFromGdk(nullptr, engine::KeyEvent::Type::kRawKeyDown, keyval, 0, GDK_CONTROL_MASK);
}

class FakeShortcutHost : public ShortcutSettingsHost {
 public:
  FakeShortcutHost(core::ShortcutOverrides& overrides, int& changes) : overrides_(overrides), changes_(changes) {}
  core::ShortcutOverrides& Overrides() override { return overrides_; }
  void Changed() override { ++changes_; }

 private:
  core::ShortcutOverrides& overrides_;
  int& changes_;
};

class ShortcutSettingsTest : public ::testing::Test {
 protected:
  ShortcutSettingsTest() : settings_(std::make_unique<FakeShortcutHost>(overrides_, changes_)) {
    settings_.ApplyShortcuts(false);
  }
  // The key table is the process's own: every case leaves the defaults.
  ~ShortcutSettingsTest() override { SetShortcuts(core::EffectiveShortcuts({}, core::ShortcutPlatform::kOther)); }

  json::Value KeysOf(const std::string& id) const {
    for (const json::Value& entry : settings_.ShortcutsJson()) {
      if (json::Str(entry, "id", "") == id) return *json::Get(entry, "keys");
    }
    return nullptr;
  }

  core::ShortcutOverrides overrides_;
  int changes_ = 0;
  ShortcutSettings settings_;
};

TEST_F(ShortcutSettingsTest, ARefusedKeyListChangesNothing) {
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> keys;
    const char* problem;
  };
  const Case cases[] = {
      {"unknown command", "no.such", {"Ctrl+K"}, "unknown"},
      {"no such key", "tab.new", {"Ctrl+Nope"}, "key"},
      {"a good key before one without a modifier", "tab.new", {"Ctrl+K", "K"}, "modifier"},
      {"a good key before a reserved one", "tab.new", {"Ctrl+K", "Ctrl+X"}, "reserved"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(settings_.SetShortcut(test.id, test.keys), json::Value({{"ok", false}, {"problem", test.problem}}));
    EXPECT_TRUE(overrides_.empty());
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_k)), Command::kSwitcher);
    EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), Command::kNewTab);
  }
}

TEST_F(ShortcutSettingsTest, ResettingOneCommandTakesItsDefaultBackFromTheNewOwner) {
  EXPECT_EQ(settings_.SetShortcut("tab.new", {"Ctrl+K"}), json::Parse(R"({"ok":true,"taken":["switcher"]})"));
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_k)), Command::kNewTab);
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), std::nullopt);
  EXPECT_EQ(KeysOf("switcher"), json::Value::array());

  settings_.ResetShortcuts("switcher");
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_k)), Command::kSwitcher);
  EXPECT_EQ(KeysOf("switcher"), json::Parse(R"(["Ctrl+K"])"));
  // The other command keeps what it was given, less the key it gave back.
  EXPECT_EQ(KeysOf("tab.new"), json::Value::array());
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), std::nullopt);

  // An empty id gives every command its defaults.
  settings_.ResetShortcuts("");
  EXPECT_TRUE(overrides_.empty());
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), Command::kNewTab);
  EXPECT_EQ(changes_, 3);
}

TEST_F(ShortcutSettingsTest, RecordingSuspendsMatchingAndAnswersTheFormerState) {
  EXPECT_FALSE(settings_.RecordShortcut(true));
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), std::nullopt);
  EXPECT_TRUE(settings_.RecordShortcut(true));
  EXPECT_TRUE(settings_.RecordShortcut(false));
  EXPECT_EQ(MatchShortcut(CtrlKey(GDK_KEY_t)), Command::kNewTab);
  EXPECT_EQ(changes_, 0);
}

}  // namespace
}  // namespace zelto
