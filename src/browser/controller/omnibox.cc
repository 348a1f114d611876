// The omnibox's side in the browser: where the toolbar page's address field
// is, the suggestion list that hangs below it (opened by handshake with the
// suggestion page, which then gets the typing and keys), opening what was
// typed, the focus request, and the link status bubble at the bottom left of
// the content.
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/download_list.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "core/url_input.h"
#include "core/workspace.h"

namespace zelto {
namespace {

constexpr int64_t kSuggestFallbackMs = 140;
constexpr int64_t kStatusHideDelayMs = 75;
constexpr int32_t kSuggestMargin = 24;
constexpr int32_t kBubbleInset = 8;
constexpr int32_t kBubbleMinWidth = 160;
constexpr int32_t kBubbleMaxWidth = 560;
// The bubble makes way for a pointer this close to the window's bottom.
constexpr int32_t kBubblePointerZone = 42;
constexpr int32_t kBubblePointerGap = 18;

}  // namespace

Rect SuggestRectFor(const Rect& toolbar, const Rect& omnibox, int window_width, int window_height) {
  Rect rect;
  rect.x = std::max(0, toolbar.x + omnibox.x - kSuggestMargin);
  rect.y = toolbar.y + toolbar.height;
  rect.width = std::min(omnibox.width + 2 * kSuggestMargin, window_width - rect.x);
  rect.height = window_height - rect.y;
  return rect;
}

int32_t StatusBubbleWidth(int32_t room) { return std::clamp(room, kBubbleMinWidth, kBubbleMaxWidth); }

// --- Omnibox geometry and suggestions -----------------------------------------

void BrowserController::SetOmniboxRect(const Rect& rect, int32_t download_x, int32_t download_y) {
  omnibox_rect_ = rect;
  downloads_->SetButtonTarget(download_x, download_y);
}

void BrowserController::ShowToolbarTip(const std::string& text, const Rect& anchor) {
  if (!window_) return;
  const Rect toolbar = window_->ToolbarBounds();
  if (text.empty() || toolbar.IsEmpty()) {
    window_->HideToolbarTip();
    return;
  }
  Rect in_window = anchor;
  in_window.x += toolbar.x;
  in_window.y += toolbar.y;
  window_->ShowToolbarTip(text, in_window, DarkAppearance());
}

Rect BrowserController::SuggestBounds() const {
  if (!window_) return {};
  const Rect window = window_->WindowBounds();
  return SuggestRectFor(window_->ToolbarBounds(), omnibox_rect_, window.width, window.height);
}

void BrowserController::OmniboxSuggest(const std::string& text) {
  if (!window_ || !ui_loaded_[Index(UiSurface::kSuggest)] || omnibox_rect_.IsEmpty()) return;
  // Typing into an open (or opening) list only refines it.
  if (window_->IsSuggestVisible() || suggest_awaiting_ready_) {
    SendUiEvent(UiSurface::kSuggest, "omniQuery", json::Value{{"text", text}});
    return;
  }
  CloseExtensionPopup();
  SetPeekVisible(false, false);
  const Rect bounds = SuggestBounds();
  suggest_awaiting_ready_ = true;
  const int32_t generation = ++suggest_generation_;
  // The overlay's page is transparent around the list, so the views below
  // show through it and no picture of them is needed; the opening goes on in
  // the next turn of the loop, as it would once pictures were taken.
  PostToController([generation, bounds, text](BrowserController& controller) {
    controller.OpenSuggestions(generation, bounds, text, json::Value::array());
  });
}

void BrowserController::OpenSuggestions(int32_t generation, const Rect& bounds, const std::string& text,
                                        json::Value backdrop) {
  if (generation != suggest_generation_ || !window_ || closing()) return;
  json::Value payload{{"mode", "omnibox"},        {"gen", generation},
                      {"text", text},             {"frame", RectJson(bounds)},
                      {"layout", SheetLayout(bounds)}, {"backdrop", std::move(backdrop)}};
  FlushState(PushMode::kForceAll);
  SendUiEvent(UiSurface::kSuggest, "open", payload);
  suggest_bounds_ = bounds;
  PostToController(
      [generation](BrowserController& controller) {
        if (generation == controller.suggest_generation_ && controller.suggest_awaiting_ready_ && controller.window_) {
          controller.suggest_awaiting_ready_ = false;
          controller.window_->ShowSuggest(controller.suggest_bounds_);
        }
      },
      kSuggestFallbackMs);
}

void BrowserController::OnSuggestReady(int32_t generation) {
  if (generation != suggest_generation_ || !suggest_awaiting_ready_ || !window_) return;
  suggest_awaiting_ready_ = false;
  window_->ShowSuggest(suggest_bounds_);
}

void BrowserController::SetSuggestHeight(int32_t generation, int32_t height) {
  if (generation != suggest_generation_ || !window_ || height <= 0) return;
  window_->SetSuggestHeight(height);
}

void BrowserController::HideSuggestions() {
  if (!window_) return;
  if (!window_->IsSuggestVisible() && !suggest_awaiting_ready_) return;
  ++suggest_generation_;
  suggest_awaiting_ready_ = false;
  window_->HideSuggest();
  SendUiEvent(UiSurface::kSuggest, "closed", json::Value::object());
  SendUiEvent(UiSurface::kToolbar, "suggestClosed", json::Value::object());
}

void BrowserController::OmniboxKey(const std::string& key, const std::string& text, bool alt) {
  // While the list is open (or opening) it decides what a key does: moving
  // the selection, opening the chosen entry, closing.
  if (window_ && (window_->IsSuggestVisible() || suggest_awaiting_ready_)) {
    SendUiEvent(UiSurface::kSuggest, "omniKey", json::Value{{"key", key}, {"text", text}, {"alt", alt}});
    return;
  }
  if (key == "Enter" && !text.empty()) OpenFromAddressBar(text, alt, "");
}

void BrowserController::OpenFromAddressBar(const std::string& text, bool in_place, const std::string& login_id) {
  if (text.empty()) return;
  const std::string url = core::ResolveUserInput(text, SearchTemplate());
  if (url.empty()) return;
  if (!login_id.empty() && workspace_.IsSession(login_id)) {
    if (const core::Folder* folder = workspace_.FindFolder(login_id)) {
      NewTab(folder->space_id, url, true, "", folder->id);
    } else {
      NewTab(workspace_.FindSpace(login_id) ? login_id : workspace_.data.active_space_id, url, true, "", "");
    }
    return;
  }
  const core::Tab* active = workspace_.FindTab(workspace_.active_tab_id());
  if (!active || in_place || active->url.empty() || newtab::IsNewTabUrl(active->url)) {
    Navigate("", text);
    return;
  }
  // Anything else opens beside the page the user came from, so it stays.
  const std::string target = ActiveTargetFolder();
  const std::string opener = active->folder_id == target ? active->id : "";
  NewTab(workspace_.data.active_space_id, url, true, opener, target);
}

void BrowserController::FocusOmnibox() {
  if (!window_ || window_->IsPeekVisible()) return;
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  std::string url = tab ? tab->url : "";
  if (newtab::IsNewTabUrl(url)) url.clear();
  SendUiEvent(UiSurface::kToolbar, "focusOmnibox", json::Value{{"url", url}});
  // Keys typed before the field has the focus go to it through the page
  // until the page says the field is ready.
  if (const auto& client = ui_clients_[static_cast<size_t>(UiSurface::kToolbar)]) client->HoldTypedAhead();
  window_->FocusToolbar();
}

void BrowserController::OnOmniboxReady() {
  if (const auto& client = ui_clients_[static_cast<size_t>(UiSurface::kToolbar)]) client->ReleaseTypedAhead();
}

// --- Status bubble --------------------------------------------------------------

void BrowserController::RefreshStatusBubble(const std::string& text, bool force) {
  if (!window_ || !window_->window() || closing()) return;
  const int32_t generation = ++status_generation_;
  // Moving from one link to the next must not make the bubble blink: an
  // empty text hides it only when no new text follows soon.
  if (text.empty() && !force) {
    PostToController(
        [generation](BrowserController& controller) {
          if (generation == controller.status_generation_) controller.RefreshStatusBubble("", true);
        },
        kStatusHideDelayMs);
    return;
  }
  status_text_ = text;
  const bool dark = DarkAppearance();
  if (page_fullscreen_) {
    platform::UpdateStatusBubble(nullptr, "", 0, 0, 0, dark);
    window_->HideStatusBubble();
    return;
  }
  void* handle = window_->window();
  const Rect window = window_->WindowBounds();
  const Rect content = window_->ContentBounds();
  int32_t x = content.x + kBubbleInset;
  int32_t room = content.width - 2 * kBubbleInset;
  if (content.width <= 0) {
    x = kBubbleInset + (workspace_.data.settings.sidebar_visible ? sidebar_animation_->current_width() : 0);
    room = window.width - x - 2 * kBubbleInset;
  }
  const int32_t width = StatusBubbleWidth(room);
  int32_t bottom = kBubbleInset;
  int px = 0;
  int py = 0;
  if (!text.empty() && platform::CursorInWindow(handle, &px, &py) && px >= x - kBubbleInset && px <= x + width &&
      py >= window.height - kBubblePointerZone) {
    bottom = std::max(kBubbleInset, window.height - py + kBubblePointerGap);
  }
  platform::UpdateStatusBubble(handle, text, x, bottom, width, dark);
  if (text.empty()) {
    window_->HideStatusBubble();
  } else {
    window_->ShowStatusBubble(text, x, bottom, width, dark);
  }
}

}  // namespace zelto
