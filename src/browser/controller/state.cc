// The state push to the UI pages and the single events sent to one page.
#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/store_watch.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/platform/startup_trace.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/window_chrome.h"
#include "core/workspace.h"
#include "engine/closure_task.h"

namespace zelto {

// What the state push reads of the controller: the state document, the UI
// pages and whether the overlays among them are in sight.
class BrowserController::StatePushLink : public StatePushHost {
 public:
  explicit StatePushLink(BrowserController& controller) : c_(controller) {}

  // Null until the bridge exists, which makes the pusher drop that flush.
  std::shared_ptr<const core::StateSnapshot> BuildSnapshot() override {
    if (!c_.ui_bridge_) return nullptr;
    return std::make_shared<const core::StateSnapshot>(c_.ui_bridge_->BuildStateSnapshot());
  }
  bool PageLoaded(UiSurface surface) const override {
    return c_.ui_browsers_[Index(surface)] && c_.ui_loaded_[Index(surface)];
  }
  // Only the three overlays can count as hidden; other pages get each flush. An overlay that is
  // about to appear counts as visible, so that it does not come up with old state. Without a
  // window nothing is held back.
  bool PageHidden(UiSurface surface) const override {
    if (!c_.window_) return false;
    switch (surface) {
      case UiSurface::kSheet:
        return !c_.window_->IsSheetVisible() && !c_.sheets().SheetOpening();
      case UiSurface::kPeek:
        return !c_.peek_->OnScreen();
      case UiSurface::kSuggest:
        return !c_.window_->IsSuggestVisible() && !c_.suggestions_->suggest_awaiting_ready();
      default:
        return false;
    }
  }
  void RunScript(UiSurface surface, const std::string& script) override { c_.RunUiScript(surface, script); }
  // The step looks up the pusher of the controller it runs on, so it holds no pointer to this
  // link, which could be gone by then.
  void PostDelayed(std::function<void(StatePusher&)> step, int64_t delay_ms) override {
    PostToController([step = std::move(step)](BrowserController& controller) { step(*controller.state_pusher_); },
                     delay_ms);
  }
  std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
  bool Closing() const override { return c_.close_sequence().closing(); }
  void AfterFlush() override { c_.settings().UpdateNewTabData(); }

 private:
  BrowserController& c_;
};

std::unique_ptr<StatePusher> BrowserController::MakeStatePusher() {
  return std::make_unique<StatePusher>(std::make_unique<StatePushLink>(*this));
}

// The store watch is given its turn with each state change, before the push is queued.
void BrowserController::PushState() {
  extension_installs_->store_watch().WatchStoreInstall();
  state_pusher_->PushState();
}

// Only the page shown in `view` forgets its copy and so gets the whole document; the others get a
// patch, or nothing if they are up to date. A null view forgets none.
void BrowserController::ResyncUiState(WebKitWebView* view) {
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    if (view && ui_browsers_[i].get() == view) state_pusher_->ForgetStatePush(static_cast<UiSurface>(i));
  }
  state_pusher_->FlushState(PushMode::kForceAll);
}

// A null payload is sent as an empty object, so the page's handler gets an object either way. The
// `window.zelto&&` guard makes the call do nothing in a page that has not defined its receiver
// yet.
void BrowserController::SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload) {
  if (!ui_browsers_[Index(surface)]) return;
  const std::string payload_text = payload.is_null() ? "{}" : UiJsonText(payload);
  RunUiScript(surface, "window.zelto&&zelto._event(" + UiJsonText(json::Value(name)) + "," + payload_text + ");");
}

void BrowserController::RunUiScript(UiSurface surface, const std::string& script) {
  // The sink sees the script even when the surface has no view.
  if (script_sink_) script_sink_(surface, script);
  WebKitWebView* view = ui_browsers_[Index(surface)].get();
  if (!view) return;
  // The length is passed in bytes, and with no callback the result of the script is not looked at.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, "", nullptr,
                                      nullptr, nullptr);
}

// The loaded flag must be set before the flush, which passes over pages that are not loaded.
void BrowserController::OnUiLoadEnd(UiSurface surface, WebKitWebView*) {
  platform::StartupTrace("ui-load-finished", std::to_string(Index(surface)));
  ui_loaded_[Index(surface)] = true;
  // A page that (re)loaded holds no document yet.
  state_pusher_->ForgetStatePush(surface);
  state_pusher_->FlushState(PushMode::kForceAll);
  if (surface == UiSurface::kToolbar) {
    const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
    // The address field takes the focus only on a new-tab page, after onboarding and with no sheet
    // in the way.
    if (workspace_.data.settings.onboarded && window_ && !window_->IsSheetVisible() && tab &&
        newtab::IsNewTabUrl(tab->url)) {
      chrome_->FocusOmnibox();
    }
  }
  // Comes after the flush, so the sheet's page has been sent its state before it is shown.
  if (surface == UiSurface::kSheet) sheets_->ShowPendingSheet();
}

}  // namespace zelto
