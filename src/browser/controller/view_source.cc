// The controller's side of View Page Source: the tabs and their folders and
// the data directory, for the source views.
#include "browser/controller/browser_controller.h"
#include "browser/controller/page_sources.h"

namespace zelto {
namespace {

// Answers the source views' questions from the controller's live state and keeps no copy, so the
// controller has to outlive it.
class ControllerPageSourceHost : public PageSourceHost {
 public:
  explicit ControllerPageSourceHost(BrowserController& controller) : controller_(controller) {}

  bool IsTabView(WebKitWebView* view) override {
    for (const auto& [id, runtime] : controller_.runtimes()) {
      // A tab's runtime holds two views, and a match on either one counts as the tab's.
      if (runtime.view.get() == view || runtime.browser.get() == view) return true;
    }
    return false;
  }
  std::filesystem::path ScratchDir() override { return controller_.data_dir(); }
  std::string FolderOfTab(const std::string& tab_id) override {
    const core::Tab* tab = controller_.workspace().FindTab(tab_id);
    // The tab may have been closed since, which gives an empty folder id and no error.
    return tab ? tab->folder_id : "";
  }
  void OpenTab(const std::string& space_id, const std::string& url, const std::string& opener_tab_id,
               const std::string& folder_id) override {
    controller_.NewTab(space_id, url, true, opener_tab_id, folder_id);
  }

 private:
  BrowserController& controller_;
};

}  // namespace

std::unique_ptr<PageSources> BrowserController::MakePageSources(BrowserController& controller) {
  // The returned PageSources owns the host.
  return std::make_unique<PageSources>(std::make_unique<ControllerPageSourceHost>(controller));
}

void BrowserController::RegisterPageSourceScheme() {
  // The callback captures nothing and looks the controller up on each call, so the registration
  // may outlive it; null then means there are no page sources.
  PageSources::RegisterPageSourceScheme([] {
    BrowserController* controller = BrowserController::Get();
    return controller ? controller->page_sources_.get() : nullptr;
  });
}

}  // namespace zelto
