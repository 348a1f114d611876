/*
 * Tests how the browser prepares its start: the switches it gives the engine, the settings read
 * early from the saved workspace, the built-in extension folders, and the links on a command line.
 * The fixture's folders, environment variables and configured language are shared by its tests, so
 * the settings test removes the workspace it wrote and the folder test unsets its variable. Most
 * tests call the functions directly; the last one starts the engine in this process and runs the
 * real executable beside it.
 */
#include "browser/app/browser_app.h"
#include "browser/controller/browser_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "browser/app/browser_process.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/platform/pending_links.h"
#include "browser/platform/platform.h"
#include "core/json.h"
#include "core/files.h"
#include "core/store.h"
#include "support/app_engine.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

const std::string kBrowser = std::string(ZELTO_BINARY_DIR) + "/tarvok";

// A user data directory, a UI directory with four languages, and one
// built-in extension beside the UI directory.
class BrowserAppTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. The folders and variables are in place before
  // InitPaths is called, so the paths it sets up can point into the temporary directory and not at
  // the user's own data.
  static void SetUpTestSuite() {
    root_ = new testing::TempDir();
    std::filesystem::create_directories(root_->Child("ui/locales"));
    std::filesystem::create_directories(root_->Child("extensions/builtin"));
    testing::WriteFileForTest(root_->Child("ui/locales/manifest.json"),
                              R"({"languages": [{"id": "en"}, {"id": "zh-Hans"}, {"id": "zh-Hant"},
                                                {"id": "zh-Hant-HK", "inherits": "zh-Hant"}]})");
    testing::WriteFileForTest(root_->Child("ui/locales/en.json"), "{}");
    testing::WriteFileForTest(root_->Child("extensions/builtin/manifest.json"),
                              R"({"manifest_version": 3, "name": "Built-in", "version": "1.0",
                                  "key": "dGFydm9rLXRlc3Qta2V5"})");
    setenv("ZELTO_USER_DATA_DIR", root_->Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", root_->Child("ui").c_str(), 1);
    // A value inherited from the caller's environment would replace the folder beside the UI
    // directory, which the tests expect as the default.
    unsetenv("ZELTO_BUILTIN_EXTENSIONS_DIR");
    platform::InitPaths();
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  // Sets the UI language first, then runs the app's command line hook, which adds switches that
  // depend on that language. The changed command line is returned. The language stays configured
  // afterwards, which lets a caller look at it through l10n::Snapshot.
  static engine::CommandLine Prepared(const std::vector<std::string>& argv, const std::string& ui_language) {
    l10n::LanguageSettings settings;
    settings.ui_language = ui_language;
    l10n::Configure(settings);
    engine::CommandLine command_line(argv);
    BrowserApp app;
    app.OnBeforeCommandLineProcessing(command_line);
    return command_line;
  }

  // One directory for the whole suite: a file that one test leaves here is seen by the tests after
  // it.
  static testing::TempDir* root_;
};

testing::TempDir* BrowserAppTest::root_ = nullptr;

TEST_F(BrowserAppTest, LanguageReachesTheEngineInItsSpelling) {
  // The `--lang` value and the engine locale are checked separately because they can differ:
  // zh-Hant-HK is started with zh-TW but keeps its own name as the locale, while the other three
  // languages use one spelling for both.
  struct Case {
    const char* ui_language;
    const char* lang_switch;
    const char* engine_locale;
  } cases[] = {
      {"zh-Hant-HK", "zh-TW", "zh-Hant-HK"},
      {"zh-Hant", "zh-TW", "zh-TW"},
      {"zh-Hans", "zh-CN", "zh-CN"},
      {"en", "en", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ui_language);
    engine::CommandLine command_line = Prepared({"tarvok"}, c.ui_language);
    // Shows that the requested language really took effect, so the two checks below are not made
    // against a fallback.
    EXPECT_EQ(json::Str(l10n::Snapshot(), "language"), c.ui_language);
    EXPECT_EQ(command_line.GetSwitchValue("lang"), c.lang_switch);
    EXPECT_EQ(EngineLocaleForLanguage(c.ui_language), c.engine_locale);
  }
}

TEST_F(BrowserAppTest, BuiltInExtensionsAreRegisteredAndLoaded) {
  engine::CommandLine command_line = Prepared({"tarvok"}, "en");
  // The switch carries the resolved path, so the expected one is resolved too; a temporary
  // directory reached through a link would otherwise not match.
  const std::string builtin = std::filesystem::canonical(root_->Child("extensions/builtin")).string();
  EXPECT_EQ(command_line.GetSwitchValue("load-extension"), builtin);
  // FileMode gives -1 for a path that does not exist, so this asks only that the registry was
  // written.
  EXPECT_NE(testing::FileMode(root_->Child("data/Extensions/registry.json")), -1);
}

TEST_F(BrowserAppTest, SwitchesTheUserGaveAreKept) {
  // Left alone, zh-Hans would give zh-CN and the built-in folder would be added; both must yield
  // to the values already on the command line.
  engine::CommandLine command_line = Prepared({"tarvok", "--lang=de", "--load-extension=/mine"}, "zh-Hans");
  EXPECT_EQ(command_line.GetSwitchValue("lang"), "de");
  EXPECT_EQ(command_line.GetSwitchValue("load-extension"), "/mine");
}

TEST_F(BrowserAppTest, SettingsArePreReadFromTheLastRunsWorkspace) {
  const std::string path = root_->Child("data/workspace.json");
  // The path is shared with the suite's other tests, so the case of a missing file has to be
  // created.
  std::filesystem::remove(path);
  EXPECT_EQ(PreReadSettings(), core::Settings());

  // JSON cut off in the middle: the defaults come back, and reading must not alter or remove the
  // file.
  testing::WriteFileForTest(path, "{\"spaces\": [");
  EXPECT_EQ(PreReadSettings(), core::Settings());
  EXPECT_EQ(core::ReadFile(path), "{\"spaces\": [");  // left for the controller to keep aside

  core::WorkspaceData data;
  data.settings.ui_language = "zh-Hans";
  data.settings.web_languages = {"de-DE"};
  // Written with the real serializer, so the values below make the full trip through the file
  // format.
  testing::WriteFileForTest(path, core::SerializeWorkspace(data));
  core::Settings settings = PreReadSettings();
  EXPECT_EQ(settings.ui_language, "zh-Hans");
  EXPECT_EQ(settings.web_languages, std::vector<std::string>{"de-DE"});
  std::filesystem::remove(path);
}

TEST_F(BrowserAppTest, BuiltInFoldersAreThoseWithAManifestInPathOrder) {
  testing::TempDir builtins;
  // "zeta" is made before "alpha", so creation order cannot pass for path order. "no-manifest" and
  // the loose file made below must both be missing from the result.
  for (const char* name : {"zeta", "alpha", "no-manifest"}) std::filesystem::create_directories(builtins.Child(name));
  testing::WriteFileForTest(builtins.Child("zeta/manifest.json"), "{}");
  testing::WriteFileForTest(builtins.Child("alpha/manifest.json"), "{}");
  testing::WriteFileForTest(builtins.Child("loose-file"), "{}");
  std::filesystem::create_directory_symlink(builtins.Child("alpha"), builtins.Child("beta"));
  setenv("ZELTO_BUILTIN_EXTENSIONS_DIR", builtins.path().c_str(), 1);
  const std::vector<std::string> dirs = ExtensionsManager::BuiltinDirs();
  // Unset before the second BuiltinDirs call, which has to fall back to the folder beside the UI
  // directory.
  unsetenv("ZELTO_BUILTIN_EXTENSIONS_DIR");
  const std::string root = std::filesystem::canonical(builtins.path()).string();
  // The link counts, as the folder it leads to.
  EXPECT_EQ(dirs, (std::vector<std::string>{root + "/alpha", root + "/alpha", root + "/zeta"}));

  EXPECT_EQ(ExtensionsManager::BuiltinDirs(),
            std::vector<std::string>{std::filesystem::canonical(root_->Child("extensions/builtin")).string()});
}

TEST(PendingLinks, OpenableLinksAndFilePathsAreTaken) {
  testing::TempDir dir;
  testing::WriteFileForTest(dir.Child("here.html"), "x");
  testing::WriteFileForTest(dir.Child("a b#2?.html"), "x");
  engine::CommandLine command_line(std::vector<std::string>{
      "tarvok", "https://a.test/", "/tmp/page.html", "relative.html", "mailto:x@y.test", "HTTP://upper.test/",
      "http://b.test/", "/odd://path", "file:///c.html", "", "./here.html", "a b#2?.html", "/tmp/x/../y z.html"});
  // Relative paths count only where a file is there, in the directory the
  // start was made from; every path becomes an escaped file URL.
  const std::string base = FileUrlOfPath(dir.path());
  EXPECT_EQ(LinksFromCommandLine(command_line, dir.path()),
            (std::vector<std::string>{"https://a.test/", "file:///tmp/page.html", "http://b.test/",
                                      "file:///c.html", base + "/here.html", base + "/a%20b%232%3F.html",
                                      "file:///tmp/y%20z.html"}));
  // With no directory to resolve against, the two relative names drop out and five of the seven
  // links remain.
  EXPECT_EQ(LinksFromCommandLine(command_line, ""),
            (std::vector<std::string>{"https://a.test/", "file:///tmp/page.html", "http://b.test/",
                                      "file:///c.html", "file:///tmp/y%20z.html"}));
}

// A second start with the same user data directory, as the user would make
// it: the real executable with links on its command line.
TEST_F(BrowserAppTest, SecondLaunchHandsItsLinksToTheRunningBrowser) {
  BrowserApp app;
  ASSERT_TRUE(testing::StartEngineForApp(app));
  // The list outlives a single test, so it is emptied to make the final check speak for this
  // launch alone.
  PendingLinks().clear();

  // Started from another folder, with a page there named by a relative
  // path, and an absolute path with a space and "#" in it.
  testing::TempDir elsewhere;
  testing::WriteFileForTest(elsewhere.Child("page.html"), "<title>here</title>");
  testing::WriteFileForTest(elsewhere.Child("a b#2.html"), "<title>odd</title>");
  // The command blocks until the second process ends, so it runs on its own thread while this one
  // keeps the running browser responsive. The future is declared after `elsewhere`, so its
  // destructor, which waits for the thread, runs before the folder object is destroyed.
  auto second = std::async(std::launch::async, [&] {
    int exit_code = -1;
    // The child inherits ZELTO_USER_DATA_DIR from the fixture, which leads it to the same data
    // directory. "notes.txt" does not exist in that folder, so four arguments give three tabs.
    testing::RunCommand("cd '" + elsewhere.path() + "' && " + kBrowser + " https://a.test/ ./page.html notes.txt '" +
                            elsewhere.Child("a b#2.html") + "' 2>&1",
                        &exit_code);
    return exit_code;
  });
  ASSERT_TRUE(testing::SpinUntil(
      [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  EXPECT_EQ(second.get(), 0);
  // The running browser opens the links as tabs, in their order, once its
  // session is back.
  auto tab_urls = [] {
    std::vector<std::string> urls;
    if (BrowserController* controller = BrowserController::Get()) {
      for (const core::Tab& tab : controller->workspace().data.tabs) {
        // Skips the browser's own pages: rfind from position 0 matches only a prefix.
        if (tab.url.rfind("tarvok://", 0) != 0) urls.push_back(tab.url);
      }
    }
    return urls;
  };
  ASSERT_TRUE(testing::SpinUntil([&] { return tab_urls().size() == 3; })) << tab_urls().size();
  const std::string folder = FileUrlOfPath(elsewhere.path());
  EXPECT_EQ(tab_urls(), (std::vector<std::string>{"https://a.test/", folder + "/page.html", folder + "/a%20b%232.html"}));
  // The tab shows that file, not a file cut at the "#".
  BrowserController* controller = BrowserController::Get();
  // The lambda below uses the pointer without a check of its own.
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(testing::SpinUntil([&] {
    // The last link must be the active tab. The lookup may find nothing while tabs change, so the
    // result is tested before its title is read.
    const core::Tab* last = controller->workspace().FindTab(controller->workspace().active_tab_id());
    return last && last->title == "odd";
  }));
  EXPECT_TRUE(PendingLinks().empty());

  // The app is shut down first, while the engine is still there.
  EXPECT_FALSE(app.Shutdown());
  engine::Shutdown();
}

}  // namespace
}  // namespace zelto
