// The state push to the UI pages and the single events sent to one page.
#include <map>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/platform/startup_trace.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/controller/ui_bridge.h"
#include "core/workspace.h"
#include "engine/closure_task.h"

namespace zelto {

void BrowserController::PushState() {
  WatchStoreInstall();
  if (push_pending_) return;
  push_pending_ = true;
  PostToController(
      [](BrowserController& controller) {
        controller.push_pending_ = false;
        if (!controller.closing_) controller.FlushState(PushMode::kSkipHiddenPages);
      },
      kPushDelayMs);
}

void BrowserController::FlushState(PushMode mode) {
  if (closing_ || !ui_bridge_) return;
  const auto snapshot = std::make_shared<const core::StateSnapshot>(ui_bridge_->BuildStateSnapshot());
  const uint64_t seq = ++state_seq_;
  const SteadyTime now = std::chrono::steady_clock::now();
  bool skipped = false;
  // Pages that hold the same document (or none) get the same script, made
  // once.
  std::map<const core::StateSnapshot*, std::string> scripts;
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    if (!ui_browsers_[i] || !ui_loaded_[i]) continue;
    const auto surface = static_cast<UiSurface>(i);
    bool hidden = false;
    if (mode == PushMode::kSkipHiddenPages && window_) {
      switch (surface) {
        case UiSurface::kSheet:
          hidden = !window_->IsSheetVisible() && !SheetOpening();
          break;
        case UiSurface::kPeek:
          hidden = !window_->IsPeekVisible() && !peek_awaiting_ready_;
          break;
        case UiSurface::kSuggest:
          hidden = !window_->IsSuggestVisible() && !suggestions_->suggest_awaiting_ready();
          break;
        default:
          break;
      }
    }
    // A hidden overlay needs no live state; it is refreshed at most once a
    // second, and a catch-up push brings it the last state it missed.
    if (hidden && now - last_push_[i] < kHiddenPageInterval) {
      skipped = true;
      continue;
    }
    last_push_[i] = now;
    PushedState& pushed = pushed_[i];
    auto [made, fresh] = scripts.try_emplace(pushed.snapshot.get());
    if (fresh) made->second = StateScript(pushed, *snapshot, seq);
    // The page keeps its number while nothing changed.
    if (made->second.empty()) continue;
    pushed = {snapshot, seq};
    RunUiScript(surface, made->second);
  }
  if (skipped && !catch_up_pending_) {
    catch_up_pending_ = true;
    PostToController(
        [](BrowserController& controller) {
          controller.catch_up_pending_ = false;
          if (!controller.closing_) controller.FlushState(PushMode::kSkipHiddenPages);
        },
        kCatchUpDelayMs);
  }
  UpdateNewTabData();
}

std::string BrowserController::StateScript(const PushedState& before, const core::StateSnapshot& now,
                                           uint64_t seq) {
  if (!before.snapshot) return StatePushScript(now.text, seq);
  const std::string patch = core::StatePatch(*before.snapshot, now);
  return patch.empty() ? std::string() : StatePatchScript(patch, before.seq, seq);
}

std::string BrowserController::StatePushFor(UiSurface surface) {
  if (!ui_bridge_) return {};
  auto snapshot = std::make_shared<const core::StateSnapshot>(ui_bridge_->BuildStateSnapshot());
  const uint64_t seq = ++state_seq_;
  PushedState& pushed = pushed_[Index(surface)];
  std::string script = StateScript(pushed, *snapshot, seq);
  if (!script.empty()) pushed = {std::move(snapshot), seq};
  return script;
}

void BrowserController::ResyncUiState(WebKitWebView* view) {
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    if (view && ui_browsers_[i].get() == view) ForgetStatePush(static_cast<UiSurface>(i));
  }
  if (!closing_) FlushState(PushMode::kForceAll);
}

void BrowserController::SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload) {
  if (!ui_browsers_[Index(surface)]) return;
  const std::string payload_text = payload.is_null() ? "{}" : UiJsonText(payload);
  RunUiScript(surface, "window.zelto&&zelto._event(" + UiJsonText(json::Value(name)) + "," + payload_text + ");");
}

void BrowserController::RunUiScript(UiSurface surface, const std::string& script) {
  if (script_sink_) script_sink_(surface, script);
  WebKitWebView* view = ui_browsers_[Index(surface)].get();
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, "", nullptr,
                                      nullptr, nullptr);
}

void BrowserController::OnUiLoadEnd(UiSurface surface, WebKitWebView*) {
  platform::StartupTrace("ui-load-finished", std::to_string(Index(surface)));
  ui_loaded_[Index(surface)] = true;
  // A page that (re)loaded holds no document yet.
  pushed_[Index(surface)] = {};
  if (!closing_) FlushState(PushMode::kForceAll);
  if (surface == UiSurface::kToolbar) {
    const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
    if (workspace_.data.settings.onboarded && window_ && !window_->IsSheetVisible() && tab &&
        newtab::IsNewTabUrl(tab->url)) {
      FocusOmnibox();
    }
  }
  if (surface == UiSurface::kSheet) sheets_->ShowPendingSheet();
}

}  // namespace zelto
