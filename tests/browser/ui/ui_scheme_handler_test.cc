#include "browser/ui/ui_scheme_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/ui/resource_util.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFileForTest;

// One UI directory for the whole binary: the platform layer resolves it once.
// Beside it lies a file that no UI address may reach.
struct UiDirectory {
  // Declared before root, because members are initialised in declaration order and root is built
  // from temp.
  TempDir temp;
  std::string root = temp.Child("ui");
  UiDirectory() {
    fs::create_directories(root + "/shared");
    WriteFileForTest(root + "/sidebar.html", "<p>sidebar</p>");
    WriteFileForTest(root + "/toolbar.html", "<p>toolbar</p>");
    WriteFileForTest(root + "/shared/app.js", "export {};");
    // Differs from the address of the generated localization script only in its capital L. The
    // table below expects these very bytes back, so a match that ignored case would fail there.
    WriteFileForTest(root + "/shared/Localization.js", "// a file that only looks like the script");
    WriteFileForTest(root + "/shared/icon.png", "not really a png");
    WriteFileForTest(root + "/README", "plain");
    WriteFileForTest(root + "/upper.JS", "x");
    WriteFileForTest(temp.Child("secret.txt"), "secret");
    // The name out.txt has nothing suspicious in it; only following the link shows that it ends
    // outside root. The second link also has to be followed, but it ends inside root and is
    // served.
    fs::create_symlink(temp.Child("secret.txt"), root + "/out.txt");
    fs::create_symlink(root + "/shared/app.js", root + "/inside.js");
    // Both variables must be set before InitPaths runs. The final 1 replaces a value inherited
    // from the calling environment.
    setenv("ZELTO_UI_DIR", root.c_str(), 1);
    setenv("ZELTO_USER_DATA_DIR", temp.Child("data").c_str(), 1);
    platform::InitPaths();
  }
};

// Built on the first call and never deleted, so no destructor of it runs at exit and the reference
// stays valid for each test in the process.
UiDirectory& Ui() {
  static UiDirectory* ui = new UiDirectory();
  return *ui;
}

// An empty result means the address was refused. Each call uses a new factory, so nothing a test
// sets up can depend on one factory instance.
std::optional<resource::Response> Get(const std::string& url) {
  Ui();
  return CreateUiSchemeHandlerFactory()->Create(url);
}

// Compares the whole header list, so an additional header fails as surely as a missing one. The
// MIME type differs by file and is left to the callers.
void ExpectStandardAnswer(const resource::Response& response) {
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.status_text, "OK");
  EXPECT_EQ(response.headers, (engine::HttpHeaders{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}));
}

TEST(UiSchemeHandler, ServesUiFilesAndRefusesPathsThatLeaveTheDirectory) {
  // An empty path gives the sidebar, and query and fragment play no part in finding the file.
  // Percent escapes are refused, not decoded: sidebar%2ehtml would otherwise name an existing
  // file. A directory such as shared is refused like a missing file.
  struct Case {
    const char* url;
    const char* body;  // null: refused
    const char* mime;
  } cases[] = {
      {"tarvok://ui/", "<p>sidebar</p>", "text/html"},
      {"tarvok://ui/sidebar.html", "<p>sidebar</p>", "text/html"},
      {"tarvok://ui/sidebar.html#peek", "<p>sidebar</p>", "text/html"},
      {"tarvok://ui/toolbar.html?tab=1", "<p>toolbar</p>", "text/html"},
      {"tarvok://ui/shared/app.js", "export {};", "text/javascript"},
      {"tarvok://ui/inside.js", "export {};", "text/javascript"},
      {"tarvok://ui/shared/Localization.js", "// a file that only looks like the script", "text/javascript"},
      {"tarvok://ui/README", "plain", "application/octet-stream"},
      {"tarvok://ui/../secret.txt", nullptr, nullptr},
      {"tarvok://ui/shared/../../secret.txt", nullptr, nullptr},
      {"tarvok://ui/%2e%2e/secret.txt", nullptr, nullptr},
      {"tarvok://ui/..%2fsecret.txt", nullptr, nullptr},
      {"tarvok://ui/shared/..%2f..%2fsecret.txt", nullptr, nullptr},
      {"tarvok://ui/out.txt", nullptr, nullptr},
      {"tarvok://ui//etc/passwd", nullptr, nullptr},
      {"tarvok://ui/sidebar%2ehtml", nullptr, nullptr},
      {"tarvok://ui/shared%5capp.js", nullptr, nullptr},
      {"tarvok://ui/shared\\app.js", nullptr, nullptr},
      {"tarvok://ui/caf\xc3\xa9.html", nullptr, nullptr},
      {"tarvok://ui/a b.html", nullptr, nullptr},
      {"tarvok://ui/shared", nullptr, nullptr},
      {"tarvok://ui/missing.html", nullptr, nullptr},
      {"tarvok://ui/ext-icon/", nullptr, nullptr},
      {"tarvok://ui/backdrop/never", nullptr, nullptr},
      {"not a url", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<resource::Response> response = Get(c.url);
    // A refused row has no response to look into, so the checks below, which dereference it, must
    // be skipped.
    if (!c.body) {
      EXPECT_FALSE(response.has_value());
      continue;
    }
    ASSERT_TRUE(response.has_value());
    ExpectStandardAnswer(*response);
    EXPECT_EQ(response->mime_type, c.mime);
    EXPECT_EQ(response->ReadBody(), c.body);
  }
}

// The UI directory holds no file of this exact name, so the body can only be generated. It is
// compared with the bundle wrapped in an assignment to a window property, and a query must not
// change it.
TEST(UiSchemeHandler, LocalizationScriptCarriesTheBundleAlsoWithAQuery) {
  const std::string expected = "window.__ZELTO_LOCALIZATION__=" + l10n::Bootstrap().dump() + ";";
  for (const char* url : {"tarvok://ui/shared/localization.js", "tarvok://ui/shared/localization.js?v=3"}) {
    SCOPED_TRACE(url);
    std::optional<resource::Response> response = Get(url);
    ASSERT_TRUE(response.has_value());
    ExpectStandardAnswer(*response);
    EXPECT_EQ(response->mime_type, "text/javascript");
    EXPECT_EQ(response->ReadBody(), expected);
  }
}

TEST(UiSchemeHandler, ExtensionIconsFollowTheLatestTable) {
  SetExtensionIcons({{"abcdef", Ui().root + "/shared/icon.png"}, {"empty", ""}});
  std::optional<resource::Response> icon = Get("tarvok://ui/ext-icon/abcdef");
  ASSERT_TRUE(icon.has_value());
  ExpectStandardAnswer(*icon);
  // The type follows the .png ending of the path; the file's bytes are plain text.
  EXPECT_EQ(icon->mime_type, "image/png");
  EXPECT_EQ(icon->ReadBody(), "not really a png");
  // An id listed with an empty path is refused just like an id that is not listed.
  EXPECT_FALSE(Get("tarvok://ui/ext-icon/empty").has_value());
  EXPECT_FALSE(Get("tarvok://ui/ext-icon/unknown").has_value());

  // A second call replaces the table and does not add to it: abcdef is gone although its file
  // still exists.
  SetExtensionIcons({{"other", Ui().root + "/shared/icon.png"}});
  EXPECT_FALSE(Get("tarvok://ui/ext-icon/abcdef").has_value());
  EXPECT_TRUE(Get("tarvok://ui/ext-icon/other").has_value());
}

TEST(UiSchemeHandler, KeepsTheSixteenNewestBackdropsAndServesTheOlderOfTwins) {
  SetBackdropImage("twin", "older");
  SetBackdropImage("twin", "newer");
  std::optional<resource::Response> twin = Get("tarvok://ui/backdrop/twin");
  ASSERT_TRUE(twin.has_value());
  EXPECT_EQ(twin->ReadBody(), "older");

  // Seventeen new entries are one more than the sixteen kept, so key0 drops out, and both twins
  // before it, leaving key1 to key16.
  for (int i = 0; i < 17; ++i) SetBackdropImage("key" + std::to_string(i), "picture" + std::to_string(i));
  EXPECT_FALSE(Get("tarvok://ui/backdrop/key0").has_value());
  EXPECT_FALSE(Get("tarvok://ui/backdrop/twin").has_value());
  for (int i = 1; i < 17; ++i) {
    SCOPED_TRACE(i);
    std::optional<resource::Response> picture = Get("tarvok://ui/backdrop/key" + std::to_string(i));
    ASSERT_TRUE(picture.has_value());
    ExpectStandardAnswer(*picture);
    EXPECT_EQ(picture->mime_type, "image/jpeg");
    EXPECT_EQ(picture->ReadBody(), "picture" + std::to_string(i));
  }
}

TEST(UiSchemeHandler, ServesOnlyViewsMarkedAsUiPages) {
  // The directory and its environment variables have to exist before the engine starts.
  Ui();
  testing::EnsureEngineStarted();
  RegisterUiSchemeHandler(CreateUiSchemeHandlerFactory());

  testing::TestView ui_view(engine::WebContextKind::kUi, engine::UiNetworkSession());
  // Marked before the load, since the page request itself depends on the mark. The second view
  // below is created the same way but left unmarked, and does not get the sidebar.
  MarkUiView(ui_view.get());
  ASSERT_TRUE(ui_view.Load("tarvok://ui/sidebar.html"));
  // Run hands back the result as JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(ui_view.Run("return document.body.textContent"), "\"sidebar\"");
  EXPECT_EQ(ui_view.Run("const r = await fetch('shared/app.js');"
                        "return [r.status, r.headers.get('cache-control'), r.headers.get('x-content-type-options'),"
                        " r.headers.get('content-type')]"),
            "[200,\"no-store\",\"nosniff\",\"text/javascript\"]");
  // A refusal reaches the page as a rejected fetch, not as a response with an error status.
  EXPECT_EQ(ui_view.Run("try { await fetch('out.txt'); return 'loaded'; } catch (e) { return 'refused'; }"),
            "\"refused\"");

  testing::TestView stranger(engine::WebContextKind::kUi, engine::UiNetworkSession());
  ASSERT_TRUE(stranger.Load("tarvok://ui/sidebar.html"));
  // Load succeeds here too, so only the text tells whether the page was served. What the view
  // shows instead is left open.
  EXPECT_NE(stranger.Run("return document.body ? document.body.textContent : ''"), "\"sidebar\"");
}

TEST(ResourceUtil, MimeTypesComeFromTheTableCaseSensitivelyThenTheDesktop) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"a.html", "text/html"},       {"a.js", "text/javascript"},  {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},         {"a.svg", "image/svg+xml"},   {"a.png", "image/png"},
      {"a.json", "application/json"}, {"a.woff2", "font/woff2"},   {"dir.v2/file", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"a.jpg", "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resource::MimeFor(c.path), c.mime);
  }
  // JS in capitals misses the table, and the extension goes on to the engine's lookup as written.
  // The result is compared with that lookup, not with a fixed type.
  EXPECT_NE(resource::MimeFor("a.JS"), "text/javascript");
  EXPECT_EQ(resource::MimeFor("a.JS"), engine::MimeTypeForExtension("JS"));
}

// Two dots are refused even inside a name, as in a..b.js, and so are percent signs, colons,
// backslashes, blanks and non-ASCII bytes. The empty path is refused here, although the address
// with an empty path gives the sidebar.
TEST(ResourceUtil, SafeRelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"sidebar.html", true}, {"shared/a-b_c.js", true}, {"", false},          {"/etc/passwd", false},
      {"..", false},          {"a/../b", false},         {"a..b.js", false},   {"a b", false},
      {"a%2e", false},        {"a\\b", false},           {"c:x", false},       {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resource::IsSafeRelativePath(c.path), c.safe);
  }
}

}  // namespace
}  // namespace zelto
