// The first-run choices of the welcome sheet, and the settings they pass
// through. Of the settings, only the look (appearance and theme) is taken
// here so far; every other key is refused until the settings sheet exists.
#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"

namespace zelto {
namespace {

bool OneOf(const std::string& value, std::initializer_list<const char*> accepted) {
  for (const char* candidate : accepted) {
    if (value == candidate) return true;
  }
  return false;
}

}  // namespace

bool BrowserController::SetSetting(const std::string& key, const json::Value& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  core::Settings& settings = workspace_.data.settings;
  if (key == "appearance" && OneOf(text, {"system", "light", "dark"})) {
    settings.appearance = text;
    ApplyAppearance();
  } else if (key == "theme" && OneOf(text, {"plain", "mist", "matcha", "sakura", "dusk", "graphite"})) {
    settings.theme = text;
  } else {
    return false;
  }
  ScheduleSave();
  PushState();
  return true;
}

void BrowserController::FinishOnboarding(const json::Value& choices) {
  for (const char* key : {"appearance", "theme"}) {
    if (const json::Value* value = json::Get(choices, key)) SetSetting(key, *value);
  }
  bool first = true;
  for (const json::Value& choice : json::Arr(choices, "spaces")) {
    const std::string name = json::Str(choice, "name", "");
    const std::string icon = json::Str(choice, "icon", "");
    const std::string color = json::Str(choice, "color", "");
    if (first) {
      first = false;
      if (workspace_.data.spaces.empty()) continue;
      core::Workspace::SpacePatch patch;
      patch.name = name;
      patch.icon = icon;
      patch.color = color;
      workspace_.UpdateSpace(workspace_.data.spaces.front().id, patch);
    } else {
      workspace_.AddSpace(name, color, icon, "");
    }
  }
  const json::Value account = json::Obj(choices, "account");
  if (const json::Value* name = json::Get(account, "name"); name && !workspace_.data.spaces.empty()) {
    workspace_.AddFolder(workspace_.data.spaces.front().id, name->is_string() ? name->get<std::string>() : "", true,
                         "", "", "");
  }
  core::Settings& settings = workspace_.data.settings;
  settings.onboarded = true;
  settings.onboarding_version = json::Int(json::Obj(l10n::Snapshot(), "profile"), "onboardingVersion", 1);
  HideSheet(true);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

}  // namespace zelto
