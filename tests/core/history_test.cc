#include "core/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

std::vector<std::string> Urls(const std::vector<const HistoryEntry*>& entries) {
  std::vector<std::string> urls;
  for (const HistoryEntry* entry : entries) urls.push_back(entry->url);
  return urls;
}

std::vector<std::string> Urls(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> urls;
  for (const HistoryEntry& entry : entries) urls.push_back(entry.url);
  return urls;
}

History ParseOrDie(const std::string& text) {
  std::optional<History> history = History::Parse(text);
  EXPECT_TRUE(history.has_value()) << text;
  return history.value_or(History{});
}

TEST(History, RecordsOnlyLowerCaseHttpAndHttpsUrls) {
  History history;
  for (const char* url : {"HTTP://shop.test/", "Https://shop.test/", "about:blank", "tarvok://ui/history",
                          "file:///etc/hosts", "data:text/plain,x", "ftp://files.test/", "https:/", ""}) {
    history.AddVisit(url, "title", "s1", 10);
  }
  EXPECT_TRUE(history.entries.empty());
  history.AddVisit("http://", "", "s1", 10);
  history.AddVisit("https://shop.test/", "", "s1", 10);
  EXPECT_EQ(Urls(history.entries), (std::vector<std::string>{"http://", "https://shop.test/"}));
}

TEST(History, CountsVisitsPerUrlAndSpaceAndKeepsKnownTitle) {
  History history;
  history.AddVisit("https://shop.test/", "Shop", "s1", 100);
  history.AddVisit("https://shop.test/", "Shop elsewhere", "s2", 150);
  history.AddVisit("https://shop.test/", "", "s1", 200);
  ASSERT_EQ(history.entries.size(), 2u);
  const HistoryEntry& first = history.entries[0];
  EXPECT_EQ(first.space, "s1");
  EXPECT_EQ(first.visit_count, 2);
  EXPECT_EQ(first.last_visit, 200);
  EXPECT_EQ(first.title, "Shop");
  EXPECT_EQ(history.entries[1].visit_count, 1);
  EXPECT_EQ(history.entries[1].last_visit, 150);

  history.AddVisit("https://shop.test/", "Shop - Cart", "s1", 300);
  EXPECT_EQ(history.entries[0].title, "Shop - Cart");

  history.UpdateTitle("https://shop.test/", "s2", "Renamed");
  history.UpdateTitle("https://shop.test/", "s2", "");
  history.UpdateTitle("https://other.test/", "s2", "Nobody");
  EXPECT_EQ(history.entries[1].title, "Renamed");
  EXPECT_EQ(history.entries[1].visit_count, 1);
  EXPECT_EQ(history.entries[1].last_visit, 150);
  EXPECT_EQ(history.entries.size(), 2u);
}

// Addresses like https://user:password@host/ are sometimes pasted or linked;
// the credentials must not end up in the history list or its file.
TEST(History, NeverStoresUserNameOrPassword) {
  History history;
  history.AddVisit("https://user:hunter2@shop.test/cart?x=1", "Cart", "s1", 10);
  history.AddVisit("http://only-user@shop.test", "", "s1", 11);
  history.AddVisit("https://a@b:c@shop.test:8443/", "", "s1", 12);
  history.AddVisit("https://shop.test/cart?x=1", "", "s1", 13);
  EXPECT_EQ(Urls(history.entries), (std::vector<std::string>{"https://shop.test/cart?x=1", "http://shop.test",
                                                             "https://shop.test:8443/"}));
  EXPECT_EQ(history.entries[0].visit_count, 2);

  history.UpdateTitle("https://other:pw@shop.test/cart?x=1", "s1", "New title");
  EXPECT_EQ(history.entries[0].title, "New title");
  history.Remove("https://x:y@shop.test:8443/", "s1");
  EXPECT_EQ(history.entries.size(), 2u);

  // A "@" after the authority belongs to the path or query and stays.
  history.AddVisit("https://shop.test/@user?mail=a@b.test#c@d", "", "s1", 14);
  history.AddVisit("https://shop.test\\@path", "", "s1", 15);
  EXPECT_EQ(history.entries[2].url, "https://shop.test/@user?mail=a@b.test#c@d");
  EXPECT_EQ(history.entries[3].url, "https://shop.test\\@path");

  // Older files may still hold credentials; reading them drops those too.
  History read = ParseOrDie(R"({"entries":[{"u":"https://me:pw@mail.test/inbox","n":3}]})");
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].url, "https://mail.test/inbox");
  EXPECT_EQ(history.Serialize().find("hunter2"), std::string::npos);
  EXPECT_EQ(read.Serialize().find("pw"), std::string::npos);
}

History FullHistory(size_t count) {
  History history;
  for (size_t i = 0; i < count; ++i) {
    history.AddVisit("https://site.test/" + std::to_string(i), "", "s", static_cast<int64_t>(i));
  }
  return history;
}

TEST(History, NewEntryBeyondCapCutsToMostRecentAndRevisitDoesNot) {
  History history = FullHistory(History::kMaxEntries);
  ASSERT_EQ(history.entries.size(), 5000u);
  history.AddVisit("https://site.test/0", "", "s", 99999);
  EXPECT_EQ(history.entries.size(), 5000u);
  EXPECT_EQ(history.entries.front().url, "https://site.test/0");

  history.AddVisit("https://new.test/", "", "s", 100000);
  ASSERT_EQ(history.entries.size(), 4500u);
  EXPECT_EQ(history.entries[0].url, "https://new.test/");
  EXPECT_EQ(history.entries[1].url, "https://site.test/0");
  for (size_t i = 1; i < history.entries.size(); ++i) {
    ASSERT_GE(history.entries[i - 1].last_visit, history.entries[i].last_visit);
  }
  // The survivors are the newest: 4998 visited pages from time 502 to 4999.
  EXPECT_EQ(history.entries.back().last_visit, 502);

  // Later visits append at the end again until the next cut.
  history.AddVisit("https://later.test/", "", "s", 100001);
  EXPECT_EQ(history.entries.back().url, "https://later.test/");
}

TEST(History, LongerListReadFromFileIsCutAtNextNewEntry) {
  json::Value entries = json::Value::array();
  for (int i = 0; i < 5200; ++i) {
    entries.push_back({{"u", "https://site.test/" + std::to_string(i)}, {"v", i}});
  }
  History history = ParseOrDie(json::Value{{"entries", entries}}.dump());
  EXPECT_EQ(history.entries.size(), 5200u);
  history.AddVisit("https://site.test/7", "", "", 9000);
  EXPECT_EQ(history.entries.size(), 5200u);
  history.AddVisit("https://fresh.test/", "", "", 9001);
  EXPECT_EQ(history.entries.size(), 4500u);
  EXPECT_EQ(history.entries[0].url, "https://fresh.test/");
  EXPECT_EQ(history.entries[1].url, "https://site.test/7");
}

History SearchFixture() {
  History history;
  history.AddVisit("https://docs.test/guide", "The aB Guide", "s1", 30);
  history.AddVisit("https://AB.test/", "", "s2", 40);
  history.AddVisit("https://news.test/", "Caf\xC3\xA9 news", "s1", 10);
  history.AddVisit("https://other.test/", "Nothing", "s1", 20);
  return history;
}

TEST(HistorySearch, MatchesUrlOrTitleIgnoringAsciiCaseNewestFirst) {
  History history = SearchFixture();
  struct Case {
    const char* query;
    size_t limit;
    const char* space;
    std::vector<std::string> expected;
  } cases[] = {
      {"Ab", 10, "", {"https://AB.test/", "https://docs.test/guide"}},
      {"Ab", 10, "s1", {"https://docs.test/guide"}},
      {"Ab", 1, "", {"https://AB.test/"}},
      {"Ab", 0, "", {}},
      {"", 10, "s1", {"https://docs.test/guide", "https://other.test/", "https://news.test/"}},
      {"", 2, "", {"https://AB.test/", "https://docs.test/guide"}},
      {"", 10, "nobody", {}},
      {"CAF\xC3\xA9", 10, "", {"https://news.test/"}},
      // Only ASCII letters are folded: an upper-case E with acute accent does
      // not find the lower-case one.
      {"caf\xC3\x89", 10, "", {}},
      {"GUIDE ", 10, "", {}},
      {".TEST/G", 10, "", {"https://docs.test/guide"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in [" + c.space + "] limit " + std::to_string(c.limit));
    EXPECT_EQ(Urls(history.Search(c.query, c.limit, c.space)), c.expected);
  }
}

TEST(HistoryTopSites, OneEntryPerDisplayHostMostVisitedFirst) {
  History history;
  auto visit = [&](const std::string& url, const std::string& space, int times, int64_t last) {
    for (int i = 0; i < times; ++i) history.AddVisit(url, "", space, last);
  };
  visit("https://www.shop.test/a", "s1", 3, 10);
  visit("http://user@shop.test:8080/b", "s1", 5, 5);
  visit("https://news.test/", "s1", 2, 50);
  visit("https://news.test/today", "s1", 2, 60);
  visit("https://WWW.News.Test/", "s1", 1, 70);
  visit("https://mail.test/", "s1", 4, 1);
  visit("https://busy.test/", "s2", 40, 99);
  visit("https://loose.test/", "", 1, 99);

  EXPECT_EQ(Urls(history.TopSites("s1", 16)),
            (std::vector<std::string>{"http://shop.test:8080/b", "https://mail.test/", "https://news.test/today",
                                      "https://WWW.News.Test/"}));
  EXPECT_EQ(Urls(history.TopSites("s1", 2)),
            (std::vector<std::string>{"http://shop.test:8080/b", "https://mail.test/"}));
  EXPECT_EQ(Urls(history.TopSites("", 16)), (std::vector<std::string>{"https://loose.test/"}));
  EXPECT_TRUE(history.TopSites("s3", 16).empty());
}

TEST(History, ClearingByTimeSpaceAndPairKeepsTheRestInOrder) {
  History history;
  history.AddVisit("https://a.test/", "", "s1", 1000);
  history.AddVisit("https://b.test/", "", "s2", 999);
  history.AddVisit("https://c.test/", "", "s1", 5000);
  history.AddVisit("https://d.test/", "", "s2", 1);

  const int64_t now = 1000 + 3600;
  History last_hour = history;
  last_hour.ClearSince(now - 3600);
  EXPECT_EQ(Urls(last_hour.entries), (std::vector<std::string>{"https://b.test/", "https://d.test/"}));
  History last_day = history;
  last_day.ClearSince(now - 86400);
  EXPECT_TRUE(last_day.entries.empty());
  History everything = history;
  everything.ClearSince(0);
  EXPECT_TRUE(everything.entries.empty());

  History by_space = history;
  by_space.ClearSpace("s1");
  EXPECT_EQ(Urls(by_space.entries), (std::vector<std::string>{"https://b.test/", "https://d.test/"}));

  History duplicated = ParseOrDie(
      R"({"entries":[{"u":"https://a.test/","s":"s1"},{"u":"https://a.test/","s":"s2"},)"
      R"({"u":"https://x.test/","s":"s1"},{"u":"https://a.test/","s":"s1"}]})");
  duplicated.Remove("https://a.test/", "s1");
  EXPECT_EQ(Urls(duplicated.entries), (std::vector<std::string>{"https://a.test/", "https://x.test/"}));
  EXPECT_EQ(duplicated.entries[0].space, "s2");
  duplicated.Remove("https://missing.test/", "s1");
  EXPECT_EQ(duplicated.entries.size(), 2u);
}

TEST(HistoryFile, SerializesCompactWithSortedKeys) {
  History history;
  EXPECT_EQ(history.Serialize(), R"({"entries":[],"version":1})");
  history.AddVisit("https://shop.test/", "Caf\xC3\xA9 \"quoted\" \\ \n", "s1", 1700000000);
  history.AddVisit("https://shop.test/", "", "s1", 1700000001);
  EXPECT_EQ(history.Serialize(),
            "{\"entries\":[{\"n\":2,\"s\":\"s1\",\"t\":\"Caf\xC3\xA9 \\\"quoted\\\" \\\\ \\n\","
            "\"u\":\"https://shop.test/\",\"v\":1700000001}],\"version\":1}");
}

TEST(HistoryFile, InvalidUtf8InTitleBecomesReplacementCharacter) {
  History history;
  history.AddVisit("https://shop.test/", "bad \xFF\xC3 end", "", 1);
  std::string text = history.Serialize();
  EXPECT_FALSE(json::Parse(text).is_discarded());
  History read = ParseOrDie(text);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].title, "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(HistoryFile, RoundTripThroughHistoryJson) {
  History history;
  history.AddVisit("https://shop.test/", "Shop \xE4\xB8\xAD\xE6\x96\x87", "s1", 1700000000);
  history.AddVisit("http://localhost:3000/", "", "", -5);
  history.AddVisit("https://shop.test/", "", "s1", 1700000100);
  testing::TempDir dir;
  std::string path = dir.Child("history.json");
  ASSERT_TRUE(WriteFileAtomic(path, history.Serialize()));
  std::optional<std::string> text = ReadFile(path);
  ASSERT_TRUE(text.has_value());
  History read = ParseOrDie(*text);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].title, "Shop \xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(read.entries[0].visit_count, 2);
  EXPECT_EQ(read.entries[0].last_visit, 1700000100);
  EXPECT_EQ(read.entries[1].last_visit, -5);
  EXPECT_EQ(read.entries[1].space, "");
  EXPECT_EQ(read.Serialize(), *text);

  // A byte-order mark in front, as some editors add, is accepted.
  EXPECT_EQ(ParseOrDie("\xEF\xBB\xBF" + *text).Serialize(), *text);
}

TEST(HistoryFile, ParseRefusesOnlyNonObjects) {
  for (const char* text : {"[]", "\"x\"", "1", "null", "", "{", "{\"entries\":[]} x", "{/*c*/}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(History::Parse(text).has_value());
  }
  for (const char* text : {"{}", R"({"entries":{}})", R"({"entries":"x","version":"nine"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseOrDie(text).entries.empty());
  }
}

TEST(HistoryFile, OneInvalidUtf8ByteCostsOnlyThatCharacter) {
  History history = ParseOrDie("{\"entries\":[{\"u\":\"https://a.test/\",\"t\":\"Caf\xE9 \xE4\xB8\",\"v\":1}]}");
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_EQ(history.entries[0].title, "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// A damaged file gives every entry that can still be read, with defaults for
// the members that cannot.
TEST(HistoryFile, DamagedEntriesLoadWhatTheyCan) {
  History history = ParseOrDie(R"({"version":7,"entries":[
    {"u":"https://a.test/","t":"A","s":"s1","v":100,"n":3},
    {"u":"https://no-count.test/"},
    {"u":"https://float.test/","n":2.9,"v":12.9},
    {"u":"https://wide.test/","n":4294967297,"v":-7.5},
    {"u":"https://strings.test/","t":5,"s":null,"v":"100","n":"12"},
    {"u":"ftp://files.test/"},
    {"u":"HTTPS://caps.test/"},
    {"t":"no url"},
    {"u":7},
    "https://bare-string.test/",
    42, null, [],
    {"u":"https://zero.test/","n":0,"v":99999999999}
  ]})");
  struct Expected {
    const char* url;
    const char* title;
    const char* space;
    int64_t last_visit;
    int32_t visit_count;
  } expected[] = {
      {"https://a.test/", "A", "s1", 100, 3},      {"https://no-count.test/", "", "", 0, 1},
      {"https://float.test/", "", "", 12, 2},      {"https://wide.test/", "", "", -7, 1},
      {"https://strings.test/", "", "", 0, 1},     {"https://zero.test/", "", "", 99999999999, 0},
  };
  ASSERT_EQ(history.entries.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].url);
    const HistoryEntry& entry = history.entries[i];
    EXPECT_EQ(entry.url, expected[i].url);
    EXPECT_EQ(entry.title, expected[i].title);
    EXPECT_EQ(entry.space, expected[i].space);
    EXPECT_EQ(entry.last_visit, expected[i].last_visit);
    EXPECT_EQ(entry.visit_count, expected[i].visit_count);
  }
}

TEST(HistoryFile, OutOfRangeTimesAndCountsClamp) {
  History history = ParseOrDie(R"({"entries":[
    {"u":"https://a.test/","v":1e300,"n":1e300},
    {"u":"https://b.test/","v":-1e300,"n":-1e300},
    {"u":"https://c.test/","v":18446744073709551615}
  ]})");
  ASSERT_EQ(history.entries.size(), 3u);
  EXPECT_EQ(history.entries[0].last_visit, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(history.entries[0].visit_count, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(history.entries[1].last_visit, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(history.entries[1].visit_count, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(history.entries[2].last_visit, std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace zelto::core
