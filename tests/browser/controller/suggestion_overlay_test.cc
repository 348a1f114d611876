// The suggestion list's timing against a fake browser and clock: which
// step of an opening still acts, and where typing and keys go meanwhile.
#include "browser/controller/suggestion_overlay.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/fake_overlay_host.h"

namespace zelto {
namespace {

using testing::FakeOverlayHost;

// Follows one opening of the suggestion list from typing to reveal and close, with a fake host
// that records page messages and window calls. OmniboxSuggest starts the opening, the next turn of
// the loop sends the page an "open" message with a generation number, and the list is revealed by
// the page's answer for that generation or else by a fallback timer. Hiding the list or closing
// the browser in between ends the opening. Advance(0) stands for that next turn, so what a test
// does before it happens while the list is still opening.
const Rect kOmnibox{200, 6, 500, 32};

class SuggestionOverlayTest : public testing::FakeOverlayTest<SuggestionOverlay> {
 protected:
  SuggestionOverlayTest() { Reset(); }
  // Gives each table case a fresh start. The omnibox place has to be set again after the base's
  // reset, because without one the list does not open.
  void Reset() {
    FakeOverlayTest::Reset();
    list().SetOmniboxRect(kOmnibox);
  }
  SuggestionOverlay& list() { return *overlay_; }
  int Opens() const { return host_->Count(UiSurface::kSuggest, "open"); }
  // Only meaningful once Advance(0) has let the "open" message go out, since the number is read
  // from that message.
  int32_t OpenedGeneration() const { return host_->Last(UiSurface::kSuggest, "open")["gen"].get<int32_t>(); }
};

// Each case acts after the first typing and before the next turn of the
// loop, where the opening goes on.
TEST_F(SuggestionOverlayTest, OnlyTheLatestOpeningActs) {
  struct Case {
    const char* name;
    // Runs between OmniboxSuggest and Advance(0), when the opening is asked for but the page has
    // not been told.
    std::function<void(SuggestionOverlay&, FakeOverlayHost&)> meanwhile;
    int opens;
    bool shown;
    int queries;
  };
  const Case cases[] = {
      {"nothing", [](SuggestionOverlay&, FakeOverlayHost&) {}, 1, true, 0},
      {"more typing", [](SuggestionOverlay& l, FakeOverlayHost&) { l.OmniboxSuggest("ab"); }, 1, true, 1},
      {"closed", [](SuggestionOverlay& l, FakeOverlayHost&) { l.HideSuggestions(); }, 0, false, 0},
      {"the browser closes", [](SuggestionOverlay&, FakeOverlayHost& h) { h.closing = true; }, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    list().OmniboxSuggest("a");
    EXPECT_EQ(host().CallCount("hidePeek"), 1);
    EXPECT_TRUE(list().suggest_awaiting_ready());
    c.meanwhile(list(), host());
    // Further typing does not start a second opening: the page still gets one "open" with the
    // first text, "a", and the later typing reaches it as a separate "omniQuery".
    host().Advance(0);
    EXPECT_EQ(Opens(), c.opens);
    EXPECT_EQ(host().Count(UiSurface::kSuggest, "omniQuery"), c.queries);
    // The page never answers: the fallback reveals the list.
    host().Advance(SuggestionOverlay::kSuggestFallbackMs - 1);
    // One millisecond short of the fallback the list must still be hidden, which pins the delay
    // from both sides together with the next step.
    EXPECT_FALSE(host().suggest_visible);
    host().Advance(1);
    EXPECT_EQ(host().suggest_visible, c.shown);
    if (c.opens > 0) {
      const json::Value open = host().Last(UiSurface::kSuggest, "open");
      EXPECT_EQ(open["text"], "a");
      // The frame is 48 wider than the omnibox's 500, and its top and height add up to 44 + 756 =
      // 800.
      EXPECT_EQ(open["frame"], RectJson(Rect{416, 44, 548, 756}));
    }
  }
}

TEST_F(SuggestionOverlayTest, TheAnswerOfTheOpeningShownRevealsItAndSizesIt) {
  list().OmniboxSuggest("a");
  host().Advance(0);
  const int32_t gen = OpenedGeneration();
  // An answer or a height carrying another generation belongs to a different opening and must not
  // reveal or size this one.
  list().OnSuggestReady(gen - 1);
  list().SetSuggestHeight(gen - 1, 300);
  EXPECT_FALSE(host().suggest_visible);
  list().OnSuggestReady(gen);
  EXPECT_EQ(host().CallCount("showSuggest 416,44,548,756"), 1);
  // A height of 0 is dropped, so of the two heights sent for the right generation only 320 reaches
  // the host.
  list().SetSuggestHeight(gen, 0);
  list().SetSuggestHeight(gen, 320);
  EXPECT_EQ(host().CallCount("suggestHeight"), 1);
  EXPECT_EQ(host().calls.back(), "suggestHeight 320");
  // The fallback finds the list shown already.
  host().Advance(1000);
  EXPECT_EQ(host().CallCount("showSuggest"), 1);

  list().HideSuggestions();
  EXPECT_EQ(host().Count(UiSurface::kSuggest, "closed"), 1);
  EXPECT_EQ(host().Count(UiSurface::kToolbar, "suggestClosed"), 1);
  // Once the list is hidden, even its own generation no longer counts: a late answer or height
  // does nothing, and a second hide sends no second "closed".
  list().OnSuggestReady(gen);
  list().SetSuggestHeight(gen, 200);
  list().HideSuggestions();
  EXPECT_FALSE(host().suggest_visible);
  EXPECT_EQ(host().CallCount("suggestHeight"), 1);
  EXPECT_EQ(host().Count(UiSurface::kSuggest, "closed"), 1);
}

// Keys go to the list from the moment it is asked to open; without it,
// Enter opens what was typed (in place with Alt).
TEST_F(SuggestionOverlayTest, KeysGoToTheListWhileItShowsOrOpens) {
  struct Case {
    const char* name;
    bool open_first;
    const char* key;
    const char* text;
    bool alt;
    int to_list;
    size_t opened;
  };
  const Case cases[] = {
      {"arrow into an opening list", true, "ArrowDown", "ab", false, 1, 0},
      {"enter into an opening list", true, "Enter", "ab", false, 1, 0},
      {"enter without a list", false, "Enter", "ab", false, 0, 1},
      {"alt enter without a list", false, "Enter", "ab", true, 0, 1},
      {"enter on an empty field", false, "Enter", "", false, 0, 0},
      {"arrow without a list", false, "ArrowDown", "ab", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // There is no Advance after this, so the key arrives while the list is still opening and not
    // yet visible.
    if (c.open_first) list().OmniboxSuggest("a");
    list().OmniboxKey(c.key, c.text, c.alt);
    EXPECT_EQ(host().Count(UiSurface::kSuggest, "omniKey"), c.to_list);
    // Stops the test on a wrong count, because the next line reads the first element.
    ASSERT_EQ(host().opened_from_address_bar.size(), c.opened);
    if (c.opened) EXPECT_EQ(host().opened_from_address_bar[0], std::make_pair(std::string(c.text), c.alt));
  }
}

TEST_F(SuggestionOverlayTest, NothingOpensWithoutTheOmniboxPlaceOrTheLoadedPage) {
  list().SetOmniboxRect(Rect{});
  list().OmniboxSuggest("a");
  // The page is marked as not loaded before the omnibox gets its place back, so each of the two
  // attempts lacks exactly one condition. The checks at the end cover both.
  host().loaded[UiSurface::kSuggest] = false;
  list().SetOmniboxRect(kOmnibox);
  list().OmniboxSuggest("a");
  host().Advance(1000);
  EXPECT_TRUE(host().events.empty());
  EXPECT_FALSE(list().suggest_awaiting_ready());
  EXPECT_FALSE(host().suggest_visible);
}

}  // namespace
}  // namespace zelto
