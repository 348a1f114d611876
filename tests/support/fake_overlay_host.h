// A stand-in for the browser under the sheet and the suggestion list: a
// window of fixed panels, a clock the test moves, delayed steps that run only
// when the clock passes them, picture requests the test answers, and a log
// of everything the overlay asked for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/controller/sheet_presenter.h"
#include "browser/controller/suggestion_overlay.h"

namespace zelto::testing {

// The overlay under test calls the overrides, which log the call, flip the matching visibility
// flag or hold a callback back. Nothing asynchronous happens by itself: delayed steps wait for
// Advance and picture requests for AnswerCaptures or AnswerCapture, so a test decides the order in
// which they complete.
class FakeOverlayHost final : public SheetHost, public SuggestionHost {
 public:
  struct Event {
    UiSurface surface;
    std::string name;
    json::Value payload;
  };
  // An open picture request; `done` is held until the test answers it.
  struct Capture {
    int32_t z;
    std::function<void(std::optional<std::string>)> done;
  };

  // The browser as the overlays find it; tests change it as they go.
  bool window = true;
  bool closing = false;
  // A surface missing from this map counts as not loaded.
  std::map<UiSurface, bool> loaded{{UiSurface::kSheet, true}, {UiSurface::kSuggest, true}};
  // The panels tile a 1200 by 800 window: 240 and 960 fill the width, 44 and 756 the height. The
  // last one, the peek, starts out empty.
  WindowPanels panels{{0, 0, 1200, 800}, {240, 0, 960, 44}, {0, 0, 240, 800}, {240, 44, 960, 756}, {}};
  std::string active_tab = "t1";
  bool sheet_view = true;
  bool sheet_visible = false;
  bool peek_visible = false;
  bool suggest_visible = false;

  // What the overlays did.
  std::vector<Event> events;
  // Overlay placements and fades, as "showSheet x,y,w,h", "hideSheet", "fade 1/70".
  std::vector<std::string> calls;
  std::vector<Capture> captures;
  std::vector<std::string> links_asked_again;
  std::vector<std::pair<std::string, bool>> opened_from_address_bar;
  int published = 0;
  int next_link_asked = 0;
  int suggestions_hidden = 0;
  int find_stopped = 0;

  // The clock: moves forward and runs the delayed steps that fall due, in
  // the order of their time and then of their posting.
  void Advance(int64_t ms) {
    const SteadyTime until = now_ + std::chrono::milliseconds(ms);
    // The earliest step is looked up afresh each round, because a step may post others. If one due
    // in 50 ms posts another 30 ms later, Advance(100) runs both, at 50 and at 80.
    while (true) {
      auto due = std::min_element(posted_.begin(), posted_.end(), [](const Posted& a, const Posted& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
      });
      if (due == posted_.end() || due->at > until) break;
      // Each step sees its own due time as Now(), and a step posted with a negative delay can't
      // turn the clock back.
      now_ = std::max(now_, due->at);
      // The step is moved out and erased before it runs, since it may call PostDelayed, which can
      // reallocate `posted_` and invalidate `due`.
      std::function<void()> step = std::move(due->step);
      posted_.erase(due);
      step();
    }
    // Covers the time left after the last step, or the whole span when none was due.
    now_ = until;
  }
  // Answers every picture request still open, with a picture or without.
  void AnswerCaptures(bool with_picture = true) {
    // The list is taken over first, so a request made from within a callback lands in the emptied
    // `captures` and stays open for the next answer.
    std::vector<Capture> open = std::move(captures);
    captures.clear();
    for (Capture& capture : open) capture.done(with_picture ? std::optional<std::string>("jpeg") : std::nullopt);
  }
  void AnswerCapture(int32_t z) {
    // Answers the oldest open request with this z and leaves the others waiting; if there is none,
    // nothing happens.
    auto it = std::find_if(captures.begin(), captures.end(), [z](const Capture& c) { return c.z == z; });
    if (it == captures.end()) return;
    // Removed before the callback runs, as the callback may add requests to the same vector.
    Capture capture = std::move(*it);
    captures.erase(it);
    capture.done(std::string("jpeg"));
  }
  int Count(UiSurface surface, const std::string& name) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const Event& e) { return e.surface == surface && e.name == name; }));
  }
  // The payload of the last such event, or null.
  json::Value Last(UiSurface surface, const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->surface == surface && it->name == name) return it->payload;
    }
    return nullptr;
  }
  // Matching by prefix lets a test ignore the arguments: "showSheet" counts each showing whatever
  // its bounds, "fade 1/" each fade to full opacity whatever its duration.
  int CallCount(const std::string& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

  // OverlayHost.
  bool HasWindow() const override { return window; }
  bool Closing() const override { return closing; }
  bool PageLoaded(UiSurface surface) const override {
    auto it = loaded.find(surface);
    return it != loaded.end() && it->second;
  }
  WindowPanels Panels() const override { return window ? panels : WindowPanels{}; }
  // Carries just the frame's y, enough for a test to tell which frame the layout was computed for.
  json::Value OverlayLayout(const Rect& frame) const override { return json::Value{{"frameY", frame.y}}; }
  void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload) override {
    events.push_back({surface, name, payload});
  }
  void FlushState() override { calls.push_back("flush"); }
  void PostDelayed(std::function<void()> step, int64_t delay_ms) override {
    // Never runs the step inline, even with no delay; Advance(0) is enough to run one that is
    // already due.
    posted_.push_back({now_ + std::chrono::milliseconds(delay_ms), next_order_++, std::move(step)});
  }
  void CloseExtensionPopup() override { calls.push_back("closePopup"); }
  // Besides logging, it clears the flag, so the overlay's next IsPeekVisible call agrees with what
  // it asked for.
  void HidePeek() override {
    calls.push_back("hidePeek");
    peek_visible = false;
  }

  // SheetHost.
  SteadyTime Now() const override { return now_; }
  std::string ActiveTabId() const override { return active_tab; }
  bool IsSheetVisible() const override { return sheet_visible; }
  void ShowSheetOverlay(const Rect& bounds, bool focus) override {
    sheet_visible = true;
    calls.push_back("showSheet " + Describe(bounds) + (focus ? " focus" : ""));
  }
  void HideSheetOverlay() override {
    sheet_visible = false;
    calls.push_back("hideSheet");
  }
  bool IsPeekVisible() const override { return peek_visible; }
  bool HasSheetView() const override { return sheet_view; }
  void FadeSheetView(double opacity, int32_t duration_ms) override {
    // The cast drops the fraction, so the log tells only whole opacities apart: 1.0 is written as
    // 1, but 0.5 as 0.
    calls.push_back("fade " + std::to_string(static_cast<int>(opacity)) + "/" + std::to_string(duration_ms));
  }
  void FocusContent() override { calls.push_back("focusContent"); }
  void HideSuggestions() override { ++suggestions_hidden; }
  void StopFind() override { ++find_stopped; }
  void StopRecordingShortcut() override {}
  void AskAgainAboutLink(const std::string& url) override { links_asked_again.push_back(url); }
  void AskAboutNextLink() override { ++next_link_asked; }
  // The z numbers are fixed per panel, 0 to 2 and 3 for the peek, so a test can name one of them
  // in AnswerCapture.
  std::vector<BackdropSource> BackdropSources(bool with_peek) const override {
    std::vector<BackdropSource> sources = {{0, panels.sidebar}, {1, panels.toolbar}, {2, panels.content}};
    if (with_peek) sources.push_back({3, panels.peek});
    return sources;
  }
  void CaptureBackdropSource(int32_t z, std::function<void(std::optional<std::string>)> done) override {
    captures.push_back({z, std::move(done)});
  }
  void PublishBackdropImage(const std::string&, std::string) override { ++published; }

  // SuggestionHost.
  bool IsSuggestVisible() const override { return suggest_visible; }
  void ShowSuggestOverlay(const Rect& bounds) override {
    suggest_visible = true;
    calls.push_back("showSuggest " + Describe(bounds));
  }
  void SetSuggestOverlayHeight(int32_t height) override { calls.push_back("suggestHeight " + std::to_string(height)); }
  void HideSuggestOverlay() override {
    suggest_visible = false;
    calls.push_back("hideSuggest");
  }
  void OpenFromAddressBar(const std::string& text, bool in_place) override {
    opened_from_address_bar.emplace_back(text, in_place);
  }

  static std::string Describe(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
  }

 private:
  struct Posted {
    SteadyTime at;
    // Rises with each posting and breaks ties, so steps due at the same moment run first in, first
    // out.
    int64_t order;
    std::function<void()> step;
  };
  // Starting an hour past the clock's zero keeps Now() different from a default-constructed time.
  SteadyTime now_{std::chrono::hours(1)};
  std::vector<Posted> posted_;
  int64_t next_order_ = 0;
};

// A fixture of one overlay over a fake browser; `Reset` makes both anew,
// for the next case of a table.
template <class Overlay>
class FakeOverlayTest : public ::testing::Test {
 protected:
  FakeOverlayTest() { Reset(); }
  void Reset() {
    auto host = std::make_unique<FakeOverlayHost>();
    // The raw pointer is taken before ownership moves into the overlay. It is good only until the
    // next Reset, so a reference from host() must not be kept across one.
    host_ = host.get();
    overlay_ = std::make_unique<Overlay>(std::move(host));
  }
  FakeOverlayHost& host() { return *host_; }

  FakeOverlayHost* host_ = nullptr;
  std::unique_ptr<Overlay> overlay_;
};

}  // namespace zelto::testing
