// The sheet's timing against a fake browser and clock: which delayed step
// of an opening still acts, when the backdrop is delivered, when the
// overlay stays up between two sheets, how the page fades in, how resizes
// renew the backdrop, and when a backdrop taken ahead is reused.
#include "browser/controller/sheet_presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/fake_overlay_host.h"

namespace zelto {
namespace {

using testing::FakeOverlayHost;

// The regular sheet rectangle of the fake window: below the 44 px toolbar.
// The sidebar and the content lie under it; the toolbar does not.
const Rect kSheetRect{0, 44, 1200, 756};

class SheetPresenterTest : public testing::FakeOverlayTest<SheetPresenter> {
 protected:
  SheetPresenter& sheets() { return *overlay_; }
  int Opens() const { return host_->Count(UiSurface::kSheet, "open"); }
  // Opens a sheet the usual way: its pictures arrive and the page answers.
  void OpenShown(const std::string& name) {
    sheets().ShowSheet(name, json::Value::object());
    host().AnswerCaptures();
    sheets().OnSheetReady(sheets().sheet_generation());
    ASSERT_TRUE(host().sheet_visible);
  }
};

TEST_F(SheetPresenterTest, BackdropIsDeliveredWhenEveryPictureIsThereOrAtTheTimeOut) {
  struct Case {
    const char* name;
    std::vector<int32_t> arrive_at_once;
    bool others_fail_at_once;
    bool open_at_once;
    size_t pieces;
  };
  const Case cases[] = {
      {"both pictures arrive", {0, 2}, false, true, 2},
      {"one arrives, the other fails", {2}, true, true, 1},
      {"one arrives, the time-out delivers it", {0}, false, false, 1},
      {"none arrives in time", {}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();

    sheets().ShowSheet("settings", json::Value{{"section", "privacy"}});
    ASSERT_EQ(host().captures.size(), 2u) << "the sidebar and the content, not the toolbar above the sheet";
    for (int32_t z : c.arrive_at_once) host().AnswerCapture(z);
    if (c.others_fail_at_once) host().AnswerCaptures(false);
    EXPECT_EQ(Opens(), c.open_at_once ? 1 : 0);
    host().Advance(SheetBackdrop::kTimeoutMs - 1);
    EXPECT_EQ(Opens(), c.open_at_once ? 1 : 0);
    host().Advance(1);
    ASSERT_EQ(Opens(), 1);
    const json::Value open = host().Last(UiSurface::kSheet, "open");
    EXPECT_EQ(open["mode"], "settings");
    EXPECT_EQ(open["section"], "privacy");
    EXPECT_EQ(open["gen"], sheets().sheet_generation());
    EXPECT_EQ(open["frame"], RectJson(kSheetRect));
    EXPECT_EQ(open["backdrop"].size(), c.pieces);
    // Pictures that come too late follow one by one, named by the opening.
    const size_t late = host().captures.size();
    host().AnswerCaptures();
    EXPECT_EQ(host().Count(UiSurface::kSheet, "backdropPiece"), static_cast<int>(late));
    if (late > 0) {
      EXPECT_EQ(host().Last(UiSurface::kSheet, "backdropPiece")["gen"], sheets().sheet_generation());
    }
    EXPECT_EQ(Opens(), 1);
  }
}

// Each case acts between the request for a sheet and the arrival of its
// pictures; only the opening of the latest generation may reach the page
// and the window.
TEST_F(SheetPresenterTest, OnlyTheLatestOpeningActs) {
  struct Case {
    const char* name;
    std::function<void(SheetPresenter&, FakeOverlayHost&)> meanwhile;
    int opens;
    std::string mode_shown;
  };
  const Case cases[] = {
      {"nothing", [](SheetPresenter&, FakeOverlayHost&) {}, 1, "settings"},
      {"closed", [](SheetPresenter& s, FakeOverlayHost&) { s.HideSheet(false); }, 0, ""},
      {"replaced", [](SheetPresenter& s, FakeOverlayHost&) { s.ShowSheet("library", nullptr); }, 1, "library"},
      {"the browser closes", [](SheetPresenter&, FakeOverlayHost& h) { h.closing = true; }, 0, ""},
      {"the window goes", [](SheetPresenter&, FakeOverlayHost& h) { h.window = false; }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();

    sheets().ShowSheet("settings", nullptr);
    EXPECT_TRUE(sheets().SheetOpening());
    c.meanwhile(sheets(), host());
    host().AnswerCaptures();
    // The page never answers: the fallback reveals the overlay.
    host().Advance(1000);
    EXPECT_EQ(Opens(), c.opens);
    EXPECT_EQ(host().sheet_visible, !c.mode_shown.empty());
    if (c.opens > 0) {
      EXPECT_EQ(host().Last(UiSurface::kSheet, "open")["mode"], c.mode_shown);
      EXPECT_EQ(host().Last(UiSurface::kSheet, "open")["gen"], sheets().sheet_generation());
      EXPECT_FALSE(sheets().SheetOpening());
    }
  }
}

TEST_F(SheetPresenterTest, AcknowledgementsOfOtherOpeningsChangeNothing) {
  sheets().ShowSheet("settings", nullptr);
  host().AnswerCaptures();
  const int32_t shown = sheets().sheet_generation();
  sheets().OnSheetReady(shown - 1);
  sheets().OnSheetReady(shown + 1);
  EXPECT_FALSE(host().sheet_visible);
  sheets().OnSheetReady(shown);
  EXPECT_TRUE(host().sheet_visible);
  // The fallback of the same opening finds it shown already.
  host().Advance(1000);
  EXPECT_EQ(host().CallCount("showSheet "), 1);

  sheets().HideSheet(false);
  EXPECT_EQ(host().Count(UiSurface::kSheet, "closed"), 1);
  sheets().OnSheetReady(shown);
  sheets().OnSheetReady(sheets().sheet_generation());
  sheets().OnSheetPainted(shown);
  EXPECT_FALSE(host().sheet_visible);
  EXPECT_EQ(host().CallCount("showSheet "), 1);
  EXPECT_EQ(host().next_link_asked, 1);
}

// A second sheet over the first keeps the overlay up and sends no backdrop
// when it follows soon over the same tab; otherwise the overlay goes down
// and waits for new pictures.
TEST_F(SheetPresenterTest, AQuickSwitchKeepsTheOverlayUp) {
  struct Case {
    const char* name;
    int64_t after_ms;
    bool other_tab;
    bool quick;
  };
  const Case cases[] = {
      {"a second later", 1000, false, true},
      {"just inside three seconds", 2999, false, true},
      {"three seconds later", 3000, false, false},
      {"over another tab", 200, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();

    OpenShown("switch");
    host().Advance(c.after_ms);
    if (c.other_tab) host().active_tab = "t2";
    host().calls.clear();
    sheets().ShowSheet("space", nullptr);
    EXPECT_EQ(host().CallCount("hideSheet"), c.quick ? 0 : 1);
    EXPECT_EQ(host().captures.empty(), c.quick);
    if (c.quick) {
      ASSERT_EQ(Opens(), 2);
      EXPECT_FALSE(host().Last(UiSurface::kSheet, "open").contains("backdrop"));
      EXPECT_EQ(host().calls.back(), "showSheet 0,44,1200,756 focus");
      EXPECT_FALSE(sheets().SheetOpening());
    } else {
      EXPECT_EQ(Opens(), 1);
      EXPECT_TRUE(sheets().SheetOpening());
    }
  }
}

// The overlay is shown transparent and its page fades in a little later,
// at once when the page says it has painted, and not at all once the sheet
// has closed; the find bar shows at once.
TEST_F(SheetPresenterTest, ThePageFadesInOnceAfterItIsShown) {
  struct Case {
    const char* name;
    const char* mode;
    std::function<void(SheetPresenter&)> at_50ms;
    int fade_ins_by_100ms;
    int fade_ins_in_all;
  };
  const Case cases[] = {
      {"left alone", "settings", [](SheetPresenter&) {}, 0, 1},
      {"painted early", "settings", [](SheetPresenter& s) { s.OnSheetPainted(s.sheet_generation()); }, 1, 1},
      {"painted for an older opening", "settings",
       [](SheetPresenter& s) { s.OnSheetPainted(s.sheet_generation() - 1); }, 0, 1},
      {"closed before", "settings", [](SheetPresenter& s) { s.HideSheet(false); }, 0, 0},
      {"the find bar", "find", [](SheetPresenter&) {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();

    sheets().ShowSheet(c.mode, nullptr);
    host().AnswerCaptures();
    sheets().OnSheetReady(sheets().sheet_generation());
    ASSERT_TRUE(host().sheet_visible || std::string(c.mode) == "find");
    host().Advance(50);
    c.at_50ms(sheets());
    host().Advance(50);
    EXPECT_EQ(host().CallCount("fade 1/70"), c.fade_ins_by_100ms);
    host().Advance(1000);
    EXPECT_EQ(host().CallCount("fade 1/70"), c.fade_ins_in_all);
    if (std::string(c.mode) == "find") {
      EXPECT_EQ(host().calls.back(), "fade 1/0");
      EXPECT_EQ(host().CallCount("showSheet 240,44,960,44"), 1);
    }
  }
}

TEST_F(SheetPresenterTest, ABurstOfResizesRenewsTheBackdropOnceAfterTheLast) {
  OpenShown("settings");
  host().calls.clear();
  for (int i = 0; i < 3; ++i) {
    sheets().RelayoutSheet();
    host().Advance(50);
  }
  // Every resize moves the overlay at once, without taking the focus.
  EXPECT_EQ(host().CallCount("showSheet 0,44,1200,756"), 3);
  EXPECT_EQ(host().CallCount("showSheet 0,44,1200,756 focus"), 0);
  EXPECT_TRUE(host().captures.empty());
  host().Advance(SheetPresenter::kRelayoutDelayMs - 50 - 1);
  EXPECT_TRUE(host().captures.empty());
  host().Advance(1);
  EXPECT_EQ(host().captures.size(), 2u);
  host().AnswerCaptures();
  host().Advance(1000);
  ASSERT_EQ(host().Count(UiSurface::kSheet, "backdrop"), 1);
  EXPECT_EQ(host().Last(UiSurface::kSheet, "backdrop")["backdrop"].size(), 2u);

  // A sheet that closes before the renewal gets none.
  sheets().RelayoutSheet();
  sheets().HideSheet(false);
  host().Advance(1000);
  EXPECT_TRUE(host().captures.empty());
  // The find bar needs no backdrop.
  OpenShown("find");
  sheets().RelayoutSheet();
  host().Advance(1000);
  EXPECT_TRUE(host().captures.empty());
  EXPECT_EQ(host().Count(UiSurface::kSheet, "backdrop"), 1);
}

// A backdrop taken ahead serves the sheet that opens soon after over the
// same place, tab and peek, once.
TEST_F(SheetPresenterTest, APreparedBackdropIsReusedOnceWhileItFits) {
  struct Case {
    const char* name;
    bool answered;
    int64_t after_ms;
    std::function<void(FakeOverlayHost&)> change;
    bool reused;
    // The sheets about spaces and routes leave the peek open.
    const char* sheet = "settings";
  };
  const auto same = [](FakeOverlayHost&) {};
  const Case cases[] = {
      {"soon after", true, 500, same, true},
      {"still taking its pictures", false, 100, same, true},
      {"just inside the reuse window", true, 899, same, true},
      {"too late", true, 900, same, false},
      {"over another tab", true, 100, [](FakeOverlayHost& h) { h.active_tab = "t2"; }, false},
      {"the peek opened", true, 100, [](FakeOverlayHost& h) { h.peek_visible = true; }, false, "spaces"},
      {"the window grew", true, 100, [](FakeOverlayHost& h) { h.panels.window.height = 900; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();

    sheets().PrepareSheet();
    ASSERT_EQ(host().captures.size(), 2u);
    if (c.answered) host().AnswerCaptures();
    host().Advance(c.after_ms);
    c.change(host());
    sheets().ShowSheet(c.sheet, nullptr);
    EXPECT_EQ(host().captures.empty(), c.reused && c.answered);
    if (c.reused) {
      if (!c.answered) host().AnswerCaptures();
      ASSERT_EQ(Opens(), 1);
      EXPECT_EQ(host().Last(UiSurface::kSheet, "open")["backdrop"].size(), 2u);
      // Spent: the next opening takes its own pictures.
      sheets().HideSheet(false);
      sheets().ShowSheet("library", nullptr);
      EXPECT_FALSE(host().captures.empty());
    } else {
      EXPECT_EQ(Opens(), 0);
    }
  }
}

TEST_F(SheetPresenterTest, PreparingAgainSoonTakesNoNewPictures) {
  sheets().PrepareSheet();
  host().AnswerCaptures();
  host().Advance(349);
  sheets().PrepareSheet();
  EXPECT_TRUE(host().captures.empty());
  host().Advance(1);
  sheets().PrepareSheet();
  EXPECT_EQ(host().captures.size(), 2u);
  host().AnswerCaptures();
  // Nothing is prepared over a sheet that shows or opens, nor for a page
  // that has not loaded.
  host().Advance(1000);
  OpenShown("settings");
  sheets().PrepareSheet();
  EXPECT_TRUE(host().captures.empty());
  sheets().HideSheet(false);
  sheets().ShowSheet("library", nullptr);
  ASSERT_EQ(host().captures.size(), 2u);
  sheets().PrepareSheet();
  EXPECT_EQ(host().captures.size(), 2u);
  sheets().HideSheet(false);
  host().loaded[UiSurface::kSheet] = false;
  sheets().PrepareSheet();
  EXPECT_EQ(host().captures.size(), 2u);
}

// A sheet asked for before its page has loaded opens once it has; a
// question where a link opens that another sheet replaces is asked again.
TEST_F(SheetPresenterTest, ASheetWaitsForItsPageAndAReplacedLinkQuestionComesBack) {
  host().loaded[UiSurface::kSheet] = false;
  sheets().ShowSheet("openwith", json::Value{{"url", "https://a.test/"}});
  EXPECT_TRUE(host().events.empty());
  EXPECT_TRUE(sheets().ShowsOrAwaits("openwith"));
  sheets().ShowSheet("settings", nullptr);
  EXPECT_FALSE(sheets().ShowsOrAwaits("openwith"));
  EXPECT_EQ(host().links_asked_again, std::vector<std::string>{"https://a.test/"});
  EXPECT_TRUE(host().events.empty());

  host().loaded[UiSurface::kSheet] = true;
  sheets().ShowPendingSheet();
  host().AnswerCaptures();
  ASSERT_EQ(Opens(), 1);
  EXPECT_EQ(host().Last(UiSurface::kSheet, "open")["mode"], "settings");
  sheets().ShowPendingSheet();
  EXPECT_EQ(Opens(), 1);

  // Shown, the question is replaced the same way.
  sheets().HideSheet(false);
  sheets().ShowSheet("openwith", json::Value{{"url", "https://b.test/"}});
  host().AnswerCaptures();
  EXPECT_TRUE(sheets().ShowsOrAwaits("openwith"));
  sheets().ShowSheet("library", nullptr);
  EXPECT_EQ(host().links_asked_again, (std::vector<std::string>{"https://a.test/", "https://b.test/"}));
}

}  // namespace
}  // namespace zelto
