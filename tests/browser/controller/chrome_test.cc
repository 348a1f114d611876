// The sidebar's width and animation, the peek's handshake and timing, the
// suggestion list's opening and closing, and the status bubble's delay, in
// the real window over fixture pages that answer nothing: what the
// controller sends the pages is seen as they would receive it, and what it
// shows is read off the window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/document_writer.h"
#include "browser/controller/session_store.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// The three functions are empty, so calls into the page succeed but no reply comes back. A peek or
// suggestion list that waits for its page's answer therefore has to show through its own fallback.
constexpr char kFixturePage[] = "<!doctype html><title>ui</title><script>window.zelto={_state(){},_patch(){},_event(){}};</script>";
constexpr char kEventPrefix[] = "window.zelto&&zelto._event(";

// The predicate never holds, so this takes the full time. It goes through SpinUntil rather than a
// plain sleep because the cases expect animations and delayed work to go on meanwhile.
void Wait(int ms) { SpinUntil([] { return false; }, ms); }

TEST(ChromeGeometry, SuggestionListHangsUnderTheOmniboxInsideTheWindow) {
  struct Case {
    const char* name;
    Rect omnibox;
    int window_width;
    Rect expected;
  };
  const Rect toolbar{0, 0, 1200, 44};
  // The list reaches 24 past the omnibox on both sides and fills the window below the toolbar: x
  // is 100 - 24 = 76, the width 400 + 48 = 448, the height 800 - 44 = 756. At the left edge 10 -
  // 24 = -14 becomes 0 and the width stays 448. At the right edge the width is cut instead: 600 -
  // 276 = 324.
  const Case cases[] = {
      {"wider than the omnibox on both sides", {100, 6, 400, 32}, 1200, {76, 44, 448, 756}},
      {"kept at the window's left edge", {10, 6, 400, 32}, 1200, {0, 44, 448, 756}},
      {"cut at the window's right edge", {300, 6, 400, 32}, 600, {276, 44, 324, 756}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SuggestRectFor(toolbar, c.omnibox, c.window_width, 800), c.expected);
  }
}

TEST(ChromeGeometry, StatusBubbleWidthFollowsTheRoomBetweenItsLimits) {
  // The width equals the room between 160 and 560 and is held at those limits outside them, so 104
  // gives 160 and 984 gives 560. The pair 160 and 161 checks that the lower limit gives way
  // without a jump.
  const std::pair<int, int> cases[] = {{104, 160}, {160, 160}, {161, 161}, {400, 400}, {560, 560}, {984, 560}};
  for (const auto& [room, width] : cases) EXPECT_EQ(StatusBubbleWidth(room), width) << room;
}

// One browser over fixture pages, its scripts to the pages recorded, and
// its saves of workspace.json counted.
class ChromeControllerTest : public ::testing::Test {
 protected:
  // Without a display this returns with controller_ still null, which SetUp takes as the sign to
  // skip. Otherwise the order matters: the fixture files and environment variables are in place
  // before InitPaths, and the file writer and script sink before Start, so that the saves and
  // scripts of the start pass through them too.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    dir_ = new testing::TempDir();
    for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
      core::WriteFileAtomic(dir_->Child("ui/") + page, kFixturePage);
    }
    core::Workspace workspace;
    // This tab is a new tab page, which the case on focusing the omnibox relies on when it expects
    // an empty address.
    workspace.AddTab(workspace.data.active_space_id, "tarvok://newtab/", "", "");
    workspace.data.settings.onboarded = true;
    core::WriteFileAtomic(dir_->Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
    // The last argument lets the value replace one already set, so a data directory from the
    // developer's own environment is not used.
    setenv("ZELTO_USER_DATA_DIR", dir_->Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", dir_->Child("ui").c_str(), 1);
    platform::InitPaths();
    testing::EnsureEngineStarted();
    controller_ = new BrowserController();
    // Nothing reaches the disk: the writer reports success and counts the paths ending in
    // workspace.json. The cases can then observe a save without reading a file.
    controller_->session_store().document_writer().SetFileWriterForTesting([](const std::string& path, const std::string&) {
      if (path.ends_with("workspace.json")) ++saves_;
      return true;
    });
    controller_->SetScriptSinkForTesting([](UiSurface surface, const std::string& script) {
      // Scripts that do not begin with the event prefix are dropped. The sizeof counts the
      // terminating null as well, hence the - 1, and the stored text begins right at the quoted
      // event name.
      if (script.rfind(kEventPrefix, 0) == 0) events_.emplace_back(surface, script.substr(sizeof kEventPrefix - 1));
    });
    controller_->Start();
    const bool ready = SpinUntil([] {
      if (!controller_->window()) return false;
      // Events could go to any surface, so the start counts as done once all of them have loaded,
      // not just the window's first page.
      for (int i = 0; i < kUiSurfaceCount; ++i) {
        if (!controller_->ui_loaded(static_cast<UiSurface>(i))) return false;
      }
      return true;
    });
    if (!ready) {
      // A browser that started halfway is taken down here, which leaves controller_ null and makes
      // the cases skip. The framework calls the teardown again at the end of the suite; the null
      // check and the reset pointers make that second call do nothing.
      TearDownTestSuite();
      return;
    }
    // The saves of the start are behind us before the cases count theirs.
    Wait(1500);
  }
  static void TearDownTestSuite() {
    if (controller_) {
      // Closing takes time, so the loop spins until the window is gone, at most 20 seconds, before
      // the controller is deleted.
      controller_->close_sequence().RequestQuit();
      SpinUntil([] { return controller_->window() == nullptr; }, 20000);
    }
    delete controller_;
    delete dir_;
    controller_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!controller_) GTEST_SKIP() << "the browser did not start (no display?)";
    // Counts of events start from zero in each case, but the browser, its settings and saves_
    // carry over. Cases that hide the sidebar therefore show it again at their end, and saves are
    // compared with a value taken beforehand.
    events_.clear();
  }

  // The events sent to a page, as "name,{payload}" text, in order.
  static std::vector<std::string> EventsTo(UiSurface surface) {
    std::vector<std::string> list;
    for (const auto& [to, text] : events_) {
      // The last two characters close the script's call. Without them the text after the first
      // comma is plain JSON that the cases can parse.
      if (to == surface) list.push_back(text.substr(0, text.size() - 2));
    }
    return list;
  }
  static int Count(UiSurface surface, const std::string& name) {
    int count = 0;
    // The closing quote and comma are part of the match, so counting "peek" does not also count
    // "peekClosed". The rfind from position 0 tests the beginning of the text.
    for (const std::string& event : EventsTo(surface)) count += event.rfind("\"" + name + "\",", 0) == 0;
    return count;
  }
  static core::Settings& settings() { return controller_->workspace().data.settings; }
  static MainWindow& window() { return *controller_->window(); }
  static bool PeekShown() { return window().IsPeekVisible(); }

  // Spins until the hiding animation has run out, so a case begins with the sidebar at rest rather
  // than still shrinking.
  static void HideSidebarAndWait() {
    controller_->chrome().SetSidebarVisible(false);
    ASSERT_TRUE(SpinUntil([] { return window().SidebarBounds().IsEmpty(); }));
  }

  // Both objects belong to the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, shared
  // by the cases in between.
  static testing::TempDir* dir_;
  static BrowserController* controller_;
  // Written on the file thread.
  static std::atomic<int> saves_;
  static std::vector<std::pair<UiSurface, std::string>> events_;
};

testing::TempDir* ChromeControllerTest::dir_ = nullptr;
BrowserController* ChromeControllerTest::controller_ = nullptr;
std::atomic<int> ChromeControllerTest::saves_{0};
std::vector<std::pair<UiSurface, std::string>> ChromeControllerTest::events_;

TEST_F(ChromeControllerTest, SidebarWidthIsClampedAndSavedOnlyWhenCommitted) {
  ASSERT_TRUE(settings().sidebar_visible);
  struct Case {
    int asked;
    bool commit;
    int stored;
    bool saved;
  };
  // 180 is raised to 200 and 500 lowered to 420. Both are stored in the settings without a save,
  // as happens for a width that is not committed.
  const Case cases[] = {{180, false, 200, false}, {500, false, 420, false}, {300, true, 300, true}, {300, true, 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + (c.commit ? " committed" : ""));
    // Taken anew for each row, since the count runs on across rows and cases. For a row that
    // expects no save, the whole 1500 ms pass before the absence is accepted.
    const int before = saves_;
    controller_->chrome().SetSidebarWidth(c.asked, c.commit);
    EXPECT_EQ(settings().sidebar_width, c.stored);
    // The animation's width follows within the call, while the window's bounds are given time to
    // catch up.
    EXPECT_EQ(controller_->sidebar_animation().current_width(), c.stored);
    EXPECT_TRUE(SpinUntil([&] { return window().SidebarBounds().width == c.stored; }));
    // A committed width saves even when it did not change.
    EXPECT_EQ(SpinUntil([&] { return saves_ > before; }, 1500), c.saved);
  }
}

TEST_F(ChromeControllerTest, HidingAnimatesToNothingAndShowingWidensToTheWidthSetMeanwhile) {
  ASSERT_TRUE(settings().sidebar_visible);
  controller_->chrome().SetSidebarWidth(260, true);
  controller_->chrome().SetSidebarVisible(false);
  // The width shrinks over a while rather than at once.
  EXPECT_GT(controller_->sidebar_animation().current_width(), 1);
  ASSERT_TRUE(SpinUntil([] { return controller_->sidebar_animation().current_width() < 260; }));
  // Together with the wait above, this catches a width strictly between 260 and 1, which a jump to
  // the end would not produce.
  EXPECT_GT(controller_->sidebar_animation().current_width(), 1);
  ASSERT_TRUE(SpinUntil([] { return window().SidebarBounds().IsEmpty(); }));
  // The animation rests at 1, not 0, even though the window reports empty bounds for the hidden
  // sidebar.
  EXPECT_EQ(controller_->sidebar_animation().current_width(), 1);

  // Hidden, a new width is only kept; showing grows the sidebar to it.
  controller_->chrome().SetSidebarWidth(330, true);
  EXPECT_EQ(controller_->sidebar_animation().current_width(), 1);
  EXPECT_TRUE(window().SidebarBounds().IsEmpty());
  controller_->chrome().SetSidebarVisible(true);
  ASSERT_TRUE(SpinUntil([] { return window().SidebarBounds().width > 1; }));
  // Already wider than 1 but still short of 330, so the sidebar is seen growing.
  EXPECT_LT(controller_->sidebar_animation().current_width(), 330);
  EXPECT_TRUE(SpinUntil([] { return window().SidebarBounds().width == 330; }));
}

TEST_F(ChromeControllerTest, PeekOpensOnlyWhileTheSidebarIsHiddenAndIgnoresStaleAnswers) {
  ASSERT_TRUE(settings().sidebar_visible);
  controller_->peek().SetPeekVisible(true, false);
  // The request is refused before anything is sent to the page. The wait that follows rules out a
  // peek that appears late.
  EXPECT_EQ(Count(UiSurface::kPeek, "peek"), 0);
  Wait(100);
  EXPECT_FALSE(PeekShown());

  HideSidebarAndWait();
  controller_->peek().SetPeekVisible(true, false);
  ASSERT_EQ(Count(UiSurface::kPeek, "peek"), 1);
  const std::string sent = EventsTo(UiSurface::kPeek).back();
  // The event name holds no comma, so the first one separates it from the payload. With exceptions
  // off, bad JSON gives a value that is not an object, and the next assertion prints the text.
  const json::Value payload = json::Value::parse(sent.substr(sent.find(',') + 1), nullptr, false);
  ASSERT_TRUE(payload.is_object()) << sent;
  // The default is the opposite of what is expected, so a missing field fails too.
  EXPECT_EQ(payload.value("floating", true), false);
  const int generation = payload.value("gen", 0);
  // An answer for another opening does nothing; without any answer the
  // peek shows by itself a moment later, at the stored width.
  controller_->peek().OnPeekReady(generation - 1);
  EXPECT_FALSE(PeekShown());
  ASSERT_TRUE(SpinUntil([] { return PeekShown(); }, 2000));
  // Compared with the setting rather than a fixed number, because earlier cases change the stored
  // width.
  EXPECT_TRUE(SpinUntil([] { return controller_->peek().current_width() == settings().sidebar_width; }));

  // Showing the sidebar closes the peek at once.
  controller_->chrome().SetSidebarVisible(true);
  EXPECT_FALSE(PeekShown());
  EXPECT_EQ(Count(UiSurface::kPeek, "peekClosed"), 1);
}

TEST_F(ChromeControllerTest, TogglingRightAfterAClosingDoesNothingAndLaterOpensAgain) {
  HideSidebarAndWait();
  // Clear of the closing the sidebar's showing caused in the case before.
  Wait(200);
  controller_->peek().TogglePeek();
  // Waiting for the full width puts the next toggle after the slide, so it closes a peek that is
  // completely open.
  ASSERT_TRUE(SpinUntil([] { return PeekShown() && controller_->peek().current_width() == settings().sidebar_width; }));
  controller_->peek().TogglePeek();
  // The page is told as the closing begins, while the peek may still be sliding out.
  EXPECT_EQ(Count(UiSurface::kPeek, "peekClosed"), 1);
  // This toggle falls right after the closing and is swallowed: the peek still goes away and the
  // count of openings below stays at 1.
  controller_->peek().TogglePeek();
  ASSERT_TRUE(SpinUntil([] { return !PeekShown(); }));
  Wait(100);
  EXPECT_FALSE(PeekShown());
  EXPECT_EQ(Count(UiSurface::kPeek, "peek"), 1);
  // Adds to the time already passed since the closing, so that the next toggle counts as a new
  // request.
  Wait(100);
  controller_->peek().TogglePeek();
  EXPECT_EQ(Count(UiSurface::kPeek, "peek"), 2);
  EXPECT_TRUE(SpinUntil([] { return PeekShown(); }));
  // With false as the second argument the peek is gone when the call returns. The next case passes
  // true and has to spin until it is hidden.
  controller_->peek().SetPeekVisible(false, false);
  EXPECT_FALSE(PeekShown());
  controller_->chrome().SetSidebarVisible(true);
}

TEST_F(ChromeControllerTest, ClosingDuringTheSlideStartsFromTheWidthReached) {
  HideSidebarAndWait();
  controller_->peek().SetPeekVisible(true, false);
  ASSERT_TRUE(SpinUntil([] { return PeekShown(); }, 2000));
  const int reached = controller_->peek().current_width();
  // If the slide had already finished, the closing would start from the full width and the case
  // would prove nothing.
  ASSERT_LT(reached, settings().sidebar_width) << "the slide was over before it could be interrupted";
  controller_->peek().SetPeekVisible(false, true);
  EXPECT_EQ(Count(UiSurface::kPeek, "peekClosed"), 1);
  int widest = 0;
  SpinUntil([&] {
    // The predicate also serves as a sampler, keeping the largest width seen on any pass until the
    // peek is hidden.
    widest = std::max(widest, controller_->peek().current_width());
    return !PeekShown();
  });
  EXPECT_FALSE(PeekShown());
  // One pixel of slack is allowed. Interrupted at 120 of 330, the closing may show 121, but a
  // restart from 330 fails.
  EXPECT_LE(widest, reached + 1);
  controller_->chrome().SetSidebarVisible(true);
}

TEST_F(ChromeControllerTest, TypingOpensTheListOnceAndLaterTextRefinesIt) {
  // No omnibox place reported yet: typing opens nothing.
  controller_->chrome().SetOmniboxRect(Rect{}, 0, 0);
  controller_->suggestions().OmniboxSuggest("a");
  Wait(50);
  EXPECT_EQ(Count(UiSurface::kSuggest, "open"), 0);

  controller_->chrome().SetOmniboxRect(Rect{200, 6, 500, 32}, 0, 0);
  controller_->suggestions().OmniboxSuggest("a");
  // The first text starts an opening that is not sent at once. The second arrives meanwhile and
  // goes straight out as a query, which is why the record holds "omniQuery" before "open", and why
  // "open" still carries "a".
  controller_->suggestions().OmniboxSuggest("ab");
  ASSERT_TRUE(SpinUntil([] { return Count(UiSurface::kSuggest, "open") == 1; }));
  const std::vector<std::string> sent = EventsTo(UiSurface::kSuggest);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "\"omniQuery\",{\"text\":\"ab\"}");
  const json::Value open = json::Value::parse(sent[1].substr(sent[1].find(',') + 1), nullptr, false);
  EXPECT_EQ(open.value("text", ""), "a");
  EXPECT_EQ(open.value("mode", ""), "omnibox");
  const Rect toolbar = window().ToolbarBounds();
  // The frame is in window coordinates: 200 - 24 = 176 from the toolbar's left, 500 + 48 = 548
  // wide, from the toolbar's bottom edge down to the window's.
  EXPECT_EQ(open["frame"], json::Value({{"x", toolbar.x + 176}, {"y", toolbar.height}, {"w", 548},
                                        {"h", window().WindowBounds().height - toolbar.height}}));
  // The omnibox is given relative to the list's own frame, so x is 200 - 176 = 24. Its y is
  // negative because it lies above the list: with a toolbar 44 high, 6 - 44 = -38.
  EXPECT_EQ(open["layout"]["omnibox"], json::Value({{"x", 24}, {"y", 6 - toolbar.height}, {"w", 500}, {"h", 32}}));
  // The page answers nothing, so the list shows by itself.
  ASSERT_TRUE(SpinUntil([] { return window().IsSuggestVisible(); }, 2000));
  // Keys now go to the list.
  controller_->suggestions().OmniboxKey("ArrowDown", "ab", false);
  EXPECT_EQ(Count(UiSurface::kSuggest, "omniKey"), 1);

  controller_->suggestions().HideSuggestions();
  EXPECT_FALSE(window().IsSuggestVisible());
  EXPECT_EQ(Count(UiSurface::kSuggest, "closed"), 1);
  // The toolbar page is told as well, under a name of its own.
  EXPECT_EQ(Count(UiSurface::kToolbar, "suggestClosed"), 1);
  // A second close has nothing to close and says nothing.
  controller_->suggestions().HideSuggestions();
  EXPECT_EQ(Count(UiSurface::kSuggest, "closed"), 1);
}

TEST_F(ChromeControllerTest, ClosingWhileTheListOpensDropsTheLateOpening) {
  controller_->chrome().SetOmniboxRect(Rect{200, 6, 500, 32}, 0, 0);
  controller_->suggestions().OmniboxSuggest("x");
  // Comes before the opening has been sent. Both pages still hear of the closing, although the
  // list was never shown.
  controller_->suggestions().HideSuggestions();
  EXPECT_EQ(Count(UiSurface::kSuggest, "closed"), 1);
  EXPECT_EQ(Count(UiSurface::kToolbar, "suggestClosed"), 1);
  // Gives the dropped opening time to show up if it were still pending.
  Wait(300);
  EXPECT_EQ(Count(UiSurface::kSuggest, "open"), 0);
  EXPECT_FALSE(window().IsSuggestVisible());
}

TEST_F(ChromeControllerTest, FocusingTheOmniboxOnANewTabPageSendsNoAddress) {
  controller_->chrome().FocusOmnibox();
  ASSERT_EQ(Count(UiSurface::kToolbar, "focusOmnibox"), 1);
  EXPECT_EQ(EventsTo(UiSurface::kToolbar).back(), "\"focusOmnibox\",{\"url\":\"\"}");
  // Not while the peek is shown.
  HideSidebarAndWait();
  controller_->peek().SetPeekVisible(true, false);
  ASSERT_TRUE(SpinUntil([] { return PeekShown(); }, 2000));
  controller_->chrome().FocusOmnibox();
  // The count is still the 1 from the first call, so the second sent nothing.
  EXPECT_EQ(Count(UiSurface::kToolbar, "focusOmnibox"), 1);
  controller_->chrome().SetSidebarVisible(true);
}

TEST_F(ChromeControllerTest, TheBubbleStaysFromLinkToLinkAndGoesShortlyAfterTheLast) {
  controller_->status_bubble().RefreshStatusBubble("https://one.test/", false);
  EXPECT_EQ(window().StatusBubbleText(), "https://one.test/");
  // Leaving one link for the next within the delay never hides the bubble.
  controller_->status_bubble().RefreshStatusBubble("", false);
  EXPECT_EQ(window().StatusBubbleText(), "https://one.test/");
  Wait(20);
  controller_->status_bubble().RefreshStatusBubble("https://two.test/", false);
  // Lets a hide left over from the first link run out. Had the second link not cancelled it, the
  // bubble would be empty here.
  Wait(200);
  EXPECT_EQ(window().StatusBubbleText(), "https://two.test/");
  EXPECT_EQ(controller_->status_bubble().text(), "https://two.test/");
  controller_->status_bubble().RefreshStatusBubble("", false);
  // An empty text does not clear the window at once; the last address stays until the delay has
  // passed.
  EXPECT_EQ(window().StatusBubbleText(), "https://two.test/");
  EXPECT_TRUE(SpinUntil([] { return window().StatusBubbleText().empty(); }, 2000));
  EXPECT_EQ(controller_->status_bubble().text(), "");
  // Forced, it goes at once.
  controller_->status_bubble().RefreshStatusBubble("https://three.test/", false);
  // The second argument skips the delay, so the text is gone without any spinning.
  controller_->status_bubble().RefreshStatusBubble("", true);
  EXPECT_EQ(window().StatusBubbleText(), "");
}

}  // namespace
}  // namespace zelto
