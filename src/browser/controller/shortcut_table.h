// The key table every key-down of the browser is matched against: tab pages,
// UI pages and the window all ask it before a key goes anywhere else. It is
// one flat list for the whole process, installed from the keys in force and
// read on the UI thread only; while the settings page records a new key,
// matching is suspended so the key reaches the page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/controller/browser_command.h"
#include "core/shortcuts.h"
#include "engine/key_event.h"

namespace zelto {

// Replaces the whole table with the keys of `shortcuts`, ids in ascending
// order and each id's keys in their order; ids no command has are left out.
void SetShortcuts(const std::map<std::string, std::vector<core::Accelerator>>& shortcuts);

void SuspendShortcuts(bool suspended);
bool ShortcutsSuspended();

// The command bound to a key-down, or nothing (key-up and character events,
// unbound keys, or matching suspended). Before any table was installed the
// default keys are in force.
std::optional<Command> MatchShortcut(const engine::KeyEvent& event);

}  // namespace zelto
