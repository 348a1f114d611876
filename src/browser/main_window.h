// The browser's one top-level window: the toolbar above a body of sidebar
// and content panel, the tab views in the content panel with one of them
// shown, and the sheet, peek and suggestion pages as overlays. It reports to
// its delegate, the browser controller, when it is shown, asked to close,
// destroyed, resized or activated.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/key_event.h"
#include "browser/ui_client.h"
#include "engine/gobject_ptr.h"

namespace zelto {

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void OnWindowReady(GtkWindow* window) = 0;
  // Asked on every close attempt; true lets the window close now.
  virtual bool OnWindowCloseRequested() = 0;
  virtual void OnWindowDestroyed() = 0;
  virtual void OnWindowResized() = 0;
  virtual void OnWindowActivated() = 0;
  virtual bool OnShortcut(const KeyEvent& event) = 0;
};

class MainWindow {
 public:
  using UiViews = std::array<WebKitWebView*, kUiSurfaceCount>;

  // Opens the window with the five UI views, in the order of `UiSurface`.
  static std::shared_ptr<MainWindow> Create(WindowDelegate* delegate, const UiViews& views);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The top-level window; null once it is destroyed.
  GtkWindow* window() const { return window_; }

  void AddContentView(WebKitWebView* view);
  void RemoveContentView(WebKitWebView* view);
  void ShowContentView(WebKitWebView* view);
  WebKitWebView* VisibleContentView() const;
  void SetContentBackground(uint32_t argb);
  void SetDragRegions(WebKitWebView* view, const std::vector<DraggableRegion>& regions);
  void SetSidebarShown(bool shown);
  void SetSidebarWidth(int32_t width);
  void SetChromeVisible(bool visible);
  void SetFullscreen(bool fullscreen);
  void SetTitle(const std::string& title);
  // Takes the UI views out of the window and asks their pages to close.
  void TearDownUiViews();

  bool IsSheetVisible() const { return sheet_visible_; }
  bool IsPeekVisible() const { return peek_visible_; }
  bool IsSuggestVisible() const { return suggest_visible_; }
  bool IsMaximized() const;

  void set_delegate(WindowDelegate* delegate) { delegate_ = delegate; }

 private:
  MainWindow(WindowDelegate* delegate, const UiViews& views);
  void Build();
  void ApplySidebar();

  static gboolean OnCloseRequest(GtkWindow* window, gpointer data);
  static void OnDestroy(GtkWidget* widget, gpointer data);
  static void OnMap(GtkWidget* widget, gpointer data);
  static void OnSizeChanged(GObject* object, GParamSpec* spec, gpointer data);
  static void OnActiveChanged(GObject* object, GParamSpec* spec, gpointer data);

  WindowDelegate* delegate_;
  GtkWindow* window_ = nullptr;
  std::array<engine::GObjectPtr<WebKitWebView>, kUiSurfaceCount> views_;
  GtkWidget* body_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  bool sidebar_shown_ = true;
  bool chrome_visible_ = true;
  int32_t sidebar_width_ = 240;
  bool sheet_visible_ = false;
  bool peek_visible_ = false;
  bool suggest_visible_ = false;
  uint32_t content_background_ = 0;
  std::map<int, std::vector<DraggableRegion>> drag_regions_;
};

}  // namespace zelto
