/*
 * Drives the web views that show the browser's own interface and checks what they may load, open
 * and report. The first tests cover plain functions and the reload timing without a view. The page
 * tests put a view in a real window through UiPage, act on it by script or with xdotool, and read
 * the outcome from a FakeController that records loads, opened addresses, focus and keys. Nearly
 * all of it is asynchronous, so a test waits for a recorded event before it checks anything, and
 * proves that nothing happened by running the main loop for a fixed time.
 */
#include "browser/ui/ui_client.h"

#include <gtest/gtest.h>

#include <tuple>

#include "browser/platform/platform.h"
#include "browser/ui/ui_scheme_handler.h"
#include "core/json.h"
#include "engine/input_order.h"
#include "support/engine_test_support.h"
#include "support/fake_controller.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::FakeController;
using testing::SpinUntil;

// Five surfaces share three pages: peek is the sidebar page and suggest the sheet page, told apart
// by the fragment.
TEST(UiClient, PagesOfTheFiveSurfaces) {
  EXPECT_EQ(UiPageUrl(UiSurface::kSidebar), "tarvok://ui/sidebar.html");
  EXPECT_EQ(UiPageUrl(UiSurface::kToolbar), "tarvok://ui/toolbar.html");
  EXPECT_EQ(UiPageUrl(UiSurface::kSheet), "tarvok://ui/sheet.html");
  EXPECT_EQ(UiPageUrl(UiSurface::kPeek), "tarvok://ui/sidebar.html#peek");
  EXPECT_EQ(UiPageUrl(UiSurface::kSuggest), "tarvok://ui/sheet.html#suggest");
}

TEST(UiClient, NavigationStaysOnTheUiOrigin) {
  EXPECT_TRUE(UiClient::IsUiPageUrl("tarvok://ui/toolbar.html"));
  EXPECT_TRUE(UiClient::IsUiPageUrl("tarvok://ui/"));
  EXPECT_FALSE(UiClient::IsUiPageUrl("tarvok://ui"));
  EXPECT_FALSE(UiClient::IsUiPageUrl("tarvok://uiother/page.html"));
  EXPECT_FALSE(UiClient::IsUiPageUrl("TARVOK://ui/page.html"));
  EXPECT_FALSE(UiClient::IsUiPageUrl("https://example.test/"));
}

// The argument is a set of flags, so one matching bit is enough whatever else is set. A link does
// not count: its menu would offer actions that do not belong in the interface.
TEST(UiClient, ContextMenuOnlyOnSelectionOrEditableField) {
  EXPECT_FALSE(UiClient::ShowsContextMenu(WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT));
  EXPECT_FALSE(UiClient::ShowsContextMenu(WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK));
  EXPECT_TRUE(UiClient::ShowsContextMenu(WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION));
  EXPECT_TRUE(UiClient::ShowsContextMenu(WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE));
}

TEST(ReloadBackoff, WaitsLongerEachTimeAndAtMostThreeTimesAMinute) {
  ReloadBackoff backoff;
  // The argument is the current time and the result is how long to wait from then. The first three
  // waits double: 250, 500, 1000.
  EXPECT_EQ(backoff.NextDelayMs(0), 250);
  EXPECT_EQ(backoff.NextDelayMs(300), 500);
  EXPECT_EQ(backoff.NextDelayMs(900), 1000);
  // The fourth waits until the first reload has left the minute.
  EXPECT_EQ(backoff.NextDelayMs(2000), 58250);
  // A page that has been quiet for a minute and more starts over.
  ReloadBackoff quiet;
  quiet.NextDelayMs(0);
  // The reload at 250 is far more than a minute old at 120000, so the wait is back at its first
  // step.
  EXPECT_EQ(quiet.NextDelayMs(120000), 250);
}

// One UI page in a window of its own, served from the fixture pages.
class UiPage {
 public:
  // The controller is kept as a plain pointer and hears from the client while the page lives, so
  // tests declare it before the UiPage and it is destroyed after it.
  UiPage(UiSurface surface, FakeController* controller)
      : client_(UiClient::Create(surface, controller, router_)) {
    WebKitWebView* view = client_->CreateBrowserView();
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 600, 400);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window_));
  }
  // The browser is closed while its window still exists, then the window goes.
  ~UiPage() {
    client_->CloseBrowser();
    gtk_window_destroy(GTK_WINDOW(window_));
  }
  UiClient& client() { return *client_; }
  WebKitWebView* view() { return client_->view(); }

  std::string Run(const std::string& body) { return testing::RunScript(view(), body); }

  // The centre of an element of the page, in view coordinates.
  std::pair<double, double> CentreOf(const std::string& selector) {
    // The selector lands inside single quotes, so it must not contain one, and it must match an
    // element or the script throws.
    const std::string text = Run("const r = document.querySelector('" + selector +
                                 "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]");
    json::Value point = json::Parse(text);
    return {point[0].get<double>(), point[1].get<double>()};
  }

 private:
  // Declared before client_ because members are initialised in this order and the client is
  // created with the router.
  std::shared_ptr<engine::MessageRouter> router_ = std::make_shared<engine::MessageRouter>();
  std::shared_ptr<UiClient> client_;
  GtkWidget* window_ = nullptr;
};

class UiClientPageTest : public ::testing::Test {
 protected:
  // Runs once for all the page tests, so the display, the engine and the scheme handler are ready
  // before a UiPage makes its view.
  static void SetUpTestSuite() {
    testing::TestDisplay();
    testing::UseFixtureUiDirectory();
    testing::EnsureEngineStarted();
    RegisterUiSchemeHandler(CreateUiSchemeHandlerFactory());
  }
};

TEST_F(UiClientPageTest, ReportsCreationAndLoadAndKeepsScriptNavigationOnTheOrigin) {
  FakeController controller;
  UiPage page(UiSurface::kSheet, &controller);
  ASSERT_EQ(controller.created, std::vector<UiSurface>{UiSurface::kSheet});
  // The controller's arrays are indexed by surface: 0 is the sidebar, 1 the toolbar and 2 the
  // sheet.
  EXPECT_EQ(controller.browsers[2], page.view());
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == 1; }));
  EXPECT_EQ(page.Run("return document.body.textContent.trim()"), "\"sheet\"");

  // Without a user gesture nothing leaves the origin and nothing opens.
  testing::LoopbackServer site("<p>web</p>");
  // Escaped so that the whole address travels as one query value and its own punctuation cannot
  // split the query.
  g_autofree char* frame = g_uri_escape_string((site.url() + "frame").c_str(), nullptr, FALSE);
  const std::string navigator = "tarvok://ui/script-navigation.html?frame=" + std::string(frame) + "&to=";
  int loads = controller.loads[2];
  // A web page, a host that merely begins like the interface's, and a scheme meant for another
  // program.
  for (std::string target : {site.url(), std::string("tarvok://uiother/page.html"),
                             std::string("mailto:someone@example.test")}) {
    SCOPED_TRACE(target);
    g_autofree char* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    webkit_web_view_load_uri(page.view(), (navigator + escaped).c_str());
    // Waits for the navigating page itself to load, as its script cannot have tried anything
    // before that.
    ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == loads + 1; }));
    loads = controller.loads[2];
    // The condition is never true, so this just runs the main loop for 300 ms, long enough for a
    // wrongly allowed navigation to show.
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(page.view())).rfind(navigator, 0), 0u);
  }
  EXPECT_TRUE(controller.opened.empty());
  // The server's address was handed over both as a target and as the frame address, so an empty
  // list covers the two.
  EXPECT_TRUE(site.requests().empty()) << "the web server was asked for a page";

  // Another page of the origin is allowed.
  page.Run("location = 'tarvok://ui/toolbar.html'");
  // loads still holds the count from the last round of the loop, so one more means this navigation
  // finished.
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == loads + 1; }));
  EXPECT_EQ(webkit_web_view_get_uri(page.view()), std::string("tarvok://ui/toolbar.html"));

  // A popup is never made; its address goes to the controller.
  page.Run("window.open('https://example.test/popup')");
  // Here the script's request does reach the controller, while the view itself stays without a
  // second window.
  ASSERT_TRUE(SpinUntil([&] { return !controller.opened.empty(); }, 3000));
  EXPECT_EQ(controller.opened, std::vector<std::string>{"https://example.test/popup"});
}

TEST_F(UiClientPageTest, ReloadsAPageWhoseWebProcessEnded) {
  FakeController controller;
  UiPage page(UiSurface::kToolbar, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[1] == 1; }));
  // A value on window dies with its document; its absence later proves that the page was loaded
  // afresh and not merely reported as loaded.
  page.Run("window.marker = 1");
  webkit_web_view_terminate_web_process(page.view());
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[1] == 2; }));
  EXPECT_EQ(page.Run("return window.marker === undefined"), "true");
  EXPECT_EQ(webkit_web_view_get_uri(page.view()), std::string("tarvok://ui/toolbar.html"));
}

TEST_F(UiClientPageTest, HandsLinksTheUserFollowsToTheControllerAndStaysOnItsPage) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  FakeController controller;
  UiPage page(UiSurface::kSidebar, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[0] == 1; }));
  for (const char* id : {"#blank", "#same", "#mail"}) {
    SCOPED_TRACE(id);
    // Remembers the count so that a report from an earlier link cannot be taken for this one.
    const size_t before = controller.opened.size();
    auto [x, y] = page.CentreOf(id);
    ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page.view()), x, y));
    ASSERT_TRUE(SpinUntil([&] { return controller.opened.size() > before; }, 5000));
    // Leaves time for a second report of the same click, which would make the count before + 2.
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(controller.opened.size(), before + 1);
  }
  EXPECT_EQ(controller.opened, (std::vector<std::string>{"https://example.test/blank", "https://example.test/same",
                                                         "mailto:someone@example.test"}));
  EXPECT_EQ(webkit_web_view_get_uri(page.view()), std::string("tarvok://ui/sidebar.html"));
  // Still the first load: none of the three clicks navigated or reloaded the page.
  EXPECT_EQ(controller.loads[0], 1);
  EXPECT_FALSE(controller.focused.empty());
  EXPECT_EQ(controller.focused.back(), UiSurface::kSidebar);
}

TEST_F(UiClientPageTest, OffersKeysToTheShortcutsBeforeThePage) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  FakeController controller;
  // Claims Ctrl+T on the key press alone. Returning true keeps the event from the page; the letter
  // typed later gets false and goes through.
  controller.consume_key = [](const engine::KeyEvent& event) {
    return event.type == engine::KeyEvent::Type::kRawKeyDown && event.windows_key_code == 'T' &&
           (event.modifiers & engine::KeyEvent::kControl);
  };
  UiPage page(UiSurface::kToolbar, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[1] == 1; }));
  auto [x, y] = page.CentreOf("#field");
  ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page.view()), x, y));
  // Keys go to the focused element, so typing must wait until the click has taken effect.
  ASSERT_TRUE(SpinUntil([&] { return page.Run("return document.activeElement.id") == "\"field\""; }, 5000));
  ASSERT_TRUE(testing::PressKeys("ctrl+t"));
  ASSERT_TRUE(testing::PressKeys("a"));
  // Releasing "a" is the last event sent. Once the page has seen it, everything before it has
  // arrived too, so a missing "down:t" means it was withheld and is not just late.
  ASSERT_TRUE(SpinUntil([&] { return page.Run("return window.seenKeys.includes('up:a')") == "true"; }, 5000));
  const std::string seen = page.Run("return window.seenKeys");
  EXPECT_EQ(seen.find("down:t"), std::string::npos) << seen;
  EXPECT_NE(seen.find("down:a"), std::string::npos) << seen;
  bool saw_ctrl_t = false, saw_a_up = false;
  for (const engine::KeyEvent& event : controller.keys) {
    // Reuses the predicate to find the recorded Ctrl+T; it has no side effects, so calling it
    // again is harmless. Key codes are capital letters even when the key types a small one.
    if (controller.consume_key(event)) saw_ctrl_t = true;
    if (event.type == engine::KeyEvent::Type::kKeyUp && event.windows_key_code == 'A') saw_a_up = true;
  }
  EXPECT_TRUE(saw_ctrl_t);
  EXPECT_TRUE(saw_a_up);
}

TEST_F(UiClientPageTest, ContextMenuOnlyOverTextFields) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  FakeController controller;
  UiPage page(UiSurface::kToolbar, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[1] == 1; }));
  // Runs after the client: it is reached only when the client lets a menu show.
  int shown = 0;
  int items = 0;
  // The signal handler is a plain function pointer and cannot capture, so it reaches the counters
  // through this struct, which must live as long as the handler is connected.
  struct Seen {
    int* shown;
    int* items;
  } seen{&shown, &items};
  // The signal stops at the first handler that returns TRUE, so a menu the client refuses leaves
  // the count at 0.
  g_signal_connect_after(page.view(), "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
                           auto* out = static_cast<Seen*>(data);
                           ++*out->shown;
                           *out->items = static_cast<int>(webkit_context_menu_get_n_items(menu));
                           return TRUE;  // Keeps the real menu from popping up over the test.
                         }),
                         &seen);
  // Button 3 is the right button; this point lies on the page's background, away from the field.
  ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page.view()), 200, 300, 3));
  SpinUntil([] { return false; }, 400);
  EXPECT_EQ(shown, 0);
  auto [x, y] = page.CentreOf("#field");
  ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page.view()), x, y, 3));
  ASSERT_TRUE(SpinUntil([&] { return shown == 1; }, 15000));
  // An empty menu would pass the count above but be of no use to the user.
  EXPECT_GT(items, 0);
}

// A press that comes while keys typed before it are still on their way is
// held until they arrive; then the page gets the whole click in its order,
// press first, so controls that act on the press work after typing too.
TEST_F(UiClientPageTest, APressHeldBehindKeysStillReachesThePage) {
  if (!testing::HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  FakeController controller;
  UiPage page(UiSurface::kSheet, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == 1; }));
  webkit_web_view_load_uri(page.view(), "tarvok://ui/presses.html");
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == 2; }));
  // Starts from -1, so a command that never reports an exit code counts as failed.
  auto run = [](const std::string& command) {
    int code = -1;
    testing::RunCommand("xdotool " + command, &code);
    return code == 0;
  };

  // A click on a button: the key the press waits for comes right after it.
  engine::NoteKeyPassedToPage(page.view(), nullptr);
  auto [x, y] = page.CentreOf("#button");
  ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page.view()), x, y));
  ASSERT_TRUE(testing::PressKeys("a"));
  ASSERT_TRUE(SpinUntil([&] { return page.Run("return window.seen.includes('click')") == "true"; }, 10000));
  // An exact list: a press that is lost, doubled or delivered after its release would change it.
  EXPECT_EQ(page.Run("return window.seen"), R"(["pointerdown","mousedown","pointerup","mouseup","click"])");

  // A drag: the handle sees its press while the button is still down, and
  // follows the pointer from there.
  engine::NoteKeyPassedToPage(page.view(), nullptr);
  std::tie(x, y) = page.CentreOf("#handle");
  // Moving and pressing are separate steps here, because ClickAt would also let the button go.
  ASSERT_TRUE(testing::MovePointerTo(GTK_WIDGET(page.view()), x, y));
  ASSERT_TRUE(run("mousedown 1"));
  ASSERT_TRUE(testing::PressKeys("a"));
  // "0" means that the handle has its press but has not moved yet. The button is still down, so
  // the held press was let through by the key and not by the release.
  EXPECT_TRUE(SpinUntil([&] { return page.Run("return window.dragged") == "0"; }, 10000));
  // --sync returns after the pointer has really moved; 60 pixels to the right must read as exactly
  // 60 in the page, measured from where the press happened.
  ASSERT_TRUE(run("mousemove_relative --sync 60 0"));
  EXPECT_TRUE(SpinUntil([&] { return page.Run("return window.dragged") == "60"; }, 10000))
      << page.Run("return window.dragged");
  // The button state belongs to the display that all tests share, so it must not stay pressed.
  ASSERT_TRUE(run("mouseup 1"));
}

TEST_F(UiClientPageTest, WithoutDelegateReportsNothingAndStillConfines) {
  FakeController controller;
  UiPage page(UiSurface::kSheet, &controller);
  ASSERT_TRUE(SpinUntil([&] { return controller.loads[2] == 1; }));
  // Taken away after the first load, since that load is what shows the page is ready.
  page.client().set_delegate(nullptr);
  // Tries a popup and a navigation in one go; staying on the origin must not depend on having
  // someone to report to.
  page.Run("window.open('https://example.test/popup'); location = 'https://example.test/'");
  SpinUntil([] { return false; }, 300);
  EXPECT_TRUE(controller.opened.empty());
  EXPECT_EQ(webkit_web_view_get_uri(page.view()), std::string("tarvok://ui/sheet.html"));
  page.client().UpdatePreferredSize();
  int width = 0, height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(page.view()), &width, &height);
  // In GTK -1 means that no size was requested: without a delegate to ask, the call leaves the
  // view's size alone.
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
}

}  // namespace
}  // namespace zelto
