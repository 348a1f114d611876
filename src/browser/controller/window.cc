// Focus, size and activation of the window and the UI pages, and the small
// services around them: the peek shield and backgrounds. What the window's
// chrome does when they change is its own feature (window_chrome.h).
#include <gtk/gtk.h>

#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/external_links.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/controller/window_chrome.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/platform/startup_trace.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/profiles/space_profiles.h"
#include "browser/ui/ui_scheme_handler.h"
#include "common/schemes.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

constexpr int32_t kToolbarHeight = 44;

// Stands for the page content where DismissTransientUi expects a surface index. Being negative, it
// matches no UI surface, so focus in the content also closes the peek and the suggestions.
constexpr int kContentSurface = -1;

}  // namespace

// Splits a colour packed as 0xAARRGGBB into the 0 to 1 floats of GdkRGBA, whose alpha comes last.
// For example 0xFF203040 gives red 32/255, green 48/255, blue 64/255 and alpha 1. A null view is
// ignored, so callers need not check.
void SetViewBackground(WebKitWebView* view, uint32_t argb) {
  if (!view) return;
  const GdkRGBA colour{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                       ((argb >> 24) & 0xFF) / 255.0f};
  webkit_web_view_set_background_color(view, &colour);
}

void BrowserController::OnUiBrowserCreated(UiSurface surface, WebKitWebView* browser) {
  ui_browsers_[Index(surface)] = engine::Retain(browser);
}

bool BrowserController::OnUiDoClose(WebKitWebView*) { return true; }

// Finds the slot by pointer and resets all that was kept for that page: the reference, the loaded
// flag and the record of pushed state, so a later page in the slot does not inherit them. The
// close sequence is told last, when the slot is already empty, and also when no slot matched.
void BrowserController::OnUiBeforeClose(WebKitWebView* browser) {
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    if (ui_browsers_[i].get() == browser) {
      ui_browsers_[i].reset();
      ui_loaded_[i] = false;
      state_pusher_->ForgetStatePush(static_cast<UiSurface>(i));
    }
  }
  close_->OnUiBrowserGone();
}

void BrowserController::OnDraggableRegions(UiSurface surface, const std::vector<DraggableRegion>& regions) {
  if (surface != UiSurface::kSidebar && surface != UiSurface::kToolbar) return;
  if (window_) window_->SetDragRegions(ui_views_[Index(surface)].get(), regions);
}

void BrowserController::OpenUrlFromUi(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return;
  NewTab(url, true, "", "");
}

UiSize BrowserController::GetUiPreferredSize(UiSurface surface) {
  switch (surface) {
    case UiSurface::kSidebar:
      // The floor of 1 keeps the width positive even if the animation reports 0.
      return {std::max(sidebar_animation_->current_width(), 1), 1};
    case UiSurface::kToolbar:
      return {1, kToolbarHeight};
    default:
      return {0, 0};
  }
}

void BrowserController::OnUiFocused(UiSurface surface) { chrome_->DismissTransientUi(static_cast<int>(surface)); }

void BrowserController::OnContentFocused(WebKitWebView*) {
  // Without this check, focus reaching the content during the shield would go on to
  // DismissTransientUi, which hides the peek.
  if (peek_->ShieldedFromFocus()) return;
  chrome_->DismissTransientUi(kContentSurface);
}

bool BrowserController::ShouldRefusePageFocus() {
  return window_ && peek_->OnScreen();
}

void BrowserController::OnUserActivation(WebKitWebView*) { external_links_->NoteUserActivation(); }

void BrowserController::OnExternalProtocolNavigation(WebKitWebView* browser, const std::string& url,
                                                     const std::string& origin) {
  external_links_->OnExternalProtocol(reinterpret_cast<uintptr_t>(browser), url, origin);
}

void BrowserController::OnContentViewThemeChanged(WebKitWebView* view) {
  for (auto& [id, runtime] : runtimes_) {
    if (runtime.view.get() != view) continue;
    const core::Tab* tab = workspace_.FindTab(id);
    // A runtime can outlast its tab in the workspace; the background is then chosen for an empty
    // address.
    SetViewBackground(view, appearance_->PageBackground(tab ? tab->url : ""));
  }
}

void BrowserController::OnWindowReady(GtkWindow*) {
  platform::StartupTrace("window-presented");
  PostToController([](BrowserController& controller) { controller.RestoreSession(); });
}

void BrowserController::OnWindowActivated() {
  PostToController([](BrowserController& controller) {
    // Checked when the task runs, not when it is posted, because closing may begin in between.
    if (controller.close_sequence().closing()) return;
    controller.settings().ApplyLocalization();
  });
}

void BrowserController::OnWindowResized() { chrome_->OnWindowResized(); }

// A class local to a member function has that function's access rights, so Link can reach the
// private ui_clients_ without a friend declaration.
std::unique_ptr<WindowChrome> BrowserController::MakeWindowChrome() {
  // The toolbar page's client, which only the controller holds.
  class Link final : public WindowChromeHost {
   public:
    explicit Link(BrowserController& controller) : c_(controller) {}
    void HoldToolbarTypedAhead() override {
      // The client is looked up on each call and may be null, in which case there is nothing to
      // hold.
      if (const auto& client = c_.ui_clients_[Index(UiSurface::kToolbar)]) client->HoldTypedAhead();
    }
    void ReleaseToolbarTypedAhead() override {
      if (const auto& client = c_.ui_clients_[Index(UiSurface::kToolbar)]) client->ReleaseTypedAhead();
    }

   private:
    // A plain reference is enough: the chrome owns the Link and the controller owns the chrome.
    BrowserController& c_;
  };
  return std::make_unique<WindowChrome>(*this, std::make_unique<Link>(*this));
}

}  // namespace zelto
