// Settings as the sheets and agents change them: each key takes only the
// values it accepts, a refused value changes nothing, and the onboarding
// choices pass through the same checks.
#include <gtest/gtest.h>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

// GoogleTest builds a new fixture for each test, so no setting or space carries over from one test
// to the next. The tests call the settings operations directly and never start the browser or open
// a window.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    setenv("ZELTO_UI_DIR", (testing::SourceDir() + "/ui").c_str(), 1);
    platform::InitPaths();
    l10n::Configure(settings());
    // The controller is a member, so it was already constructed before SetUp ran. It gets its
    // temporary directory here, before a test body changes a setting.
    controller_.SetDataDirForTesting(dir_.path());
  }
  // Returns a reference to the live settings, so each call sees the latest change. Code that needs
  // an earlier state must take a copy.
  core::Settings& settings() { return controller_.workspace().data.settings; }

  // Declared before the controller and therefore destroyed after it, so the directory outlives the
  // controller that uses it.
  testing::TempDir dir_;
  BrowserController controller_;
};

TEST_F(SettingsTest, EachKeyTakesOnlyWhatItAccepts) {
  const std::string space = controller_.workspace().data.spaces.front().id;
  // The third argument decides the folder's kind: true makes an account, false a plain group.
  // externalOpen takes the id of the first and refuses that of the second.
  const std::string account = controller_.workspace().AddFolder(space, "Work", true, "", "", "");
  const std::string group = controller_.workspace().AddFolder(space, "Group", false, "", "", "");
  struct Case {
    const char* key;
    json::Value value;
    // The expected result of SetSetting. True means accepted, not necessarily changed: "custom" is
    // accepted although storing the address has already selected it.
    bool stored;
  };
  // The rows run in order on one controller, so their order matters. "custom" is refused as engine
  // while no address is stored, and accepted once the address with "%s" is in. The translateTo
  // rows mark the length limit: 12 characters pass, 13 and none do not.
  const Case cases[] = {
      {"theme", "ocean", false},
      {"theme", "dusk", true},
      {"wallpaper", "ocean", true},
      {"appearance", "dark", true},
      {"appearance", "Dark", false},
      {"webDark", "off", true},
      {"webDark", "on", false},
      {"startup", "newtab", true},
      {"spaceTint", 1, false},
      {"spaceTint", false, true},
      {"showShortcuts", "true", false},
      {"askDownload", true, true},
      {"translateOffer", false, true},
      {"autoUpdateCheck", false, true},
      {"translateTo", "", false},
      {"translateTo", "abcdefghijkl", true},
      {"translateTo", "abcdefghijklm", false},
      {"externalOpen", group, false},
      {"externalOpen", account, true},
      {"externalOpen", "current", true},
      {"uiLanguage", "xx", false},
      {"uiLanguage", "zh-Hans", true},
      {"uiLanguage", "system", true},
      {"region", "JP", true},
      {"region", "Japan", false},
      {"searchEngine", "custom", false},
      {"customSearchUrl", "https://find.example/?q=", false},
      {"customSearchUrl", "ftp://find.example/?q=%s", false},
      {"customSearchUrl", "", false},
      {"customSearchUrl", "https://find.example/?q=%s", true},
      {"searchEngine", "custom", true},
      {"searchEngine", "nonesuch", false},
      {"searchEngine", "bing", true},
      {"sidebarWidth", 300, false},
      {"onboarded", true, false},
      {"Theme", "dusk", false},
      {"webLanguages", json::Value::array({"en-us", "EN_us", "de"}), true},
      {"webLanguages", json::Value::array({"fr", "%%"}), false},
      {"webLanguages", json::Value::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}), false},
      {"webLanguages", "fr", false},
  };
  for (const Case& c : cases) {
    // This must be a copy; a reference would compare the settings with themselves below.
    const core::Settings before = settings();
    EXPECT_EQ(controller_.settings().SetSetting(c.key, c.value), c.stored) << c.key << " " << c.value.dump();
    if (!c.stored) {
      // Comparing the whole struct also catches a refused key that alters some other field.
      EXPECT_TRUE(settings() == before) << c.key << " " << c.value.dump();
    }
  }
  // From here on, each field holds the last accepted value of its key: externalOpen took the
  // account's id first, then "current".
  EXPECT_EQ(settings().theme, "dusk");
  EXPECT_EQ(settings().wallpaper, "ocean");
  EXPECT_EQ(settings().appearance, "dark");
  EXPECT_EQ(settings().web_dark, "off");
  EXPECT_EQ(settings().startup, "newtab");
  EXPECT_FALSE(settings().space_tint);
  EXPECT_EQ(settings().translate_to, "abcdefghijkl");
  EXPECT_EQ(settings().external_open, "current");
  EXPECT_EQ(settings().ui_language, "system");
  EXPECT_EQ(settings().region, "JP");
  // Choosing "bing" afterwards leaves the custom address stored.
  EXPECT_EQ(settings().custom_search_url, "https://find.example/?q=%s");
  EXPECT_EQ(settings().search_engine, "bing");
  // Normalised tags, in the given order, duplicates kept; the refused list
  // left the earlier one.
  EXPECT_EQ(settings().web_languages, (std::vector<std::string>{"en-US", "en-US", "de"}));
}

TEST_F(SettingsTest, TheCustomAddressSwitchesTheEngineInTheSameStep) {
  ASSERT_TRUE(controller_.settings().SetSetting("customSearchUrl", "http://find.example/?q=%s"));
  EXPECT_EQ(settings().search_engine, "custom");
  EXPECT_EQ(controller_.settings().SearchTemplate(), "http://find.example/?q=%s");
}

TEST_F(SettingsTest, OnboardingDropsRefusedLooksAndKeepsTheRest) {
  // Taken before onboarding renames the space, because the id is what stays the same.
  const std::string first = controller_.workspace().data.spaces.front().id;
  controller_.settings().FinishOnboarding(json::Value{{"appearance", "ocean"},
                                           {"theme", "matcha"},
                                           {"spaces", json::Value::array({{{"name", "Home"}}, {{"name", "Work"}}})},
                                           {"account", {{"name", ""}}}});
  // "ocean" is a wallpaper, not an appearance, so this field keeps its initial value while the
  // theme from the same call is stored.
  EXPECT_EQ(settings().appearance, "system");
  EXPECT_EQ(settings().theme, "matcha");
  EXPECT_TRUE(settings().onboarded);
  EXPECT_EQ(settings().onboarding_version, 1);
  // The first name goes to the existing space, found here by its old id, and only "Work" adds one,
  // which makes two.
  EXPECT_EQ(controller_.workspace().FindSpace(first)->name, "Home");
  EXPECT_EQ(controller_.workspace().data.spaces.size(), 2u);
  // An empty account name does not prevent the account from being created in the first space.
  EXPECT_EQ(controller_.workspace().AccountsOf(first).size(), 1u);
}

}  // namespace
}  // namespace zelto
