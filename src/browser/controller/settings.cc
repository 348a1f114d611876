// The user's settings as the settings sheet, the welcome sheet and the agent
// tools change them: one key at a time, each value checked against what the
// key accepts, and each change applied at once.
#include <functional>
#include <map>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/platform/localization.h"
#include "core/locale.h"
#include "core/search_engines.h"

namespace zelto {
namespace {

// Each key maps to a row in a table built once, holding a function that checks and stores in one
// step and a tag for what must happen next. SetSetting finds the row, lets it write straight into
// the live settings, runs the step behind the tag, then schedules a save and pushes the state. A
// refusal leaves before those steps, so an unknown key or a bad value causes no save and no
// redraw. The row builders cover fixed word lists, checked strings and booleans; the two keys that
// need an array or write two fields bring their own function.
bool IsBuiltInEngine(const std::string& id) {
  for (const core::SearchEngine& engine : core::SearchEngines()) {
    if (id == engine.id) return true;
  }
  return false;
}

// How one key is applied after it was stored.
enum class Effect { kNone, kLocalization, kAppearance, kWebDark };

// Takes `value` into `settings` when the key accepts it; false leaves
// `settings` as it was.
using Store = std::function<bool(core::Settings& settings, const json::Value& value, const core::Workspace& workspace)>;

// The default effect lets a row be written with its store function alone, as Flag and the
// customSearchUrl row do.
struct Row {
  Store store;
  Effect effect = Effect::kNone;
};

// The accepted words are copied into a vector that the lambda owns, because the array behind an
// initializer_list ends with the call while the row lives on in the static table. The match is
// exact, so "Dark" is refused where "dark" is accepted.
Row Choice(std::string core::Settings::*field, std::initializer_list<const char*> accepted, Effect effect = Effect::kNone) {
  std::vector<std::string> list(accepted.begin(), accepted.end());
  return {[field, list](core::Settings& settings, const json::Value& value, const core::Workspace&) {
            if (!value.is_string()) return false;
            const std::string text = value.get<std::string>();
            if (std::find(list.begin(), list.end(), text) == list.end()) return false;
            settings.*field = text;
            return true;
          },
          effect};
}

// The rule sees the settings as they are before the write, and the workspace too, so a key can
// depend on another setting or on what exists in the workspace.
Row Text(std::string core::Settings::*field, std::function<bool(const std::string&, const core::Settings&,
                                                                const core::Workspace&)> accepts,
         Effect effect = Effect::kNone) {
  return {[field, accepts](core::Settings& settings, const json::Value& value, const core::Workspace& workspace) {
            if (!value.is_string()) return false;
            const std::string text = value.get<std::string>();
            if (!accepts(text, settings, workspace)) return false;
            settings.*field = text;
            return true;
          },
          effect};
}

// Takes a JSON boolean and nothing that merely resembles one: the number 1 and the string "true"
// are both refused. The effect stays kNone, so a flag is just stored, saved and pushed.
Row Flag(bool core::Settings::*field) {
  return {[field](core::Settings& settings, const json::Value& value, const core::Workspace&) {
    if (!value.is_boolean()) return false;
    settings.*field = value.get<bool>();
    return true;
  }};
}

// The rows are built on the first call and shared from then on. Their rules still run at each
// store, against the settings and workspace passed in, so the table keeps no state of its own that
// could go stale.
const std::map<std::string, Row>& Rows() {
  static const std::map<std::string, Row> rows = [] {
    std::map<std::string, Row> r;
    r["uiLanguage"] = Text(
        &core::Settings::ui_language,
        [](const std::string& v, const core::Settings&, const core::Workspace&) { return v == "system" || l10n::Supports(v); },
        Effect::kLocalization);
    r["region"] = Text(
        &core::Settings::region,
        [](const std::string& v, const core::Settings&, const core::Workspace&) { return v == "system" || core::IsRegion(v); },
        Effect::kLocalization);
    // The tags are gathered in a local list and moved in at the end, so one bad element refuses
    // the whole list. With ["en", 5] the first tag is collected, the number returns false, and
    // web_languages keeps its old value. An empty array passes and clears the list.
    r["webLanguages"] = {[](core::Settings& settings, const json::Value& value, const core::Workspace&) {
                           if (!value.is_array() || value.size() > 10) return false;
                           std::vector<std::string> tags;
                           for (const json::Value& element : value) {
                             if (!element.is_string()) return false;
                             std::string tag = core::NormalizeLocale(element.get<std::string>());
                             if (tag.empty()) return false;
                             tags.push_back(std::move(tag));
                           }
                           settings.web_languages = std::move(tags);
                           return true;
                         },
                         Effect::kLocalization};
    r["appearance"] = Choice(&core::Settings::appearance, {"system", "light", "dark"}, Effect::kAppearance);
    r["webDark"] = Choice(&core::Settings::web_dark, {"auto", "off"}, Effect::kWebDark);
    r["theme"] = Choice(&core::Settings::theme, {"plain", "mist", "matcha", "sakura", "dusk", "graphite"});
    r["wallpaper"] = Choice(&core::Settings::wallpaper, {"theme", "none", "aurora", "dawn", "forest", "ocean", "night"});
    r["startup"] = Choice(&core::Settings::startup, {"restore", "newtab"});
    r["externalOpen"] = Text(&core::Settings::external_open,
                             [](const std::string& v, const core::Settings&, const core::Workspace& workspace) {
                               // Besides the two fixed words, a session id is accepted if the
                               // workspace knows it at the moment of storing.
                               return v == "current" || v == "ask" || workspace.IsSession(v);
                             });
    r["translateTo"] = Text(&core::Settings::translate_to,
                            [](const std::string& v, const core::Settings&, const core::Workspace&) {
                              // The limit of 12 counts bytes, not characters, and the text is not
                              // compared with a list of languages.
                              return !v.empty() && v.size() <= 12;
                            });
    r["searchEngine"] = Text(&core::Settings::search_engine,
                             [](const std::string& v, const core::Settings& settings, const core::Workspace&) {
                               // "custom" is refused until a custom address is stored, so
                               // customSearchUrl has to be set first.
                               return IsBuiltInEngine(v) || (v == "custom" && !settings.custom_search_url.empty());
                             });
    r["customSearchUrl"] = {[](core::Settings& settings, const json::Value& value, const core::Workspace&) {
      if (!value.is_string()) return false;
      const std::string text = value.get<std::string>();
      if (text.rfind("http", 0) != 0 || text.find("%s") == std::string::npos) return false;
      settings.custom_search_url = text;
      // Storing the address also selects it, so no second call for searchEngine is needed.
      settings.search_engine = "custom";
      return true;
    }};
    r["spaceTint"] = Flag(&core::Settings::space_tint);
    r["showShortcuts"] = Flag(&core::Settings::show_shortcuts);
    r["askDownload"] = Flag(&core::Settings::ask_download);
    r["translateOffer"] = Flag(&core::Settings::translate_offer);
    r["autoUpdateCheck"] = Flag(&core::Settings::auto_update_check);
    return r;
  }();
  return rows;
}

}  // namespace

bool BrowserController::SetSetting(const std::string& key, const json::Value& value) {
  auto row = Rows().find(key);
  if (row == Rows().end()) return false;
  // The settings handed over for writing belong to the same workspace that is passed for reading,
  // so a rule sees the live state.
  if (!row->second.store(workspace_.data.settings, value, workspace_)) return false;
  switch (row->second.effect) {
    case Effect::kLocalization:
      ApplyLocalization();
      break;
    case Effect::kAppearance:
      // An appearance change runs the web-dark step as well, after the appearance itself; a
      // webDark change needs the second step alone.
      appearance_->ApplyAppearance();
      appearance_->ApplyWebDarkAll();
      break;
    case Effect::kWebDark:
      appearance_->ApplyWebDarkAll();
      break;
    case Effect::kNone:
      break;
  }
  // Reached for each accepted value, even one equal to the old, since nothing compares the two.
  ScheduleSave();
  PushState();
  return true;
}

}  // namespace zelto
