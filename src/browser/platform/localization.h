// The process-wide localisation bundle: the chosen UI language and region,
// the format locale and web languages derived from them, the region profile,
// the manifest's language list and every UI message of the chosen language.
// It is built from the user's settings, the system locale and the JSON
// language files in the "locales" folder of the UI directory. The UI thread
// configures and reads it while the UI scheme handler serves it to pages, so
// every operation here is safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace zelto::l10n {

// The settings that choose the bundle.
struct LanguageSettings {
  // "system" or a canonical language tag.
  std::string ui_language = "system";
  // "system" or a two-letter region.
  std::string region = "system";
  // Languages for web sites; empty means the system's.
  std::vector<std::string> web_languages;
};

// Rebuilds the bundle when the language, region, format locale or web
// languages that the settings and the system locale give differ from those of
// the current bundle. True when it was rebuilt; the caller then refreshes what
// shows text. Language files are read only here.
bool Configure(const LanguageSettings& settings);

// Any settings record with the three language settings as members.
template <typename Settings>
  requires requires(const Settings& s) {
    s.ui_language;
    s.region;
    s.web_languages;
  }
bool Configure(const Settings& settings) {
  return Configure(LanguageSettings{settings.ui_language, settings.region, settings.web_languages});
}

// The message of `key` with every "{{name}}" replaced by its argument, or the
// key itself (arguments filled in likewise) when there is no such message.
std::string Text(const std::string& key, const std::map<std::string, std::string>& args = {});

// The localised name of a search engine ("engine." + id), else `fallback`.
std::string EngineName(const std::string& engine_id, const std::string& fallback);

// A string value of the region profile, or empty.
std::string RegionString(const std::string& key);

// The web languages joined for an accept-language header ("de-DE,de").
std::string WebLanguageList();

// The bundle without its messages, for the state document; an empty object
// before the first Configure.
json::Value Snapshot();

// The whole bundle, for the UI pages; an empty object before the first
// Configure.
json::Value Bootstrap();

// Locales to try for extension messages, most preferred first: the language
// with the region (zh-Hans-CN) and then the language alone, or only the
// language when it carries a region itself or the region is not two letters.
std::vector<std::string> LanguagePreferences();

// True for "system" and for every language the manifest of the last rebuild
// lists in canonical form.
bool Supports(const std::string& tag);

}  // namespace zelto::l10n
