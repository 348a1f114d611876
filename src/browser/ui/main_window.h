// The browser's one top-level window: the toolbar page above a body of the
// sidebar page and the content panel, which holds the tab views with exactly
// one of them shown; the sheet, peek, suggestion and extension-popup
// overlays, placed by explicit rectangles; the page-full-screen mode that
// hides the chrome; the draggable areas of the sidebar and toolbar pages;
// and the window's title and state. It reports to the controller through
// `WindowDelegate`.
//
// All rectangles are in window coordinates: relative to the window's content,
// below any frame the desktop draws. A view that is absent, hidden or inside
// a hidden parent has an empty rectangle. GTK cannot place a top-level
// window, so the initial bounds give the window its size only; the placement
// they compute is what a desktop that lets programs place windows would get.
//
// The controller holds the window object from `Create` until the window is
// destroyed; the GTK window holds it too while it exists.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/ui/focus_ring.h"
#include "browser/ui/ui_client.h"
#include "engine/gobject_ptr.h"
#include "engine/key_event.h"

namespace zelto {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const Rect&) const = default;
};

// What the main window reports; the controller implements it.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void OnWindowReady(GtkWindow* window) = 0;
  // True lets the window close.
  virtual bool OnWindowCloseRequested() = 0;
  virtual void OnWindowDestroyed() = 0;
  virtual void OnWindowResized() = 0;
  virtual void OnWindowActivated() = 0;
  // True when the key was consumed.
  virtual bool OnShortcut(const engine::KeyEvent& event) = 0;
  // A press below the toolbar beside the suggestion list, which closes it;
  // the press itself goes on to the view there.
  virtual void OnPressBesideSuggestions() {}
};

inline constexpr int kMinimumWindowWidth = 640;
inline constexpr int kMinimumWindowHeight = 420;

// The window's first bounds in the work area of the primary display (none
// when there is no display): centred, at most 1360 by 900, leaving at least
// 40 pixels on either side and 30 above and below.
Rect GetInitialBounds(std::optional<Rect> work_area);

// The regions of the sidebar (first) and toolbar pages moved into window
// coordinates by their views' rectangles; a page whose view has an empty
// rectangle contributes nothing.
std::vector<DraggableRegion> WindowDragRegions(const Rect& sidebar_bounds,
                                               const std::vector<DraggableRegion>& sidebar_regions,
                                               const Rect& toolbar_bounds,
                                               const std::vector<DraggableRegion>& toolbar_regions);

// Whether a point moves the window: the regions are laid on one another in
// order, so the last one that holds the point decides.
bool IsInDragArea(const std::vector<DraggableRegion>& regions, int x, int y);

// The log line of one region when views are debugged ("drag region drag
// 0,0 300x44").
std::string DragRegionLogLine(const DraggableRegion& region);

// The background of the content panel, shown where no tab view covers it. A
// colour other than 0 is set again after every theme change, so the theme
// never replaces the page background the controller chose.
class ColoredPanelDelegate {
 public:
  explicit ColoredPanelDelegate(GtkWidget* panel);
  // An ARGB colour; 0 means none.
  void SetColor(uint32_t argb);
  uint32_t color() const { return color_; }
  void OnThemeChanged();

 private:
  void Apply();

  engine::GObjectPtr<GtkCssProvider> style_;
  // The panel's CSS node name, which the style's selector names.
  std::string node_name_;
  uint32_t color_ = 0;
};

class ChromeTip;

class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // Builds and shows the window with the views of the five UI pages, then
  // reports `OnWindowReady`.
  static std::shared_ptr<MainWindow> Create(WindowDelegate* delegate, WebKitWebView* sidebar, WebKitWebView* toolbar,
                                            WebKitWebView* sheet, WebKitWebView* peek, WebKitWebView* suggest);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The controller clears it when it goes; nothing is reported afterwards.
  void set_delegate(WindowDelegate* delegate) { delegate_ = delegate; }

  // The top-level window, or null before it is built and after it is gone.
  GtkWindow* window() const { return window_; }

  // Tab content.
  void AddContentView(WebKitWebView* view);
  void ShowContentView(WebKitWebView* view);
  void RemoveContentView(WebKitWebView* view);
  WebKitWebView* VisibleContentView() const;
  // An ARGB colour; 0 means none.
  void SetContentBackground(uint32_t argb);

  // Overlays.
  void ShowSheet(const Rect& bounds, bool focus);
  void HideSheet();
  bool IsSheetVisible() const;
  void ShowPeek(const Rect& bounds);
  void HidePeek();
  bool IsPeekVisible() const;
  // Where the peek overlay was last shown; empty while it is hidden.
  Rect PeekBounds() const;
  // The list's room reaches down to the window's bottom; the overlay is as
  // tall as the list the page has drawn (`SetSuggestHeight`), so that no
  // part of a longer list drawn before stays on the screen once it shrinks.
  void ShowSuggest(const Rect& bounds);
  void SetSuggestHeight(int height);
  void HideSuggest();
  bool IsSuggestVisible() const;
  // The link bubble at the bottom left of the content: its left edge and
  // its distance from the window's bottom in window coordinates, as wide as
  // its text up to `max_width`. It never takes the pointer.
  void ShowStatusBubble(const std::string& text, int x, int bottom_margin, int max_width, bool dark);
  void HideStatusBubble();
  // The bubble's text while it is shown, else empty.
  std::string StatusBubbleText() const;
  // Where the bubble is drawn now; empty while it is hidden.
  Rect StatusBubbleBounds() const;
  // The tooltip of a toolbar control at `anchor` (window coordinates).
  void ShowToolbarTip(const std::string& text, const Rect& anchor, bool dark);
  void HideToolbarTip();
  // The tip's text while it is shown, else empty; where it is drawn.
  std::string ToolbarTipText() const;
  Rect ToolbarTipBounds() const;
  void ShowPopup(WebKitWebView* view, const Rect& bounds);
  void MovePopup(const Rect& bounds);
  void ClosePopup();

  Rect WindowBounds() const;
  Rect ToolbarBounds() const;
  Rect SidebarBounds() const;
  Rect ContentBounds() const;
  Rect BoundsInWindow(GtkWidget* widget) const;
  // The widget whose origin is that of window coordinates, which menus are
  // shown over; null once the window is gone.
  GtkWidget* menu_parent() const { return window_ ? root_.get() : nullptr; }

  // Chrome.
  void SetSidebarShown(bool shown);
  void SetChromeVisible(bool visible);
  bool chrome_visible() const { return chrome_visible_; }
  void RelayoutChrome();

  // Teardown, in the order the window closes.
  void TearDownUiViews();
  void DetachViews();

  // Drag regions.
  void SetDragRegions(WebKitWebView* view, std::vector<DraggableRegion> regions);
  void ApplyDragRegions();
  // The list last handed to the window, in window coordinates.
  const std::vector<DraggableRegion>& window_drag_regions() const { return window_drag_regions_; }

  // Title bar and window state.
  bool GetTitlebarHeight(float* height) const;
  bool WithStandardWindowButtons() const { return true; }
  bool IsFrameless() const;
  void SetTitle(const std::string& title);
  bool IsMaximized() const;
  bool IsFullscreen() const;
  void SetFullscreen(bool fullscreen);
  // "minimize", "maximize" (which restores a maximised window), "restore" or
  // "close"; anything else does nothing.
  void WindowControl(const std::string& action);
  void FocusToolbar();
  bool ToolbarHasFocus() const;
  // After a pointer click on a toolbar control that opened nothing to take
  // the keyboard, gives the keyboard back to where it was before the click.
  void GiveFocusBackAfterToolbarClick();
  void FocusContent();
  // Moves the keyboard to the next region of the window's Tab ring (the
  // toolbar, the sidebar, the page), onto that page's first control, or
  // going back onto the previous region's last control; while a sheet is
  // open, into the sheet. False when there is no region to go to.
  bool TabToNextRegion(RingDirection direction);

 private:
  struct Overlay;

  MainWindow(WindowDelegate* delegate, WebKitWebView* sidebar, WebKitWebView* toolbar, WebKitWebView* sheet,
             WebKitWebView* peek, WebKitWebView* suggest);

  void OnWindowCreated();
  void OnWindowDestroyed();
  void OnWindowBoundsChanged();
  // Applies the regions again once GTK has laid the window out anew, since
  // a change of the chrome moves the views only in the next frame.
  void ApplyDragRegionsAfterLayout();
  static void OnAfterPaint(GdkFrameClock* clock, gpointer data);
  // Connects `handler` (called with this window) to the end of the next
  // frame, which it asks for; the handler disconnects `connection`.
  void AfterNextPaint(engine::SignalConnection& connection, GCallback handler);
  // Sends the pointer's next press to an overlay shown under it
  // (main_window.cc says why).
  static void OnOverlaysLaidOut(GdkFrameClock* clock, gpointer data);
  // Whether the pointer is over `overlay`, which then has it for its
  // next press.
  bool RetargetPointer(GtkWidget* overlay);
  // The overlays there may be, topmost first; null where there is none.
  std::array<Overlay*, 4> Overlays() const;
  void ShowOverlay(Overlay* overlay, const Rect& bounds);
  void HideOverlay(Overlay* overlay);
  bool IsOverlayVisible(const Overlay* overlay) const;
  void RemoveOverlay(std::unique_ptr<Overlay>& overlay);
  std::unique_ptr<Overlay> AddOverlay(GtkWidget* view, bool activatable);

  static void OnPressed(GtkGestureClick* gesture, int presses, double x, double y, gpointer data);
  static gboolean OnGetChildPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer data);
  static gboolean OnCloseRequest(GtkWindow* window, gpointer data);
  static gboolean OnToolbarPointerEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data);
  static void OnDestroy(GtkWidget* window, gpointer data);
  static void OnActiveChanged(GObject* window, GParamSpec* pspec, gpointer data);
  static void OnRealize(GtkWidget* window, gpointer data);
  static void OnSurfaceLayout(GdkSurface* surface, int width, int height, gpointer data);
  static gboolean OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                               gpointer data);
  static gboolean OnTabPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                               gpointer data);
  static void OnDragPressed(GtkGestureClick* gesture, int presses, double x, double y, gpointer data);
  static void OnThemeChanged(GObject* settings, GParamSpec* pspec, gpointer data);

  WindowDelegate* delegate_;
  GtkWindow* window_ = nullptr;
  engine::GObjectPtr<GtkWidget> sidebar_view_;
  engine::GObjectPtr<GtkWidget> toolbar_view_;
  engine::GObjectPtr<GtkWidget> focus_before_toolbar_click_;
  // The time of the last Tab press, and of the one that moved the keyboard
  // to another region (0 once it has come back, or another key came).
  uint32_t last_tab_at_ = 0;
  uint32_t tab_moved_regions_at_ = 0;
  engine::GObjectPtr<GtkWidget> sheet_view_;
  engine::GObjectPtr<GtkWidget> peek_view_;
  engine::GObjectPtr<GtkWidget> suggest_view_;
  std::unique_ptr<Overlay> suggest_overlay_;
  std::unique_ptr<Overlay> sheet_overlay_;
  std::unique_ptr<Overlay> peek_overlay_;
  std::unique_ptr<Overlay> popup_overlay_;
  // The status bubble: a label over everything, placed from its text's size.
  std::unique_ptr<ChromeTip> toolbar_tip_;
  engine::GObjectPtr<GtkWidget> status_bubble_;
  engine::GObjectPtr<GtkCssProvider> status_bubble_style_;
  int status_bubble_x_ = 0;
  int status_bubble_bottom_ = 0;
  int status_bubble_max_width_ = 0;
  bool status_bubble_dark_ = false;
  void CreateStatusBubble();
  Rect StatusBubbleRect() const;
  // The window's child: holds the chrome and content box and the overlays,
  // and is the origin of window coordinates.
  engine::GObjectPtr<GtkWidget> root_;
  engine::GObjectPtr<GtkWidget> body_panel_;
  bool sidebar_shown_ = true;
  bool chrome_visible_ = true;
  engine::GObjectPtr<GtkWidget> content_panel_;
  std::unique_ptr<ColoredPanelDelegate> content_panel_delegate_;
  // Kept for a content panel made later than the colour was set.
  uint32_t content_colour_ = 0;
  std::map<int, std::vector<DraggableRegion>> drag_regions_;
  std::vector<DraggableRegion> window_drag_regions_;
  // The surface size last reported, to tell a resize from a repaint.
  int layout_width_ = -1;
  int layout_height_ = -1;
  std::vector<engine::SignalConnection> connections_;
  engine::SignalConnection after_layout_;
  engine::SignalConnection overlays_laid_out_;
};

}  // namespace zelto
