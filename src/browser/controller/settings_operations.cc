// The user's settings as the settings sheet, the welcome sheet and the agent
// tools change them: one key at a time, each value checked against what the
// key accepts, and each change applied at once. Then the localisation
// refresh: once the language bundle has changed, everything that shows
// localised text is brought up to date, the new-tab documents, the new-tab
// pages already open, and the UI pages through the state document.
#include "browser/controller/settings_operations.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <functional>
#include <map>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/ui/newtab_data.h"
#include "browser/ui/newtab_scheme.h"
#include "core/locale.h"
#include "core/search_engines.h"

namespace zelto {
namespace {

// A setting travels from its key through a static table to a function that checks and writes it,
// then to the step its effect names, and last to a save and a state push. The welcome sheet's look
// takes that same route, while its spaces and account folder, like the first-run defaults, are
// written to the workspace directly. Language, region and web-language changes lead into the
// localisation refresh, which updates the stored new-tab documents before it runs scripts in the
// pages already open. The workspace, history and tab runtimes are all reached through the
// controller, so nothing is cached here between calls.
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

// Kept an aggregate so that the builders can return it in braces; leaving the second value out
// means that storing is all the key needs.
struct Row {
  Store store;
  Effect effect = Effect::kNone;
};

// Builds a row for a closed set of words. The lambda holds its own vector of strings since it
// outlives the initializer_list it was made from, and a word outside the set leaves the field
// untouched.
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

// Builds a row for strings that no fixed list can cover. The type check comes first, so `accepts`
// is handed a real string, and it judges that string against the settings before they change.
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

// Builds a row for an on/off key. The field is chosen by member pointer, so one lambda body serves
// each flag; a value that is not a JSON boolean is refused rather than converted.
Row Flag(bool core::Settings::*field) {
  return {[field](core::Settings& settings, const json::Value& value, const core::Workspace&) {
    if (!value.is_boolean()) return false;
    settings.*field = value.get<bool>();
    return true;
  }};
}

// Built once, on first use, and read-only afterwards. A new key needs a row here with the effect
// that makes it visible; without a row SetSetting answers false.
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
    // Accepts up to ten tags, stored in normalised form and in the order given. Eleven are refused
    // outright rather than cut to ten, and a tag that normalises to nothing refuses the whole
    // list, because the setting is replaced after the loop and not during it.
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
                               // The session is looked up when the value is stored; nothing here
                               // checks it again later.
                               return v == "current" || v == "ask" || workspace.IsSession(v);
                             });
    r["translateTo"] = Text(&core::Settings::translate_to,
                            [](const std::string& v, const core::Settings&, const core::Workspace&) {
                              return !v.empty() && v.size() <= 12;
                            });
    r["searchEngine"] = Text(&core::Settings::search_engine,
                             [](const std::string& v, const core::Settings& settings, const core::Workspace&) {
                               // The custom engine counts as a choice once its address is there,
                               // which keeps a switch to "custom" from selecting an empty
                               // template.
                               return IsBuiltInEngine(v) || (v == "custom" && !settings.custom_search_url.empty());
                             });
    // Writes two fields after both checks have passed: the address and the engine that uses it. An
    // empty string fails the prefix check, so this key cannot be used to clear the address.
    r["customSearchUrl"] = {[](core::Settings& settings, const json::Value& value, const core::Workspace&) {
      if (!value.is_string()) return false;
      const std::string text = value.get<std::string>();
      if (text.rfind("http", 0) != 0 || text.find("%s") == std::string::npos) return false;
      settings.custom_search_url = text;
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

SettingsOperations::SettingsOperations(BrowserController& controller) : controller_(controller) {}

// The effect runs after the value is stored, because the steps it calls read the settings back
// from the workspace, as ApplyLocalization does. The save and the push come last and cover
// whatever the effect changed.
bool SettingsOperations::SetSetting(const std::string& key, const json::Value& value) {
  auto row = Rows().find(key);
  if (row == Rows().end()) return false;
  core::Workspace& workspace = controller_.workspace();
  if (!row->second.store(workspace.data.settings, value, workspace)) return false;
  switch (row->second.effect) {
    case Effect::kLocalization:
      ApplyLocalization();
      break;
    case Effect::kAppearance:
      controller_.appearance().ApplyAppearance();
      controller_.appearance().ApplyWebDarkAll();
      break;
    case Effect::kWebDark:
      controller_.appearance().ApplyWebDarkAll();
      break;
    case Effect::kNone:
      break;
  }
  controller_.ScheduleSave();
  controller_.PushState();
  return true;
}

// Each part of the choices is optional: a missing key is skipped, and a look that SetSetting
// refuses is ignored so the rest of the onboarding still goes through.
void SettingsOperations::FinishOnboarding(const json::Value& choices) {
  for (const char* key : {"appearance", "theme"}) {
    if (const json::Value* value = json::Get(choices, key)) SetSetting(key, *value);
  }
  core::Workspace& workspace = controller_.workspace();
  bool first = true;
  for (const json::Value& choice : json::Arr(choices, "spaces")) {
    const std::string name = json::Str(choice, "name", "");
    const std::string icon = json::Str(choice, "icon", "");
    const std::string color = json::Str(choice, "color", "");
    // The first choice reshapes the space that already exists and the later ones add new spaces.
    // Starting from one space, three choices therefore end with three spaces, not four.
    if (first) {
      first = false;
      if (workspace.data.spaces.empty()) continue;
      core::Workspace::SpacePatch patch;
      patch.name = name;
      patch.icon = icon;
      patch.color = color;
      workspace.UpdateSpace(workspace.data.spaces.front().id, patch);
    } else {
      // The colour comes before the icon in this call, unlike the order in which they are read
      // above.
      workspace.AddSpace(name, color, icon, "");
    }
  }
  // The object is kept in a local because `name` points into it. The folder goes into the first
  // space, whose name may just have changed, and a name that is not a string becomes an empty one.
  const json::Value account = json::Obj(choices, "account");
  if (const json::Value* name = json::Get(account, "name"); name && !workspace.data.spaces.empty()) {
    workspace.AddFolder(workspace.data.spaces.front().id, name->is_string() ? name->get<std::string>() : "", true,
                        "", "", "");
  }
  core::Settings& settings = workspace.data.settings;
  settings.onboarded = true;
  // Records which version of the onboarding was completed, as the language profile states it, or 1
  // when the profile has no such number.
  settings.onboarding_version = json::Int(json::Obj(l10n::Snapshot(), "profile"), "onboardingVersion", 1);
  // The onboarded mark is set before the sheet closes, so the window chrome, the save and the
  // pushed state that follow all see a finished onboarding.
  controller_.sheets().HideSheet(true);
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

// Writes to the workspace without saving or pushing, which is left to the caller. The name and the
// engine come from the localisation as it stands at this moment, so it has to be configured
// beforehand. The patch sets the name alone.
void SettingsOperations::ApplyFirstRunDefaults() {
  core::Workspace& workspace = controller_.workspace();
  core::Workspace::SpacePatch patch;
  patch.name = l10n::Text("default.personal");
  workspace.UpdateSpace(workspace.data.active_space_id, patch);
  core::Settings& settings = workspace.data.settings;
  // A region without an engine of its own leaves the setting's current value in place.
  if (std::string engine = l10n::RegionString("searchEngine"); !engine.empty()) settings.search_engine = engine;
  const std::vector<std::string> languages = platform::GetSystemLocale().languages;
  // The first system language decides; an empty list is treated as English, which also avoids
  // reading the front of an empty vector.
  settings.translate_to = core::TranslationLanguage(languages.empty() ? "en" : languages.front());
}

// Configure reports whether anything changed, so a setting that leads to the same bundle costs no
// rebuild and no scripts in open pages.
void SettingsOperations::ApplyLocalization() {
  if (l10n::Configure(controller_.workspace().data.settings)) RefreshLocalization();
}

// The stored documents are rebuilt before the open pages are relabelled, so a new-tab page loaded
// from now on gets the new language too. It pushes the state itself because callers may come here
// without going through SetSetting.
void SettingsOperations::RefreshLocalization() {
  platform::RefreshLocalizedUi();
  UpdateNewTabData();
  // Open new-tab pages relabel themselves from the new bundle; the guard in
  // the script leaves any other page alone. The runtimes are keyed by tab id,
  // so they are visited in that order.
  const std::string script = newtab::LocaleScript(l10n::Bootstrap());
  for (const auto& [id, runtime] : controller_.runtimes()) {
    WebKitWebView* browser = runtime.browser.get();
    // A tab can have a runtime without a web view, and a view that has loaded nothing has no
    // address; both are passed over.
    if (!browser) continue;
    const char* uri = webkit_web_view_get_uri(browser);
    if (!uri || !newtab::IsNewTabUrl(uri)) continue;
    // The script's length is given explicitly, the null world means the page's own script world,
    // and without a callback the result is not waited for.
    webkit_web_view_evaluate_javascript(browser, script.c_str(), static_cast<gssize>(script.size()), nullptr, "",
                                        nullptr, nullptr, nullptr);
  }
  controller_.PushState();
}

// Works in two passes: first each document is rebuilt and stored, then the open pages whose
// document really changed get a script. If only one of two spaces changed, the map holds one entry
// and the pages of the other space are left alone.
void SettingsOperations::UpdateNewTabData() {
  std::map<std::string, std::string> changed;
  for (newtab::Document& document : newtab::BuildDocuments(controller_.workspace(), controller_.history())) {
    // The script has to be made first, because the next line moves the text out of the document.
    std::string script = newtab::DataScript(document.text);
    if (newtab::SetData(document.id, std::move(document.text))) changed[document.id] = std::move(script);
  }
  if (changed.empty()) return;
  // New-tab pages already open show what changed at once: a space renamed
  // in a sheet, a new shortcut.
  for (const auto& [id, runtime] : controller_.runtimes()) {
    WebKitWebView* browser = runtime.browser.get();
    const char* uri = browser ? webkit_web_view_get_uri(browser) : nullptr;
    if (!uri || !newtab::IsNewTabUrl(uri)) continue;
    // A page is matched to its document through the network session of its view, so the key
    // derived from the session must equal the document's id. No entry means that nothing changed
    // for this page.
    auto script = changed.find(newtab::KeyForSession(webkit_web_view_get_network_session(browser)));
    if (script == changed.end()) continue;
    webkit_web_view_evaluate_javascript(browser, script->second.c_str(), static_cast<gssize>(script->second.size()),
                                        nullptr, "", nullptr, nullptr, nullptr);
  }
}

// Reads the settings at each call, so a new engine takes effect with the next search and no copy
// has to be refreshed.
std::string SettingsOperations::SearchTemplate() const {
  const core::Settings& settings = controller_.workspace().data.settings;
  return core::SearchTemplate(settings.search_engine, settings.custom_search_url);
}

}  // namespace zelto
