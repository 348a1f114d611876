// How a tab's browser goes away and what becomes of its tab: closing (the
// page may still ask the user to stay), sleeping, discarding, keeping a
// browser alive for its downloads, and the engine's two close notifications.
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/tabs/content_client.h"
#include "browser/ui/main_window.h"
#include "engine/task.h"

namespace zelto {

void BrowserController::ForceCloseBrowser(WebKitWebView* browser) {
  if (!browser) return;
  // The engine has no close that skips the page's unload handlers, so the
  // controller reports the close itself, after the caller has returned, as
  // the engine would report its own.
  webkit_web_view_stop_loading(browser);
  PostToController([keep = engine::Retain(browser)](BrowserController& controller) {
    if (!controller.RuntimeForBrowser(keep.get())) return;
    controller.OnContentDoClose(keep.get());
    controller.OnContentBeforeClose(keep.get());
    // The client forgets the view as after an engine close, so a later view
    // at the same address is taken as new.
    if (controller.content_client_) controller.content_client_->Detach(keep.get());
  });
}

void BrowserController::CloseTab(const std::string& tab_id, bool show_first) {
  auto it = runtimes_.find(tab_id);
  if (it == runtimes_.end()) return;
  TabRuntime& runtime = it->second;
  if (runtime.browser) {
    if (KeepBrowserForDownloads(runtime)) return;
    if (show_first && tab_id != workspace_.active_tab_id()) ActivateTab(tab_id, false);
    runtime.closing = true;
    // The page's leave handler runs first; only when it lets the page go
    // does the engine report the close.
    webkit_web_view_try_close(runtime.browser.get());
    return;
  }
  if (runtime.view && window_) window_->RemoveContentView(runtime.view.get());
  RemoveTabFromModel(tab_id);
}

void BrowserController::SleepTab(const std::string& tab_id) {
  auto it = runtimes_.find(tab_id);
  if (it == runtimes_.end() || !it->second.browser || tab_id == workspace_.active_tab_id()) return;
  it->second.closing = true;
  it->second.sleeping = true;
  ForceCloseBrowser(it->second.browser.get());
}

void BrowserController::DiscardTab(const std::string& tab_id) {
  auto it = runtimes_.find(tab_id);
  if (it == runtimes_.end()) return;
  TabRuntime& runtime = it->second;
  runtime.no_closed_record = true;
  if (!runtime.browser) {
    if (runtime.view && window_) window_->RemoveContentView(runtime.view.get());
    RemoveTabFromModel(tab_id);
    return;
  }
  runtime.closing = true;
  ForceCloseBrowser(runtime.browser.get());
}

bool BrowserController::KeepBrowserForDownloads(TabRuntime& runtime) {
  const uintptr_t browser_id = reinterpret_cast<uintptr_t>(runtime.browser.get());
  std::vector<uint32_t> running;
  for (const DownloadEntry& download : downloads_) {
    if (download.browser_id == browser_id && download.state == "in_progress" && !download.orphaned) {
      running.push_back(download.id);
    }
  }
  const core::Tab* tab = workspace_.FindTab(runtime.id);
  if (running.empty() || !tab) return false;
  const std::string tab_id = runtime.id;
  const std::string space_id = tab->space_id;
  for (uint32_t id : running) download_tabs_[id] = tab_id;
  workspace_.PushClosed({tab->space_id, tab->url, tab->folder_id});
  runtime.no_closed_record = true;
  if (tab_id == workspace_.active_tab_id()) {
    const std::string successor = workspace_.SuccessorForClosedTab(tab_id);
    if (!successor.empty()) ActivateTab(successor, true);
  }
  workspace_.RemoveTab(tab_id);
  if (workspace_.TabsOf(space_id).empty()) NewTab(space_id, "", true, "", "");
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
  return true;
}

void BrowserController::RemoveTabFromModel(const std::string& tab_id) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab) {
    runtimes_.erase(tab_id);
    return;
  }
  EmitTabEvent("tabs.onRemoved", tab_id);
  ForgetExtTab(tab_id);
  auto it = runtimes_.find(tab_id);
  if (it == runtimes_.end() || !it->second.no_closed_record) {
    workspace_.PushClosed({tab->space_id, tab->url, tab->folder_id});
  }
  const bool active_here = tab_id == workspace_.active_tab_id() && tab->space_id == workspace_.data.active_space_id;
  if (active_here) {
    const std::string successor = workspace_.SuccessorForClosedTab(tab_id);
    workspace_.RemoveTab(tab_id);
    runtimes_.erase(tab_id);
    if (!successor.empty()) {
      ActivateTab(successor, true);
    } else if (window_) {
      NewTab(workspace_.data.active_space_id, "", true, "", "");
    }
  } else {
    workspace_.RemoveTab(tab_id);
    runtimes_.erase(tab_id);
  }
  ReleaseUnusedProfiles();
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

bool BrowserController::OnContentDoClose(WebKitWebView* browser) {
  TabRuntime* runtime = RuntimeForBrowser(browser);
  if (!runtime) return false;
  if (!runtime->closing) {
    // The page asked to close itself. A tab the user opened keeps its page
    // once it has shown an address; one a page opened may be closed by it.
    const bool feeds_download = std::any_of(download_tabs_.begin(), download_tabs_.end(),
                                            [&](const auto& entry) { return entry.second == runtime->id; });
    if (feeds_download || (runtime->opener_tab_id.empty() && runtime->committed)) return true;
    if (runtime->browser && KeepBrowserForDownloads(*runtime)) return true;
  }
  engine::GObjectPtr<WebKitWebView> view = std::move(runtime->view);
  runtime->view.reset();
  const bool stays = runtime->sleeping || closing_;
  const std::string tab_id = runtime->id;
  PostToController([view](BrowserController& controller) {
    if (controller.window_ && view) controller.window_->RemoveContentView(view.get());
  });
  if (!stays) RemoveTabFromModel(tab_id);
  return true;
}

void BrowserController::OnContentBeforeClose(WebKitWebView* browser) {
  OnDownloadBrowserClosed(reinterpret_cast<uintptr_t>(browser));
  if (TabRuntime* runtime = RuntimeForBrowser(browser)) {
    // A close that did not pass through the controller's own path (a page
    // close refused for a browser kept for its downloads) still leaves the
    // view in the window.
    if (runtime->view && window_) window_->RemoveContentView(runtime->view.get());
    runtime->browser.reset();
    runtime->view.reset();
    runtime->loading = false;
    runtime->closing = false;
    runtime->sleeping = false;
    if (!workspace_.FindTab(runtime->id)) runtimes_.erase(runtime->id);
    if (!closing_) {
      ReleaseUnusedProfiles();
      PushState();
    }
  }
  if (closing_ && !AnyTabBrowser()) PostWindowClose();
}

}  // namespace zelto
