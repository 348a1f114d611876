#include <gtest/gtest.h>

#include "core/proxy.h"

namespace zelto::core {
namespace {

TEST(DetectNodeRegion, Table) {
  struct Case {
    const char* name;
    const char* server;
    const char* region;
  };
  const Case cases[] = {
      // Flags, Chinese and English place names.
      {"🇯🇵 Premium 01", "192.0.2.1", "JP"},
      {"香港 01", "192.0.2.1", "HK"},
      {"台灣 IPLC", "192.0.2.1", "TW"},
      {"狮城 专线", "192.0.2.1", "SG"},
      {"首尔", "192.0.2.1", "KR"},
      {"Node tokyo 2", "192.0.2.1", "JP"},
      {"Frankfurt", "192.0.2.1", "DE"},
      {"new york 5", "192.0.2.1", "US"},
      {"Kuala Lumpur", "192.0.2.1", "MY"},
      {"迪拜", "192.0.2.1", "AE"},
      // Codes standing as words, at the start, between name and server, at the end.
      {"hk", "192.0.2.1", "HK"},
      {"Node US", "192.0.2.1", "US"},
      {"UK 3", "192.0.2.1", "GB"},
      {"[JP] 1", "192.0.2.1", "JP"},
      {"Premium-SG", "192.0.2.1", "SG"},
      {"(HK) 2", "192.0.2.1", "HK"},
      // The server alone decides when the name says nothing.
      {"Node 7", "lax-04.example.com", "US"},
      {"Node 7", "hk-edge.example.net", "HK"},
      // The first rule with any match wins, and short codes match inside words.
      {"日本 via -HK", "192.0.2.1", "HK"},
      {"France 1", "192.0.2.1", "DE"},
      {"single", "192.0.2.1", "SG"},
      {"Paris", "192.0.2.1", "FR"},
      // Nothing to find: a code glued into a longer word that no pattern covers.
      {"Node 1", "192.0.2.1", ""},
      {"ushk", "192.0.2.1", ""},
      {"Trusted", "198.51.100.7", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.server);
    EXPECT_EQ(DetectNodeRegion(c.name, c.server), c.region);
  }
}

TEST(RegionFlag, LettersGiveFlagsAnythingElseTheGlobe) {
  EXPECT_EQ(RegionFlag("GB"), "\U0001F1EC\U0001F1E7");
  EXPECT_EQ(RegionFlag("hk"), "🇭🇰");
  EXPECT_EQ(RegionFlag("Az"), "\U0001F1E6\U0001F1FF");
  for (const char* code : {"", "A", "A1", "USA", "é"}) EXPECT_EQ(RegionFlag(code), "\U0001F310") << code;
}

}  // namespace
}  // namespace zelto::core
