/*
 * Checks how a workspace is written as JSON text and read back: the exact bytes, defaults for
 * absent or mistyped members, conversion of document versions 1 to 4, and the report of what was
 * lost. Reading has two stages. ParseWorkspace refuses text that is not a JSON object and
 * otherwise fills in what it can; building a Workspace from the result then repairs it and drops
 * records it cannot use. The report is filled in the first stage but summed up against the data
 * left by the second, so that order has to be kept.
 */
#include "core/store.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/shortcuts.h"
#include "support/test_support.h"
#include "support/workspace_builder.h"
#include "support/workspace_fuzz.h"

namespace zelto::core {
namespace {

using namespace zelto::testing;

// Parses text that should be accepted. A refusal is recorded and an empty workspace returned, so
// the calling test goes on to its own checks without reading an empty optional.
WorkspaceData Parsed(std::string_view text) {
  std::optional<WorkspaceData> data = ParseWorkspace(text);
  EXPECT_TRUE(data) << text;
  return data.value_or(WorkspaceData{});
}

// Every settings field away from its default, so that a field the writer or
// reader forgets shows up in the round trip.
Settings UnusualSettings() {
  Settings s;
  s.ui_language = "zh-Hant-TW";
  s.region = "TW";
  s.web_languages = {"zh-TW", "en"};
  s.appearance = "dark";
  s.theme = "glass";
  s.space_tint = false;
  s.wallpaper = "none";
  s.search_engine = "custom";
  // This has to be a web address with %s in it. Otherwise the reader clears it and turns the
  // engine "custom" into "bing", and the round trip fails.
  s.custom_search_url = "https://search.example/?q=%s";
  s.startup = "newtab";
  s.sidebar_width = 300;
  s.sidebar_visible = false;
  s.show_shortcuts = false;
  s.ask_download = true;
  s.web_dark = "off";
  s.web_dark_exceptions = {"example.com"};
  s.onboarded = true;
  s.onboarding_version = 3;
  s.external_open = "current";
  s.site_sessions = {{"mail.example", "s1"}};
  // Covers both meanings of an override, an empty list for no key and a list of keys. The keys are
  // in canonical spelling because the reader rewrites them, and another spelling would not compare
  // equal afterwards.
  s.shortcuts = {{"tab.pin", {}}, {"history", {"Ctrl+Y", "F9"}}};
  s.translate_to = "de";
  s.translate_offer = false;
  s.translate_always = {"fr", "ja"};
  s.auto_update_check = false;
  return s;
}

// Builds the document with the hard cases for the writer: several scripts, emoji, quotes, a
// backslash, control characters, nested folders, a negative time and a number beyond the exact
// range of a double.
WorkspaceData GoldenDocument() {
  WorkspaceData doc = MakeDocument({MakeSpace("s1", "工作 Café"), MakeSpace("s2", "Ünïcode 🚀")});
  doc.spaces[0].icon = "🏠";
  doc.spaces[0].active_tab_id = "t1";
  doc.spaces[1].proxy = "node-1";
  doc.folders = {MakeFolder("f1", "s1", FolderKind::kAccount, "", "auto"),
                 MakeFolder("f2", "s1", FolderKind::kPlain, "f1")};
  doc.folders[1].collapsed = true;
  doc.folders[1].name = "Вкладки \"quoted\" \\ back";
  doc.tabs = {MakeTab("t1", "s1", "f1", Pin::kYes), MakeTab("t2", "s2")};
  // The tab, the line break and the byte 1 need escapes in JSON, while the Japanese text is
  // written as it is.
  doc.tabs[0].title = "日本語のタイトル\tand a tab\nline\x01";
  doc.tabs[1].url = "https://例え.jp/パス?q=1&r=<2>";
  doc.tabs[1].favicon_url = "https://例え.jp/favicon.ico";
  // The second time below is 2 to the power 53 plus 1, which a double cannot hold, so a number
  // that passed through floating point would come back changed.
  doc.bookmarks = {{"b1", "https://example.com/", "Ελληνικά", "", -1700000000},
                   {"b2", "https://x/", "x", "https://x/i", 9007199254740993}};
  doc.settings = UnusualSettings();
  // The duplicate and the empty string are deliberate: the reader has to return the list as
  // written, not tidy it.
  doc.pending_purge = {"gone", "gone", ""};
  return doc;
}

TEST(WorkspaceDocument, TextEqualsPythonJsonDumpsOfTheSameDocument) {
  // Python loads the text and prints it again with sorted keys, an indent of two and raw UTF-8.
  // Equality therefore pins key order, spacing and escapes all at once.
  const std::string text = SerializeWorkspace(GoldenDocument());
  zelto::testing::TempDir dir;
  const std::string input = dir.Child("in.json"), output = dir.Child("out.json");
  zelto::testing::WriteFileForTest(input, text);
  int exit_code = -1;
  zelto::testing::RunCommand(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "open(sys.argv[2],\"w\",encoding=\"utf-8\").write(json.dumps(d, indent=2, "
      "sort_keys=True, ensure_ascii=False))' " + input + " " + output,
      &exit_code);
  // Checked before the output is read, so that a failed python3 run is reported as such and not as
  // a difference in the text.
  ASSERT_EQ(exit_code, 0);
  std::optional<std::string> expected = ReadFile(output);
  ASSERT_TRUE(expected);
  EXPECT_EQ(text, *expected);
}

TEST(WorkspaceDocument, TextShape) {
  const std::string text = SerializeWorkspace(GoldenDocument());
  // The text ends at the closing brace, with no line break after it.
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"version\": 5"), std::string::npos);
  EXPECT_NE(text.find("工作 Café"), std::string::npos);  // raw UTF-8, not escaped
  // A line break and exactly two blanks before the quote match keys at the top level only, so a
  // nested key of the same name is not mistaken for one.
  const char* root_keys[] = {"\n  \"active_space_id\"", "\n  \"bookmarks\"", "\n  \"folders\"",
                             "\n  \"pending_purge\"",   "\n  \"settings\"",  "\n  \"spaces\"",
                             "\n  \"tabs\"",            "\n  \"version\""};
  // Strictly growing positions prove the order. Starting from 0 works for the first key because
  // the opening brace comes before it.
  size_t last = 0;
  for (const char* key : root_keys) {
    SCOPED_TRACE(key);
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
  json::Value parsed = json::Parse(text);
  // The counts are members per object, and 25 matches the fields set in UnusualSettings. A field
  // added to the writer breaks them, which is the cue to extend the reader and the sample data
  // too.
  EXPECT_EQ(json::Obj(parsed, "settings").size(), 25u);
  EXPECT_EQ(json::Arr(parsed, "folders")[0].size(), 8u);
  EXPECT_EQ(json::Arr(parsed, "tabs")[0].size(), 7u);
  EXPECT_EQ(json::Arr(parsed, "spaces")[0].size(), 6u);
  EXPECT_EQ(json::Arr(parsed, "bookmarks")[0].size(), 5u);
}

TEST(WorkspaceDocument, InvalidUtf8IsWrittenAsReplacementCharacters) {
  WorkspaceData doc = MakeDocument({MakeSpace("s", "bad \xFF\xC3 end")});
  const std::string text = SerializeWorkspace(doc);
  // FF never occurs in UTF-8, and C3 lacks its second byte. EF BF BD is the encoding of the
  // replacement character, U+FFFD. The parse below covers the rest of the text, since the library
  // refuses a string with stray bytes.
  EXPECT_NE(text.find("bad \xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(json::Parse(text).is_object());
}

TEST(WorkspaceDocument, RoundTripsTheGoldenAndRandomWorkspaces) {
  WorkspaceData golden = GoldenDocument();
  EXPECT_EQ(Parsed(SerializeWorkspace(golden)), golden);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Workspace w = zelto::testing::RandomWorkspace(seed, 400);
    WorkspaceData back = Parsed(SerializeWorkspace(w.data));
    EXPECT_EQ(back, w.data);
    // A workspace that was valid when written has nothing to repair, so building one from the
    // parsed data has to leave it unchanged.
    Workspace reloaded(std::move(back));
    EXPECT_EQ(reloaded.data, w.data);
  }
}

TEST(WorkspaceDocument, TextThatIsNoObjectIsRefused) {
  // A second object, a trailing comma and a comment are refused like other broken JSON, and so is
  // a whole document wrapped in an array.
  for (const char* text : {"", "  \n", "null", "[]", "[{\"version\": 5}]", "3", "\"x\"", "true",
                           "{} {}", "{\"version\": 5,}", "{/* c */}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseWorkspace(text));
  }
  // A UTF-8 byte order mark before the object is skipped.
  EXPECT_TRUE(ParseWorkspace("\xEF\xBB\xBF{\"version\": 5}"));
}

TEST(WorkspaceDocument, MissingMembersTakeDefaults) {
  WorkspaceData current = Parsed(R"({"version": 5})");
  EXPECT_TRUE(current.spaces.empty());
  EXPECT_EQ(current.active_space_id, "");
  EXPECT_EQ(current.settings, Settings());
  // A version above 5 is read without conversion, so the accounts list, which version 1 turns into
  // spaces, is ignored here.
  EXPECT_EQ(Parsed(R"({"version": 6, "accounts": [{"id": "a"}]})").spaces.size(), 0u);

  // Without a version the document counts as version 1.
  WorkspaceData empty = Parsed("{}");
  Settings onboarded;
  // Conversion from version 1 marks onboarding as done, and that is the one difference from the
  // default settings.
  onboarded.onboarded = true;
  EXPECT_EQ(empty.settings, onboarded);
  EXPECT_TRUE(empty.spaces.empty());
}

TEST(WorkspaceDocument, WrongMemberTypesTakeDefaultsFieldByField) {
  // A mistake costs only its own field or entry. The number and the string among the spaces still
  // become default records, which is why three spaces are expected and the named one sits at index
  // 2.
  WorkspaceData d = Parsed(R"({"version": 5,
    "spaces": [1, "x", {"id": 5, "name": "ok"}],
    "folders": {"id": "f"},
    "tabs": [{"id": "t", "pinned": "true", "url": ["x"]}],
    "bookmarks": [{"id": "a", "added_at": 1.9}, {"id": "b", "added_at": -1.9},
                  {"id": "c", "added_at": "5"}, {"id": "d", "added_at": 1700000000123}],
    "active_space_id": 7,
    "pending_purge": ["a", 3, "", null],
    "settings": {"sidebar_width": 300.7, "onboarding_version": "2", "web_dark": "on",
                 "space_tint": 0, "theme": null, "web_dark_exceptions": ["", 3, "host"],
                 "web_languages": ["", "de"], "translate_always": "fr",
                 "site_sessions": {"": "s", "n": 1, "e": ""},
                 "shortcuts": {"tab.new": ["ctrl+t", 5], "find": "Ctrl+F", "tab.pin": [1]}}})");
  ASSERT_EQ(d.spaces.size(), 3u);
  EXPECT_EQ(d.spaces[0], Space{});
  EXPECT_EQ(d.spaces[2].id, "");
  EXPECT_EQ(d.spaces[2].name, "ok");
  EXPECT_TRUE(d.folders.empty());
  ASSERT_EQ(d.tabs.size(), 1u);
  EXPECT_FALSE(d.tabs[0].pinned);
  EXPECT_EQ(d.tabs[0].url, "");
  ASSERT_EQ(d.bookmarks.size(), 4u);
  // Fractions are cut towards zero, 1.9 to 1 and -1.9 to -1. Digits inside a string are not a
  // number and give the default 0.
  EXPECT_EQ(d.bookmarks[0].added_at, 1);
  EXPECT_EQ(d.bookmarks[1].added_at, -1);
  EXPECT_EQ(d.bookmarks[2].added_at, 0);
  EXPECT_EQ(d.bookmarks[3].added_at, 1700000000123);
  EXPECT_EQ(d.active_space_id, "");
  // The number and the null are dropped, but the empty string is a string and stays.
  EXPECT_EQ(d.pending_purge, (std::vector<std::string>{"a", ""}));
  const Settings& s = d.settings;
  EXPECT_EQ(s.sidebar_width, 300);
  EXPECT_EQ(s.onboarding_version, 0);
  // "on" is a string but not an accepted value, so the field takes its default just as a wrong
  // type does.
  EXPECT_EQ(s.web_dark, "auto");
  // 0 is a number, not a boolean, so it does not switch the tint off.
  EXPECT_TRUE(s.space_tint);
  EXPECT_EQ(s.theme, "plain");
  // This list drops the empty string as well, while the languages below keep theirs; the lists are
  // not filtered alike.
  EXPECT_EQ(s.web_dark_exceptions, (std::vector<std::string>{"host"}));
  EXPECT_EQ(s.web_languages, (std::vector<std::string>{"", "de"}));
  EXPECT_TRUE(s.translate_always.empty());
  // An entry with an empty key or with a value that is not a string is dropped, but an empty value
  // is kept.
  EXPECT_EQ(s.site_sessions, (std::map<std::string, std::string>{{"e", ""}}));
  // "tab.pin" had an array without strings: an empty list, meaning no keys.
  EXPECT_EQ(s.shortcuts, (ShortcutOverrides{{"tab.new", {"Ctrl+T"}}, {"tab.pin", {}}}));
  // A mistyped width falls back to 240 even when the string holds digits.
  EXPECT_EQ(Parsed(R"({"version":5,"settings":{"sidebar_width":"300","web_dark":"off"}})")
                .settings.sidebar_width,
            240);
  EXPECT_EQ(Parsed(R"({"version":5,"settings":{"web_dark":"off"}})").settings.web_dark, "off");
  EXPECT_EQ(Parsed(R"({"version":5,"settings":[]})").settings, Settings());

  // The repaired workspace drops what the reader could not make sense of.
  Workspace w(std::move(d));
  // The reader returned three spaces, one tab and four bookmarks; the repair leaves a single
  // space.
  EXPECT_EQ(w.data.spaces.size(), 1u);
  EXPECT_TRUE(w.data.tabs.empty());
  EXPECT_EQ(w.data.bookmarks.size(), 0u);  // none has a URL
}

TEST(WorkspaceDocument, CustomSearchUrlMustBeAWebTemplate) {
  // An unusable template is cleared whichever engine is chosen, but the engine changes only if it
  // was "custom", since "google" does not depend on the template. A usable one starts with http or
  // https, without a blank before it, and contains %s.
  struct Case {
    const char* engine;
    const char* url;
    const char* expected_engine;
    const char* expected_url;
  } cases[] = {
      {"custom", "https://s.example/?q=%s", "custom", "https://s.example/?q=%s"},
      {"custom", "https://s.example/?q=", "bing", ""},
      {"google", "https://s.example/?q=", "google", ""},
      {"google", "http://s.example/%s", "google", "http://s.example/%s"},
      {"custom", "javascript:alert(%s)", "bing", ""},
      {"custom", "", "bing", ""},
      {"custom", " https://s.example/?q=%s", "bing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    json::Value doc = {{"version", 5},
                       {"settings", {{"search_engine", c.engine}, {"custom_search_url", c.url}}}};
    Settings s = Parsed(doc.dump()).settings;
    EXPECT_EQ(s.search_engine, c.expected_engine);
    EXPECT_EQ(s.custom_search_url, c.expected_url);
  }
}

TEST(WorkspaceDocument, InvalidUtf8InTheFileIsRepairedNotRefused) {
  // E9 is no complete UTF-8 sequence here, ED A0 80 is an encoded surrogate, and F0 9F 9A is an
  // emoji cut after three of its four bytes.
  std::string text = "{\"version\": 5, \"spaces\": [{\"id\": \"s\", \"name\": \"caf\xE9 \xED\xA0\x80"
                     "x\xF0\x9F\x9A\"}], \"tabs\": [{\"id\": \"t\", \"space_id\": \"s\", "
                     "\"title\": \"\xC3\xA9t\xC3\xA9\"}]}";
  WorkspaceData d = Parsed(text);
  ASSERT_EQ(d.spaces.size(), 1u);
  // The lone byte gives one replacement character and the surrogate three, one per byte. The cut
  // emoji gives a single one, because its three bytes are a valid beginning.
  EXPECT_EQ(d.spaces[0].name, "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(d.tabs[0].title, "\xC3\xA9t\xC3\xA9");
  // A stray byte outside any string still leaves no JSON object.
  EXPECT_FALSE(ParseWorkspace("{\"version\": 5}\xFF"));
}

TEST(WorkspaceMigration, VersionOneBecomesSpacesAndTabs) {
  // In version 1 the tabs belong to accounts. Accounts become spaces under the same ids, so each
  // tab finds its space through account_id, and members the conversion does not use, such as
  // "extra", are ignored.
  WorkspaceData d = Parsed(R"({
    "accounts": [{"id": "a1", "name": "Work", "color": "#112233", "extra": 1},
                 {"id": "a2", "name": "Home"}],
    "tabs": [{"id": "t1", "account_id": "a1", "url": "https://a/", "title": "A", "pinned": true},
             {"id": "t2", "account_id": "a2", "url": "https://b/", "favicon_url": "https://b/i"},
             {"id": "t3", "account_id": "a2", "pinned": 1}],
    "active_tab_id": "t2",
    "settings": {"search_url": "https://find.example/?q=%s", "sidebar_width": 300},
    "pending_purge": ["old"],
    "bookmarks": [{"id": "b", "url": "https://dropped/"}]})");
  ASSERT_EQ(d.spaces.size(), 2u);
  EXPECT_EQ(d.spaces[0], (Space{"a1", "Work", "#112233", "", "", ""}));
  // Version 1 has one active tab for the whole document. It is t2, which belongs to a2, so a2
  // receives it as its active tab and also becomes the active space.
  EXPECT_EQ(d.spaces[1], (Space{"a2", "Home", "", "", "t2", ""}));
  ASSERT_EQ(d.tabs.size(), 3u);
  EXPECT_EQ(d.tabs[0], (Tab{"t1", "a1", "", "https://a/", "A", "", true}));
  EXPECT_EQ(d.tabs[1], (Tab{"t2", "a2", "", "https://b/", "", "https://b/i", false}));
  // Only a boolean pins a tab; the number 1 does not.
  EXPECT_FALSE(d.tabs[2].pinned);
  EXPECT_TRUE(d.folders.empty());
  EXPECT_TRUE(d.bookmarks.empty());
  EXPECT_EQ(d.active_space_id, "a2");
  EXPECT_EQ(d.pending_purge, (std::vector<std::string>{"old"}));
  EXPECT_TRUE(d.settings.onboarded);
  // The search address is carried over but the width is not: 300 gives way to the default 240.
  EXPECT_EQ(d.settings.sidebar_width, 240);
  EXPECT_EQ(d.settings.search_engine, "custom");
  EXPECT_EQ(d.settings.custom_search_url, "https://find.example/?q=%s");
}

TEST(WorkspaceMigration, VersionOneSearchUrlAndVersionNumbers) {
  // The bing address selects that engine itself instead of a custom one, and an address that is no
  // web template falls back to bing. In the last three cases the version is a string, zero or
  // negative. All of these read as version 1, which shows in search_url being used and onboarding
  // being marked as done.
  struct Case {
    const char* document;
    const char* engine;
  } cases[] = {
      {R"({"settings": {"search_url": "https://www.bing.com/search?q=%s"}})", "bing"},
      {R"({"settings": {"search_url": ""}})", "bing"},
      {R"({"settings": {"search_url": "javascript:go%s"}})", "bing"},
      {R"({"settings": {"search_url": "https://no-placeholder/"}})", "bing"},
      {R"({"version": "5", "settings": {"search_url": "https://x/?q=%s"}})", "custom"},
      {R"({"version": 0, "settings": {"search_url": "https://x/?q=%s"}})", "custom"},
      {R"({"version": -3, "settings": {"search_url": "https://x/?q=%s"}})", "custom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    WorkspaceData d = Parsed(c.document);
    EXPECT_EQ(d.settings.search_engine, c.engine);
    EXPECT_TRUE(d.settings.onboarded);
  }
  // "version" 4.7 counts as 4: kept, folders become top level.
  WorkspaceData d = Parsed(R"({"version": 4.7, "spaces": [{"id": "s", "name": "S"}],
    "folders": [{"id": "f", "space_id": "s", "parent_id": "g"}]})");
  ASSERT_EQ(d.spaces.size(), 1u);
  // The parent is cleared because of the version, not because folder g is absent: version 5 keeps
  // such a parent.
  EXPECT_EQ(d.folders.at(0).parent_id, "");
  EXPECT_FALSE(d.settings.onboarded);
}

TEST(WorkspaceMigration, VersionsTwoToFourKeepTheirMembers) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    json::Value doc = {
        {"version", version},
        {"spaces", {{{"id", "s"}, {"name", "S"}, {"color", "#010203"}, {"proxy", "direct"}}}},
        {"folders",
         {{{"id", "f"}, {"space_id", "s"}, {"isolated", true}, {"parent_id", "x"}},
          {{"id", "g"}, {"space_id", "s"}},
          "not an object"}},
        {"tabs", {{{"id", "t"}, {"space_id", "s"}, {"folder_id", "f"}, {"pinned", true}}}},
        {"bookmarks", {{{"id", "b"}, {"url", "https://b/"}, {"added_at", 5}}}},
        {"active_space_id", "s"},
        {"settings", {{"sidebar_width", 320}, {"theme", "glass"}}},
        {"pending_purge", {"p"}}};
    WorkspaceData d = Parsed(doc.dump());
    // The entry that is not an object still counts at this stage, since the reader makes a default
    // record of it. Dropping it is left to the repair.
    ASSERT_EQ(d.folders.size(), 3u);
    EXPECT_EQ(d.folders[0].parent_id, "");
    EXPECT_TRUE(d.folders[0].isolated);
    EXPECT_EQ(d.folders[1].parent_id, "");
    EXPECT_EQ(d.spaces.at(0).proxy, "direct");
    EXPECT_EQ(d.tabs.at(0).folder_id, "f");
    EXPECT_EQ(d.bookmarks.at(0).added_at, 5);
    EXPECT_EQ(d.active_space_id, "s");
    EXPECT_EQ(d.settings.sidebar_width, 320);
    EXPECT_EQ(d.settings.theme, "glass");
    // Unlike version 1, these versions do not mark onboarding as done when the document lacks the
    // flag.
    EXPECT_FALSE(d.settings.onboarded);
    EXPECT_EQ(d.pending_purge, (std::vector<std::string>{"p"}));
  }
  // Clearing the parents has to cope with a folder member that is no list; it reads as empty.
  EXPECT_TRUE(Parsed(R"({"version": 4, "folders": {"id": "f"}})").folders.empty());
  // Version 5 parents are kept as written.
  EXPECT_EQ(Parsed(R"({"version": 5, "folders": [{"id": "f", "parent_id": "g"}]})")
                .folders.at(0)
                .parent_id,
            "g");
}

}  // namespace
}  // namespace zelto::core

namespace zelto::core {
namespace {

// A three-tab workspace whose text is then damaged in one place.
std::string ThreeTabText() {
  WorkspaceData doc = zelto::testing::MakeDocument({zelto::testing::MakeSpace("s", "Work")});
  doc.tabs = {zelto::testing::MakeTab("a", "s"), zelto::testing::MakeTab("b", "s"),
              zelto::testing::MakeTab("c", "s")};
  // Gives the report a record other than a tab to lose, with an address that occurs once in the
  // text and so can be replaced by itself.
  doc.bookmarks.push_back(Bookmark{"bm", "https://kept.example/", "Kept", "", 1});
  return SerializeWorkspace(doc);
}

TEST(WorkspaceReadReport, SaysWhatTheRepairDroppedAndNothingForAWholeDocument) {
  struct Case {
    const char* name;
    std::string from, to;  // replaced in the text
    std::string dropped;
  };
  // Each replacement keeps the text valid JSON: the mistyped value takes the member's name, and
  // the old content moves to a member called "was". A member of the wrong kind is reported by
  // name, while lost records are reported as a count out of those read.
  const Case cases[] = {
      {"whole", "", "", ""},
      {"spaces not a list", "\"spaces\": [", "\"spaces\": {\"oops\": true}, \"was\": [",
       "\"spaces\" is not a list"},
      {"tabs not a list", "\"tabs\": [", "\"tabs\": 3, \"was\": [", "\"tabs\" is not a list"},
      {"one tab without id", "\"id\": \"b\"", "\"id\": 7", "1 of 3 tabs"},
      {"bookmark without address", "\"url\": \"https://kept.example/\"", "\"url\": \"\"", "1 of 1 bookmarks"},
      {"settings not an object", "\"settings\": {", "\"settings\": 5, \"was\": {", "\"settings\" is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ThreeTabText();
    if (!c.from.empty()) {
      const size_t at = text.find(c.from);
      // If the writer's spacing changes, the search text is no longer found; without this stop,
      // replace would throw on the position npos.
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    WorkspaceReadReport report;
    std::optional<WorkspaceData> data = ParseWorkspace(text, &report);
    ASSERT_TRUE(data);
    Workspace repaired(std::move(*data));
    // The report knows what was read and the repaired data what is left. For the tab whose id
    // became a number that is three against two, hence "1 of 3 tabs".
    EXPECT_EQ(DroppedRecordsSummary(report, repaired.data), c.dropped);
  }
}

// Every member of the wrong kind, the version too (which makes the document
// read as the first layout): nothing can be read, and the report says so
// instead of passing it off as an old, empty document.
TEST(WorkspaceReadReport, ADocumentOfOnlyMistypedMembersIsReportedAsDamaged) {
  const std::string text = R"({"version": "5", "spaces": {"id": "s"}, "folders": 1, "tabs": "a,b,c",
                                "bookmarks": true, "active_space_id": 7, "settings": [], "pending_purge": {}})";
  WorkspaceReadReport report;
  std::optional<WorkspaceData> data = ParseWorkspace(text, &report);
  ASSERT_TRUE(data);
  Workspace repaired(std::move(*data));
  // The messages follow a fixed order and are joined with semicolons. An empty value of the wrong
  // kind counts as well: "settings" holds an empty list and "pending_purge" an empty object.
  EXPECT_EQ(DroppedRecordsSummary(report, repaired.data),
            "\"version\" is not a number; \"spaces\" is not a list; \"folders\" is not a list; \"tabs\" is not a list; "
            "\"bookmarks\" is not a list; \"active_space_id\" is not a string; \"settings\" is not an object; "
            "\"pending_purge\" is not a list");
}

TEST(WorkspaceReadReport, AMistypedSpaceListKeepsTheTabsInTheirSpace) {
  std::string text = ThreeTabText();
  // 11 is the length of the text taken out: the quoted name with 8 characters, the colon, the
  // blank and the bracket.
  text.replace(text.find("\"spaces\": ["), 11, "\"spaces\": {\"oops\": true}, \"was\": [");
  std::optional<WorkspaceData> data = ParseWorkspace(text);
  ASSERT_TRUE(data);
  Workspace repaired(std::move(*data));
  // The tabs stay, and so does the id their cookie jar is named after.
  EXPECT_EQ(zelto::testing::IdsOf(repaired.data.tabs), (std::vector<std::string>{"a", "b", "c"}));
  // No space record could be read, so the repair has to derive one from the id that other records
  // still refer to.
  ASSERT_EQ(repaired.data.spaces.size(), 1u);
  EXPECT_EQ(repaired.data.spaces[0].id, "s");
}

}  // namespace
}  // namespace zelto::core

namespace zelto::core {
namespace {

// The text is written without the document library; reading it back and
// printing it with the library must give the very same bytes, whatever the
// strings hold.
TEST(WorkspaceText, WrittenTextIsWhatTheDocumentLibraryPrints) {
  WorkspaceData doc = zelto::testing::MakeDocument({zelto::testing::MakeSpace("s", "Caf\xC3\xA9 \xF0\x9F\x8F\xA0")});
  // Covers the short escapes, other control bytes and three kinds of bad UTF-8: a sequence cut
  // short, an encoded surrogate and a value above U+10FFFF.
  const std::vector<std::string> odd = {
      "quote \" backslash \\ slash /", std::string("nul \0 and \x01\x1f\x7f", 17), "tab\tline\nfeed\rform\fback\b",
      "bad \xC3 byte", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 beyond", "\u00e9\u4e2d\U0001F600", ""};
  for (size_t i = 0; i < odd.size(); ++i) {
    Tab tab = zelto::testing::MakeTab("t" + std::to_string(i), "s");
    tab.title = odd[i];
    tab.url = "https://example.test/" + odd[i];
    doc.tabs.push_back(tab);
    // The first time is the smallest 64-bit integer, an edge case for printing because its
    // positive counterpart does not fit the type.
    doc.bookmarks.push_back(Bookmark{"b" + std::to_string(i), "https://b.test/", odd[i], odd[i],
                                     i == 0 ? INT64_MIN : static_cast<int64_t>(i) * 1700000000123});
    doc.pending_purge.push_back(odd[i]);
  }
  doc.settings.web_languages = {"en", odd[0]};
  // A default workspace is written as well, so that empty lists and strings are held to the
  // library's layout too.
  for (const WorkspaceData& data : {doc, WorkspaceData{}}) {
    const std::string text = SerializeWorkspace(data);
    const json::Value parsed = json::Parse(text);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    // An indent of two with raw UTF-8 is the layout of the file. The strings parsed from the text
    // are valid UTF-8 by now, so the bad bytes must have been replaced by the writer, not by this
    // call.
    EXPECT_EQ(text, parsed.dump(2, ' ', false, json::Value::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace zelto::core
