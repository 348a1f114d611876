// The suggestion list's openings and closings (see suggestion_overlay.h).
#include "browser/controller/suggestion_overlay.h"

#include <algorithm>

namespace zelto {
namespace {

constexpr int32_t kSuggestMargin = 24;

}  // namespace

Rect SuggestRectFor(const Rect& toolbar, const Rect& omnibox, int window_width, int window_height) {
  Rect rect;
  rect.x = std::max(0, toolbar.x + omnibox.x - kSuggestMargin);
  rect.y = toolbar.y + toolbar.height;
  rect.width = std::min(omnibox.width + 2 * kSuggestMargin, window_width - rect.x);
  rect.height = window_height - rect.y;
  return rect;
}

SuggestionOverlay::SuggestionOverlay(std::unique_ptr<SuggestionHost> host) : host_(std::move(host)) {}

SuggestionOverlay::~SuggestionOverlay() = default;

Rect SuggestionOverlay::SuggestBounds() const {
  if (!host_->HasWindow()) return {};
  const WindowPanels panels = host_->Panels();
  return SuggestRectFor(panels.toolbar, omnibox_rect_, panels.window.width, panels.window.height);
}

bool SuggestionOverlay::ShownOrOpening() const {
  return host_->HasWindow() && (host_->IsSuggestVisible() || suggest_awaiting_ready_);
}

void SuggestionOverlay::OmniboxSuggest(const std::string& text) {
  if (!host_->HasWindow() || !host_->PageLoaded(UiSurface::kSuggest) || omnibox_rect_.IsEmpty()) return;
  // Typing into an open (or opening) list only refines it.
  if (ShownOrOpening()) {
    host_->SendUiEvent(UiSurface::kSuggest, "omniQuery", json::Value{{"text", text}});
    return;
  }
  host_->CloseExtensionPopup();
  host_->HidePeek();
  const Rect bounds = SuggestBounds();
  suggest_awaiting_ready_ = true;
  const int32_t generation = ++suggest_generation_;
  // The overlay's page is transparent around the list, so the views below
  // show through it and no picture of them is needed; the opening goes on in
  // the next turn of the loop, as it would once pictures were taken.
  host_->PostDelayed(
      [this, generation, bounds, text] { OpenSuggestions(generation, bounds, text, json::Value::array()); }, 0);
}

void SuggestionOverlay::OpenSuggestions(int32_t generation, const Rect& bounds, const std::string& text,
                                        json::Value backdrop) {
  if (generation != suggest_generation_ || !host_->HasWindow() || host_->Closing()) return;
  json::Value payload{{"mode", "omnibox"},        {"gen", generation},
                      {"text", text},             {"frame", RectJson(bounds)},
                      {"layout", host_->OverlayLayout(bounds)}, {"backdrop", std::move(backdrop)}};
  host_->FlushState();
  host_->SendUiEvent(UiSurface::kSuggest, "open", payload);
  suggest_bounds_ = bounds;
  host_->PostDelayed([this, generation] { OnSuggestReady(generation); }, kSuggestFallbackMs);
}

void SuggestionOverlay::OnSuggestReady(int32_t generation) {
  if (generation != suggest_generation_ || !suggest_awaiting_ready_ || !host_->HasWindow()) return;
  suggest_awaiting_ready_ = false;
  host_->ShowSuggestOverlay(suggest_bounds_);
}

void SuggestionOverlay::SetSuggestHeight(int32_t generation, int32_t height) {
  if (generation != suggest_generation_ || !host_->HasWindow() || height <= 0) return;
  host_->SetSuggestOverlayHeight(height);
}

void SuggestionOverlay::HideSuggestions() {
  if (!ShownOrOpening()) return;
  ++suggest_generation_;
  suggest_awaiting_ready_ = false;
  host_->HideSuggestOverlay();
  host_->SendUiEvent(UiSurface::kSuggest, "closed", json::Value::object());
  host_->SendUiEvent(UiSurface::kToolbar, "suggestClosed", json::Value::object());
}

void SuggestionOverlay::OmniboxKey(const std::string& key, const std::string& text, bool alt) {
  // While the list is open (or opening) it decides what a key does: moving
  // the selection, opening the chosen entry, closing.
  if (ShownOrOpening()) {
    host_->SendUiEvent(UiSurface::kSuggest, "omniKey", json::Value{{"key", key}, {"text", text}, {"alt", alt}});
    return;
  }
  if (key == "Enter" && !text.empty()) host_->OpenFromAddressBar(text, alt);
}

}  // namespace zelto
