/*
 * Converts key combinations between text and modifier bits plus key code, and works out which keys
 * each command has. The command table supplies defaults per platform, and the user's overrides
 * replace them command by command. Stored texts are parsed, stripped of duplicates and written
 * back in one canonical form, so that equal keys compare equal. AssignShortcut builds on this: it
 * cleans the overrides, computes the keys in force, takes the wanted keys from other commands and
 * stores only what differs from the defaults. ShortcutProblem is a separate check that none of
 * these steps calls.
 */
#include "core/shortcuts.h"

#include <algorithm>

#include "core/ascii.h"

namespace zelto::core {

namespace {

struct NamedKey {
  const char* name;
  int32_t code;
};

// Keys whose code is not their own character. Names are matched without regard to case but written
// as spelled here. There is no row for "+", because ParseAccelerator splits at that character.
constexpr NamedKey kKeys[] = {
    {"Tab", 9},       {"Enter", 13},     {"Space", 32}, {"Backspace", 8}, {"Delete", 46},
    {"PageUp", 33},   {"PageDown", 34},  {"End", 35},   {"Home", 36},     {"Left", 37},
    {"Up", 38},       {"Right", 39},     {"Down", 40},  {"Escape", 27},   {";", 186},
    {"=", 187},       {",", 188},        {"-", 189},    {".", 190},       {"/", 191},
    {"`", 192},       {"[", 219},        {"\\", 220},   {"]", 221},       {"'", 222},
};

// F1 to F24 have consecutive codes, so the number is the code minus 111: 112 is F1 and 135 is F24.
constexpr int32_t kF1 = 112;
constexpr int32_t kF24 = 135;
constexpr int32_t kEscape = 27;
constexpr int32_t kF4 = 115;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsFunctionKey(int32_t code) { return code >= kF1 && code <= kF24; }

// Gives an empty string for a code without a name; ShortcutProblem uses that to refuse the key.
// Letters and digits need no table row because their codes equal their upper-case ASCII values.
std::string KeyToName(int32_t code) {
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
    return std::string(1, static_cast<char>(code));
  }
  if (IsFunctionKey(code)) return "F" + std::to_string(code - 111);
  for (const NamedKey& key : kKeys) {
    if (key.code == code) return key.name;
  }
  return {};
}

std::optional<int32_t> KeyCode(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // Single characters come first, so "f" alone is the letter F and not the start of a function
  // key.
  if (part.size() == 1 && IsAsciiAlnum(part[0])) return AsciiUpper(part[0]);
  if ((part[0] == 'F' || part[0] == 'f') && part.size() > 1) {
    bool digits = std::all_of(part.begin() + 1, part.end(),
                              [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      int number = 0;
      // The cap at 1000 keeps a long run of digits from overflowing int while staying outside the
      // accepted range. "F5" gives 111 + 5 = 116; "F25" fails the range test, finds no row below
      // and is refused.
      for (char c : part.substr(1)) number = std::min(number * 10 + (c - '0'), 1000);
      if (number >= 1 && number <= 24) return 111 + number;
    }
  }
  std::string lowered = AsciiLowered(part);
  for (const NamedKey& key : kKeys) {
    if (AsciiLowered(key.name) == lowered) return key.code;
  }
  return std::nullopt;
}

// Skips texts that do not parse and keeps the first of equal accelerators, in the given order.
// "ctrl+t", "x+y", "Ctrl+T" gives a single Ctrl+T.
std::vector<Accelerator> ParseAll(const std::vector<std::string>& texts) {
  std::vector<Accelerator> accelerators;
  for (const std::string& text : texts) {
    std::optional<Accelerator> parsed = ParseAccelerator(text);
    if (parsed && std::find(accelerators.begin(), accelerators.end(), *parsed) ==
                      accelerators.end()) {
      accelerators.push_back(*parsed);
    }
  }
  return accelerators;
}

std::vector<std::string> FormatAll(const std::vector<Accelerator>& accelerators) {
  std::vector<std::string> texts;
  for (const Accelerator& accelerator : accelerators) {
    texts.push_back(FormatAccelerator(accelerator));
  }
  return texts;
}

const std::vector<std::string>& Defaults(const ShortcutCommand& command,
                                         ShortcutPlatform platform) {
  return platform == ShortcutPlatform::kMac ? command.mac : command.other;
}

std::vector<ShortcutCommand> BuildCommands() {
  using List = std::vector<std::string>;
  std::vector<ShortcutCommand> commands;
  auto add = [&](std::string id, std::string group, List mac, List other) {
    commands.push_back({std::move(id), std::move(group), std::move(mac), std::move(other)});
  };
  add("tab.new", "tabs", {"Cmd+T"}, {"Ctrl+T"});
  add("tab.close", "tabs", {"Cmd+W"}, {"Ctrl+W"});
  add("tab.reopen", "tabs", {"Shift+Cmd+T"}, {"Ctrl+Shift+T"});
  add("tab.next", "tabs", {"Ctrl+Tab", "Alt+Cmd+Down", "Shift+Cmd+]"},
      {"Ctrl+Tab", "Ctrl+PageDown"});
  add("tab.previous", "tabs", {"Ctrl+Shift+Tab", "Alt+Cmd+Up", "Shift+Cmd+["},
      {"Ctrl+Shift+Tab", "Ctrl+PageUp"});
  // Digits 1 to 8 select by position; 9 is left for "tab.last", added below.
  for (int n = 1; n <= 8; ++n) {
    std::string digit = std::to_string(n);
    add("tab." + digit, "tabs", {"Cmd+" + digit}, {"Ctrl+" + digit});
  }
  add("tab.last", "tabs", {"Cmd+9"}, {"Ctrl+9"});
  add("tab.duplicate", "tabs", {}, {});
  add("tab.pin", "tabs", {}, {});
  add("url.copy", "tabs", {"Shift+Cmd+C"}, {"Ctrl+Shift+C"});
  add("omnibox.focus", "tabs", {"Cmd+L"}, {"Ctrl+L"});
  add("switcher", "tabs", {"Cmd+K"}, {"Ctrl+K"});
  // The modifiers differ from those of the tab commands above, which already use Cmd or Ctrl with
  // the same digits.
  for (int n = 1; n <= 9; ++n) {
    std::string digit = std::to_string(n);
    add("space." + digit, "spaces", {"Ctrl+" + digit}, {"Alt+" + digit});
  }
  add("space.next", "spaces", {"Alt+Cmd+Right"}, {"Ctrl+Alt+Right"});
  add("space.previous", "spaces", {"Alt+Cmd+Left"}, {"Ctrl+Alt+Left"});
  add("space.new", "spaces", {"Shift+Cmd+N"}, {"Ctrl+Shift+N"});
  add("nav.back", "page", {"Cmd+["}, {"Alt+Left"});
  add("nav.forward", "page", {"Cmd+]"}, {"Alt+Right"});
  add("nav.reload", "page", {"Cmd+R", "F5"}, {"Ctrl+R", "F5"});
  add("nav.hardReload", "page", {"Shift+Cmd+R", "Shift+F5"}, {"Ctrl+Shift+R", "Shift+F5"});
  add("find", "page", {"Cmd+F"}, {"Ctrl+F"});
  add("zoom.in", "page", {"Cmd+=", "Shift+Cmd+="}, {"Ctrl+=", "Ctrl+Shift+="});
  add("zoom.out", "page", {"Cmd+-"}, {"Ctrl+-"});
  add("zoom.reset", "page", {"Cmd+0"}, {"Ctrl+0"});
  add("bookmark.add", "page", {"Cmd+D"}, {"Ctrl+D"});
  add("print", "page", {"Cmd+P"}, {"Ctrl+P"});
  add("devtools", "page", {"Alt+Cmd+I", "F12"}, {"Ctrl+Shift+I", "F12"});
  add("sidebar.toggle", "window", {"Cmd+\\"}, {"Ctrl+Shift+S"});
  add("bookmarks", "window", {"Alt+Cmd+B"}, {"Ctrl+Shift+O"});
  add("history", "window", {"Cmd+Y"}, {"Ctrl+H"});
  add("downloads", "window", {"Shift+Cmd+J"}, {"Ctrl+J"});
  add("extensions", "window", {}, {});
  add("settings", "window", {"Cmd+,"}, {"Ctrl+,"});
  return commands;
}

}  // namespace

// The last piece between plus signs is the key and the pieces before it are modifiers, in any
// order. "Shift+Cmd+T" and "cmd+shift+t" both give modifiers 4 | 8 = 12 and key 84. Empty pieces
// are kept, so "", "Ctrl+" and "Ctrl++" are refused rather than read as something shorter.
std::optional<Accelerator> ParseAccelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  Accelerator accelerator;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string modifier = AsciiLowered(parts[i]);
    if (modifier == "ctrl" || modifier == "control") {
      accelerator.modifiers |= Accelerator::kCtrl;
    } else if (modifier == "alt" || modifier == "opt" || modifier == "option") {
      accelerator.modifiers |= Accelerator::kAlt;
    } else if (modifier == "shift") {
      accelerator.modifiers |= Accelerator::kShift;
    } else if (modifier == "cmd" || modifier == "command" || modifier == "meta") {
      accelerator.modifiers |= Accelerator::kCmd;
    } else {
      return std::nullopt;
    }
  }
  std::optional<int32_t> code = KeyCode(parts.back());
  if (!code) return std::nullopt;
  accelerator.key_code = *code;
  return accelerator;
}

// The fixed modifier order makes equal accelerators give equal texts, and ParseAccelerator reads
// the text back to the same value. A key code without a name yields a text that it refuses, such
// as "Ctrl+".
std::string FormatAccelerator(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.modifiers & Accelerator::kCtrl) text += "Ctrl+";
  if (accelerator.modifiers & Accelerator::kAlt) text += "Alt+";
  if (accelerator.modifiers & Accelerator::kShift) text += "Shift+";
  if (accelerator.modifiers & Accelerator::kCmd) text += "Cmd+";
  return text + KeyToName(accelerator.key_code);
}

// The first rule that fails decides the answer. ParseAccelerator accepts combinations refused
// here, such as plain "T", so parsing alone does not show that a key may be used.
std::string ShortcutProblem(const Accelerator& accelerator, ShortcutPlatform platform) {
  const bool mac = platform == ShortcutPlatform::kMac;
  const int32_t mods = accelerator.modifiers;
  const int32_t key = accelerator.key_code;
  if (KeyToName(key).empty()) return "key";
  if (!mac && (mods & Accelerator::kCmd)) return "key";
  const int32_t primary = mac ? Accelerator::kCmd : Accelerator::kCtrl;
  // Function keys may stand alone or with Shift only. Other keys need Ctrl, Alt or Cmd: Shift+T
  // has modifiers 4, none of the required bits, and gives "modifier". Escape gets as far as
  // "reserved" only with such a modifier.
  if (!IsFunctionKey(key)) {
    if ((mods & (Accelerator::kCtrl | Accelerator::kAlt | Accelerator::kCmd)) == 0) {
      return "modifier";
    }
    if (key == kEscape) return "reserved";
  }
  // The editing keys (select all, copy, paste, cut, undo, redo) and, on
  // macOS, quit, hide and minimise belong to the system.
  if (mods == primary) {
    std::string_view reserved = mac ? "ACVXZQHM" : "ACVXZ";
    // Function key codes below 128 can equal lower-case letters, as F1 (112) equals 'p', but the
    // list holds capitals only and so never matches them.
    if (key < 128 && reserved.find(static_cast<char>(key)) != std::string_view::npos) {
      return "reserved";
    }
  }
  if (mods == (primary | Accelerator::kShift) && key == 'Z') return "reserved";
  if (!mac && mods == Accelerator::kAlt && key == kF4) return "reserved";
  if (mac && mods == (Accelerator::kCmd | Accelerator::kAlt) && key == 'H') return "reserved";
  return {};
}

// Built on the first call and never changed or destroyed, so pointers to its rows stay valid.
// AssignShortcut relies on this when it compares commands by address.
const std::vector<ShortcutCommand>& ShortcutCommands() {
  static const std::vector<ShortcutCommand>* const commands =
      new std::vector<ShortcutCommand>(BuildCommands());
  return *commands;
}

const ShortcutCommand* FindShortcutCommand(std::string_view id) {
  for (const ShortcutCommand& command : ShortcutCommands()) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

ShortcutOverrides SanitizeShortcuts(const ShortcutOverrides& overrides) {
  ShortcutOverrides cleaned;
  for (const auto& [id, texts] : overrides) {
    if (!FindShortcutCommand(id)) continue;
    // An empty stored list means "no keys"; a list with nothing valid in it
    // falls back to the defaults.
    std::vector<std::string> canonical = FormatAll(ParseAll(texts));
    // Leaving an id out is what restores its defaults, because EffectiveShortcuts only asks
    // whether an entry exists.
    if (texts.empty() || !canonical.empty()) cleaned[id] = std::move(canonical);
  }
  return cleaned;
}

// Each command gets an entry, even one without keys. Texts that do not parse are dropped, but an
// entry holding nothing else still hides the defaults, so stored overrides should go through
// SanitizeShortcuts first.
EffectiveShortcutMap EffectiveShortcuts(const ShortcutOverrides& overrides,
                                        ShortcutPlatform platform) {
  EffectiveShortcutMap effective;
  for (const ShortcutCommand& command : ShortcutCommands()) {
    auto entry = overrides.find(command.id);
    effective[command.id] =
        ParseAll(entry != overrides.end() ? entry->second : Defaults(command, platform));
  }
  return effective;
}

ShortcutOverrides AssignShortcut(const ShortcutOverrides& overrides, std::string_view command_id,
                                 const std::vector<Accelerator>& accelerators,
                                 ShortcutPlatform platform) {
  ShortcutOverrides result = SanitizeShortcuts(overrides);
  const ShortcutCommand* target = FindShortcutCommand(command_id);
  // An unknown command changes no assignment; the caller still gets the cleaned overrides.
  if (!target) return result;
  EffectiveShortcutMap effective = EffectiveShortcuts(result, platform);

  // Duplicates are removed because set_keys compares against defaults that ParseAll has already
  // freed of duplicates.
  std::vector<Accelerator> wanted;
  for (const Accelerator& accelerator : accelerators) {
    if (std::find(wanted.begin(), wanted.end(), accelerator) == wanted.end()) {
      wanted.push_back(accelerator);
    }
  }
  auto set_keys = [&](const ShortcutCommand& command, const std::vector<Accelerator>& keys) {
    // Order counts in this comparison. If "history" has Ctrl+H and Ctrl+M and loses Ctrl+M, the
    // default Ctrl+H remains outside macOS and the override is erased.
    if (keys == ParseAll(Defaults(command, platform))) {
      result.erase(command.id);
    } else {
      result[command.id] = FormatAll(keys);
    }
  };
  // A command that loses its last key is stored with an empty list, so its default does not come
  // back. Giving Ctrl+T to "find" leaves "tab.new" with an empty entry.
  for (const ShortcutCommand& command : ShortcutCommands()) {
    if (&command == target) continue;
    std::vector<Accelerator>& keys = effective[command.id];
    size_t before = keys.size();
    std::erase_if(keys, [&](const Accelerator& key) {
      return std::find(wanted.begin(), wanted.end(), key) != wanted.end();
    });
    // Commands that lost nothing keep their entry, or their lack of one, untouched.
    if (keys.size() != before) set_keys(command, keys);
  }
  // An empty `wanted` stores "no keys", or removes the entry when the command has no defaults
  // either.
  set_keys(*target, wanted);
  return result;
}

}  // namespace zelto::core
