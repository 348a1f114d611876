// The omnibox's side in the browser: where the toolbar page's address field
// and downloads button are, opening what was typed, the focus request, the
// toolbar's tooltips, and the link status bubble at the bottom left of the
// content. The suggestion list below the field is its own feature
// (suggestion_overlay.h).
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/download_list.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "core/url_input.h"
#include "core/workspace.h"

namespace zelto {
namespace {

constexpr int64_t kStatusHideDelayMs = 75;
constexpr int32_t kBubbleInset = 8;
constexpr int32_t kBubbleMinWidth = 160;
constexpr int32_t kBubbleMaxWidth = 560;
// The bubble makes way for a pointer this close to the window's bottom.
constexpr int32_t kBubblePointerZone = 42;
constexpr int32_t kBubblePointerGap = 18;

}  // namespace

int32_t StatusBubbleWidth(int32_t room) { return std::clamp(room, kBubbleMinWidth, kBubbleMaxWidth); }

// --- Omnibox geometry -----------------------------------------------------------

void BrowserController::SetOmniboxRect(const Rect& rect, int32_t download_x, int32_t download_y) {
  suggestions_->SetOmniboxRect(rect);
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
