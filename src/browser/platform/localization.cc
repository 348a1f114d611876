#include "browser/platform/localization.h"

#include <algorithm>
#include <mutex>

#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/locale.h"

namespace zelto::l10n {
namespace {

constexpr char kSystem[] = "system";
constexpr char kFallbackLanguage[] = "en";

// Guards the three values below: the UI scheme handler reads the bundle while
// the UI thread rebuilds it.
std::mutex g_mutex;
// The bundle; null until the first rebuild.
json::Value g_current;
// The manifest the current bundle was built from.
json::Value g_manifest;
// The revision of the current bundle.
std::string g_revision;

// One language file of the "locales" folder as a JSON object; a missing,
// unreadable or malformed file, or one whose top level is no object, is an
// empty object.
json::Value Read(const std::string& file_name) {
  const std::filesystem::path path = platform::UiResourcesDir() / "locales" / file_name;
  std::optional<std::string> text = core::ReadFile(path.string());
  if (!text) return json::Value::object();
  json::Value value = json::Parse(*text);
  if (value.is_discarded() || !value.is_object()) return json::Value::object();
  return value;
}

// Sets every member of `source` in `target`, replacing members of the same
// name; nested objects are replaced whole.
void Overlay(json::Value& target, const json::Value& source) {
  if (!target.is_object()) target = json::Value::object();
  if (!source.is_object()) return;
  for (const auto& [key, value] : source.items()) target[key] = value;
}

// The languages of the manifest that can be chosen: every "id" that is a
// canonical tag, in manifest order. A tag that is not canonical could never
// be matched and, as a file name, could point anywhere.
std::vector<std::string> Supported(const json::Value& manifest) {
  std::vector<std::string> supported;
  for (const auto& entry : json::Arr(manifest, "languages")) {
    std::string id = json::Str(entry, "id");
    if (!id.empty() && core::NormalizeLocale(id) == id) supported.push_back(id);
  }
  return supported;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The tag itself followed by the languages it inherits from, nearest first.
// Stops at a tag that is not canonical and at the first repeated tag, so a
// cycle in "inherits" ends.
std::vector<std::string> InheritanceChain(const json::Value& manifest, std::string tag) {
  std::vector<std::string> chain;
  while (!tag.empty() && core::NormalizeLocale(tag) == tag && !Contains(chain, tag)) {
    chain.push_back(tag);
    std::string parent;
    for (const auto& entry : json::Arr(manifest, "languages")) {
      if (json::Str(entry, "id") == tag) parent = json::Str(entry, "inherits");
    }
    tag = parent;
  }
  return chain;
}

// English first, then each supported fallback of the language from the least
// specific to the most, each after the languages it inherits from.
json::Value BuildMessages(const json::Value& manifest, const std::vector<std::string>& supported,
                          const std::string& language) {
  json::Value messages = Read("en.json");
  std::vector<std::string> fallbacks = core::LocaleFallbacks(language);
  for (auto fallback = fallbacks.rbegin(); fallback != fallbacks.rend(); ++fallback) {
    if (!Contains(supported, *fallback)) continue;
    std::vector<std::string> chain = InheritanceChain(manifest, *fallback);
    for (auto tag = chain.rbegin(); tag != chain.rend(); ++tag) {
      Overlay(messages, Read(*tag + ".json"));
    }
  }
  return messages;
}

json::Value BuildProfile(const std::string& region) {
  json::Value regions = Read("regions.json");
  json::Value profile = json::Obj(regions, "default");
  if (!region.empty()) Overlay(profile, json::Obj(regions, region.c_str()));
  return profile;
}

json::Value StringArray(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

std::string CompactText(const json::Value& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace);
}

std::string FillArguments(std::string text, const std::map<std::string, std::string>& args) {
  for (const auto& [name, value] : args) {
    const std::string placeholder = "{{" + name + "}}";
    size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
      text.replace(position, placeholder.size(), value);
      position += value.size();
    }
  }
  return text;
}

}  // namespace

bool Configure(const LanguageSettings& settings) {
  const platform::SystemLocale system = platform::GetSystemLocale();
  json::Value manifest = Read("manifest.json");
  const std::vector<std::string> supported = Supported(manifest);

  const bool system_language = settings.ui_language == kSystem;
  const std::vector<std::string> preferences =
      system_language ? system.languages : std::vector<std::string>{settings.ui_language};
  std::vector<std::string> candidates;
  const json::Value& aliases = json::Obj(manifest, "aliases");
  for (const auto& preference : preferences) {
    for (const auto& fallback : core::LocaleFallbacks(preference)) {
      candidates.push_back(fallback);
      std::string alias = json::Str(aliases, fallback.c_str());
      if (!alias.empty()) candidates.push_back(alias);
    }
  }
  std::string language = core::MatchLocale(candidates, supported);
  if (language.empty()) language = kFallbackLanguage;

  const bool system_region = settings.region == kSystem;
  const std::string region = system_region ? system.region : settings.region;
  std::string format_locale;
  if (!system_region) {
    // A chosen region formats dates and numbers in the UI language as used
    // there (zh-DE); without a region that would be no tag at all.
    if (!region.empty()) format_locale = language.substr(0, language.find('-')) + "-" + region;
  } else {
    format_locale = system.formatLocale;
  }
  if (format_locale.empty()) format_locale = language;
  const std::string hour_cycle = system_region ? system.hourCycle : std::string();
  const std::vector<std::string> web_languages = core::WebLanguages(
      settings.web_languages.empty() ? system.languages : settings.web_languages);

  json::Value bundle = {
      {"language", language},
      {"region", region},
      {"formatLocale", format_locale},
      {"hourCycle", hour_cycle},
      {"systemLanguages", StringArray(system.languages)},
      {"systemRegion", system.region},
      {"webLanguages", StringArray(web_languages)},
  };
  const std::string revision = CompactText(bundle);

  std::lock_guard<std::mutex> lock(g_mutex);
  if (revision == g_revision && g_current.is_object() && !g_current.empty()) return false;

  bundle["messages"] = BuildMessages(manifest, supported, language);
  bundle["profile"] = BuildProfile(region);
  bundle["languages"] = json::Arr(manifest, "languages");
  bundle["regions"] = json::Arr(manifest, "regions");
  bundle["revision"] = revision;
  g_manifest = std::move(manifest);
  g_current = std::move(bundle);
  g_revision = revision;
  return true;
}

std::string Text(const std::string& key, const std::map<std::string, std::string>& args) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const json::Value* message = json::Get(json::Obj(g_current, "messages"), key.c_str());
  const std::string text =
      message != nullptr && message->is_string() ? message->get<std::string>() : key;
  return FillArguments(text, args);
}

std::string EngineName(const std::string& engine_id, const std::string& fallback) {
  const std::string key = "engine." + engine_id;
  std::string text = Text(key);
  return text == key ? fallback : text;
}

std::string RegionString(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return json::Str(json::Obj(g_current, "profile"), key.c_str());
}

std::string WebLanguageList() {
  std::vector<std::string> languages;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& language : json::Arr(g_current, "webLanguages")) {
      if (language.is_string()) languages.push_back(language.get<std::string>());
    }
  }
  return core::JoinLanguages(languages);
}

json::Value Snapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_current.is_object()) return json::Value::object();
  json::Value snapshot = g_current;
  snapshot.erase("messages");
  return snapshot;
}

json::Value Bootstrap() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_current.is_object()) return json::Value::object();
  return g_current;
}

std::vector<std::string> LanguagePreferences() {
  const json::Value snapshot = Snapshot();
  std::string language = json::Str(snapshot, "language");
  if (language.empty()) language = kFallbackLanguage;
  const std::string region = json::Str(snapshot, "region");
  if (core::LocaleRegion(language).empty() && core::IsRegion(region)) {
    return {language + "-" + region, language};
  }
  return {language};
}

bool Supports(const std::string& tag) {
  if (tag == kSystem) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Contains(Supported(g_manifest), tag);
}

}  // namespace zelto::l10n
