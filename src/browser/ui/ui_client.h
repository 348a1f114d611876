// The browser's own interface is five HTML pages, each in a view of its own
// in the main window. `UiClient` makes and watches the view of one page: it
// keeps the page on the UI origin and hands the links its user follows to the
// controller instead, cancels popups, shows the context menu only where
// there is text to copy or edit, reloads a page whose web process ended,
// offers every key press to the shortcut matcher before the page sees it,
// collects the page's draggable areas and reports creation, loading, focus,
// closing and its wanted size to the controller through `UiDelegate`.
//
// A page marks the areas by which the window can be moved with the attribute
// data-region="drag", and areas inside them that must stay clickable with
// data-region="no-drag" (WebKit has no `app-region` CSS property, so the
// client measures the marked elements itself).
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/gobject_ptr.h"
#include "engine/key_event.h"
#include "engine/message_router.h"

namespace zelto {

enum class UiSurface { kSidebar = 0, kToolbar = 1, kSheet = 2, kPeek = 3, kSuggest = 4 };
inline constexpr int kUiSurfaceCount = 5;

// The page of a surface after the UI origin ("sidebar.html#peek").
const char* UiPagePath(UiSurface surface);
// The UI origin followed by the page.
std::string UiPageUrl(UiSurface surface);

// A rectangle of a page (relative to its view) or of the window, with whether
// it moves the window.
struct DraggableRegion {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool draggable = false;
  bool operator==(const DraggableRegion&) const = default;
};

struct UiSize {
  int width = 0;
  int height = 0;
  bool operator==(const UiSize&) const = default;
};

// What the five UI clients report; the controller implements it.
class UiDelegate {
 public:
  virtual ~UiDelegate() = default;
  virtual void OnUiBrowserCreated(UiSurface surface, WebKitWebView* browser) = 0;
  virtual bool OnUiDoClose(WebKitWebView* browser) = 0;
  virtual void OnUiBeforeClose(WebKitWebView* browser) = 0;
  virtual void OnUiLoadEnd(UiSurface surface, WebKitWebView* browser) = 0;
  // True when the key was consumed; the page then never sees it.
  virtual bool OnShortcut(const engine::KeyEvent& event) = 0;
  virtual void OnDraggableRegions(UiSurface surface, const std::vector<DraggableRegion>& regions) = 0;
  virtual void OpenUrlFromUi(const std::string& url) = 0;
  virtual UiSize GetUiPreferredSize(UiSurface surface) = 0;
  virtual void OnUiFocused(UiSurface surface) = 0;
};

// When a page whose web process ended is loaded again: soon after the first
// end, later after each further one, and never more than three times within
// a minute, so a page that dies at once cannot keep the machine busy.
class ReloadBackoff {
 public:
  static constexpr int64_t kFirstDelayMs = 250;
  static constexpr int64_t kWindowMs = 60000;
  static constexpr size_t kMaxReloadsPerWindow = 3;

  // Records a reload for a process end at `now_ms` (a monotonic time) and
  // returns how long to wait before it.
  int64_t NextDelayMs(int64_t now_ms);

 private:
  // When the reloads of the last window happen(ed), oldest first.
  std::deque<int64_t> reloads_;
};

class UiClient : public std::enable_shared_from_this<UiClient> {
 public:
  static std::shared_ptr<UiClient> Create(UiSurface surface, UiDelegate* delegate,
                                          std::shared_ptr<engine::MessageRouter> router);
  ~UiClient();
  UiClient(const UiClient&) = delete;
  UiClient& operator=(const UiClient&) = delete;

  UiSurface surface() const { return surface_; }
  // The controller clears it when it goes; nothing is reported afterwards.
  void set_delegate(UiDelegate* delegate) { delegate_ = delegate; }

  // Makes the page's view in the UI context with the UI pages' session,
  // reports it and loads the page. Once only.
  WebKitWebView* CreateBrowserView(WebKitWebView* related = nullptr);
  WebKitWebView* view() const { return view_.get(); }

  // Asks the delegate for the page's size again and makes it the view's
  // size request ((0, 0) without delegate, which leaves the size free).
  void UpdatePreferredSize();

  // Closes the page: the delegate is asked and told, the router forgets its
  // queries, and the client lets go of the view.
  void CloseBrowser();

  // Until `ReleaseTypedAhead` (or a moment at most), the keys typed into the
  // view reach its page as "typedAhead" events instead of key events: a view
  // that has just been given the focus can lose the first keys typed into it
  // before its page has put the focus into a field. Each event carries the
  // key's DOM name and the text it types.
  void HoldTypedAhead();
  void ReleaseTypedAhead() { holding_typed_ahead_ = false; }

  // The client of a view it made, or null.
  static UiClient* FromView(WebKitWebView* view);

  // Whether a navigation to `url` stays on the UI origin.
  static bool IsUiPageUrl(const std::string& url);
  // Whether the engine's standard context menu is shown for a click on a
  // point of these hit-test kinds.
  static bool ShowsContextMenu(unsigned hit_test_context);

 private:
  UiClient(UiSurface surface, UiDelegate* delegate, std::shared_ptr<engine::MessageRouter> router);

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer data);
  static gboolean OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                               gpointer data);
  static void OnKeyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                            gpointer data);
  static void OnFocusEnter(GtkEventControllerFocus* controller, gpointer data);
  static void OnRegionsMessage(WebKitUserContentManager* manager, JSCValue* message, gpointer data);

  void ScheduleReload();

  const UiSurface surface_;
  UiDelegate* delegate_;
  std::shared_ptr<engine::MessageRouter> router_;
  engine::GObjectPtr<WebKitWebView> view_;
  std::vector<engine::SignalConnection> connections_;
  ReloadBackoff reload_backoff_;
  bool holding_typed_ahead_ = false;
  int hold_generation_ = 0;
};

}  // namespace zelto
