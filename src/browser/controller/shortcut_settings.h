// The user's keyboard shortcuts as the settings page edits them: setting,
// resetting and recording keys, and the list of keys in force. The keys live
// in the workspace's settings; the key table every key-down is matched
// against (shortcut_table.h) is brought up to them after each change. Every
// call into the shortcut model asks for the rules and defaults of platforms
// other than macOS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/shortcuts.h"

namespace zelto {

// What the shortcut settings need of the rest of the browser.
class ShortcutSettingsHost {
 public:
  virtual ~ShortcutSettingsHost() = default;
  // The user's assignments, as the settings keep them.
  virtual core::ShortcutOverrides& Overrides() = 0;
  // The assignments changed: they are saved and the pages shown them.
  virtual void Changed() = 0;
};

class ShortcutSettings {
 public:
  explicit ShortcutSettings(std::unique_ptr<ShortcutSettingsHost> host);
  ~ShortcutSettings();
  ShortcutSettings(const ShortcutSettings&) = delete;
  ShortcutSettings& operator=(const ShortcutSettings&) = delete;

  // Installs the keys in force; `refresh` redraws the pages that show keys.
  void ApplyShortcuts(bool refresh);
  // Gives `command_id` exactly `keys`: {"ok": true, "taken": [ids]} naming
  // the commands that gave up a key to it, or {"ok": false, "problem":
  // "unknown" | "key" | "modifier" | "reserved"} with nothing changed.
  json::Value SetShortcut(const std::string& command_id, const std::vector<std::string>& keys);
  // Gives one command (an empty id: every command) its default keys back.
  void ResetShortcuts(const std::string& command_id);
  // Suspends matching while the settings page records a key (or ends it);
  // answers whether recording was on before.
  bool RecordShortcut(bool on);
  // Every command in its fixed order: {"id", "group", "keys", "custom"}.
  json::Value ShortcutsJson() const;

 private:
  std::unique_ptr<ShortcutSettingsHost> host_;
};

}  // namespace zelto
