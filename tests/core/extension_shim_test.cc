/*
 * Runs ApplyExtensionShim on small extensions built in a temporary folder and checks what it
 * leaves on disk. The shim copies its two scripts into tarvok-shim, puts a loader in front of the
 * background worker, adds a content script and page tags, extends the version, and records the
 * replaced values in state.json. That record is what lets a later run start from the declared
 * values instead of stacking changes, so many tests apply the shim twice. The fixture's shim.js
 * holds "abc", which fixes the hash that loaders and versions are compared with.
 */
#include "core/extension_shim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

namespace fs = std::filesystem;
using zelto::testing::SourceDir;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

// The path starts at the extension's root, so the same tag works for a page in a subfolder.
constexpr char kTag[] = "<script src=\"/tarvok-shim/shim.js\"></script>";
// FNV-1a of "abc" is 1a47e90b; (440920331 mod 65000) + 1 is 25332.
constexpr char kAbcTag[] = "1a47e90b";
// A remainder plus one lies between 1 and 65000, within the 65535 that Chrome allows for one
// version component.
constexpr char kAbcComponent[] = "25332";

// Content and inode of every file below `root`: a file rewritten through an
// atomic rename gets a new inode even when its bytes are the same.
std::map<std::string, std::pair<std::string, ino_t>> Snapshot(const std::string& root) {
  std::map<std::string, std::pair<std::string, ino_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are skipped, and the iterator does not descend into linked ones.
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    stat(entry.path().c_str(), &info);
    // value() throws on an unreadable file, so it cannot silently drop out of the comparison.
    files[fs::relative(entry.path(), root).generic_string()] = {ReadFile(entry.path()).value(), info.st_ino};
  }
  return files;
}

// Each test gets its own temporary folder with the shim's source and the extension side by side.
// The helpers read from disk on every call, so Manifest() and State() show what the last Apply()
// left there.
class ExtensionShimTest : public ::testing::Test {
 protected:
  ExtensionShimTest() {
    fs::create_directories(source());
    // These three bytes belong to kAbcTag and kAbcComponent; changing them means computing both
    // again.
    WriteFileForTest(source() + "/shim.js", "abc");
    WriteFileForTest(source() + "/cs.js", "content();");
    fs::create_directories(extension());
  }
  std::string source() const { return dir_.Child("shim-source"); }
  std::string extension() const { return dir_.Child("ext"); }
  void Write(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(extension() + "/" + relative).parent_path());
    WriteFileForTest(extension() + "/" + relative, content);
  }
  std::string Read(const std::string& relative) const {
    // A missing file turns into a text no test expects as content, so the comparison fails with a
    // readable message instead of an exception.
    return ReadFile(extension() + "/" + relative).value_or("<missing>");
  }
  json::Value Manifest() const { return json::Parse(Read("manifest.json")); }
  json::Value State() const { return json::Parse(Read("tarvok-shim/state.json")); }
  bool Apply() const { return ApplyExtensionShim(extension(), source()); }

  TempDir dir_;
};

TEST_F(ExtensionShimTest, ModuleWorkerGetsALoaderAndTheVersionIsExtendedOnce) {
  Write("manifest.json", R"({"name": "Demo", "version": "2.1", "manifest_version": 3,
    "background": {"service_worker": "bg/worker.js", "type": "module"}})");
  Write("bg/worker.js", "self.x = 1;");
  ASSERT_TRUE(Apply());

  EXPECT_EQ(Read("tarvok-shim/shim.js"), "abc");
  EXPECT_EQ(Read("tarvok-shim/cs.js"), "content();");
  // The loader sits in the worker's own folder, so "./worker.js" resolves beside it. Imports are
  // evaluated in order, which puts the shim ahead of the extension's code, and the hash in the
  // query gives a changed shim a new address.
  EXPECT_EQ(Read("bg/tarvok-sw.js"), std::string("import \"/tarvok-shim/shim.js?v=") + kAbcTag +
                                         "\";\nimport \"./worker.js\";\n");
  json::Value manifest = Manifest();
  EXPECT_EQ(manifest["background"]["service_worker"], "bg/tarvok-sw.js");
  EXPECT_EQ(manifest["version"], std::string("2.1.") + kAbcComponent);
  // The state keeps the values that were replaced, not the new ones; without them the next run
  // could not tell "2.1" from "2.1.25332".
  EXPECT_EQ(Read("tarvok-shim/state.json"),
            "{\n  \"service_worker\": \"bg/worker.js\",\n  \"version\": \"2.1\"\n}");
  // The extended version is mapped back to the recorded one, while a version that does not belong
  // to the record passes through unchanged.
  EXPECT_EQ(OriginalExtensionVersion(extension(), manifest["version"]), "2.1");
  EXPECT_EQ(OriginalExtensionVersion(extension(), "3.0"), "3.0");
  const json::Value expected_script = {{"matches", {"<all_urls>"}},  {"js", {"tarvok-shim/cs.js"}},
                                       {"run_at", "document_start"}, {"all_frames", true},
                                       {"match_about_blank", true}};
  // array() spells out that the manifest must hold a list of one entry, not the bare entry.
  EXPECT_EQ(manifest["content_scripts"], json::Value::array({expected_script}));

  auto before = Snapshot(extension());
  ASSERT_TRUE(Apply());
  // Equal inodes show that the second run replaced no file, not even with the same bytes.
  EXPECT_EQ(Snapshot(extension()), before);
}

TEST_F(ExtensionShimTest, ANewShimScriptExtendsTheDeclaredVersionAfresh) {
  Write("manifest.json", R"({"name": "Demo", "version": "2.1", "background": {"service_worker": "w.js"}})");
  Write("w.js", "");
  ASSERT_TRUE(Apply());
  // One more byte changes the hash, and with it both the loader's query and the version component.
  WriteFileForTest(source() + "/shim.js", "abcd");
  ASSERT_TRUE(Apply());
  std::string version = Manifest()["version"];
  EXPECT_TRUE(version.starts_with("2.1.")) << version;
  // Two dots mean three components. Extending the already extended version would give
  // "2.1.25332.N", with three dots.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_NE(version, std::string("2.1.") + kAbcComponent);
  // The loader is written again for the new script, so the old hash is gone from it.
  EXPECT_EQ(Read("tarvok-sw.js").find("?v=" + std::string(kAbcTag)), std::string::npos);
  EXPECT_EQ(OriginalExtensionVersion(extension(), version), "2.1");
}

TEST_F(ExtensionShimTest, ClassicWorkerWithALeadingSlash) {
  Write("manifest.json", R"({"name": "Demo", "version": "1.0", "background": {"service_worker": "/worker.js"}})");
  Write("worker.js", "");
  ASSERT_TRUE(Apply());
  // Without "type": "module" the loader uses importScripts, which runs its arguments in order, the
  // shim first.
  EXPECT_EQ(Read("tarvok-sw.js"), std::string("importScripts(\"/tarvok-shim/shim.js?v=") + kAbcTag +
                                      "\", \"./worker.js\");\n");
  EXPECT_EQ(Manifest()["background"]["service_worker"], "tarvok-sw.js");
  // The leading slash is dropped before the path is recorded.
  EXPECT_EQ(State()["service_worker"], "worker.js");
}

TEST_F(ExtensionShimTest, UnusableWorkerPathsLeaveTheWorkerAlone) {
  // The rows are a step to the parent folder, a backslash, a file that does not exist and an empty
  // path. In each case only the worker step is skipped: Apply still succeeds and the content
  // script is still added.
  for (const char* worker : {"../worker.js", "bg\\worker.js", "missing.js", ""}) {
    SCOPED_TRACE(worker);
    json::Value manifest = {{"name", "Demo"}, {"version", "1.0"}, {"background", {{"service_worker", worker}}}};
    Write("manifest.json", manifest.dump());
    // This file exists so that the backslash row would be caught if "bg\worker.js" were read as
    // "bg/worker.js".
    Write("bg/worker.js", "");
    ASSERT_TRUE(Apply());
    EXPECT_EQ(Manifest()["background"]["service_worker"], worker);
    EXPECT_FALSE(State().contains("service_worker"));
    EXPECT_FALSE(fs::exists(extension() + "/tarvok-sw.js"));
    EXPECT_EQ(Manifest()["content_scripts"].size(), 1u);
  }
}

// With the state gone, the manifest already names the loader and an extended version. Treating the
// loader as the extension's worker would make it import itself, so the run has to recognise its
// own output.
TEST_F(ExtensionShimTest, LostStateLeavesTheLoaderAndManifestAsTheyAre) {
  Write("manifest.json", R"({"name": "Demo", "version": "1.2.3", "background": {"service_worker": "bg/w.js"}})");
  Write("bg/w.js", "");
  ASSERT_TRUE(Apply());
  // Three declared components plus one make four, so this version has no room for another
  // extension.
  ASSERT_EQ(Manifest()["version"], std::string("1.2.3.") + kAbcComponent);
  fs::remove(extension() + "/tarvok-shim/state.json");
  const std::string manifest = Read("manifest.json");
  const std::string loader = Read("bg/tarvok-sw.js");
  ASSERT_TRUE(Apply());
  EXPECT_EQ(Read("manifest.json"), manifest);
  EXPECT_EQ(Read("bg/tarvok-sw.js"), loader);
  // The lost values cannot be recovered from the manifest, so the new record is empty.
  EXPECT_EQ(Read("tarvok-shim/state.json"), "{}");
}

TEST_F(ExtensionShimTest, BackgroundScriptsGetTheShimFirst) {
  struct Case {
    const char* scripts;
    json::Value expected;
  };
  const Case cases[] = {
      {R"(["a.js"])", {"tarvok-shim/shim.js", "a.js"}},
      {"[]", {"tarvok-shim/shim.js"}},
      {R"(["tarvok-shim/shim.js", "a.js"])", {"tarvok-shim/shim.js", "a.js"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scripts);
    // Four components leave the version alone, which keeps it out of this test. The third row
    // already starts with the shim and must not get it twice.
    Write("manifest.json", std::string(R"({"name": "D", "version": "1.0.0.0", "background": {"scripts": )") +
                               c.scripts + "}}");
    ASSERT_TRUE(Apply());
    EXPECT_EQ(Manifest()["background"]["scripts"], c.expected);
  }
}

TEST_F(ExtensionShimTest, VersionsGetOneMoreComponentUnlessTheyHaveFourAlready) {
  struct Case {
    const char* declared;
    const char* manifest;
    const char* recorded;
  };
  const std::string n = kAbcComponent;
  const Case cases[] = {
      {"7", "7.25332", "7"},
      {"1.2", "1.2.25332", "1.2"},
      {"1.2.3", "1.2.3.25332", "1.2.3"},
      {"1.2.3.4", "1.2.3.4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    // Each row has to start without the version that the row before it recorded.
    fs::remove_all(extension() + "/tarvok-shim");
    // An empty background object is enough for the version to be extended; without the key it
    // stays as declared.
    Write("manifest.json", std::string(R"({"name": "D", "background": {}, "version": ")") + c.declared + "\"}");
    ASSERT_TRUE(Apply());
    EXPECT_EQ(Manifest()["version"], c.manifest);
    if (c.recorded == nullptr) {
      EXPECT_FALSE(State().contains("version"));
    } else {
      EXPECT_EQ(State()["version"], c.recorded);
    }
  }
}

TEST_F(ExtensionShimTest, WithoutBackgroundOnlyScriptsAndPagesChange) {
  // The manifest opens with a UTF-8 byte order mark, which must not stop it from being parsed.
  Write("manifest.json", "\xEF\xBB\xBF{\"name\": \"D\", \"version\": \"1.0\", \"description\": \"Caf\xC3\xA9\"}");
  Write("popup.html", "<html><head></head><body></body></html>");
  ASSERT_TRUE(Apply());
  json::Value manifest = Manifest();
  EXPECT_EQ(manifest["version"], "1.0");
  EXPECT_EQ(manifest["content_scripts"].size(), 1u);
  EXPECT_NE(Read("manifest.json").find("Caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(Read("tarvok-shim/state.json"), "{}");
  EXPECT_EQ(Read("popup.html"), std::string("<html><head>") + kTag + "</head><body></body></html>");
}

TEST_F(ExtensionShimTest, ContentScriptsPutTheShimEntryFirstAndOnce) {
  const json::Value shim_entry = {{"matches", {"<all_urls>"}},  {"js", {"tarvok-shim/cs.js"}},
                                  {"run_at", "document_start"}, {"all_frames", true},
                                  {"match_about_blank", true}};
  const json::Value own = {{"matches", {"https://a.example/*"}}, {"js", {"own.js"}}};
  json::Value manifest = {{"name", "D"}, {"version", "1"}, {"content_scripts", {shim_entry, own}}};
  Write("manifest.json", manifest.dump());
  const std::string untouched = Read("manifest.json");
  ASSERT_TRUE(Apply());
  // The shim entry is already in front, so the compact text from dump() survives; a rewrite would
  // have indented it.
  EXPECT_EQ(Read("manifest.json"), untouched);

  json::Value stale = shim_entry;
  stale["run_at"] = "document_idle";
  manifest["content_scripts"] = {own, stale, "odd"};
  Write("manifest.json", manifest.dump());
  ASSERT_TRUE(Apply());
  // The outdated entry is recognised by its script, replaced and moved to the front. The other
  // entries keep their order, even one that is no object.
  EXPECT_EQ(Manifest()["content_scripts"], json::Value::array({shim_entry, own, "odd"}));
}

TEST_F(ExtensionShimTest, PagesGetTheTagOnceAtTheRightPlace) {
  Write("manifest.json", R"({"name": "D", "version": "1"})");
  struct Case {
    const char* path;
    std::string page;
    std::string expected;
  };
  const std::string tag = kTag;
  // The tag goes after the opening head tag, failing that after html, then after the doctype, and
  // otherwise at the very start. Tag names ignore case but must match whole, so "header" is no
  // head, and an unclosed "<head" does not count either. Folders named _metadata are left alone at
  // both depths, and so are files that are not .html or .htm.
  const Case cases[] = {
      {"a.html", "<!DOCTYPE html><HTML><HEAD lang=\"en\"><title>x</title>",
       "<!DOCTYPE html><HTML><HEAD lang=\"en\">" + tag + "<title>x</title>"},
      {"b.html", "<header>no head here</header>", tag + "<header>no head here</header>"},
      {"c.htm", "<html lang=en><body>", "<html lang=en>" + tag + "<body>"},
      {"d.HTML", "<!doctype html>\n<p>", "<!doctype html>" + tag + "\n<p>"},
      {"e.html", "<head", tag + "<head"},
      {"f.html", "", tag},
      {"already.html", "<head><script src=\"/tarvok-shim/shim.js\"></script>",
       "<head><script src=\"/tarvok-shim/shim.js\"></script>"},
      {"_metadata/page.html", "<head>", "<head>"},
      {"deep/_metadata/page.html", "<head>", "<head>"},
      {"sub/page.html", "<head>", "<head>" + tag},
      {"script.js", "<head>", "<head>"},
  };
  // The pages are written together, so one run handles the whole tree.
  for (const Case& c : cases) Write(c.path, c.page);
  ASSERT_TRUE(Apply());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Read(c.path), c.expected);
  }
  auto before = Snapshot(extension());
  ASSERT_TRUE(Apply());
  EXPECT_EQ(Snapshot(extension()), before);
}

TEST_F(ExtensionShimTest, AnUnreadableManifestLeavesTheExtensionUntouched) {
  for (const char* manifest : {"{\"name\": \"D\" /* comment */}", "[1]", "{"}) {
    SCOPED_TRACE(manifest);
    Write("manifest.json", manifest);
    EXPECT_FALSE(Apply());
    // The manifest is parsed before anything is copied, so a refusal leaves no shim folder behind.
    // A comment, a top-level list and a cut-off object are each refused.
    EXPECT_FALSE(fs::exists(extension() + "/tarvok-shim"));
  }
}

TEST_F(ExtensionShimTest, AMissingShimScriptFails) {
  Write("manifest.json", R"({"name": "D", "version": "1"})");
  fs::remove(source() + "/cs.js");
  EXPECT_FALSE(Apply());
  // The manifest is still byte for byte what was written, so the failure comes before any edit to
  // it.
  EXPECT_EQ(Read("manifest.json"), R"({"name": "D", "version": "1"})");
}

TEST_F(ExtensionShimTest, NeverWritesThroughLinksOutOfTheExtension) {
  // This folder is a sibling of the extension, and three links lead to it: the worker's folder, a
  // single page and a whole directory. A write through one of them would show up here.
  const std::string outside = dir_.Child("outside");
  fs::create_directories(outside + "/bg");
  WriteFileForTest(outside + "/bg/w.js", "");
  WriteFileForTest(outside + "/page.html", "<head>");
  Write("manifest.json", R"({"name": "D", "version": "1", "background": {"service_worker": "bg/w.js"}})");
  fs::create_directory_symlink(outside + "/bg", extension() + "/bg");
  fs::create_symlink(outside + "/page.html", extension() + "/page.html");
  fs::create_directory_symlink(outside, extension() + "/linked");

  EXPECT_FALSE(Apply());
  EXPECT_FALSE(fs::exists(outside + "/bg/tarvok-sw.js"));
  EXPECT_EQ(ReadFile(outside + "/page.html").value(), "<head>");

  // A shim folder that is a link is refused before anything is copied.
  fs::remove(extension() + "/bg");
  // The name has to be free, because creating the link throws if it already exists.
  fs::remove_all(extension() + "/tarvok-shim");
  fs::create_directory_symlink(outside, extension() + "/tarvok-shim");
  EXPECT_FALSE(Apply());
  EXPECT_FALSE(fs::exists(outside + "/shim.js"));
}

TEST_F(ExtensionShimTest, TheShippedShimInstallsIdempotently) {
  Write("manifest.json", R"({"name": "D", "version": "1.0", "background": {"service_worker": "w.js"}})");
  Write("w.js", "");
  Write("popup.html", "<head></head>");
  // The real scripts have no fixed hash to compare with, so this checks copied bytes and a second
  // run that changes nothing.
  const std::string shipped = SourceDir() + "/ui/extension-shim";
  ASSERT_TRUE(ApplyExtensionShim(extension(), shipped));
  EXPECT_EQ(Read("tarvok-shim/shim.js"), ReadFile(shipped + "/shim.js").value());
  EXPECT_EQ(Read("tarvok-shim/cs.js"), ReadFile(shipped + "/cs.js").value());
  auto before = Snapshot(extension());
  ASSERT_TRUE(ApplyExtensionShim(extension(), shipped));
  EXPECT_EQ(Snapshot(extension()), before);
}

}  // namespace
}  // namespace zelto::core
