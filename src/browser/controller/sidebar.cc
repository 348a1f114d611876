// The host through which the peek and the sidebar's width animation reach
// the rest of the browser. The sidebar's width and visibility as the
// settings keep them are the window chrome's (window_chrome.h).
#include <chrono>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/platform.h"

namespace zelto {

// The window, the settings and the pages as the peek and the sidebar's
// animation see them. Posted steps fetch the controller of their moment, as
// all of the controller's posted work does, and do nothing once it is gone.
class SidebarChromeHost final : public PeekHost, public SidebarAnimationHost {
 public:
  explicit SidebarChromeHost(BrowserController& controller) : controller_(controller) {}

  Time Now() const override { return std::chrono::steady_clock::now(); }
  void PostPeekStep(std::function<void(PeekPresenter&)> step, int64_t delay_ms) override {
    BrowserController::PostToController([step = std::move(step)](BrowserController& c) { step(c.peek()); },
                                        delay_ms);
  }
  void PostSidebarStep(std::function<void(SidebarAnimation&)> step, int64_t delay_ms) override {
    BrowserController::PostToController(
        [step = std::move(step)](BrowserController& c) { step(c.sidebar_animation()); }, delay_ms);
  }

  bool HasWindow() const override { return window() != nullptr; }
  void RelayoutChrome() override { window()->RelayoutChrome(); }
  void HideSidebarPanel() override { window()->SetSidebarShown(false); }
  bool IsPeekVisible() const override { return window() && window()->IsPeekVisible(); }
  void ShowPeek(const Rect& bounds) override { window()->ShowPeek(bounds); }
  void HidePeek() override { window()->HidePeek(); }
  Rect ToolbarBounds() const override { return window()->ToolbarBounds(); }
  int32_t WindowHeight() const override { return window()->WindowBounds().height; }
  bool WindowOpen() const override { return window() && window()->window() && !controller_.close_sequence().closing(); }
  bool PointerInWindow(int* x, int* y) const override {
    return platform::CursorInWindow(window()->window(), x, y);
  }
  bool StyleFloatingPeek(int corner_radius) override {
    return platform::StyleFloatingPanel(controller_.ui_browser(UiSurface::kPeek), corner_radius);
  }
  void FadePeek(double opacity, int duration_ms) override {
    platform::FadePanel(controller_.ui_browser(UiSurface::kPeek), opacity, duration_ms);
  }

  bool PeekPageLoaded() const override { return controller_.ui_loaded(UiSurface::kPeek); }
  void SendPeekEvent(const std::string& name, const json::Value& payload) override {
    controller_.SendUiEvent(UiSurface::kPeek, name, payload);
  }
  void PushStateToAllPages() override { controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll); }

  bool SidebarVisible() const override { return settings().sidebar_visible; }
  int32_t SidebarWidth() const override { return settings().sidebar_width; }
  bool PageFullscreen() const override { return controller_.chrome().page_fullscreen(); }
  bool SheetShownOrOpening() const override { return window()->IsSheetVisible() || controller_.sheets().SheetOpening(); }

 private:
  MainWindow* window() const { return controller_.window(); }
  const core::Settings& settings() const { return controller_.workspace().data.settings; }

  BrowserController& controller_;
};

std::unique_ptr<PeekPresenter> BrowserController::MakePeek(BrowserController& controller) {
  return std::make_unique<PeekPresenter>(std::make_unique<SidebarChromeHost>(controller));
}

std::unique_ptr<SidebarAnimation> BrowserController::MakeSidebarAnimation(BrowserController& controller) {
  return std::make_unique<SidebarAnimation>(std::make_unique<SidebarChromeHost>(controller));
}

}  // namespace zelto
