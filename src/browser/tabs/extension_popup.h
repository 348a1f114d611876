// The view of an open extension popup: a frameless page of the extension that
// floats under its toolbar button, reports the size its content wants, and
// tells its delegate when it should close (Escape, the page's own close, the
// end of its web process) or when it opens a link in a new window. The
// browser owns the client while the popup is open and clears the delegate
// when it lets go.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/tabs/popup_delegate.h"
#include "engine/gobject_ptr.h"

namespace zelto {

class ExtensionPopupClient {
 public:
  // The content sizes the popup takes, whatever its page asks for.
  static constexpr int32_t kMinWidth = 120;
  static constexpr int32_t kMinHeight = 40;
  static constexpr int32_t kMaxWidth = 800;
  static constexpr int32_t kMaxHeight = 600;

  // Loads `url` in a new view of `context`; null when no view could be made.
  static std::shared_ptr<ExtensionPopupClient> Create(PopupDelegate* delegate, WebKitNetworkSession* context,
                                                      const std::string& url);
  ~ExtensionPopupClient();
  ExtensionPopupClient(const ExtensionPopupClient&) = delete;
  ExtensionPopupClient& operator=(const ExtensionPopupClient&) = delete;

  WebKitWebView* view() const { return view_.get(); }
  // Later events of the view reach nobody.
  void ClearDelegate() { delegate_ = nullptr; }

 private:
  explicit ExtensionPopupClient(PopupDelegate* delegate) : delegate_(delegate) {}

  PopupDelegate* delegate_;
  engine::GObjectPtr<WebKitUserContentManager> content_manager_;
  engine::GObjectPtr<WebKitWebView> view_;
  engine::GObjectPtr<GtkCssProvider> frame_style_;
  std::vector<engine::SignalConnection> connections_;
};

}  // namespace zelto
