/*
 * Turns events from the toolbar page, the sidebar and the window into changes of the surrounding
 * chrome. Workspace, window and presenters are fetched from the controller when needed, and the
 * window may be null; only the fullscreen and maximized flags are kept here. Sidebar changes go
 * into the settings first, then to the animation, and are then saved and pushed to the UI pages.
 * Rectangles from the toolbar page are stored as they come and shifted by the toolbar's origin
 * when they are used against the window.
 */
#include "browser/controller/window_chrome.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "browser/controller/appearance.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/overlay_host.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/ui/ui_scheme_handler.h"
#include "common/schemes.h"

namespace zelto {
namespace {

constexpr int32_t kMinSidebarWidth = 200;
constexpr int32_t kMaxSidebarWidth = 420;

}  // namespace

WindowChrome::WindowChrome(BrowserController& controller, std::unique_ptr<WindowChromeHost> host)
    : controller_(controller), host_(std::move(host)) {}

WindowChrome::~WindowChrome() = default;

// --- Toolbar --------------------------------------------------------------------

void WindowChrome::SetOmniboxRect(const Rect& rect, int32_t download_x, int32_t download_y) {
  // Stays in toolbar page coordinates; SheetLayout adds the toolbar's origin each time it reads
  // the rectangle, so a moved toolbar needs no new report.
  controller_.suggestions().SetOmniboxRect(rect);
  controller_.downloads().SetButtonTarget(download_x, download_y);
}

void WindowChrome::ShowToolbarTip(const std::string& text, const Rect& anchor) {
  MainWindow* window = controller_.window();
  if (!window) return;
  const Rect toolbar = window->ToolbarBounds();
  // With an empty toolbar rectangle there is no place to anchor a tip, so one still showing is
  // hidden too.
  if (text.empty() || toolbar.IsEmpty()) {
    window->HideToolbarTip();
    return;
  }
  // Page coordinates become window coordinates: an anchor at (10, 8) in a toolbar at (240, 0) ends
  // at (250, 8).
  Rect in_window = anchor;
  in_window.x += toolbar.x;
  in_window.y += toolbar.y;
  window->ShowToolbarTip(text, in_window, controller_.appearance().DarkAppearance());
}

void WindowChrome::FocusOmnibox() {
  MainWindow* window = controller_.window();
  if (!window || window->IsPeekVisible()) return;
  const core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  std::string url = tab ? tab->url : "";
  // The new tab page's own address is not shown; the field starts empty for typing.
  if (newtab::IsNewTabUrl(url)) url.clear();
  controller_.SendUiEvent(UiSurface::kToolbar, "focusOmnibox", json::Value{{"url", url}});
  // Keys typed before the field has the focus go to it through the page
  // until the page says the field is ready.
  host_->HoldToolbarTypedAhead();
  // Must follow the hold, so that the first key arriving with the focus already finds the client
  // holding. OnOmniboxReady ends the hold.
  window->FocusToolbar();
}

void WindowChrome::OnOmniboxReady() { host_->ReleaseToolbarTypedAhead(); }

// --- Sidebar --------------------------------------------------------------------

int32_t WindowChrome::SidebarTargetWidth() const {
  const core::Settings& settings = controller_.workspace().data.settings;
  // The hidden width is 1, the same floor that GetUiPreferredSize applies.
  return settings.sidebar_visible ? settings.sidebar_width : 1;
}

void WindowChrome::SetSidebarWidth(int32_t width, bool commit) {
  // Clamping comes before the comparison, so dragging on past a limit changes nothing: 500 becomes
  // 420, and a second call with 510 finds 420 already stored.
  width = std::clamp(width, kMinSidebarWidth, kMaxSidebarWidth);
  core::Settings& settings = controller_.workspace().data.settings;
  if (width != settings.sidebar_width) {
    settings.sidebar_width = width;
    // A hidden sidebar only remembers the width for its next showing.
    if (settings.sidebar_visible) controller_.sidebar_animation().SetWidthNow(width);
  }
  // While the user drags, widths are applied without saving; the last one
  // saves, changed or not.
  if (commit) {
    // Outside the comparison on purpose: the final width often equals the one an earlier drag step
    // stored without saving.
    controller_.ScheduleSave();
    controller_.PushState();
  }
}

void WindowChrome::SetSidebarVisible(bool visible) {
  core::Settings& settings = controller_.workspace().data.settings;
  if (settings.sidebar_visible == visible) return;
  // Stored before the animation starts, because SidebarTargetWidth reads it. With a width of 260
  // the target is 260 when showing and 1 when hiding.
  settings.sidebar_visible = visible;
  controller_.peek().SetPeekVisible(false, false);
  if (visible) {
    // The panel has to be shown before it can be seen widening. When hiding, the window is not
    // told here; the animation narrows the panel and the peek starts watching the left edge.
    if (MainWindow* window = controller_.window()) window->SetSidebarShown(true);
  } else {
    controller_.peek().WatchLeftEdge();
  }
  controller_.sidebar_animation().AnimateSidebar(SidebarTargetWidth());
  controller_.ScheduleSave();
  controller_.state_pusher().FlushState(StatePusher::PushMode::kForceAll);
}

// --- Overlays and focus -----------------------------------------------------------

json::Value WindowChrome::SheetLayout(const Rect& frame) const {
  MainWindow* window = controller_.window();
  if (!window) return json::Value::object();
  // Takes the rectangle by value, so the caller's copy keeps its window coordinates. Results can
  // be negative: a toolbar at (240, 0) seen from a frame at (240, 44) becomes (0, -44).
  const auto relative = [&frame](Rect rect) {
    rect.x -= frame.x;
    rect.y -= frame.y;
    return RectJson(rect);
  };
  const Rect toolbar = window->ToolbarBounds();
  json::Value layout{{"toolbar", relative(toolbar)},
                     {"sidebar", relative(window->SidebarBounds())},
                     {"content", relative(window->ContentBounds())}};
  // Needs two shifts, from toolbar page to window and from window to frame. While the rectangle is
  // empty the key is left out, so readers must expect it to be missing.
  if (Rect omnibox = controller_.suggestions().omnibox_rect(); !omnibox.IsEmpty()) {
    omnibox.x += toolbar.x;
    omnibox.y += toolbar.y;
    layout["omnibox"] = relative(omnibox);
  }
  return layout;
}

void WindowChrome::DismissTransientUi(int surface) {
  const int sheet = static_cast<int>(UiSurface::kSheet);
  const int peek = static_cast<int>(UiSurface::kPeek);
  MainWindow* window = controller_.window();
  SheetPresenter& sheets = controller_.sheets();
  controller_.popup().CloseExtensionPopup();
  // The sheet survives when it has the focus itself, when it is in find or welcome mode, or while
  // it is still opening.
  if (surface != sheet && window && window->IsSheetVisible() && sheets.sheet_mode() != "find" &&
      sheets.sheet_mode() != "welcome" && !sheets.SheetOpening()) {
    sheets.HideSheet(false);
  }
  // Focus in the sheet or the peek leaves the peek alone. Focus in the toolbar hides the peek but
  // returns early, since the suggestions belong to the address field there. From the sidebar or
  // the content everything below runs as well.
  if (surface != sheet && surface != peek) {
    controller_.peek().SetPeekVisible(false, true);
    if (surface == static_cast<int>(UiSurface::kToolbar)) return;
  }
  controller_.suggestions().HideSuggestions();
  controller_.SendUiEvent(UiSurface::kToolbar, "omniboxBlur", json::Value::object());
}

void WindowChrome::FocusContent() {
  if (MainWindow* window = controller_.window()) window->FocusContent();
}

// --- Window ---------------------------------------------------------------------

void WindowChrome::UpdateWindowChrome() {
  MainWindow* window = controller_.window();
  if (!window) return;
  const core::Workspace& workspace = controller_.workspace();
  const core::Space* space = workspace.active_space();
  const core::Tab* tab = space ? workspace.FindTab(space->active_tab_id) : nullptr;
  if (!tab) {
    window->SetTitle(kAppName);
    return;
  }
  // A page without a title shows its address: "Docs — Work" for a titled tab in the space Work,
  // otherwise the URL before the dash.
  window->SetTitle((tab->title.empty() ? tab->url : tab->title) + " \u2014 " + space->name);
}

void WindowChrome::UpdateExtensionIcons() {
  // Built from nothing on each call, so a removed extension loses its entry. Without a manager an
  // empty table is set, and extensions without an icon get no entry.
  std::map<std::string, std::string> icons;
  if (ExtensionsManager* extensions = controller_.extensions_manager()) {
    for (const core::ExtensionInfo& extension : extensions->entries()) {
      if (!extension.icon.empty()) icons[extension.id] = (std::filesystem::path(extension.dir) / extension.icon).string();
    }
  }
  SetExtensionIcons(icons);
}

void WindowChrome::OnFullscreenChange(bool fullscreen) {
  // Recorded before the window check, so page_fullscreen() is right even without a window.
  page_fullscreen_ = fullscreen;
  MainWindow* window = controller_.window();
  if (!window) return;
  if (fullscreen) {
    // Closed on entry only; leaving fullscreen does not bring them back.
    controller_.sheets().HideSheet(false);
    controller_.peek().SetPeekVisible(false, false);
    controller_.status_bubble().RefreshStatusBubble("", true);
  }
  window->SetChromeVisible(!fullscreen);
  window->SetFullscreen(fullscreen);
}

void WindowChrome::OnWindowResized() {
  controller_.sheets().RelayoutSheet();
  controller_.peek().SetPeekVisible(false, false);
  StatusBubble& bubble = controller_.status_bubble();
  // Shown again with its own text, so that it is placed for the new size.
  if (!bubble.text().empty()) bubble.RefreshStatusBubble(bubble.text(), true);
  MainWindow* window = controller_.window();
  const bool maximized = window && window->IsMaximized();
  // Resizes come in long runs, so the toolbar is told only when the flag flips. A missing window
  // counts as not maximized.
  if (maximized != maximized_) {
    maximized_ = maximized;
    controller_.SendUiEvent(UiSurface::kToolbar, "windowState", json::Value{{"maximized", maximized}});
  }
}

}  // namespace zelto
