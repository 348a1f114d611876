// The overlay pages, the omnibox, the status bubble and the sidebar width as
// far as the controller's life cycle and window events need them; the
// window's chrome logic places and animates them.
#include "browser/controller/browser_controller.h"
#include <gtk/gtk.h>

#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "core/workspace.h"

namespace zelto {

void BrowserController::HideSuggestions() {
  suggest_awaiting_ready_ = false;
  SendUiEvent(UiSurface::kSuggest, "closed", json::Value::object());
  SendUiEvent(UiSurface::kToolbar, "suggestClosed", json::Value::object());
}

void BrowserController::SetPeekVisible(bool visible, bool animate) {
  (void)animate;
  peek_awaiting_ready_ = visible;
}

void BrowserController::RefreshStatusBubble(const std::string& text, bool immediate) {
  if (closing_) return;
  status_text_ = text;
  ++status_generation_;
  if (!text.empty() || immediate) {
    platform::UpdateStatusBubble(window_ ? window_->window() : nullptr, text, 0, 0, 0, !text.empty());
  }
}

void BrowserController::FocusOmnibox() {
  if (ui_views_[Index(UiSurface::kToolbar)]) {
    gtk_widget_grab_focus(GTK_WIDGET(ui_views_[Index(UiSurface::kToolbar)].get()));
  }
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  std::string url = tab ? tab->url : "";
  if (newtab::IsNewTabUrl(url)) url.clear();
  SendUiEvent(UiSurface::kToolbar, "focusOmnibox", json::Value{{"url", url}});
}

int32_t BrowserController::SidebarTargetWidth() const {
  const core::Settings& settings = workspace_.data.settings;
  return settings.sidebar_visible ? settings.sidebar_width : 1;
}

void BrowserController::WatchLeftEdge() { left_edge_watching_ = true; }

void BrowserController::CloseExtensionPopup() { popup_client_.reset(); }

void BrowserController::OnPopupResize(const PopupSize&) {}

void BrowserController::OnPopupClosed() { popup_client_.reset(); }

void BrowserController::OpenUrlFromPopup(const std::string& url) { OpenUrlFromUi(url); }

void BrowserController::OmniboxKey(const std::string& key, const std::string& text, bool alt) {
  // While the suggestion list is open (or opening) it decides what a key
  // does: moving the selection, opening the chosen entry.
  if (window_ && (window_->IsSuggestVisible() || suggest_awaiting_ready_)) {
    SendUiEvent(UiSurface::kSuggest, "omniKey", json::Value{{"key", key}, {"text", text}, {"alt", alt}});
    return;
  }
  if (key == "Enter" && !text.empty()) OpenFromAddressBar(text, alt, "");
}

}  // namespace zelto
