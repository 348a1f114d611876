// The five pages of the browser's own interface and the client of each one:
// it lets the page's command bridge reach the message router, reports the
// page's life (created, loaded, focused, closing) to its delegate, the
// browser controller, and keeps the page's view from leaving the UI origin.
#pragma once

#include <webkit/webkit.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browser/key_event.h"
#include "engine/gobject_ptr.h"
#include "engine/message_router.h"

namespace zelto {

enum class UiSurface : int32_t { kSidebar = 0, kToolbar = 1, kSheet = 2, kPeek = 3, kSuggest = 4 };
inline constexpr size_t kUiSurfaceCount = 5;

struct UiSize {
  int32_t width = 0;
  int32_t height = 0;
};

// An area of a page, in page pixels, that moves the window when dragged
// (or, with `draggable` false, that is cut out of such an area).
struct DraggableRegion {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool draggable = true;
};

class UiDelegate {
 public:
  virtual ~UiDelegate() = default;
  virtual void OnUiBrowserCreated(UiSurface surface, WebKitWebView* browser) = 0;
  virtual bool OnUiDoClose(WebKitWebView* browser) = 0;
  virtual void OnUiBeforeClose(WebKitWebView* browser) = 0;
  virtual void OnUiLoadEnd(UiSurface surface, WebKitWebView* browser) = 0;
  virtual bool OnShortcut(const KeyEvent& event) = 0;
  virtual void OnDraggableRegions(UiSurface surface, const std::vector<DraggableRegion>& regions) = 0;
  virtual void OpenUrlFromUi(const std::string& url) = 0;
  virtual UiSize GetUiPreferredSize(UiSurface surface) = 0;
  virtual void OnUiFocused(UiSurface surface) = 0;
};

class UiClient {
 public:
  UiClient(UiSurface surface, UiDelegate* delegate, std::shared_ptr<engine::MessageRouter> router);
  ~UiClient();
  UiClient(const UiClient&) = delete;
  UiClient& operator=(const UiClient&) = delete;

  // Makes the page's view on the UI web context, in `session`, with the
  // background colour `argb`, attached to the router, and starts loading
  // `url`. The client reports the view as its page's browser at once.
  engine::GObjectPtr<WebKitWebView> CreateView(const std::string& url, WebKitNetworkSession* session, uint32_t argb);

  UiSurface surface() const { return surface_; }
  void set_delegate(UiDelegate* delegate) { delegate_ = delegate; }
  UiDelegate* delegate() const { return delegate_; }

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void OnClose(WebKitWebView* view, gpointer data);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  static void OnFocusEnter(GtkEventControllerFocus* controller, gpointer data);

  UiSurface surface_;
  UiDelegate* delegate_;
  std::shared_ptr<engine::MessageRouter> router_;
  engine::GObjectPtr<WebKitWebView> view_;
  std::vector<engine::SignalConnection> connections_;
};

// Sets the background colour of a view from an ARGB value.
void SetViewBackground(WebKitWebView* view, uint32_t argb);

}  // namespace zelto
