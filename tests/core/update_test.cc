#include "core/update.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::RunCommand;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

// ---------------------------------------------------------------------------
// Versions

struct VersionCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(CompareVersions, OrdersReleasesAndPreReleasesBothWays) {
  const VersionCase cases[] = {
      // Equal releases, with the forms that normalise away.
      {"1.2.3", "1.2.3", 0},
      {"v1.2.0", "1.2", 0},
      {"V1.2", "1.2.0.0", 0},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0.0+exp-1", "1.0.0", 0},  // the '-' belongs to the build metadata
      {"1.0.0-rc.1+build", "1.0.0-rc.1", 0},
      {"01.002.0", "1.2", 0},  // leading zeros
      {"1.0.0-01", "1.0.0-1", 0},
      // Greater and smaller releases.
      {"1.10.0", "1.9.9", 1},
      {"2", "1.99.99", 1},
      {"1.2.0.1", "1.2", 1},
      {"0.3.8", "0.3.9", -1},
      {"999999999.0", "999999998.999999999", 1},
      // Pre-release precedence.
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-1", "1.0.0-a", -1},  // numeric is older than text
      {"1.0.0-Z", "1.0.0-a", -1},  // byte order, upper case first
      {"1.0.0-a", "1.0.0-\xC3\xA9", -1},  // bytes compare unsigned
      {"1.0.0-", "1.0.0", -1},
      {"1.0.0-", "1.0.0-a", -1},
      {"1.0.0-a..b", "1.0.0-a.b", -1},  // an empty identifier is text
      {"1.1-rc.1", "1.0", 1},  // the release numbers decide first
      // Identifiers of 10 digits or more are text: "1..." sorts before "9...",
      // and a 9-digit number is older than any of them.
      {"1.0.0-10000000000", "1.0.0-9000000000", -1},
      {"1.0.0-999999999", "1.0.0-1000000000", -1},
      // Malformed and over-long release parts are older than any valid version
      // and equal to each other.
      {"abc", "xyz", 0},
      {"abc", "0.0.1", -1},
      {"1.2.x", "0.0.1", -1},
      {"1.2.", "0.0.1", -1},
      {"1..2", "0.0.1", -1},
      {"", "0", -1},
      {"-rc.1", "0", -1},
      {"vv1", "0", -1},
      {" 1.0", "0", -1},
      {"1234567890", "0.0.1", -1},
      {"1.2.x", "1.2.", 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected);
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected);
  }
}

TEST(UpdatePlatform, NamesTheDebianBuild) { EXPECT_EQ(UpdatePlatform(), "linux-deb"); }

// ---------------------------------------------------------------------------
// Manifests

json::Value ValidManifest() {
  return json::Value{
      {"version", "2.1.0"},
      {"date", "2026-12-01"},
      {"page", "https://updates.example/release/2.1.0"},
      {"notes", {{"en", {"Faster tabs", "Fixes"}}, {"zh-Hans", {"更快"}}}},
      {"download",
       {{"url", "https://cdn.example/tarvok-2.1.0.deb"},
        {"sha256Url", "https://cdn.example/tarvok-2.1.0.deb.sha256"}}},
      {"ignored", 1},
  };
}

TEST(ParseUpdateManifest, ReadsEveryMember) {
  auto info = ParseUpdateManifest(ValidManifest());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "2.1.0");
  EXPECT_EQ(info->date, "2026-12-01");
  EXPECT_EQ(info->page, "https://updates.example/release/2.1.0");
  EXPECT_EQ(info->package_url, "https://cdn.example/tarvok-2.1.0.deb");
  EXPECT_EQ(info->checksum_url, "https://cdn.example/tarvok-2.1.0.deb.sha256");
  std::map<std::string, std::vector<std::string>> notes = {
      {"en", {"Faster tabs", "Fixes"}}, {"zh-Hans", {"更快"}}};
  EXPECT_EQ(info->notes, notes);
}

TEST(ParseUpdateManifest, OptionalMembersMayBeMissingOrMistyped) {
  json::Value minimal = {{"version", "1.0"}, {"page", "https://updates.example/"}};
  auto info = ParseUpdateManifest(minimal);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->date, "");
  EXPECT_TRUE(info->notes.empty());
  EXPECT_EQ(info->package_url, "");

  json::Value mistyped = ValidManifest();
  mistyped["date"] = 20261201;
  mistyped["notes"] = json::Value::array({"en"});
  mistyped["download"] = "https://cdn.example/tarvok.deb";
  info = ParseUpdateManifest(mistyped);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->date, "");
  EXPECT_TRUE(info->notes.empty());
  EXPECT_EQ(info->package_url, "");
  EXPECT_EQ(info->checksum_url, "");
}

TEST(ParseUpdateManifest, RejectsValuesThatAreNotObjects) {
  for (const json::Value& value :
       {json::Value::array({ValidManifest()}), json::Value("2.1.0"), json::Value(nullptr),
        json::Parse("{")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(ParseUpdateManifest(value).has_value());
  }
}

struct MemberCase {
  const char* key;
  json::Value value;  // null: the member is removed
  bool accepted;
};

TEST(ParseUpdateManifest, ChecksVersionAndPage) {
  std::string dotted_zeros;
  for (int i = 0; i < 19; ++i) dotted_zeros += ".0";
  const MemberCase cases[] = {
      // Each required member missing in turn, or of the wrong type.
      {"version", nullptr, false},
      {"page", nullptr, false},
      {"version", 2, false},
      {"page", json::Value::array({"https://updates.example/"}), false},
      // Version length and release part.
      {"version", "10" + dotted_zeros, true},  // 40 bytes
      {"version", "100" + dotted_zeros, false},  // 41 bytes
      {"version", "1.0.0-" + std::string(34, 'a'), true},
      {"version", "1.0.0-" + std::string(35, 'a'), false},
      {"version", "", false},
      {"version", "-rc.1", false},
      {"version", "v2.0.0", false},
      {"version", "2.0.0+7", false},
      {"version", "2.0.0-rc.1+7", true},
      {"version", "2..0", false},
      {"version", "2.0.", false},
      {"version", "2.x", false},
      {"version", "1234567890.0", false},
      {"version", "2.0.0-", true},
      // Safe pages.
      {"page", "https://updates.example", true},
      {"page", "https://updates.example/a@b?c=@#@", true},  // '@' after the host
      {"page", "http://localhost", true},
      {"page", "http://localhost:8080/release", true},
      {"page", "http://localhost/release", true},
      {"page", "http://127.0.0.1:41234", true},
      {"page", "http://127.0.0.1/", true},
      // Unsafe pages.
      {"page", "", false},
      {"page", "http://updates.example/", false},
      {"page", "http://localhostile.example/", false},
      {"page", "http://localhost.example/", false},
      {"page", "http://127.0.0.10/", false},
      {"page", "HTTPS://updates.example/", false},
      {"page", " https://updates.example/", false},
      {"page", "javascript:alert(1)", false},
      {"page", "file:///etc/passwd", false},
      {"page", "ftp://updates.example/", false},
      {"page", "data:text/html,hi", false},
      {"page", "tarvok://ui/settings", false},
      // Credentials in the URL, including the forms that would reach another
      // machine over plain http.
      {"page", "https://user:secret@updates.example/", false},
      {"page", "https://updates.example@evil.example/", false},
      {"page", "http://localhost:80@evil.example/", false},
      {"page", "http://127.0.0.1:@evil.example", false},
      {"page", "http://localhost:\\@evil.example/", false},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    json::Value manifest = ValidManifest();
    if (c.value.is_null()) {
      manifest.erase(c.key);
    } else {
      manifest[c.key] = c.value;
    }
    auto info = ParseUpdateManifest(manifest);
    ASSERT_EQ(info.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(std::string(c.key) == "version" ? info->version : info->page, c.value.get<std::string>());
    }
  }
}

TEST(ParseUpdateManifest, KeepsDownloadUrlsOnlyAsAPairOfSafeUrls) {
  struct Case {
    json::Value download;
    bool kept;
  };
  const Case cases[] = {
      {{{"url", "https://cdn.example/a.deb"}, {"sha256Url", "https://cdn.example/a.sha256"}}, true},
      {{{"url", "http://127.0.0.1:9000/a.deb"}, {"sha256Url", "http://localhost/a.sha256"}}, true},
      {{{"url", "https://cdn.example/a.deb"}, {"sha256Url", ""}}, false},
      {{{"url", "https://cdn.example/a.deb"}}, false},
      {{{"sha256Url", "https://cdn.example/a.sha256"}}, false},
      {{{"url", "http://cdn.example/a.deb"}, {"sha256Url", "https://cdn.example/a.sha256"}}, false},
      {{{"url", "https://cdn.example/a.deb"}, {"sha256Url", "file:///tmp/a.sha256"}}, false},
      {{{"url", "https://u:p@cdn.example/a.deb"}, {"sha256Url", "https://cdn.example/a.sha256"}}, false},
      {{{"url", 1}, {"sha256Url", "https://cdn.example/a.sha256"}}, false},
      {json::Value::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download.dump());
    json::Value manifest = ValidManifest();
    manifest["download"] = c.download;
    auto info = ParseUpdateManifest(manifest);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->package_url, c.kept ? json::Str(c.download, "url") : "");
    EXPECT_EQ(info->checksum_url, c.kept ? json::Str(c.download, "sha256Url") : "");
  }
}

TEST(ParseUpdateManifest, CutsNotesToTheirLimits) {
  json::Value lines = json::Value::array();
  for (int i = 0; i < 30; ++i) {
    lines.push_back("line " + std::to_string(i));
    lines.push_back(i);  // non-text elements are skipped and do not count
  }
  json::Value notes = {
      {"en", lines},
      {"de", {std::string(1000, 'x'), std::string(399, 'y') + "\xC3\xA9"}},
      {"fr", {1, nullptr}},
      {"it", json::Value::array()},
      {"es", "not a list"},
      {std::string(16, 'k'), {"kept"}},
      {std::string(17, 'k'), {"dropped"}},
  };
  json::Value manifest = ValidManifest();
  manifest["notes"] = notes;
  auto info = ParseUpdateManifest(manifest);
  ASSERT_TRUE(info.has_value());

  std::vector<std::string> first_twelve;
  for (int i = 0; i < 12; ++i) first_twelve.push_back("line " + std::to_string(i));
  EXPECT_EQ(info->notes["en"], first_twelve);
  // A byte cut, even through the middle of a two-byte character.
  EXPECT_EQ(info->notes["de"],
            (std::vector<std::string>{std::string(400, 'x'), std::string(399, 'y') + "\xC3"}));
  EXPECT_TRUE(info->notes.contains("fr"));
  EXPECT_TRUE(info->notes["fr"].empty());
  EXPECT_TRUE(info->notes.contains("it"));
  EXPECT_FALSE(info->notes.contains("es"));
  EXPECT_TRUE(info->notes.contains(std::string(16, 'k')));
  EXPECT_FALSE(info->notes.contains(std::string(17, 'k')));
}

TEST(ParseUpdateManifest, KeepsThe24SmallestAcceptableLanguages) {
  json::Value notes = json::Value::object();
  for (int i = 0; i < 30; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "l%02d", i);
    notes[key] = {"text"};
  }
  // Members that are skipped sort first and take no place among the 24.
  notes["a-key-of-17-bytes"] = {"text"};
  notes["b"] = "text";
  json::Value manifest = ValidManifest();
  manifest["notes"] = notes;
  auto info = ParseUpdateManifest(manifest);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->notes.size(), 24u);
  EXPECT_EQ(info->notes.begin()->first, "l00");
  EXPECT_EQ(info->notes.rbegin()->first, "l23");
}

// ---------------------------------------------------------------------------
// Digests

TEST(Sha256File, MatchesSha256sumAcrossBlockAndChunkBoundaries) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, size_t{(1 << 20) + 1}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::string path = dir.Child("package-" + std::to_string(size));
    WriteFileForTest(path, bytes);
    int exit_code = -1;
    std::string expected = RunCommand("sha256sum '" + path + "'", &exit_code).substr(0, 64);
    ASSERT_EQ(exit_code, 0);
    EXPECT_EQ(Sha256File(path), expected);
  }
  EXPECT_EQ(Sha256File(dir.Child("package-0")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, IsEmptyForWhatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(Sha256File(dir.Child("missing.deb")), "");
  // A directory opens for reading but every read fails; it must not pass as
  // the empty message.
  EXPECT_EQ(Sha256File(dir.path()), "");
}

TEST(ParseSha256File, TakesTheFirstRunOfHexDigits) {
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {lower + "  tarvok-2.1.0.deb\n", lower},
      {lower + " *tarvok-2.1.0.deb\n", lower},
      {upper + "  tarvok-2.1.0.deb\n", lower},
      {lower, lower},
      {lower + "\n", lower},
      {"\xEF\xBB\xBF  \r\n" + lower + "\r\n", lower},
      {"tx: " + lower, lower},  // a leading name without hexadecimal digits
      {lower + "0123", lower},  // more digits after 64 are not looked at
      {lower + lower, lower},
      {"", ""},
      {"\n  \n", ""},
      {lower.substr(0, 63), ""},
      {lower.substr(0, 63) + "  tarvok.deb", ""},
      {"abc " + lower, ""},
      {"tarvok-2.1.0.deb  " + lower, ""},
      {"SHA256 (tarvok.deb) = " + lower, ""},
      {lower.substr(0, 32) + "-" + lower.substr(32), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSha256File(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zelto::core
