// The controller's side of find in page: the active tab and the find bar in
// the sheet page, for the find session.
#include "browser/controller/browser_controller.h"
#include "browser/controller/find_session.h"

namespace zelto {
namespace {

class ControllerFindHost : public FindHost {
 public:
  explicit ControllerFindHost(BrowserController& controller) : controller_(controller) {}
  WebKitWebView* ActiveBrowser() override { return controller_.ActiveBrowser(); }
  void ShowFindResult(const json::Value& result) override {
    controller_.SendUiEvent(UiSurface::kSheet, "findResult", result);
  }

 private:
  BrowserController& controller_;
};

}  // namespace

std::unique_ptr<FindSession> BrowserController::MakeFindSession(BrowserController& controller) {
  return std::make_unique<FindSession>(std::make_unique<ControllerFindHost>(controller));
}

void BrowserController::OnFindResult(WebKitWebView* browser, int32_t count, int32_t, bool final_update) {
  find_->OnFindResult(browser, count, final_update);
}

}  // namespace zelto
