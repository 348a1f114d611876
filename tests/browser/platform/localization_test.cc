/*
 * Tests the process-wide localization bundle that Configure builds from the language settings, the
 * locale environment and the JSON files in the UI directory. The first test queries the bundle
 * while nothing has configured it, so it depends on running before the others. The fixture tests
 * then point the platform paths at a temporary UI directory, write small language files, force a
 * rebuild and read the result through Text, Snapshot, Bootstrap and the other queries. The last
 * tests load the real language files from the source tree and check them against each other.
 * Because the bundle outlives each test, a test must configure it before trusting an answer.
 */
#include "browser/platform/localization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "browser/platform/platform.h"
#include "core/files.h"
#include "support/test_support.h"

namespace zelto::l10n {
namespace {

using zelto::testing::ScopedEnv;
using zelto::testing::SourceDir;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

LanguageSettings WithLanguage(const std::string& ui_language, const std::string& region = "system",
                              std::vector<std::string> web_languages = {}) {
  return LanguageSettings{ui_language, region, std::move(web_languages)};
}

// Kept first: the bundle is process-wide and these are its answers before
// anything has configured it.
TEST(LocalizationBeforeConfigure, AnswersWithKeysAndEmptyBundles) {
  EXPECT_EQ(Text("tab.close"), "tab.close");
  // Arguments are filled into the key itself when no message is found, so a key with placeholders
  // still gives readable text.
  EXPECT_EQ(Text("account.numbered {{count}}", {{"count", "2"}}), "account.numbered 2");
  EXPECT_EQ(EngineName("bing", "Bing"), "Bing");
  EXPECT_EQ(Snapshot(), json::Value::object());
  EXPECT_EQ(Bootstrap(), json::Value::object());
  EXPECT_EQ(RegionString("searchEngine"), "");
  // "system" is a setting rather than a listed language, so it is accepted even while the language
  // list is empty; "en" is not.
  EXPECT_TRUE(Supports("system"));
  EXPECT_FALSE(Supports("en"));
  EXPECT_EQ(LanguagePreferences(), std::vector<std::string>{"en"});
}

// A UI directory of its own with a small set of language files, and a locale
// environment under the test's control.
class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Child("ui/locales"));
    // The locale of the machine running the tests must not leak in, and a given user data
    // directory would take precedence over the XDG_CONFIG_HOME set below.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG",
                             "ZELTO_USER_DATA_DIR"}) {
      env_.Unset(name);
    }
    env_.Set("XDG_CONFIG_HOME", dir_.Child("config"));
    env_.Set("ZELTO_UI_DIR", dir_.Child("ui"));
    // The paths are taken from the environment at this call, so it has to come after both
    // variables are set.
    platform::InitPaths();

    // The last two entries are there to be dropped: "ZH-hk" is not in canonical form and 7 is not
    // a string. The empty alias for "yue-HK" must not hide the one for "yue".
    WriteLocale("manifest.json", R"({
      "languages": [
        {"id": "en", "name": "English"},
        {"id": "en-GB", "inherits": "en"},
        {"id": "zh-Hans", "name": "简体中文"},
        {"id": "zh-Hant", "inherits": "zh-Hans"},
        {"id": "zh-Hant-HK", "inherits": "zh-Hant"},
        {"id": "ZH-hk"},
        {"id": 7}
      ],
      "aliases": {"yue": "zh-Hant", "yue-HK": ""},
      "regions": ["CN", "DE"]
    })");
    WriteLocale("en.json", R"({"a": "English a", "b": "English b", "c": "English c",
                               "d": "English d", "engine.baidu": "Baidu", "n": 5})");
    WriteLocale("zh-Hans.json", R"({"a": "简体 a", "b": "简体 b", "c": "简体 c"})");
    WriteLocale("zh-Hant.json", R"({"a": "繁體 a", "b": "繁體 b"})");
    WriteLocale("zh-Hant-HK.json", R"({"a": "香港 a"})");
    // CN leaves out "weekStart" and DE leaves out the other two keys, so the tests can tell values
    // taken from "default" from a region's own.
    WriteLocale("regions.json", R"({
      "default": {"searchEngine": "bing", "extensionStore": "chrome", "weekStart": 1},
      "CN": {"searchEngine": "baidu", "extensionStore": "edge"},
      "DE": {"weekStart": "monday"}
    })");
  }

  void WriteLocale(const std::string& name, const std::string& content) {
    WriteFileForTest(dir_.Child("ui/locales/" + name), content);
  }

  void SetLocale(const std::string& lang, const std::string& language_list = "") {
    env_.Set("LANG", lang);
    if (language_list.empty()) {
      env_.Unset("LANGUAGE");
    } else {
      env_.Set("LANGUAGE", language_list);
    }
  }

  // Rebuilds from the current files whatever the previous bundle was: an
  // unchanged revision would otherwise keep the old one.
  void ConfigureFresh(const LanguageSettings& settings) {
    // No test asks for region "QQ" as its real setting, so this call moves the bundle to a
    // different revision and the next one has to rebuild. Its result is ignored because the bundle
    // may already be in that state.
    Configure(WithLanguage("system", "QQ"));
    ASSERT_TRUE(Configure(settings));
  }

  std::string Language() { return json::Str(Snapshot(), "language"); }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(LocalizationTest, ChoosesTheLanguageFromSettingsOrSystem) {
  // An explicit, listed setting beats the system, and a language that is not listed ends at "en".
  // Chinese regions map to a script: zh_TW has no entry of its own but reaches "zh-Hant", and
  // zh_SG reaches "zh-Hans". With LANG=C the LANGUAGE list is ignored, so "zh_TW" there still
  // gives "en".
  struct Case {
    std::string lang, language_list, ui_language, expected;
  } cases[] = {
      {"zh_TW.UTF-8", "zh_TW:en", "system", "zh-Hant"},
      {"zh_TW.UTF-8", "zh_TW:en", "zh-Hans", "zh-Hans"},
      {"de_DE.UTF-8", "", "system", "en"},
      {"zh_HK.UTF-8", "", "system", "zh-Hant-HK"},
      {"zh_SG.UTF-8", "", "system", "zh-Hans"},
      {"en_GB.UTF-8", "", "system", "en-GB"},
      {"en_US.UTF-8", "", "system", "en"},
      {"yue_HK.UTF-8", "", "system", "zh-Hant"},  // through the alias of "yue"
      {"C", "zh_TW", "system", "en"},
      {"de_DE.UTF-8", "", "fr", "en"},
      {"de_DE.UTF-8", "", "zh-Hant", "zh-Hant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.language_list + " " + c.ui_language);
    SetLocale(c.lang, c.language_list);
    ConfigureFresh(WithLanguage(c.ui_language));
    EXPECT_EQ(Language(), c.expected);
  }
}

TEST_F(LocalizationTest, MessagesFollowFallbacksAndInheritance) {
  // The lookup goes zh-Hant-HK, zh-Hant, zh-Hans and then English, although zh-Hans names no
  // parent. Each key from "a" to "d" is first found one step further along that chain.
  ConfigureFresh(WithLanguage("zh-Hant-HK"));
  EXPECT_EQ(Text("a"), "香港 a");
  EXPECT_EQ(Text("b"), "繁體 b");
  EXPECT_EQ(Text("c"), "简体 c");
  EXPECT_EQ(Text("d"), "English d");
  EXPECT_EQ(Text("n"), "n");  // not a string
  EXPECT_EQ(Text("missing"), "missing");

  // A cycle in "inherits" ends at the first repeated tag; a parent that is
  // not listed itself still counts; a later entry for the same id wins; a
  // parent that is no canonical tag is never read as a file.
  WriteLocale("manifest.json", R"({"languages": [
      {"id": "en"},
      {"id": "zh-Hans", "inherits": "zh-Hant"},
      {"id": "zh-Hant", "inherits": "zh-Hans"},
      {"id": "de", "inherits": "ZZ"},
      {"id": "de", "inherits": "nl"},
      {"id": "fr", "inherits": "../secret"}]})");
  WriteLocale("nl.json", R"({"a": "Nederlands a", "b": "Nederlands b"})");
  WriteLocale("de.json", R"({"a": "Deutsch a"})");
  WriteLocale("fr.json", R"({"a": "Français a"})");
  // This is the exact place "../secret" would lead to from the locales directory. If it were read,
  // "b" would give "secret" instead of the English text expected below.
  WriteFileForTest(dir_.Child("ui/secret.json"), R"({"b": "secret"})");
  ConfigureFresh(WithLanguage("zh-Hant"));
  EXPECT_EQ(Text("a"), "繁體 a");
  EXPECT_EQ(Text("c"), "简体 c");
  ConfigureFresh(WithLanguage("de"));
  EXPECT_EQ(Text("a"), "Deutsch a");
  EXPECT_EQ(Text("b"), "Nederlands b");
  ConfigureFresh(WithLanguage("fr"));
  EXPECT_EQ(Text("a"), "Français a");
  EXPECT_EQ(Text("b"), "English b");
}

TEST_F(LocalizationTest, MissingAndMalformedFilesAreEmpty) {
  std::filesystem::remove(dir_.Child("ui/locales/en.json"));
  ConfigureFresh(WithLanguage("zh-Hans"));
  EXPECT_EQ(Text("a"), "简体 a");
  EXPECT_EQ(Text("d"), "d");

  // The comment makes the whole manifest invalid JSON, so no language is listed and even an
  // explicit "zh-Hans" falls back to "en". As en.json was removed above, "a" then comes back as
  // its key.
  WriteLocale("manifest.json", "{\"languages\": [{\"id\": \"zh-Hans\"}] // comment\n}");
  ConfigureFresh(WithLanguage("zh-Hans"));
  EXPECT_EQ(Language(), "en");
  EXPECT_FALSE(Supports("zh-Hans"));
  EXPECT_EQ(Text("a"), "a");
  EXPECT_EQ(Snapshot()["languages"], json::Value::array());

  // This one is valid JSON but not an object, which must count as empty just like a file that
  // cannot be parsed.
  WriteLocale("manifest.json", "[1, 2]");
  WriteLocale("regions.json", "not json");
  ConfigureFresh(WithLanguage("system", "CN"));
  EXPECT_EQ(Snapshot()["profile"], json::Value::object());
  EXPECT_EQ(RegionString("searchEngine"), "");
}

TEST_F(LocalizationTest, RegionGivesFormatLocaleAndProfile) {
  SetLocale("en_US.UTF-8");
  // LC_TIME decides the system region and formats while LANG still decides the language, so the
  // two can be told apart below.
  env_.Set("LC_TIME", "en_GB.UTF-8");
  ConfigureFresh(WithLanguage("zh-Hans", "DE"));
  json::Value snapshot = Snapshot();
  EXPECT_EQ(snapshot["region"], "DE");
  // An explicit region is joined to the bare language: "zh-Hans" with "DE" gives "zh-DE", without
  // the script.
  EXPECT_EQ(snapshot["formatLocale"], "zh-DE");
  EXPECT_EQ(snapshot["hourCycle"], "");
  EXPECT_EQ(snapshot["systemRegion"], "GB");
  // The region's entries are laid over "default" key by key, and a value may change type: the
  // number 1 becomes "monday".
  EXPECT_EQ(snapshot["profile"],
            json::Value({{"searchEngine", "bing"}, {"extensionStore", "chrome"}, {"weekStart", "monday"}}));

  ConfigureFresh(WithLanguage("zh-Hans", "system"));
  snapshot = Snapshot();
  EXPECT_EQ(snapshot["region"], "GB");
  // With the region left to the system, the system's format locale is used whole, so the UI
  // language "zh-Hans" plays no part. GB has no profile of its own and gets the default one.
  EXPECT_EQ(snapshot["formatLocale"], "en-GB");
  EXPECT_EQ(RegionString("searchEngine"), "bing");

  ConfigureFresh(WithLanguage("system", "CN"));
  EXPECT_EQ(RegionString("searchEngine"), "baidu");
  EXPECT_EQ(RegionString("extensionStore"), "edge");
  EXPECT_EQ(RegionString("weekStart"), "");  // not a string
  EXPECT_EQ(RegionString("absent"), "");
  EXPECT_EQ(Snapshot()["formatLocale"], "en-CN");

  // Without any locale the format locale is the chosen language.
  env_.Unset("LC_TIME");
  env_.Unset("LANG");
  ConfigureFresh(WithLanguage("zh-Hans"));
  EXPECT_EQ(Snapshot()["formatLocale"], "zh-Hans");
  EXPECT_EQ(Snapshot()["region"], "");
}

TEST_F(LocalizationTest, TextFillsArgumentsInNameOrder) {
  // The raw string needs the "json" delimiter because "(localised)" is followed by a quote, which
  // would end a plain raw string early.
  WriteLocale("en.json", R"json({
    "tabs": "{{count}} tabs, {{count}} in all",
    "chain": "{{b}} and {{a}}",
    "self": "<{{x}}>",
    "engine.bing": "Bing (localised)"
  })json");
  ConfigureFresh(WithLanguage("en"));
  EXPECT_EQ(Text("tabs", {{"count", "3"}}), "3 tabs, 3 in all");
  // Text inserted for "a" is searched again for "b", which comes later.
  EXPECT_EQ(Text("chain", {{"a", "{{b}}"}, {"b", "B"}}), "B and B");
  // Text inserted for a name is not searched again for the same name.
  EXPECT_EQ(Text("self", {{"x", "{{x}}{{x}}"}}), "<{{x}}{{x}}>");
  EXPECT_EQ(Text("tabs"), "{{count}} tabs, {{count}} in all");
  EXPECT_EQ(Text("no.such {{n}}", {{"n", "1"}}), "no.such 1");
  EXPECT_EQ(EngineName("bing", "Bing"), "Bing (localised)");
  // There is no "engine.duckduckgo" message, so the name passed by the caller is used rather than
  // the key.
  EXPECT_EQ(EngineName("duckduckgo", "DuckDuckGo"), "DuckDuckGo");
}

TEST_F(LocalizationTest, RebuildsOnlyWhenTheRevisionChanges) {
  SetLocale("en_US.UTF-8");
  ConfigureFresh(WithLanguage("zh-Hans"));
  EXPECT_FALSE(Configure(WithLanguage("zh-Hans")));

  // Files are read again only at a rebuild.
  WriteLocale("zh-Hans.json", R"({"a": "新的 a"})");
  EXPECT_FALSE(Configure(WithLanguage("zh-Hans")));
  EXPECT_EQ(Text("a"), "简体 a");
  // Only the web languages differ here, yet that is enough for a new revision, and the rebuild
  // picks up the file changed above.
  EXPECT_TRUE(Configure(WithLanguage("zh-Hans", "system", {"de-DE"})));
  EXPECT_EQ(Text("a"), "新的 a");

  // The system locale is part of the revision.
  SetLocale("en_GB.UTF-8");
  EXPECT_TRUE(Configure(WithLanguage("zh-Hans", "system", {"de-DE"})));
  EXPECT_FALSE(Configure(WithLanguage("zh-Hans", "system", {"de-DE"})));
}

TEST_F(LocalizationTest, WebLanguagesFromSettingsOrSystem) {
  ConfigureFresh(WithLanguage("system"));
  // No locale variable is set at this point, so this is the default list.
  EXPECT_EQ(WebLanguageList(), "en-US,en");
  ConfigureFresh(WithLanguage("system", "system", {"de-DE", "zh-TW"}));
  // Each tag is followed by its more general forms. "zh-TW" also gains the script its region
  // implies, giving "zh-Hant-TW" and "zh-Hant", but no bare "zh".
  EXPECT_EQ(WebLanguageList(), "de-DE,de,zh-TW,zh-Hant-TW,zh-Hant");
  SetLocale("zh_CN.UTF-8", "zh_CN:en_US");
  ConfigureFresh(WithLanguage("en"));
  EXPECT_EQ(WebLanguageList(), "zh-CN,zh-Hans-CN,zh-Hans,en-US,en");
  // The system list keeps the repeated "zh-CN", once from LANGUAGE and once from LANG, while the
  // web list above drops the duplicate. The UI language "en" affects neither.
  EXPECT_EQ(Snapshot()["systemLanguages"], json::Value({"zh-CN", "en-US", "zh-CN"}));
}

TEST_F(LocalizationTest, BundleShapeAndRevision) {
  SetLocale("zh_CN.UTF-8");
  ConfigureFresh(WithLanguage("system"));
  json::Value bundle = Bootstrap();
  std::set<std::string> keys;
  for (const auto& [key, value] : bundle.items()) keys.insert(key);
  // The comparison is exact, so adding a field to the bundle means adding it here too.
  EXPECT_EQ(keys, (std::set<std::string>{"language", "region", "formatLocale", "hourCycle",
                                         "systemLanguages", "systemRegion", "webLanguages",
                                         "profile", "languages", "regions", "messages",
                                         "revision"}));
  EXPECT_EQ(bundle["messages"]["a"], "简体 a");
  EXPECT_EQ(bundle["languages"][2]["name"], "简体中文");
  EXPECT_EQ(bundle["regions"], json::Value({"CN", "DE"}));
  // The revision is the JSON text of the resolved choices, with sorted keys. Messages, profile and
  // the manifest's lists are not part of it, which is why editing a file alone does not cause a
  // rebuild.
  EXPECT_EQ(bundle["revision"],
            R"({"formatLocale":"zh-CN","hourCycle":"","language":"zh-Hans","region":"CN",)"
            R"("systemLanguages":["zh-CN"],"systemRegion":"CN",)"
            R"("webLanguages":["zh-CN","zh-Hans-CN","zh-Hans"]})");

  json::Value snapshot = Snapshot();
  // The messages are the one difference between the two forms; the snapshot keeps the revision.
  bundle.erase("messages");
  EXPECT_EQ(snapshot, bundle);
}

TEST_F(LocalizationTest, SupportsAndLanguagePreferences) {
  ConfigureFresh(WithLanguage("zh-Hans", "CN"));
  EXPECT_EQ(LanguagePreferences(), (std::vector<std::string>{"zh-Hans-CN", "zh-Hans"}));
  ConfigureFresh(WithLanguage("en-GB", "DE"));
  // "en-GB" already carries a region, so the chosen "DE" is not added to it, unlike "zh-Hans" with
  // "CN" above.
  EXPECT_EQ(LanguagePreferences(), std::vector<std::string>{"en-GB"});
  ConfigureFresh(WithLanguage("en", "system"));
  EXPECT_EQ(LanguagePreferences(), std::vector<std::string>{"en"});

  // Matching is exact, including case. "ZH-hk" stands in the manifest in that very spelling and is
  // still refused.
  for (auto [tag, supported] : {std::pair{"system", true}, {"en", true}, {"zh-Hant-HK", true},
                                {"ZH-hk", false}, {"zh-hk", false}, {"fr", false}, {"", false}}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(Supports(tag), supported);
  }
}

// The language files shipped with the browser.
class ShippedLocalesTest : public ::testing::Test {
 protected:
  static json::Value Load(const std::string& name) {
    auto text = core::ReadFile(SourceDir() + "/ui/locales/" + name);
    // A missing file gives a null value, which then fails the is_object check instead of ending
    // the test here.
    if (!text) return json::Value();
    return json::Parse(*text);
  }

  // The placeholder names a message uses, so that a translation cannot drop
  // or misspell an argument.
  static std::set<std::string> Placeholders(const std::string& message) {
    // A set ignores order and repetition, so a translation may move or repeat an argument:
    // "{{count}} of {{total}}" and "{{total}}: {{count}}" both give count and total.
    std::set<std::string> names;
    static const std::regex kPlaceholder(R"(\{\{([A-Za-z0-9_]+)\}\})");
    for (std::sregex_iterator it(message.begin(), message.end(), kPlaceholder), end; it != end;
         ++it) {
      names.insert((*it)[1]);
    }
    return names;
  }
};

TEST_F(ShippedLocalesTest, EveryFileIsValidAndEveryMessageIsTranslated) {
  for (const char* name : {"manifest.json", "regions.json", "en.json", "zh-Hans.json",
                           "zh-Hant.json"}) {
    SCOPED_TRACE(name);
    json::Value value = Load(name);
    EXPECT_TRUE(value.is_object());
  }

  json::Value manifest = Load("manifest.json");
  std::vector<std::string> ids;
  for (const auto& entry : json::Arr(manifest, "languages")) ids.push_back(json::Str(entry, "id"));
  // Order matters here as well. A newly shipped language has to be added to this list and to the
  // file lists in the loops above and below.
  EXPECT_EQ(ids, (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));

  json::Value english = Load("en.json");
  // Guards the loops below, which would pass without checking anything if the English file were
  // empty.
  ASSERT_GT(english.size(), 100u);
  for (const char* language : {"zh-Hans.json", "zh-Hant.json"}) {
    json::Value translated = Load(language);
    for (const auto& [key, message] : english.items()) {
      SCOPED_TRACE(std::string(language) + " " + key);
      ASSERT_TRUE(message.is_string());
      EXPECT_FALSE(message.get<std::string>().empty());
      const json::Value* translation = json::Get(translated, key.c_str());
      // These two checks must stop the test, since the lines after them dereference the pointer
      // and read the value as a string.
      ASSERT_NE(translation, nullptr);
      ASSERT_TRUE(translation->is_string());
      EXPECT_FALSE(translation->get<std::string>().empty());
      EXPECT_EQ(Placeholders(translation->get<std::string>()),
                Placeholders(message.get<std::string>()));
    }
    // The opposite direction: a key left behind after its English message was removed or renamed
    // is caught here.
    for (const auto& [key, message] : translated.items()) {
      SCOPED_TRACE(std::string(language) + " has a key English lacks: " + key);
      EXPECT_TRUE(english.contains(key));
    }
  }

  json::Value regions = Load("regions.json");
  for (const char* region : {"default", "CN", "TW", "HK", "US", "GB", "DE", "JP"}) {
    SCOPED_TRACE(region);
    // This reads the file directly, without the defaults laid underneath, so each listed region
    // must spell out both values itself.
    const json::Value& profile = json::Obj(regions, region);
    EXPECT_FALSE(json::Str(profile, "searchEngine").empty());
    EXPECT_FALSE(json::Str(profile, "extensionStore").empty());
  }
}

TEST_F(ShippedLocalesTest, TraditionalChineseIsChosenForTaiwan) {
  ScopedEnv env;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME"}) env.Unset(name);
  TempDir config;
  env.Set("XDG_CONFIG_HOME", config.path());
  env.Set("ZELTO_UI_DIR", SourceDir() + "/ui");
  env.Set("LANG", "zh_TW.UTF-8");
  platform::InitPaths();
  // The same detour through region "QQ" as in ConfigureFresh, so that the next call rebuilds from
  // the shipped files.
  Configure(WithLanguage("system", "QQ"));
  ASSERT_TRUE(Configure(WithLanguage("system")));
  EXPECT_EQ(json::Str(Snapshot(), "language"), "zh-Hant");
  // The expected text comes from the shipped file, so rewording a translation does not break this
  // test.
  EXPECT_EQ(Text("tab.close"), Load("zh-Hant.json")["tab.close"]);
  EXPECT_EQ(RegionString("searchEngine"), json::Str(json::Obj(Load("regions.json"), "TW"), "searchEngine"));
}

}  // namespace
}  // namespace zelto::l10n
