// The controller's side of the two overlays: the host they reach the rest
// of the browser through. The description of the window's panels that the
// overlay pages receive with their frame is the window chrome's
// (window_chrome.h).
#include "browser/controller/browser_controller.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/external_links.h"
#include "browser/controller/find_session.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/platform.h"
#include "browser/ui/ui_scheme_handler.h"
#include "engine/closure_task.h"
#include "engine/view_snapshot.h"

namespace zelto {
namespace {

constexpr int kBackdropJpegQuality = 92;

// One host serves both overlays; each overlay owns its own.
class ControllerOverlayHost final : public SheetHost, public SuggestionHost {
 public:
  // Only a reference is kept, so the controller has to outlive the overlay that owns this host.
  explicit ControllerOverlayHost(BrowserController& controller) : controller_(controller) {}

  // Asks only for the MainWindow object. Its native window can still be missing, which Panels()
  // checks as well.
  bool HasWindow() const override { return controller_.window() != nullptr; }
  bool Closing() const override { return controller_.close_sequence().closing(); }
  bool PageLoaded(UiSurface surface) const override {
    return controller_.ui_browser(surface) && controller_.ui_loaded(surface);
  }
  WindowPanels Panels() const override {
    MainWindow* window = controller_.window();
    if (!window || !window->window()) return {};
    // The values fill WindowPanels by position, so their order must match its fields: window,
    // toolbar, sidebar, content, peek. All are of type Rect, so a swap would compile unnoticed.
    return {window->WindowBounds(), window->ToolbarBounds(), window->SidebarBounds(), window->ContentBounds(),
            window->PeekBounds()};
  }
  json::Value OverlayLayout(const Rect& frame) const override { return controller_.chrome().SheetLayout(frame); }
  void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload) override {
    controller_.SendUiEvent(surface, name, payload);
  }
  void FlushState() override { controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll); }
  void PostDelayed(std::function<void()> step, int64_t delay_ms) override {
    // Each overlay owns its host, so a step whose host is gone belongs to an
    // overlay that is gone too (a later controller may be running by then).
    PostUiTask(
        [step = std::move(step), alive = std::weak_ptr<void>(alive_)] {
          // The task holds only a weak pointer; a shared one would keep the token alive and the
          // check could never fail. The token's value means nothing, only its lifetime counts.
          if (!alive.expired()) step();
        },
        delay_ms);
  }
  void CloseExtensionPopup() override { controller_.popup().CloseExtensionPopup(); }
  void HidePeek() override { controller_.peek().SetPeekVisible(false, false); }

  // SheetHost.
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
  std::string ActiveTabId() const override { return controller_.workspace().active_tab_id(); }
  bool IsSheetVisible() const override { return controller_.window() && controller_.window()->IsSheetVisible(); }
  // Unlike the visibility queries, the calls that show, hide or focus go to the window without a
  // null check. The overlay must call them only while HasWindow() holds.
  void ShowSheetOverlay(const Rect& bounds, bool focus) override { controller_.window()->ShowSheet(bounds, focus); }
  void HideSheetOverlay() override { controller_.window()->HideSheet(); }
  bool IsPeekVisible() const override { return controller_.window() && controller_.window()->IsPeekVisible(); }
  bool HasSheetView() const override { return controller_.ui_browser(UiSurface::kSheet) != nullptr; }
  // A sheet whose view has not been made yet is skipped, so a fade can be requested at any time.
  void FadeSheetView(double opacity, int32_t duration_ms) override {
    WebKitWebView* view = controller_.ui_browser(UiSurface::kSheet);
    if (view) platform::FadePanel(view, opacity, duration_ms);
  }
  void FocusContent() override { controller_.window()->FocusContent(); }
  void HideSuggestions() override { controller_.suggestions().HideSuggestions(); }
  void StopFind() override { controller_.find().StopFind(); }
  void StopRecordingShortcut() override { controller_.shortcut_settings().RecordShortcut(false); }
  void AskAgainAboutLink(const std::string& url) override { controller_.external_links().link_queue().AskAgainAboutLink(url); }
  void AskAboutNextLink() override { controller_.external_links().link_queue().AskAboutNextLink(); }
  // Lists the panels that make up the backdrop, each with its number and its place in the window.
  // The number is later given back to CaptureBackdropSource, which finds the view by it.
  std::vector<BackdropSource> BackdropSources(bool with_peek) const override {
    MainWindow* window = controller_.window();
    if (!window) return {};
    const std::pair<int32_t, Rect> all[] = {{0, window->SidebarBounds()},
                                            {1, window->ToolbarBounds()},
                                            {2, window->ContentBounds()},
                                            {3, window->PeekBounds()}};
    std::vector<BackdropSource> sources;
    for (const auto& [z, bounds] : all) {
      // Panels 0 to 2 are always candidates and the peek only on request; one without a view is
      // left out. With with_peek false and no toolbar view, the result is 0 and 2.
      if ((z < 3 || with_peek) && SourceView(z)) sources.push_back({z, bounds});
    }
    return sources;
  }
  // `done` can run before this returns, when there is no view, or later from the capture's
  // callback. A caller must have its own bookkeeping ready before the call.
  void CaptureBackdropSource(int32_t z, std::function<void(std::optional<std::string>)> done) override {
    WebKitWebView* view = SourceView(z);
    // The view is looked up afresh here, so a panel that was listed earlier may have lost its view
    // since.
    if (!view) {
      done(std::nullopt);
      return;
    }
    engine::CaptureVisibleJpeg(view, kBackdropJpegQuality, [done = std::move(done)](std::optional<std::string> jpeg) {
      // Once the controller is gone the result is dropped and `done` is not called at all, since
      // what it would report to may have gone too.
      if (BrowserController::Get()) done(std::move(jpeg));
    });
  }
  void PublishBackdropImage(const std::string& key, std::string jpeg) override {
    SetBackdropImage(key, std::move(jpeg));
  }

  // SuggestionHost.
  bool IsSuggestVisible() const override { return controller_.window() && controller_.window()->IsSuggestVisible(); }
  // As with the sheet, this and the next two calls need an existing window.
  void ShowSuggestOverlay(const Rect& bounds) override { controller_.window()->ShowSuggest(bounds); }
  void SetSuggestOverlayHeight(int32_t height) override { controller_.window()->SetSuggestHeight(height); }
  void HideSuggestOverlay() override { controller_.window()->HideSuggest(); }
  void OpenFromAddressBar(const std::string& text, bool in_place) override {
    controller_.commands().OpenFromAddressBar(text, in_place, "");
  }

 private:
  // These numbers must agree with the table in BackdropSources, or a picture would be placed at
  // another panel's bounds. Any number other than 0, 1 or 2 yields the peek.
  WebKitWebView* SourceView(int32_t z) const {
    switch (z) {
      case 0:
        return controller_.ui_browser(UiSurface::kSidebar);
      case 1:
        return controller_.ui_browser(UiSurface::kToolbar);
      case 2:
        // The content area has no fixed view of its own; the one visible at this moment is taken,
        // and it can differ between two calls.
        return controller_.window() ? controller_.window()->VisibleContentView() : nullptr;
      default:
        return controller_.ui_browser(UiSurface::kPeek);
    }
  }

  BrowserController& controller_;
  // Expires with this host; delayed steps check it.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

// The presenter gets a host of its own rather than sharing one with the suggestion list. The
// delayed steps of each overlay therefore expire with that overlay, whatever happens to the other.
std::unique_ptr<SheetPresenter> BrowserController::MakeSheetPresenter() {
  return std::make_unique<SheetPresenter>(std::make_unique<ControllerOverlayHost>(*this));
}

std::unique_ptr<SuggestionOverlay> BrowserController::MakeSuggestionOverlay() {
  return std::make_unique<SuggestionOverlay>(std::make_unique<ControllerOverlayHost>(*this));
}

// A press outside the list dismisses it without opening anything.
void BrowserController::OnPressBesideSuggestions() { suggestions_->HideSuggestions(); }

// Pages read the short keys "w" and "h". A rectangle at x 10, y 20, 300 wide and 40 high becomes
// {"x": 10, "y": 20, "w": 300, "h": 40}.
json::Value RectJson(const Rect& rect) {
  return json::Value{{"x", rect.x}, {"y", rect.y}, {"w", rect.width}, {"h", rect.height}};
}

}  // namespace zelto
