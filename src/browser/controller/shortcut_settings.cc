/*
 * Edits the user's key assignments and keeps the table that key-downs are matched against in step
 * with them. An edit writes the overrides through the reference the host returns, derives the keys
 * in force from them, installs those, refreshes the UI and finally tells the host, which by then
 * can read the finished state. Recording a key leaves the assignments alone and only switches
 * matching off and on.
 */
#include "browser/controller/shortcut_settings.h"

#include "browser/controller/shortcut_table.h"
#include "browser/platform/platform.h"

namespace zelto {
namespace {

constexpr core::ShortcutPlatform kPlatform = core::ShortcutPlatform::kOther;

json::Value Problem(const std::string& code) { return json::Value{{"ok", false}, {"problem", code}}; }

}  // namespace

ShortcutSettings::ShortcutSettings(std::unique_ptr<ShortcutSettingsHost> host) : host_(std::move(host)) {}

ShortcutSettings::~ShortcutSettings() = default;

// Only reads the overrides, so the host is not told of a change.
void ShortcutSettings::ApplyShortcuts(bool refresh) {
  SetShortcuts(core::EffectiveShortcuts(host_->Overrides(), kPlatform));
  if (refresh) platform::RefreshLocalizedUi();
}

bool ShortcutSettings::RecordShortcut(bool on) {
  const bool before = ShortcutsSuspended();
  // Asking for the state already in force skips the refresh as well.
  if (on != before) {
    SuspendShortcuts(on);
    platform::RefreshLocalizedUi();
  }
  return before;
}

json::Value ShortcutSettings::SetShortcut(const std::string& command_id, const std::vector<std::string>& keys) {
  if (!core::FindShortcutCommand(command_id)) return Problem("unknown");
  std::vector<core::Accelerator> accelerators;
  // All keys are checked before the overrides are touched, so one bad key leaves everything as it
  // was. An empty `keys` passes and assigns the command no keys.
  for (const std::string& text : keys) {
    const std::optional<core::Accelerator> accelerator = core::ParseAccelerator(text);
    if (!accelerator) return Problem("key");
    const std::string problem = core::ShortcutProblem(*accelerator, kPlatform);
    if (!problem.empty()) return Problem(problem);
    accelerators.push_back(*accelerator);
  }
  core::ShortcutOverrides& overrides = host_->Overrides();
  // Must be computed before the next line, which overwrites the host's overrides in place.
  const core::EffectiveShortcutMap before = core::EffectiveShortcuts(overrides, kPlatform);
  overrides = core::AssignShortcut(overrides, command_id, accelerators, kPlatform);
  const core::EffectiveShortcutMap after = core::EffectiveShortcuts(overrides, kPlatform);
  // The commands that gave up a key to this one, so the page can say so.
  json::Value taken = json::Value::array();
  for (const auto& [id, keys_after] : after) {
    if (id == command_id) continue;
    auto it = before.find(id);
    // A shorter list means a lost key: a command with two keys before and one after is reported.
    if (it != before.end() && keys_after.size() < it->second.size()) taken.push_back(id);
  }
  SetShortcuts(after);
  platform::RefreshLocalizedUi();
  host_->Changed();
  return json::Value{{"ok", true}, {"taken", std::move(taken)}};
}

void ShortcutSettings::ResetShortcuts(const std::string& command_id) {
  core::ShortcutOverrides& overrides = host_->Overrides();
  // An id that is neither empty nor known changes no assignment, yet the steps after the branches
  // still run.
  if (command_id.empty()) {
    overrides.clear();
  } else if (const core::ShortcutCommand* command = core::FindShortcutCommand(command_id)) {
    // Giving the defaults back takes them from any command that was given
    // one of them meanwhile.
    std::vector<core::Accelerator> defaults;
    for (const std::string& text : command->other) {
      if (const std::optional<core::Accelerator> accelerator = core::ParseAccelerator(text)) {
        defaults.push_back(*accelerator);
      }
    }
    overrides = core::AssignShortcut(overrides, command_id, defaults, kPlatform);
  }
  SetShortcuts(core::EffectiveShortcuts(overrides, kPlatform));
  platform::RefreshLocalizedUi();
  host_->Changed();
}

json::Value ShortcutSettings::ShortcutsJson() const {
  const core::ShortcutOverrides& overrides = host_->Overrides();
  const core::EffectiveShortcutMap effective = core::EffectiveShortcuts(overrides, kPlatform);
  json::Value list = json::Value::array();
  for (const core::ShortcutCommand& command : core::ShortcutCommands()) {
    json::Value keys = json::Value::array();
    // A command without keys in force is still listed, with an empty array.
    if (auto it = effective.find(command.id); it != effective.end()) {
      for (const core::Accelerator& accelerator : it->second) keys.push_back(core::FormatAccelerator(accelerator));
    }
    // "custom" says that the overrides hold an entry for the command, not that its keys differ
    // from the defaults.
    list.push_back({{"id", command.id},
                    {"group", command.group},
                    {"keys", std::move(keys)},
                    {"custom", overrides.count(command.id) != 0}});
  }
  return list;
}

}  // namespace zelto
