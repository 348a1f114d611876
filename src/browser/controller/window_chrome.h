// The window's chrome around the pages: the toolbar's address field and
// tooltips, the sidebar's width and visibility as the settings keep them,
// the description of the panels that the overlay pages place themselves
// against, dismissing transient UI when the focus moves, the window title,
// the extension-icon table, and whether a page fills the screen or the
// window is maximized. The controller owns the one instance; it reaches the
// workspace, the window and the other features through the controller's
// public operations, and the toolbar page's client through its
// `WindowChromeHost`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser/ui/main_window.h"
#include "core/json.h"

namespace zelto {

class BrowserController;

// What the chrome needs of the controller's own state: the toolbar page's
// client, which holds keys typed before the address field has the focus.
class WindowChromeHost {
 public:
  virtual ~WindowChromeHost() = default;
  virtual void HoldToolbarTypedAhead() = 0;
  virtual void ReleaseToolbarTypedAhead() = 0;
};

class WindowChrome {
 public:
  WindowChrome(BrowserController& controller, std::unique_ptr<WindowChromeHost> host);
  ~WindowChrome();
  WindowChrome(const WindowChrome&) = delete;
  WindowChrome& operator=(const WindowChrome&) = delete;

  // Where the toolbar page's address field and downloads button are, in
  // toolbar page coordinates.
  void SetOmniboxRect(const Rect& rect, int32_t download_x, int32_t download_y);
  // The tooltip of a toolbar control at `anchor` (toolbar page coordinates);
  // an empty text hides it.
  void ShowToolbarTip(const std::string& text, const Rect& anchor);
  // Services of the overlays, the sidebar and the omnibox.
  void FocusOmnibox();
  // The toolbar's page has put the focus into the address field.
  void OnOmniboxReady();

  // The width the sidebar is laid out towards: the settings' width, or 1
  // while it is hidden.
  int32_t SidebarTargetWidth() const;
  // A width the user dragged to, clamped; `commit` ends the drag and saves.
  void SetSidebarWidth(int32_t width, bool commit);
  void SetSidebarVisible(bool visible);

  // The window's panels (and the omnibox) relative to an overlay's frame,
  // as the overlay pages lay themselves out.
  json::Value SheetLayout(const Rect& frame) const;

  // The focus went to a UI page (its surface) or to the content (-1): the
  // popup, a sheet that may close, the peek and the suggestions go.
  void DismissTransientUi(int surface);
  void FocusContent();
  // The window title from the active tab and space.
  void UpdateWindowChrome();
  // The icons the UI pages show for the installed extensions.
  void UpdateExtensionIcons();

  // A page entered or left fullscreen: the chrome hides or comes back.
  void OnFullscreenChange(bool fullscreen);
  bool page_fullscreen() const { return page_fullscreen_; }
  // The window changed size: the overlays follow, and the toolbar hears
  // when the window was maximized or restored.
  void OnWindowResized();
  bool maximized() const { return maximized_; }
  void SetMaximizedForTesting(bool maximized) { maximized_ = maximized; }

 private:
  BrowserController& controller_;
  std::unique_ptr<WindowChromeHost> host_;
  bool page_fullscreen_ = false;
  // As the toolbar was last told.
  bool maximized_ = false;
};

}  // namespace zelto
