/*
 * Exercises the list of installed extensions and the reader that fills it from manifests.
 * ReadExtensionManifest builds an ExtensionInfo from a folder, the caller adds id and source, and
 * ExtensionRegistry keeps the entries in order and stores them in registry.json under its root.
 * Load, Save and Remove are checked above all for what they refuse to do: overwrite a damaged
 * registry or delete folders outside the root. SyncBuiltins merges the bundled extensions into the
 * same list, keyed by an id derived from the manifest's public key.
 */
#include "core/extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crx.h"
#include "core/files.h"
#include "core/json.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

namespace fs = std::filesystem;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

// Preferred languages for tests in which the language plays no part.
const std::vector<std::string> kEnglish = {"en-US"};

// The registry's root is a subfolder of the temporary folder, which leaves room beside it for
// extensions that live elsewhere and must survive a removal.
class ExtensionRegistryTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.Child("Extensions"); }
  // Makes an extension folder with `manifest` and returns its path.
  std::string MakeExtension(const std::string& path, const std::string& manifest) const {
    fs::create_directories(path);
    WriteFileForTest(path + "/manifest.json", manifest);
    return path;
  }
  // Builds an entry without touching the disk, so its folder need not exist. enabled and pinned
  // keep their defaults, which are both true.
  ExtensionInfo Entry(const std::string& id, const std::string& dir, const std::string& source = "chrome") const {
    ExtensionInfo entry;
    entry.id = id;
    entry.name = "Name of " + id;
    entry.version = "1.0";
    entry.dir = dir;
    entry.source = source;
    return entry;
  }
  std::string RegistryText() const { return ReadFile(root() + "/registry.json").value_or("<missing>"); }

  TempDir dir_;
};

TEST_F(ExtensionRegistryTest, SavesTheDocumentAndReadsItBackByteForByte) {
  ExtensionRegistry empty(root());
  ASSERT_TRUE(empty.Save());
  // Even an empty registry is written in full: keys sorted, two spaces of indent and no newline at
  // the end.
  EXPECT_EQ(RegistryText(), "{\n  \"extensions\": [],\n  \"version\": 1\n}");

  ExtensionRegistry registry(root());
  // Both folders are really created, since Load drops entries whose folder is missing.
  ExtensionInfo first = Entry("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", MakeExtension(root() + "/one", "{}"));
  first.name = "Caf\xC3\xA9 \xE4\xB8\xAD";
  // The byte FF cannot occur in UTF-8. Saving replaces it with U+FFFD, the bytes EF BF BD below,
  // instead of failing on the whole document.
  first.description = "bad \xFF byte";
  first.icon = "icons/128.png";
  first.enabled = false;
  ExtensionInfo second = Entry("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", MakeExtension(dir_.Child("elsewhere"), "{}"), "folder");
  second.pinned = false;
  registry.Upsert(first);
  registry.Upsert(second);
  ASSERT_TRUE(registry.Save());
  const std::string text = RegistryText();
  const std::string expected = std::string("{\n  \"extensions\": [\n") +
      "    {\n"
      "      \"description\": \"bad \xEF\xBF\xBD byte\",\n"
      "      \"dir\": \"" + first.dir + "\",\n"
      "      \"enabled\": false,\n"
      "      \"icon\": \"icons/128.png\",\n"
      "      \"id\": \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n"
      "      \"name\": \"Caf\xC3\xA9 \xE4\xB8\xAD\",\n"
      "      \"options\": \"\",\n"
      "      \"pinned\": true,\n"
      "      \"popup\": \"\",\n"
      "      \"source\": \"chrome\",\n"
      "      \"version\": \"1.0\"\n"
      "    },\n"
      "    {\n"
      "      \"description\": \"\",\n"
      "      \"dir\": \"" + second.dir + "\",\n"
      "      \"enabled\": true,\n"
      "      \"icon\": \"\",\n"
      "      \"id\": \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n"
      "      \"name\": \"Name of bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n"
      "      \"options\": \"\",\n"
      "      \"pinned\": false,\n"
      "      \"popup\": \"\",\n"
      "      \"source\": \"folder\",\n"
      "      \"version\": \"1.0\"\n"
      "    }\n"
      "  ],\n"
      "  \"version\": 1\n"
      "}";
  EXPECT_EQ(text, expected);

  // A second registry on the same root knows only what reached the disk.
  ExtensionRegistry reread(root());
  ASSERT_TRUE(reread.Load());
  ASSERT_EQ(reread.entries.size(), 2u);
  EXPECT_EQ(reread.entries[0].id, first.id);
  EXPECT_FALSE(reread.entries[0].enabled);
  EXPECT_TRUE(reread.entries[0].pinned);
  EXPECT_FALSE(reread.entries[1].pinned);
  EXPECT_EQ(reread.entries[1].source, "folder");
  ASSERT_TRUE(reread.Save());
  // Loading and saving again gives the same bytes, so no field is lost and the replaced byte does
  // not change further.
  EXPECT_EQ(RegistryText(), text);
}

TEST_F(ExtensionRegistryTest, LoadKeepsOnlyEntriesWithAnIdAndAFolder) {
  const std::string kept = MakeExtension(root() + "/kept", "{}");
  const std::string gone = root() + "/gone";
  WriteFileForTest(root() + "/a-file", "");
  // Of the six entries two survive. The others have a folder that does not exist, a file in place
  // of a folder, an empty id, or are no object at all; each is dropped alone without failing the
  // load.
  json::Value document = {
      {"version", 1},
      {"unknown", "ignored"},
      {"extensions",
       {{{"id", "kept"}, {"dir", kept}, {"enabled", 0}},
        {{"id", "gone"}, {"dir", gone}},
        {{"id", "file"}, {"dir", root() + "/a-file"}},
        {{"id", ""}, {"dir", kept}},
        "not an object",
        {{"id", "flags"}, {"dir", kept}, {"enabled", false}, {"pinned", "no"}}}}};
  // A byte order mark in front of the document is accepted.
  WriteFileForTest(root() + "/registry.json", "\xEF\xBB\xBF" + document.dump());
  ExtensionRegistry registry(root());
  ASSERT_TRUE(registry.Load());
  ASSERT_EQ(registry.entries.size(), 2u);
  EXPECT_EQ(registry.entries[0].id, "kept");
  // The file says 0, which is no boolean, so the default of true applies. The "no" given for
  // pinned below is treated the same way, while a real false is kept.
  EXPECT_TRUE(registry.entries[0].enabled);
  EXPECT_TRUE(registry.entries[0].pinned);
  EXPECT_EQ(registry.entries[0].name, "");
  EXPECT_EQ(registry.entries[1].id, "flags");
  EXPECT_FALSE(registry.entries[1].enabled);
  EXPECT_TRUE(registry.entries[1].pinned);

  // An object where the list belongs counts as damage to the whole file, unlike a single bad
  // entry.
  WriteFileForTest(root() + "/registry.json", R"({"extensions": {"id": "x"}})");
  EXPECT_FALSE(registry.Load());
  EXPECT_TRUE(registry.damaged());
  EXPECT_TRUE(registry.entries.empty());

  for (const char* text : {"[]", "{} // comment", "{\"extensions\": []} trailing", ""}) {
    SCOPED_TRACE(text);
    WriteFileForTest(root() + "/registry.json", R"({"extensions": [{"id": "kept", "dir": ")" + kept + "\"}]}");
    // A good load first puts an entry in the list; otherwise the check for an empty list below
    // would prove nothing about the failed load.
    ASSERT_TRUE(registry.Load());
    WriteFileForTest(root() + "/registry.json", text);
    EXPECT_FALSE(registry.Load());
    EXPECT_TRUE(registry.entries.empty());
  }
  fs::remove(root() + "/registry.json");
  // A missing file also returns false, so the return value alone does not tell it from a damaged
  // one; damaged() does.
  EXPECT_FALSE(registry.Load());
}

TEST_F(ExtensionRegistryTest, UpsertKeepsPlaceAndFlagsOfAKnownId) {
  ExtensionRegistry registry(root());
  registry.Upsert(Entry("a", "/a"));
  registry.Upsert(Entry("b", "/b"));
  ASSERT_TRUE(registry.SetEnabled("a", false));
  ASSERT_TRUE(registry.SetPinned("a", false));
  // An unknown id is reported and not added, as the count of three further down confirms.
  EXPECT_FALSE(registry.SetPinned("missing", true));
  EXPECT_FALSE(registry.SetEnabled("missing", true));

  // This entry carries the default flags, both true. The stored false values have to win, or every
  // update would switch a disabled extension back on.
  ExtensionInfo update = Entry("a", "/a2");
  update.name = "New name";
  registry.Upsert(update);
  registry.Upsert(Entry("c", "/c"));
  ASSERT_EQ(registry.entries.size(), 3u);
  EXPECT_EQ(registry.entries[0].name, "New name");
  EXPECT_EQ(registry.entries[0].dir, "/a2");
  EXPECT_FALSE(registry.entries[0].enabled);
  EXPECT_FALSE(registry.entries[0].pinned);
  EXPECT_EQ(registry.entries[2].id, "c");
  EXPECT_TRUE(registry.entries[2].enabled);
  // The pointer leads into the list itself, so do not hold on to it while entries are added or
  // removed.
  EXPECT_EQ(registry.Find("b"), &registry.entries[1]);
  EXPECT_EQ(registry.Find("missing"), nullptr);
}

TEST_F(ExtensionRegistryTest, LoadArgumentJoinsEnabledFoldersInOrder) {
  ExtensionRegistry registry(root());
  EXPECT_EQ(registry.LoadArgument(), "");
  registry.Upsert(Entry("a", "/x/a"));
  registry.Upsert(Entry("b", "/x/b"));
  registry.Upsert(Entry("c", "/x/c,d"));
  registry.SetEnabled("b", false);
  // The disabled "b" is left out, and the others keep the order in which they were added.
  EXPECT_EQ(registry.LoadArgument(), "/x/a,/x/c,d");
}

// Dropping an entry and deleting its folder are separate decisions. A built-in is refused
// outright; any other known entry goes, but its folder is deleted only if it really lies below the
// root.
TEST_F(ExtensionRegistryTest, RemoveDeletesOnlyFoldersItInstalled) {
  const std::string outside = MakeExtension(dir_.Child("user/unpacked"), "{}");
  const std::string installed = MakeExtension(root() + "/installed", "{}");
  MakeExtension(root() + "/sibling", "{}");
  fs::create_directory_symlink(outside, root() + "/link");
  // The trailing slash on the root must not upset the comparison with the folders of the entries.
  ExtensionRegistry registry(root() + "/");
  registry.Upsert(Entry("builtin", MakeExtension(root() + "/builtin", "{}"), "builtin"));
  registry.Upsert(Entry("installed", installed));
  registry.Upsert(Entry("folder", outside, "folder"));
  // Hand-edited or damaged entries that name the data directory, the root
  // itself or a place outside through a link.
  registry.Upsert(Entry("parent", root() + "/.."));
  registry.Upsert(Entry("dot", root() + "/."));
  registry.Upsert(Entry("self", root()));
  // This path begins with the root and a folder name but resolves to the root itself, so comparing
  // text alone would let it through.
  registry.Upsert(Entry("trailing", root() + "/sibling/../"));
  registry.Upsert(Entry("link", root() + "/link"));
  // The source says "chrome" but the folder lies outside, so the source alone cannot decide
  // whether to delete.
  registry.Upsert(Entry("elsewhere", outside));

  // The built-in's folder does lie below the root here; its source is what protects it.
  EXPECT_FALSE(registry.Remove("builtin"));
  EXPECT_TRUE(fs::exists(root() + "/builtin"));
  EXPECT_FALSE(registry.Remove("missing"));
  EXPECT_TRUE(registry.Remove("installed"));
  EXPECT_FALSE(fs::exists(installed));
  for (const char* id : {"folder", "parent", "dot", "self", "trailing", "link", "elsewhere"}) {
    SCOPED_TRACE(id);
    // Remove returns true because the entry is gone, even though the folder stays.
    EXPECT_TRUE(registry.Remove(id));
    EXPECT_EQ(registry.Find(id), nullptr);
    // The sibling stands for everything else below the root and would vanish if the root or its
    // parent were deleted.
    EXPECT_TRUE(fs::exists(root() + "/sibling/manifest.json"));
    EXPECT_TRUE(fs::exists(outside + "/manifest.json"));
  }
  ASSERT_EQ(registry.entries.size(), 1u);
}

TEST_F(ExtensionRegistryTest, ADamagedRegistryIsKeptAsideAndNeverSavedOver) {
  const std::string kept = MakeExtension(dir_.Child("Extensions/kept"), R"({"name": "K", "version": "1"})");
  const std::string whole = R"({"extensions": [{"id": "kept", "dir": ")" + kept + "\"}]}";
  // Cutting the last three characters leaves id and folder readable but the brackets open, like a
  // write that stopped early.
  const std::string damaged = whole.substr(0, whole.size() - 3);
  WriteFileForTest(root() + "/registry.json", damaged);
  ExtensionRegistry registry(root());
  EXPECT_FALSE(registry.Load());
  EXPECT_TRUE(registry.damaged());
  EXPECT_EQ(registry.corrupt_copy_path(), root() + "/registry.corrupt.json");
  // The copy holds the damaged bytes exactly, not a repaired version.
  EXPECT_EQ(ReadFile(registry.corrupt_copy_path()), damaged);
  // What start-up does next: add the built-ins and save. The save refuses,
  // so the user's entries can still be recovered from the file.
  registry.Upsert(Entry("builtin", dir_.Child("ui/builtin"), "builtin"));
  EXPECT_FALSE(registry.Save());
  EXPECT_EQ(RegistryText(), damaged);

  // A missing file is no damage: the first save writes it.
  fs::remove(root() + "/registry.json");
  // This load clears the damage flag from the earlier one, which is what allows the save below.
  EXPECT_FALSE(registry.Load());
  EXPECT_FALSE(registry.damaged());
  registry.Upsert(Entry("builtin", dir_.Child("ui/builtin"), "builtin"));
  EXPECT_TRUE(registry.Save());
}

TEST_F(ExtensionRegistryTest, SyncBuiltinsAddsUpdatesAndDropsBuiltins) {
  // The key "abc" in Base64, once wrapped across lines as manifests may have it.
  const std::string id_of_abc = ExtensionIdFromPublicKey("abc");
  // The second manifest carries this key as "eHl6", the Base64 form of "xyz".
  const std::string id_of_xyz = ExtensionIdFromPublicKey("xyz");
  const std::string first = MakeExtension(dir_.Child("ui/builtin/first"),
                                          R"({"name": "First", "version": "1", "key": "YW\nJj"})");
  const std::string second = MakeExtension(dir_.Child("ui/builtin/second"),
                                           R"({"name": "Second", "version": "1", "key": "eHl6"})");
  // The id comes from the key, so a manifest without one yields no entry.
  const std::string keyless = MakeExtension(dir_.Child("ui/builtin/keyless"), R"({"name": "K", "version": "1"})");
  ExtensionRegistry registry(root());
  registry.Upsert(Entry("older", "/older"));
  // The folder without a manifest is skipped too and does not fail the call; true means that the
  // list changed.
  ASSERT_TRUE(registry.SyncBuiltins({first, second, keyless, dir_.Child("missing")}, kEnglish));
  ASSERT_EQ(registry.entries.size(), 3u);
  // New built-ins go to the front one at a time, so the second folder ends up before the first,
  // and both before the entry that was already there.
  EXPECT_EQ(registry.entries[0].id, id_of_xyz);
  EXPECT_EQ(registry.entries[1].id, id_of_abc);
  EXPECT_EQ(registry.entries[1].source, "builtin");
  // The entry points at the bundled folder itself; nothing is copied below the root.
  EXPECT_EQ(registry.entries[1].dir, first);
  EXPECT_EQ(registry.entries[2].id, "older");
  // The same folders again change nothing, so the result is false.
  EXPECT_FALSE(registry.SyncBuiltins({first, second, keyless}, kEnglish));

  // A new name alone is taken over without counting as a change.
  registry.SetPinned(id_of_abc, false);
  // The key is no longer wrapped but decodes to the same bytes, so the id stays the same and the
  // entry is updated in place.
  WriteFileForTest(first + "/manifest.json", R"({"name": "Renamed", "version": "1", "key": "YWJj"})");
  EXPECT_FALSE(registry.SyncBuiltins({first, second}, kEnglish));
  EXPECT_EQ(registry.Find(id_of_abc)->name, "Renamed");
  EXPECT_FALSE(registry.Find(id_of_abc)->pinned);

  // A built-in that loses its key is dropped; its folder stays.
  WriteFileForTest(second + "/manifest.json", R"({"name": "Second", "version": "2"})");
  EXPECT_TRUE(registry.SyncBuiltins({first, second}, kEnglish));
  EXPECT_EQ(registry.Find(id_of_xyz), nullptr);
  EXPECT_TRUE(fs::exists(second + "/manifest.json"));
  EXPECT_EQ(registry.entries.size(), 2u);
}

TEST_F(ExtensionRegistryTest, SyncBuiltinsSupersedesAStoreCopyOfTheSameExtension) {
  const std::string id_of_abc = ExtensionIdFromPublicKey("abc");
  // An older copy of the same extension lies below the root, in a folder named after its id.
  const std::string store_copy = MakeExtension(root() + "/" + id_of_abc, R"({"name": "Old", "version": "0.9"})");
  const std::string builtin =
      MakeExtension(dir_.Child("ui/builtin/first"), R"({"name": "First", "version": "1", "key": "YWJj"})");
  ExtensionRegistry registry(root());
  // An entry in front shows whether the replaced one keeps its place: it must stay second and not
  // move to the front like a new built-in.
  registry.Upsert(Entry("other", "/other"));
  registry.Upsert(Entry(id_of_abc, store_copy));
  registry.SetEnabled(id_of_abc, false);
  ASSERT_TRUE(registry.SyncBuiltins({builtin}, kEnglish));
  // The superseded folder is deleted, since no entry refers to it any longer.
  EXPECT_FALSE(fs::exists(store_copy));
  ASSERT_EQ(registry.entries.size(), 2u);
  EXPECT_EQ(registry.entries[1].id, id_of_abc);
  EXPECT_EQ(registry.entries[1].source, "builtin");
  EXPECT_EQ(registry.entries[1].dir, builtin);
  // The built-in takes over the disabled flag, so an extension the user switched off stays off.
  EXPECT_FALSE(registry.entries[1].enabled);
}

TEST_F(ExtensionRegistryTest, InjectManifestKeyRewritesTheManifestInRegistryForm) {
  const std::string folder = MakeExtension(dir_.Child("staging"), "{\"version\":\"1\",\"name\":\"D\",\"key\":\"old\"}");
  ASSERT_TRUE(InjectManifestKey(folder, "TmV3"));
  // The old key is replaced, not kept beside the new one, and the keys come out sorted and
  // indented as in registry.json.
  EXPECT_EQ(ReadFile(folder + "/manifest.json").value(),
            "{\n  \"key\": \"TmV3\",\n  \"name\": \"D\",\n  \"version\": \"1\"\n}");
  WriteFileForTest(folder + "/manifest.json", "[]");
  EXPECT_FALSE(InjectManifestKey(folder, "TmV3"));
  // A manifest that is no object is refused before writing, so the file keeps its text.
  EXPECT_EQ(ReadFile(folder + "/manifest.json").value(), "[]");
  EXPECT_FALSE(InjectManifestKey(dir_.Child("missing"), "TmV3"));
}

TEST_F(ExtensionRegistryTest, RelocalizeFollowsTheLanguageButKeepsTheRest) {
  const std::string folder = MakeExtension(root() + "/ext", R"({"name": "__MSG_name__", "version": "1",
      "default_locale": "en"})");
  fs::create_directories(folder + "/_locales/en");
  fs::create_directories(folder + "/_locales/de");
  WriteFileForTest(folder + "/_locales/en/messages.json", R"({"name": {"message": "Hello"}})");
  WriteFileForTest(folder + "/_locales/de/messages.json", R"({"name": {"message": "Hallo"}})");
  ExtensionRegistry registry(root());
  // The reader leaves id and source empty, so they are filled in before the entry goes into the
  // registry.
  ExtensionInfo entry = *ReadExtensionManifest(folder, kEnglish);
  entry.id = "x";
  entry.source = "file";
  registry.Upsert(entry);
  // There is no manifest to read for this entry, so it has to keep the name it has.
  registry.Upsert(Entry("gone", dir_.Child("gone")));
  EXPECT_EQ(registry.entries[0].name, "Hello");
  // There is no de_AT folder, so the region is dropped and "de" supplies the name.
  registry.Relocalize({"de-AT"});
  EXPECT_EQ(registry.entries[0].name, "Hallo");
  EXPECT_EQ(registry.entries[0].source, "file");
  EXPECT_EQ(registry.entries[1].name, "Name of gone");
}

// Here the temporary folder is the extension itself. Each call to Manifest() replaces the previous
// manifest, while the message files stay.
class ReadExtensionManifestTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path(); }
  void Manifest(const std::string& text) const { WriteFileForTest(dir_.Child("manifest.json"), text); }
  void Messages(const std::string& locale, const std::string& text) const {
    fs::create_directories(dir_.Child("_locales/" + locale));
    WriteFileForTest(dir_.Child("_locales/" + locale + "/messages.json"), text);
  }
  TempDir dir_;
};

TEST_F(ReadExtensionManifestTest, ResolvesMessagePlaceholdersFromTheExtensionsLocales) {
  Manifest(R"({"name": "__MSG_appName__", "description": "__MSG_missing__", "version": "1",
               "default_locale": "en"})");
  // Message keys are compared without regard to case: "APPNAME" answers for "__MSG_appName__".
  Messages("en", R"({"APPNAME": {"message": "Demo"}})");
  Messages("zh_TW", R"({"appname": {"message": "繁體"}})");
  Messages("zh_HK", R"({"appName": {"message": "香港"}})");
  // The exact spelling has an empty message, so the search moves on to the other spelling, which
  // has text.
  Messages("zh_CN", R"({"appName": {"message": ""}, "APPNAME": {"message": "简体"}})");
  // A broken catalogue counts as absent, so a French reader gets the default locale.
  Messages("fr", "{ not json");
  struct Case {
    std::vector<std::string> preferences;
    const char* name;
  };
  // Each preference is tried in turn before default_locale: with "de" and "zh-HK" there is no
  // German catalogue, so the Hong Kong name wins over "Demo". Script subtags choose a region:
  // "zh-Hant" leads to zh_TW, "zh-Hant-HK" to zh_HK, and plain "zh" to zh_CN.
  const Case cases[] = {
      {{"en-US"}, "Demo"},   {{"zh-TW"}, "繁體"},     {{"zh-Hant"}, "繁體"}, {{"zh-Hant-HK"}, "香港"},
      {{"zh-CN"}, "简体"},   {{"zh"}, "简体"},        {{"fr-FR"}, "Demo"},   {{"de", "zh-HK"}, "香港"},
      {{}, "Demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ExtensionInfo> info = ReadExtensionManifest(folder(), c.preferences);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, c.name);
    // No catalogue has this key, and one unresolved placeholder does not stop the name from being
    // resolved.
    EXPECT_EQ(info->description, "__MSG_missing__");
  }

  // Without any catalogue holding the key the placeholder stays.
  Manifest(R"({"name": "__MSG_other__", "version": "1"})");
  EXPECT_EQ(ReadExtensionManifest(folder(), {"en"})->name, "__MSG_other__");
  // Prefix and suffix meet here with an empty key between them, so the text is kept as it is.
  Manifest(R"({"name": "__MSG___", "version": "1"})");
  EXPECT_EQ(ReadExtensionManifest(folder(), {"en"})->name, "__MSG___");
}

TEST_F(ReadExtensionManifestTest, ChoosesIconPopupAndOptions) {
  struct Case {
    const char* manifest;
    const char* icon;
    const char* popup;
    const char* options;
  };
  // A leading slash is removed from the paths. The icon comes from "icons", which may be a single
  // string, and falls back to the action's default_icon when that gives nothing; values that are
  // not strings are skipped. An "action" key hides "browser_action" even when it is malformed, and
  // "page_action" is not consulted. The page in options_ui comes before options_page unless it is
  // empty.
  const Case cases[] = {
      {R"("icons": {"16": "/i16.png", "128": "/i128.png"})", "i128.png", "", ""},
      {R"("icons": {"16": "16", "32": "32", "48": "48", "128": "128"})", "128", "", ""},
      {R"("icons": {"16": "16", "48": "48", "256": "256"})", "48", "", ""},
      {R"("icons": {"256": "256", "512": "512"})", "256", "", ""},
      {R"("icons": {"256": "256", "48": "48"})", "256", "", ""},
      {R"("icons": {"-1": "neg", "32": "32"})", "32", "", ""},
      {R"("icons": {"16": 5, "x": "unsized"})", "unsized", "", ""},
      {R"("action": {"default_icon": "/a.png", "default_popup": "/p.html"})", "a.png", "p.html", ""},
      {R"("icons": "top.png", "action": {"default_icon": "a.png"})", "top.png", "", ""},
      {R"("icons": {}, "browser_action": {"default_icon": {"19": "b19.png"}, "default_popup": "b.html"})",
       "b19.png", "b.html", ""},
      {R"("action": {"default_popup": "a.html"}, "browser_action": {"default_popup": "b.html"})", "", "a.html", ""},
      {R"("action": "odd", "browser_action": {"default_popup": "b.html"})", "", "", ""},
      {R"("page_action": {"default_popup": "p.html"})", "", "", ""},
      {R"("options_ui": {"page": "/o.html"}, "options_page": "old.html")", "", "", "o.html"},
      {R"("options_ui": {"page": ""}, "options_page": "/old.html")", "", "", "old.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    Manifest(std::string(R"({"name": "D", "version": "1", )") + c.manifest + "}");
    // An icon is reported only if its file exists, so the expected one is created first. An empty
    // name would mean the folder itself and is skipped. Files from earlier rows remain.
    if (*c.icon) WriteFileForTest(dir_.Child(c.icon), "png");
    std::optional<ExtensionInfo> info = ReadExtensionManifest(folder(), {"en"});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->icon, c.icon);
    EXPECT_EQ(info->popup, c.popup);
    EXPECT_EQ(info->options, c.options);
    EXPECT_EQ(info->dir, folder());
    // A manifest does not say where the extension came from, so id and source are left for the
    // caller.
    EXPECT_EQ(info->id, "");
    EXPECT_EQ(info->source, "");
  }
}

TEST_F(ReadExtensionManifestTest, KeepsTheIconInsideTheExtensionFolder) {
  fs::create_directories(dir_.Child("icons"));
  WriteFileForTest(dir_.Child("icons/good.png"), "png");
  // These two links have harmless names inside the folder but lead out of it, one as a file and
  // one as a directory, so checking the text of the path is not enough.
  fs::create_symlink("/etc/hostname", dir_.Child("icons/link.png"));
  fs::create_directory_symlink("/etc", dir_.Child("linked"));
  struct Case {
    const char* icon;
    const char* expected;
  };
  // A step to the parent is refused even when the path ends inside the folder again, as in
  // "icons/../icons/good.png". One leading slash is dropped, but two are not accepted. A directory
  // or a missing file gives an empty icon, not a failed read.
  const Case cases[] = {
      {"icons/good.png", "icons/good.png"},
      {"/icons/good.png", "icons/good.png"},
      {"//etc/hostname", ""},
      {"icons/../icons/good.png", ""},
      {"../outside.png", ""},
      {"icons/link.png", ""},
      {"linked/hostname", ""},
      {"icons", ""},
      {"icons/missing.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    Manifest(std::string(R"({"name": "D", "version": "1", "icons": {"128": ")") + c.icon + "\"}}");
    EXPECT_EQ(ReadExtensionManifest(folder(), {"en"})->icon, c.expected);
  }
}

TEST_F(ReadExtensionManifestTest, NeedsAManifestObjectWithNameAndVersion) {
  // Name and version both have to be non-empty strings: the number 1 is not converted, and a
  // comment after the object makes the whole manifest unreadable.
  for (const char* text : {R"({"name": "D"})", R"({"version": "1"})", R"({"name": "D", "version": 1})",
                           R"({"name": "", "version": "1"})", R"({"name": "D", "version": "1"} // c)", "[]"}) {
    SCOPED_TRACE(text);
    Manifest(text);
    EXPECT_FALSE(ReadExtensionManifest(folder(), {"en"}).has_value());
  }
  // A manifest nested too deep to copy safely is no manifest.
  Manifest(R"({"name": "D", "version": "1", "x": )" + std::string(150000, '[') + std::string(150000, ']') + "}");
  EXPECT_FALSE(ReadExtensionManifest(folder(), {"en"}).has_value());
  fs::remove(dir_.Child("manifest.json"));
  EXPECT_FALSE(ReadExtensionManifest(folder(), {"en"}).has_value());
}

TEST_F(ReadExtensionManifestTest, ShowsTheVersionTheExtensionDeclared) {
  // 25332 is the kind of component the extension shim appends. Its state file records "2.1", and
  // that record alone is enough to show the declared version; no shim script is needed in the
  // folder.
  Manifest(R"({"name": "D", "version": "2.1.25332"})");
  fs::create_directories(dir_.Child("tarvok-shim"));
  WriteFileForTest(dir_.Child("tarvok-shim/state.json"), R"({"version": "2.1"})");
  EXPECT_EQ(ReadExtensionManifest(folder(), {"en"})->version, "2.1");
}

}  // namespace
}  // namespace zelto::core
