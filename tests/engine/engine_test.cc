/*
 * Exercises a started engine: its two web contexts, the tarvok scheme, the language header, the
 * message loop and the window renderer. The suite setup starts the engine and gives each context
 * its pages. Tests that load a page do so in a TestView and learn the outcome by running script in
 * it or by asking the server.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/gpu.h"
#include "support/engine_test_support.h"

namespace zelto::engine {
namespace {

using testing::TestView;

// The script leaves a mark on the window that shows the page really came from here.
constexpr char kPage[] = "<!doctype html><title>page</title><script>window.loaded = true;</script>";

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::EnsureEngineStarted();
    // Both contexts serve the same paths, but the text of data.txt tells which one has answered.
    testing::ServePages(WebContextKind::kUi, {{"/page.html", kPage}, {"/data.txt", "from ui"}});
    testing::ServePages(WebContextKind::kWeb, {{"/page.html", kPage}, {"/data.txt", "from newtab"}});
  }
};

TEST_F(EngineTest, TwoOwnContextsWithTheirOrigin) {
  EXPECT_NE(GetWebContext(WebContextKind::kUi), nullptr);
  EXPECT_NE(GetWebContext(WebContextKind::kWeb), nullptr);
  EXPECT_NE(GetWebContext(WebContextKind::kUi), GetWebContext(WebContextKind::kWeb));
  EXPECT_NE(GetWebContext(WebContextKind::kUi), webkit_web_context_get_default());
  EXPECT_EQ(UiOrigin(), "tarvok://ui/");
  EXPECT_FALSE(WebProcessExtensionsDirectory().empty());
}

// Each context serves its own host of the scheme and nothing else.
TEST_F(EngineTest, EachContextServesOnlyItsHost) {
  auto session = Adopt(webkit_network_session_new_ephemeral());
  struct Case {
    WebContextKind kind;
    const char* url;
    bool served;
  } cases[] = {
      {WebContextKind::kUi, "tarvok://ui/page.html", true},
      {WebContextKind::kUi, "tarvok://newtab/page.html", false},
      {WebContextKind::kUi, "tarvok://uix/page.html", false},
      {WebContextKind::kWeb, "tarvok://newtab/page.html", true},
      {WebContextKind::kWeb, "tarvok://ui/page.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TestView view(c.kind, c.kind == WebContextKind::kUi ? UiNetworkSession() : session.get());
    ASSERT_TRUE(view.Load(c.url));
    // Load reports success for a host that isn't served too, so only the page's mark tells the
    // cases apart. The "uix" case shows that the host is compared whole, not by its beginning.
    EXPECT_EQ(view.Run("return window.loaded === true;"), c.served ? "true" : "false");
  }
}

TEST_F(EngineTest, SchemePagesAreSecureAndCanFetchTheirScheme) {
  TestView view(WebContextKind::kUi, UiNetworkSession());
  ASSERT_TRUE(view.Load("tarvok://ui/page.html"));
  EXPECT_EQ(view.Run("return window.isSecureContext;"), "true");
  // The inner quotes belong to the result: a string comes back quoted, while a boolean comes back
  // as a bare word.
  EXPECT_EQ(view.Run("return await (await fetch('tarvok://ui/data.txt')).text();"), R"("from ui")");
}

TEST_F(EngineTest, RequestsCarryTheAcceptLanguageList) {
  testing::LoopbackServer server(kPage);
  auto session = Adopt(webkit_network_session_new_ephemeral());
  TestView view(WebContextKind::kWeb, session.get());
  ASSERT_TRUE(view.Load(server.url()));
  // Read at the receiving end, so it covers what is really sent.
  EXPECT_EQ(server.accept_language(), "en-US,en;q=0.90");
}

TEST_F(EngineTest, QuitBeforeTheLoopRunsEndsItAtOnce) {
  // An early quit must be remembered, or the next line would never return.
  QuitMessageLoop();
  RunMessageLoop();
  bool ran = false;
  // The second run must reach this callback, which shows that the early quit was used up by the
  // first. The callback removes itself, so it doesn't touch the local again.
  g_idle_add(+[](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    QuitMessageLoop();
    return G_SOURCE_REMOVE;
  }, &ran);
  RunMessageLoop();
  EXPECT_TRUE(ran);
}

// Without a graphics processor the windows draw with cairo: a GL frame of a
// large window on a software rasteriser would hold every key handed to a
// view behind it.
TEST_F(EngineTest, WindowsDrawWithCairoOnASoftwareRasteriser) {
  if (DisplayHasHardwareGl()) GTEST_SKIP() << "this display's GL has a graphics processor";
  GtkWidget* window = gtk_window_new();
  // Realizing gives the window its renderer without showing it on the display.
  gtk_widget_realize(window);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace zelto::engine
