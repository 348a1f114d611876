// The suggestion list that hangs below the omnibox: where the toolbar page's
// address field is, and the overlay of the suggestion page, opened by a
// handshake with that page, which then gets the typing and the keys. The
// controller owns it and reaches it through `BrowserController::suggestions()`;
// the list reaches the rest of the browser only through its
// `SuggestionHost`.
//
// Every opening and closing moves the list's generation; the delayed opening
// and the readiness fallback carry the generation they belong to and do
// nothing once it has moved on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser/controller/overlay_host.h"

namespace zelto {

// The suggestion list's rectangle: 24 px wider than the omnibox (given in
// toolbar page coordinates) on either side, from the toolbar's bottom edge
// to the window's, kept inside the window.
Rect SuggestRectFor(const Rect& toolbar, const Rect& omnibox, int window_width, int window_height);

// What the suggestion list needs of the rest of the browser.
class SuggestionHost : public OverlayHost {
 public:
  virtual bool IsSuggestVisible() const = 0;
  virtual void ShowSuggestOverlay(const Rect& bounds) = 0;
  virtual void SetSuggestOverlayHeight(int32_t height) = 0;
  virtual void HideSuggestOverlay() = 0;
  // Opens what was typed into the address field (in the shown tab when
  // `in_place`).
  virtual void OpenFromAddressBar(const std::string& text, bool in_place) = 0;
};

class SuggestionOverlay {
 public:
  // Without the page's acknowledgement the list is revealed this late.
  static constexpr int64_t kSuggestFallbackMs = 140;

  explicit SuggestionOverlay(std::unique_ptr<SuggestionHost> host);
  ~SuggestionOverlay();
  SuggestionOverlay(const SuggestionOverlay&) = delete;
  SuggestionOverlay& operator=(const SuggestionOverlay&) = delete;

  // The omnibox in toolbar page coordinates, as the toolbar page reports it.
  void SetOmniboxRect(const Rect& rect) { omnibox_rect_ = rect; }
  const Rect& omnibox_rect() const { return omnibox_rect_; }
  // Where the suggestion list hangs: below the toolbar, under the omnibox.
  Rect SuggestBounds() const;
  // Typing into the address field opens the list, or refines an open one.
  void OmniboxSuggest(const std::string& text);
  // A key in the address field: the open list decides what it does; else
  // Enter opens what was typed.
  void OmniboxKey(const std::string& key, const std::string& text, bool alt);
  // The page's acknowledgement of an opening.
  void OnSuggestReady(int32_t generation);
  // The height the suggestion page's list takes now, shadow included.
  void SetSuggestHeight(int32_t generation, int32_t height);
  void HideSuggestions();
  // Whether the list was asked to open and is not shown yet.
  bool suggest_awaiting_ready() const { return suggest_awaiting_ready_; }

 private:
  bool ShownOrOpening() const;
  void OpenSuggestions(int32_t generation, const Rect& bounds, const std::string& text, json::Value backdrop);

  std::unique_ptr<SuggestionHost> host_;
  int32_t suggest_generation_ = 0;
  bool suggest_awaiting_ready_ = false;
  Rect suggest_bounds_;
  Rect omnibox_rect_;
};

}  // namespace zelto
