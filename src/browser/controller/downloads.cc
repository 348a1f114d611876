// The controller's side of the downloads: the tab a download starts in, the
// blank tab a link opened only to download, and the services the download
// list asks of the rest of the browser.
#include <gtk/gtk.h>

#include "browser/controller/browser_controller.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/window_chrome.h"
#include "engine/closure_task.h"

namespace zelto {

namespace {

class ControllerDownloadHost : public DownloadHost {
 public:
  explicit ControllerDownloadHost(BrowserController& controller) : controller_(controller) {}

  void PushState() override { controller_.PushState(); }
  void Post(std::function<void()> step, int64_t delay_ms) override { PostUiTask(std::move(step), delay_ms); }
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  bool AskEveryDownload() override { return controller_.workspace().data.settings.ask_download; }
  GtkWindow* DialogParent() override { return controller_.window() ? controller_.window()->window() : nullptr; }
  void OnDownloadCompleted(const DownloadEntry& entry) override { controller_.extension_installs().OnDownloadCompleted(entry); }
  bool OfferInstall(const std::string& path) override {
    if (!ExtensionInstalls::IsExtensionPackage(path)) return false;
    controller_.extension_installs().OfferExtensionInstall(path);
    return true;
  }

  std::string OnDownloadStarted(WebKitWebView* browser, const std::string& name) override {
    controller_.SendUiEvent(UiSurface::kToolbar, "downloadStarted", json::Value{{"name", name}});
    TabRuntime* runtime = controller_.FindRuntime(browser);
    if (!runtime) return "";
    runtime->activate_on_commit = false;
    core::Workspace& workspace = controller_.workspace();
    const core::Tab* tab = workspace.FindTab(runtime->id);
    if (runtime->opener_tab_id.empty() || ShowedAPage(*runtime) || !tab) return "";
    // A tab a page opened only to start this download: it leaves the
    // workspace now, and its browser lives until the download ends.
    const std::string tab_id = runtime->id;
    const std::string space_id = tab->space_id;
    runtime->no_closed_record = true;
    if (tab_id == workspace.active_tab_id()) {
      if (workspace.FindTab(runtime->opener_tab_id)) {
        controller_.ActivateTab(runtime->opener_tab_id, true);
      } else if (std::string successor = workspace.SuccessorForClosedTab(tab_id); !successor.empty()) {
        controller_.ActivateTab(successor, true);
      }
    }
    workspace.RemoveTab(tab_id);
    if (workspace.TabsOf(space_id).empty()) controller_.NewTab(space_id, "", true, "", "");
    controller_.chrome().UpdateWindowChrome();
    controller_.ScheduleSave();
    return tab_id;
  }

  void ReleaseBlankTab(const std::string& tab_id) override {
    PostUiTask([tab_id] {
      BrowserController* controller = BrowserController::Get();
      if (!controller) return;
      TabRuntime* runtime = controller->FindRuntime(tab_id);
      if (!runtime || controller->workspace().FindTab(tab_id)) return;
      if (runtime->browser) {
        runtime->closing = true;
        controller->tabs().ForceCloseBrowser(runtime->browser.get());
      } else {
        // A tab that has left the workspace only drops its runtime here.
        controller->tabs().RemoveTabFromModel(tab_id);
      }
    });
  }

 private:
  BrowserController& controller_;
};

}  // namespace

std::unique_ptr<DownloadList> BrowserController::MakeDownloadList(BrowserController& controller) {
  return std::make_unique<DownloadList>(std::make_unique<ControllerDownloadHost>(controller));
}

bool ShowedAPage(const TabRuntime& runtime) {
  // The address a tab reports changes as soon as a load starts, so whether
  // a page ever committed is asked of the view's history: a load that turns
  // into a download never enters it.
  if (!runtime.browser) return runtime.committed;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(runtime.browser.get());
  return list && webkit_back_forward_list_get_current_item(list);
}

void BrowserController::OnBeforeDownload(WebKitWebView* browser, WebKitDownload* item,
                                         const std::string& suggested_name) {
  downloads_->OnBeforeDownload(browser, item, suggested_name);
}

void BrowserController::OnDownloadUpdated(WebKitWebView*, WebKitDownload* item) { downloads_->OnDownloadUpdated(item); }

}  // namespace zelto
