// The open extension popup: the extension's page that hangs below its
// toolbar button, grows and shrinks with its content within fixed bounds,
// and goes when the user turns to anything else. The controller owns the one
// instance; it holds the popup's client while a popup is open, hears that
// client as its delegate, and places the view through the main window.
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "browser/tabs/popup_delegate.h"
#include "browser/ui/main_window.h"

namespace zelto {

class BrowserController;
class ExtensionPopupClient;

class ExtensionPopup : public PopupDelegate {
 public:
  explicit ExtensionPopup(BrowserController& controller);
  ~ExtensionPopup() override;
  ExtensionPopup(const ExtensionPopup&) = delete;
  ExtensionPopup& operator=(const ExtensionPopup&) = delete;

  // Opens the extension's popup (the one its action API set, else its
  // manifest's) under `button`, in toolbar page coordinates, in the login of
  // the active tab; an open popup closes first. Nothing opens for an
  // extension without a popup or a login whose context is not ready.
  void OpenExtensionPopup(const std::string& extension_id, const Rect& button);
  void CloseExtensionPopup();
  // The open popup's view and extension, or null and empty.
  WebKitWebView* view() const;
  const std::string& extension_id() const { return popup_extension_id_; }

  // PopupDelegate.
  void OnPopupResize(const PopupSize& size) override;
  void OnPopupClosed() override;
  void OpenUrlFromPopup(const std::string& url) override;

 private:
  BrowserController& controller_;
  std::shared_ptr<ExtensionPopupClient> popup_client_;
  std::string popup_extension_id_;
  // The button the popup hangs from, in toolbar page coordinates.
  Rect popup_anchor_;
};

}  // namespace zelto
