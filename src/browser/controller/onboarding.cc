// The first-run choices of the welcome sheet, the settings they pass
// through, and the clearing of browsing data. Of the settings, only the look
// (appearance and theme) is taken here so far; every other key is refused
// until the settings sheet exists.
#include <webkit/webkit.h>

#include <chrono>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"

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

void BrowserController::ClearBrowsingData(const std::string& target, const std::string& range, bool history,
                                          bool cookies, bool cache) {
  const int64_t span = range == "hour" ? 3600 : range == "day" ? 86400 : range == "week" ? 604800 : 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (history) {
    if (span && target.empty()) {
      history_.ClearSince(now - span);
    } else if (span) {
      std::vector<std::string> recent;
      for (const core::HistoryEntry* entry : history_.Search("", 5000, target)) {
        if (entry->last_visit >= now - span) recent.push_back(entry->url);
      }
      for (const std::string& url : recent) history_.Remove(url, target);
    } else if (target.empty()) {
      history_.ClearSince(0);
    } else {
      history_.ClearSpace(target);
    }
    ScheduleHistorySave();
  }
  std::vector<std::string> contexts;
  const core::Folder* folder = workspace_.FindFolder(target);
  if (target.empty()) {
    contexts = workspace_.Sessions();
  } else if (workspace_.FindSpace(target)) {
    contexts.push_back(target);
    for (const core::Folder* account : workspace_.AccountsOf(target)) contexts.push_back(account->id);
  } else if (folder && folder->isolated) {
    contexts.push_back(target);
  }
  // The engine clears everything it keeps of these kinds, whatever the
  // range: it cannot tell when a cookie was set.
  const auto kinds = static_cast<WebKitWebsiteDataTypes>(
      (cookies ? WEBKIT_WEBSITE_DATA_COOKIES : 0) |
      (cache ? WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE : 0));
  for (const std::string& id : contexts) {
    if (!space_profiles_ || !kinds) break;
    engine::RequestContext context = space_profiles_->ReadyContextFor(id, "");
    if (!context) continue;
    webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(context.get()), kinds, 0,
                                      nullptr, nullptr, nullptr);
  }
  ReleaseUnusedProfiles();
  PushState();
}

}  // namespace zelto
