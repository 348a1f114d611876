// The sheet overlay and the extension popup as far as the controller's life
// cycle and window events need them.
#include "browser/controller/browser_controller.h"
#include <gtk/gtk.h>

#include "core/workspace.h"

namespace zelto {

void BrowserController::ShowSheet(const std::string& name, const json::Value& args) {
  if (closing_ || name.empty()) return;
  const size_t sheet = Index(UiSurface::kSheet);
  if (!ui_browsers_[sheet] || !ui_loaded_[sheet]) {
    pending_sheet_ = std::make_pair(name, args);
    return;
  }
  sheet_mode_ = name;
  sheet_args_ = args;
  json::Value payload = args.is_object() ? args : json::Value::object();
  payload["mode"] = name;
  sheet_awaiting_ready_ = true;
  SendUiEvent(UiSurface::kSheet, "open", payload);
}

void BrowserController::HideSheet(bool refocus) {
  const bool shown = !sheet_mode_.empty();
  sheet_preparing_ = false;
  sheet_awaiting_ready_ = false;
  if (!shown) return;
  if (sheet_mode_ == "find") find_query_.clear();
  sheet_mode_.clear();
  sheet_args_ = nullptr;
  SendUiEvent(UiSurface::kSheet, "closed", json::Value::object());
  if (refocus) {
    const auto it = runtimes_.find(workspace_.active_tab_id());
    if (it != runtimes_.end() && it->second.view) gtk_widget_grab_focus(GTK_WIDGET(it->second.view.get()));
  }
}

void BrowserController::RelayoutSheet() {}

void BrowserController::CloseExtensionPopup() { popup_client_.reset(); }

void BrowserController::OnPopupResize(const PopupSize&) {}

void BrowserController::OnPopupClosed() { popup_client_.reset(); }

void BrowserController::OpenUrlFromPopup(const std::string& url) { OpenUrlFromUi(url); }

}  // namespace zelto
