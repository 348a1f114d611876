// Focus, size and activation of the window and the UI pages, and the small
// services around them: transient UI, the peek shield, backgrounds, the
// window title and the extension-icon table.
#include <gtk/gtk.h>

#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/external_links.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/platform/startup_trace.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/profiles/space_profiles.h"
#include "browser/ui/ui_scheme_handler.h"
#include "common/schemes.h"
#include "core/search_engines.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

constexpr int32_t kToolbarHeight = 44;

constexpr int kContentSurface = -1;

}  // namespace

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
      return {std::max(sidebar_animation_->current_width(), 1), 1};
    case UiSurface::kToolbar:
      return {1, kToolbarHeight};
    default:
      return {0, 0};
  }
}

void BrowserController::OnUiFocused(UiSurface surface) { DismissTransientUi(static_cast<int>(surface)); }

void BrowserController::DismissTransientUi(int surface) {
  const int sheet = static_cast<int>(UiSurface::kSheet);
  const int peek = static_cast<int>(UiSurface::kPeek);
  if (popup_) popup_->CloseExtensionPopup();
  if (surface != sheet && window_ && window_->IsSheetVisible() && sheets_->sheet_mode() != "find" &&
      sheets_->sheet_mode() != "welcome" && !sheets_->SheetOpening()) {
    sheets_->HideSheet(false);
  }
  if (surface != sheet && surface != peek) {
    peek_->SetPeekVisible(false, true);
    if (surface == static_cast<int>(UiSurface::kToolbar)) return;
  }
  suggestions_->HideSuggestions();
  SendUiEvent(UiSurface::kToolbar, "omniboxBlur", json::Value::object());
}

void BrowserController::OnContentFocused(WebKitWebView*) {
  if (peek_->ShieldedFromFocus()) return;
  DismissTransientUi(kContentSurface);
}

void BrowserController::FocusContent() {
  if (window_) window_->FocusContent();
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
    SetViewBackground(view, appearance_->PageBackground(tab ? tab->url : ""));
  }
}

std::string BrowserController::SearchTemplate() const {
  return core::SearchTemplate(workspace_.data.settings.search_engine, workspace_.data.settings.custom_search_url);
}

void BrowserController::UpdateWindowChrome() {
  if (!window_) return;
  const core::Space* space = workspace_.active_space();
  const core::Tab* tab = space ? workspace_.FindTab(space->active_tab_id) : nullptr;
  if (!tab) {
    window_->SetTitle(kAppName);
    return;
  }
  window_->SetTitle((tab->title.empty() ? tab->url : tab->title) + " \u2014 " + space->name);
}

void BrowserController::UpdateExtensionIcons() {
  std::map<std::string, std::string> icons;
  if (extensions_manager_) {
    for (const core::ExtensionInfo& extension : extensions_manager_->entries()) {
      if (!extension.icon.empty()) icons[extension.id] = (std::filesystem::path(extension.dir) / extension.icon).string();
    }
  }
  SetExtensionIcons(icons);
}

void BrowserController::OnWindowReady(GtkWindow*) {
  platform::StartupTrace("window-presented");
  PostToController([](BrowserController& controller) { controller.RestoreSession(); });
}

void BrowserController::OnWindowActivated() {
  PostToController([](BrowserController& controller) {
    if (controller.close_sequence().closing()) return;
    if (l10n::Configure(controller.workspace_.data.settings)) controller.RefreshLocalization();
  });
}

void BrowserController::OnWindowResized() {
  sheets_->RelayoutSheet();
  peek_->SetPeekVisible(false, false);
  if (!status_bubble_->text().empty()) status_bubble_->RefreshStatusBubble(status_bubble_->text(), true);
  const bool maximized = window_ && window_->IsMaximized();
  if (maximized != last_maximized_) {
    last_maximized_ = maximized;
    SendUiEvent(UiSurface::kToolbar, "windowState", json::Value{{"maximized", maximized}});
  }
}

}  // namespace zelto
