// The sheet overlay and the extension popup as far as the controller's life
// cycle and window events need them.
#include "browser/controller/browser_controller.h"
#include <gtk/gtk.h>

#include "core/workspace.h"

namespace zelto {


void BrowserController::CloseExtensionPopup() { popup_client_.reset(); }

void BrowserController::OnPopupResize(const PopupSize&) {}

void BrowserController::OnPopupClosed() { popup_client_.reset(); }

void BrowserController::OpenUrlFromPopup(const std::string& url) { OpenUrlFromUi(url); }

}  // namespace zelto
