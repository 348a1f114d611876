/*
 * Pins how locale names in POSIX or tag form become normalised language tags, and how those tags
 * drive every later choice. A tag expands into a chain of fallbacks from specific to general, and
 * the matching and web language tests rely on that chain.
 */
#include "core/locale.h"

#include <gtest/gtest.h>

namespace zelto::core {
namespace {

using List = std::vector<std::string>;

TEST(Locale, NormaliseRegionAndFallbacks) {
  struct Case {
    std::string input;
    std::string normalised;
    std::string region;
    List fallbacks;
  } cases[] = {
      {"en_US.UTF-8", "en-US", "US", {"en-US", "en"}},
      {"de_DE@euro", "de-DE", "DE", {"de-DE", "de"}},
      {"C", "en-US", "", {"en-US", "en"}},
      {"C.UTF-8", "en-US", "", {"en-US", "en"}},
      {"POSIX", "en-US", "", {"en-US", "en"}},
      {"zh-hant-tw", "zh-Hant-TW", "TW", {"zh-Hant-TW", "zh-Hant"}},
      {"zh_CN.UTF-8", "zh-CN", "CN", {"zh-CN", "zh-Hans-CN", "zh-Hans"}},
      {"zh-TW", "zh-TW", "TW", {"zh-TW", "zh-Hant-TW", "zh-Hant"}},
      {"zh-HK", "zh-HK", "HK", {"zh-HK", "zh-Hant-HK", "zh-Hant"}},
      {"zh-MO", "zh-MO", "MO", {"zh-MO", "zh-Hant-MO", "zh-Hant"}},
      {"zh-Hant-HK", "zh-Hant-HK", "HK", {"zh-Hant-HK", "zh-Hant"}},
      {"zh-SG", "zh-SG", "SG", {"zh-SG", "zh-Hans-SG", "zh-Hans"}},
      {"zh", "zh", "", {"zh", "zh-Hans"}},
      {"zh-Hans-HK", "zh-Hans-HK", "HK", {"zh-Hans-HK", "zh-Hans"}},
      {"en-US-u-ca-gregory", "en-US", "US", {"en-US", "en"}},
      {"es-419", "es-419", "", {"es-419", "es"}},
      {"sr-latn-rs", "sr-Latn-RS", "RS", {"sr-Latn-RS", "sr-Latn", "sr"}},
      {"EN", "en", "", {"en"}},
      {"en--US", "", "", {}},
      {"en-", "", "", {}},
      {"-en", "", "", {}},
      {"e", "", "", {}},
      {"english", "", "", {}},
      {"", "", "", {}},
      {"en-abcdefghi", "", "", {}},
      {"en-U$", "", "", {}},
      {std::string(81, 'a'), "", "", {}},
  };
  // All three functions get the raw input, so each has to normalise for itself. "zh_CN.UTF-8"
  // loses its suffix and becomes zh-CN; its chain then inserts the script, giving zh-CN,
  // zh-Hans-CN, zh-Hans. It ends at the script, whereas sr-Latn-RS goes on down to sr. "C" becomes
  // en-US but reports no region, and malformed input gives empty results throughout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NormalizeLocale(c.input), c.normalised);
    EXPECT_EQ(LocaleRegion(c.input), c.region);
    EXPECT_EQ(LocaleFallbacks(c.input), c.fallbacks);
  }
}

TEST(Locale, IsRegion) {
  EXPECT_TRUE(IsRegion("CN"));
  EXPECT_FALSE(IsRegion("cn"));
  EXPECT_FALSE(IsRegion("419"));
  EXPECT_FALSE(IsRegion("C"));
}

TEST(Locale, TranslationLanguage) {
  struct Case {
    const char* input;
    const char* language;
  } cases[] = {{"zh-TW", "zh-Hant"}, {"zh", "zh-Hans"}, {"zh-SG", "zh-Hans"},
               {"de-DE", "de"},      {"!!", "en"},      {"", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TranslationLanguage(c.input), c.language);
  }
}

TEST(Locale, MatchLocale) {
  List available = {"en", "zh-Hans", "zh-Hant"};
  EXPECT_EQ(MatchLocale({"de-DE", "fr"}, available), "en");
  EXPECT_EQ(MatchLocale({"zh-TW"}, available), "zh-Hant");
  // "fr" has no match, so the next preference is tried, and its chain reaches zh-Hans.
  EXPECT_EQ(MatchLocale({"fr", "zh_CN.UTF-8"}, available), "zh-Hans");
  // The answer is "en" even though the available list does not contain it.
  EXPECT_EQ(MatchLocale({"de"}, {"fr"}), "en");
}

TEST(Locale, WebLanguages) {
  EXPECT_EQ(WebLanguages({"zh_CN", "en_US"}), (List{"zh-CN", "zh-Hans-CN", "zh-Hans", "en-US", "en"}));
  EXPECT_EQ(WebLanguages({}), (List{"en-US", "en"}));
  EXPECT_EQ(WebLanguages({"??", ""}), (List{"en-US", "en"}));
  // Each tag adds its whole chain before the cut to ten entries.
  List many = WebLanguages({"sr-Latn-RS", "zh-HK", "de-DE", "fr-FR", "it-IT"});
  // The first four tags add 3, 3, 2 and 2 entries, which fills the ten; it-IT adds nothing and
  // "fr" is last.
  EXPECT_EQ(many.size(), 10u);
  EXPECT_EQ(many.back(), "fr");
}

TEST(Locale, JoinLanguages) {
  EXPECT_EQ(JoinLanguages({"de-DE", "de"}), "de-DE,de");
  // Empty entries are skipped together with their commas.
  EXPECT_EQ(JoinLanguages({"", "", "en"}), "en");
  EXPECT_EQ(JoinLanguages({}), "");
}

}  // namespace
}  // namespace zelto::core
