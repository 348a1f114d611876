/*
 * Checks keyboard shortcuts from text to storage: parsing and printing key combinations, the rules
 * on which ones may be assigned, the table of commands with their defaults, and user overrides
 * laid on top of it. Overrides hold text while the effective map holds parsed keys, so both rely
 * on one canonical spelling. An absent override means the defaults, but an empty list means the
 * command has no key, and sanitizing, merging and assigning all keep that difference.
 */
#include "core/shortcuts.h"

#include <gtest/gtest.h>

#include <set>

namespace zelto::core {
namespace {

constexpr auto kOther = ShortcutPlatform::kOther;
constexpr auto kMac = ShortcutPlatform::kMac;

// Parses text that is expected to be valid. A failure is recorded without ending the test, and the
// default value returned then avoids reading an empty optional.
Accelerator Key(const char* text) {
  std::optional<Accelerator> parsed = ParseAccelerator(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Accelerator{});
}

TEST(AcceleratorText, ParseAndFormat) {
  // Modifiers print in a fixed order however they were typed, repeated ones count once, and
  // aliases such as Option and Meta come out as Alt and Cmd. Blanks around the plus are refused.
  // Function keys run from F1 to F24, and a leading zero as in F01 is accepted but not printed.
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: invalid
  } cases[] = {
      {"ctrl+shift+t", "Ctrl+Shift+T"},   {"Control+Shift+T", "Ctrl+Shift+T"},
      {"Shift+Ctrl+T", "Ctrl+Shift+T"},   {"Option+Cmd+Left", "Alt+Cmd+Left"},
      {"Alt+Meta+Left", "Alt+Cmd+Left"},  {"opt+command+left", "Alt+Cmd+Left"},
      {"f12", "F12"},                     {"ctrl+f1", "Ctrl+F1"},
      {"Ctrl+;", "Ctrl+;"},               {"Ctrl+pageup", "Ctrl+PageUp"},
      {"Ctrl+Ctrl+a", "Ctrl+A"},          {"Cmd+\\", "Cmd+\\"},
      {"Ctrl+=", "Ctrl+="},               {"Shift+F24", "Shift+F24"},
      {"7", "7"},                         {"Ctrl+F01", "Ctrl+F1"},
      {"Ctrl+", nullptr},                 {"Ctrl++A", nullptr},
      {"Ctrl + T", nullptr},              {"Hyper+T", nullptr},
      {"Ctrl+Esc", nullptr},              {"Ctrl+F25", nullptr},
      {"F0", nullptr},                    {"", nullptr},
      {"+", nullptr},                     {"Ctrl+é", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Accelerator> parsed = ParseAccelerator(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(FormatAccelerator(*parsed), c.canonical);
    EXPECT_EQ(ParseAccelerator(FormatAccelerator(*parsed)), parsed);
  }
  // Letters use their uppercase ASCII code, 84 for T, and function keys count up from 112, so F12
  // is 112 + 11 = 123.
  EXPECT_EQ(Key("ctrl+shift+t"), (Accelerator{Accelerator::kCtrl | Accelerator::kShift, 84}));
  EXPECT_EQ(Key("f12").key_code, 123);
  EXPECT_EQ(Key("Ctrl+;").key_code, 186);
}

TEST(AcceleratorText, EveryNamedCodeFormatsAndParsesBack) {
  std::vector<int32_t> codes = {9,   13,  32,  8,   46,  33,  34,  35,  36,
                                37,  38,  39,  40,  27,  186, 187, 188, 189,
                                190, 191, 192, 219, 220, 221, 222};
  for (int32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
  for (int32_t c = '0'; c <= '9'; ++c) codes.push_back(c);
  for (int32_t c = 112; c <= 135; ++c) codes.push_back(c);
  for (int32_t code : codes) {
    // Four modifier bits give 16 combinations, 0 to 15. The round trip catches two codes that
    // print alike as well as a printed name the parser does not know.
    for (int32_t modifiers = 0; modifiers < 16; ++modifiers) {
      Accelerator accelerator{modifiers, code};
      SCOPED_TRACE(FormatAccelerator(accelerator));
      EXPECT_EQ(ParseAccelerator(FormatAccelerator(accelerator)), accelerator);
    }
  }
}

TEST(ShortcutProblem, CodesForBothPlatforms) {
  // An empty problem means the combination may be used. A function key may stand alone, while a
  // letter needs more than Shift. Reserved combinations are matched exactly, so Ctrl+C is taken
  // but Ctrl+Shift+C is free, and they differ by platform: Ctrl+C and Alt+F4 are free on the Mac.
  // Cmd is no usable modifier elsewhere and gives "key".
  struct Case {
    const char* text;
    ShortcutPlatform platform;
    const char* problem;
  } cases[] = {
      {"Shift+K", kOther, "modifier"},   {"K", kOther, "modifier"},
      {"F6", kOther, ""},                {"Shift+F6", kOther, ""},
      {"Ctrl+C", kOther, "reserved"},    {"Ctrl+V", kOther, "reserved"},
      {"Ctrl+Shift+Z", kOther, "reserved"}, {"Alt+F4", kOther, "reserved"},
      {"Ctrl+Escape", kOther, "reserved"}, {"Cmd+K", kOther, "key"},
      {"Ctrl+Shift+C", kOther, ""},      {"Ctrl+Q", kOther, ""},
      {"Ctrl+Alt+F4", kOther, ""},       {"Ctrl+Alt+A", kOther, ""},
      {"Cmd+Q", kMac, "reserved"},       {"Cmd+Alt+H", kMac, "reserved"},
      {"Cmd+H", kMac, "reserved"},       {"Cmd+M", kMac, "reserved"},
      {"Shift+Cmd+Z", kMac, "reserved"}, {"Ctrl+Q", kMac, ""},
      {"Ctrl+C", kMac, ""},              {"Alt+F4", kMac, ""},
      {"Cmd+K", kMac, ""},               {"Shift+K", kMac, "modifier"},
      {"Cmd+Escape", kMac, "reserved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.platform == kMac ? " (mac)" : ""));
    EXPECT_EQ(ShortcutProblem(Key(c.text), c.platform), c.problem);
  }
  // Built by hand, since text with a modifier and no key, such as "Ctrl+", does not parse.
  EXPECT_EQ(ShortcutProblem(Accelerator{Accelerator::kCtrl, 0}, kOther), "key");
}

TEST(ShortcutCommands, TableShape) {
  const auto& commands = ShortcutCommands();
  // The positions below are part of the check: tab.1 to tab.8 fill 5 to 12 and space.1 to space.9
  // fill 19 to 27. A command inserted before them shifts the indexes, and the count here changes
  // too.
  ASSERT_EQ(commands.size(), 48u);
  EXPECT_EQ(&commands, &ShortcutCommands());
  EXPECT_EQ(commands[0].id, "tab.new");
  EXPECT_EQ(commands[5].id, "tab.1");
  EXPECT_EQ(commands[12].id, "tab.8");
  EXPECT_EQ(commands[19].id, "space.1");
  EXPECT_EQ(commands[27].id, "space.9");
  EXPECT_EQ(commands[27].other, (std::vector<std::string>{"Alt+9"}));
  EXPECT_EQ(commands[47].id, "settings");
  std::set<std::string> ids;
  for (const auto& command : commands) {
    SCOPED_TRACE(command.id);
    // The second part of the result is false for an id already in the set, which makes a duplicate
    // fail.
    EXPECT_TRUE(ids.insert(command.id).second);
    EXPECT_TRUE(command.group == "tabs" || command.group == "spaces" || command.group == "page" ||
                command.group == "window");
    // Every default key is written canonically and parses.
    for (const auto* list : {&command.mac, &command.other}) {
      for (const std::string& text : *list) EXPECT_EQ(FormatAccelerator(Key(text.c_str())), text);
    }
  }
  EXPECT_EQ(FindShortcutCommand("devtools")->mac,
            (std::vector<std::string>{"Alt+Cmd+I", "F12"}));
  // An unknown id gives a null pointer, so a caller has to check before using the result.
  EXPECT_EQ(FindShortcutCommand("nope"), nullptr);
}

TEST(ShortcutOverrides, SanitizeKeepsEmptyListsAndDropsInvalidEntries) {
  // "tab.close" goes entirely: its one key is invalid, and an empty list left behind would mean no
  // key instead of the default. In "tab.new" two spellings of Ctrl+T merge into one.
  ShortcutOverrides cleaned = SanitizeShortcuts({{"tab.pin", {}},
                                                 {"tab.close", {"Hyper+W"}},
                                                 {"no.such", {"Ctrl+Y"}},
                                                 {"tab.new", {"ctrl+t", "Ctrl+T", "bad", "f2"}}});
  EXPECT_EQ(cleaned, (ShortcutOverrides{{"tab.pin", {}}, {"tab.new", {"Ctrl+T", "F2"}}}));
}

TEST(ShortcutOverrides, EffectiveShortcutsUseOverridesElseDefaults) {
  EffectiveShortcutMap other = EffectiveShortcuts({{"find", {}}, {"history", {"Ctrl+Y"}}}, kOther);
  // The map has an entry for each command in the table, not just for the two with an override.
  EXPECT_EQ(other.size(), 48u);
  EXPECT_TRUE(other["find"].empty());
  EXPECT_EQ(other["history"], (std::vector<Accelerator>{Key("Ctrl+Y")}));
  EXPECT_EQ(other["nav.reload"], (std::vector<Accelerator>{Key("Ctrl+R"), Key("F5")}));
  EffectiveShortcutMap mac = EffectiveShortcuts({}, kMac);
  EXPECT_EQ(mac["history"], (std::vector<Accelerator>{Key("Cmd+Y")}));
}

TEST(ShortcutOverrides, AssignTakesTheKeyFromOtherCommands) {
  // Ctrl+T is the default of "tab.new", so giving it to "history" leaves "tab.new" with an
  // explicit empty list. Giving it back removes that entry, as it equals the default again, while
  // "history" is left with no key: its own default does not return by itself.
  ShortcutOverrides first = AssignShortcut({}, "history", {Key("Ctrl+T")}, kOther);
  EXPECT_EQ(first, (ShortcutOverrides{{"history", {"Ctrl+T"}}, {"tab.new", {}}}));
  ShortcutOverrides back = AssignShortcut(first, "tab.new", {Key("Ctrl+T")}, kOther);
  EXPECT_EQ(back, (ShortcutOverrides{{"history", {}}}));

  // Assigning the default removes the override instead of storing it.
  EXPECT_EQ(AssignShortcut({{"history", {"Ctrl+Y"}}}, "history", {Key("Ctrl+H")}, kOther),
            ShortcutOverrides{});
  // Taking one of two keys leaves the other; duplicates in the request count once.
  ShortcutOverrides partial =
      AssignShortcut({}, "find", {Key("F5"), Key("F5"), Key("Ctrl+F")}, kOther);
  // The keys keep the order of the request, F5 before Ctrl+F.
  EXPECT_EQ(partial, (ShortcutOverrides{{"find", {"F5", "Ctrl+F"}}, {"nav.reload", {"Ctrl+R"}}}));
  // An unknown command returns the cleaned overrides.
  EXPECT_EQ(AssignShortcut({{"bogus", {"Ctrl+Q"}}, {"find", {"ctrl+g"}}}, "nope", {Key("Ctrl+Q")},
                           kOther),
            (ShortcutOverrides{{"find", {"Ctrl+G"}}}));
}

}  // namespace
}  // namespace zelto::core
