// Tab runtimes and tab browsers as the start and the close sequence need
// them, and the events of the tab pages.
#include "browser/content_client.h"
#include "browser/browser_controller.h"
#include "browser/newtab_scheme.h"
#include "browser/proxy_manager.h"
#include "browser/space_profiles.h"
#include "common/schemes.h"
#include "engine/closure_task.h"
#include "engine/engine.h"

namespace zelto {

// Creates the entry on first use and returns the existing one afterwards. It does not check that
// the workspace knows the tab; CreateBrowserFor does that before calling.
TabRuntime& BrowserController::EnsureRuntime(const std::string& tab_id) {
  TabRuntime& runtime = runtimes_[tab_id];
  runtime.id = tab_id;
  return runtime;
}

TabRuntime* BrowserController::RuntimeForBrowser(WebKitWebView* browser) {
  // Needed because a runtime that has no browser yet holds null there and would match a null
  // argument.
  if (!browser) return nullptr;
  for (auto& [id, runtime] : runtimes_) {
    // Both pointers are compared: until OnContentBrowserCreated fills in the browser, a tab can be
    // found only by its view.
    if (runtime.browser.get() == browser || runtime.view.get() == browser) return &runtime;
  }
  return nullptr;
}

// Makes sure the tab has a view and starts loading its address. True means a view exists, new or
// old; false means the tab is unknown, the profiles are missing or the session is not ready yet.
// Calling it again for a tab with a view does nothing, so callers need not check first.
bool BrowserController::CreateBrowserFor(const std::string& tab_id) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab || !space_profiles_) return false;
  TabRuntime& runtime = EnsureRuntime(tab_id);
  if (runtime.view) return true;
  engine::RequestContext context =
      space_profiles_->ReadyContextFor(workspace_.NetworkContextOf(*tab), workspace_.SessionOf(*tab));
  WebKitNetworkSession* session = context.get();
  if (!session) {
    // OnSpaceProfileReady looks for this flag and tries again. It also makes ReleaseUnusedProfiles
    // count the profile as used while the tab has no view.
    runtime.waiting_for_profile = true;
    return false;
  }
  runtime.waiting_for_profile = false;
  auto manager = engine::Adopt(webkit_user_content_manager_new());
  // WebKit accepts the context, session and content manager only at construction, which is why the
  // session must be ready before this point. The view takes its own reference to the manager, so
  // the local one may go at the end of the function.
  runtime.view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kWeb), "network-session",
      session, "user-content-manager", manager.get(), nullptr)));
  // Set before loading, so the empty view already has the colour chosen for this address.
  SetViewBackground(runtime.view.get(), PageBackground(tab->url));
  runtime.committed = newtab::IsNewTabUrl(tab->url);
  if (window_) window_->AddContentView(runtime.view.get());
  // Copied so that the load does not depend on the tab's record, which OnAddressChange can update
  // once the client is attached.
  const std::string url = tab->url;
  WebKitWebView* view = runtime.view.get();
  // Attached before the load starts, so the client does not miss its first events.
  content_client_->Attach(view);
  webkit_web_view_load_uri(view, url.c_str());
  return true;
}

void BrowserController::ShowTab(const std::string& tab_id, bool focus) {
  if (!CreateBrowserFor(tab_id)) {
    // Clears the content area, so that the previous tab's page does not stay on screen under the
    // newly chosen tab.
    if (window_) window_->ShowContentView(nullptr);
    return;
  }
  TabRuntime& runtime = runtimes_[tab_id];
  if (window_) window_->ShowContentView(runtime.view.get());
  // A visible peek keeps the focus even when the caller asked for it.
  if (focus && window_ && !window_->IsPeekVisible()) gtk_widget_grab_focus(GTK_WIDGET(runtime.view.get()));
}

void BrowserController::ShowActiveTabOfSpace(bool focus) {
  const core::Space* space = workspace_.active_space();
  if (!space) return;
  std::string tab_id = space->active_tab_id;
  // The space may name a tab that no longer exists. Its first tab then takes over and is stored as
  // active, so later readers of the workspace agree with what is shown.
  if (!workspace_.FindTab(tab_id)) {
    const auto tabs = workspace_.TabsOf(space->id);
    if (tabs.empty()) {
      if (window_) window_->ShowContentView(nullptr);
      return;
    }
    tab_id = tabs.front()->id;
    workspace_.SetActiveTab(tab_id);
  }
  ShowTab(tab_id, focus);
  UpdateWindowChrome();
}

std::string BrowserController::NewTab(const std::string& url, bool activate, const std::string& opener_id,
                                      const std::string& folder_id) {
  const std::string space_id = workspace_.data.active_space_id;
  const std::string target = url.empty() ? std::string(kNewTabOrigin) : url;
  const std::string id = workspace_.AddTab(space_id, target, opener_id, folder_id);
  // The workspace refused the tab; the empty id goes back to the caller before any runtime, save
  // or push happens.
  if (id.empty()) return id;
  EnsureRuntime(id).opener_tab_id = opener_id;
  if (activate) {
    workspace_.SetActiveTab(id);
    ShowTab(id, true);
  } else {
    // A background tab starts loading at once too; it is just not shown or focused.
    CreateBrowserFor(id);
  }
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::OnSpaceProfileReady(const std::string& context_id) {
  // Done before the waiting tabs get their views, so their first requests come after the proxies
  // are applied.
  ApplyAllContextProxies();
  // The ids are gathered first because creating the views goes through EnsureRuntime and changes
  // the waiting flags, which should not happen while runtimes_ is being walked.
  std::vector<std::string> waiting;
  for (const auto& [id, runtime] : runtimes_) {
    if (runtime.waiting_for_profile && workspace_.NetworkContextOf(id) == context_id) waiting.push_back(id);
  }
  const std::string active = workspace_.active_tab_id();
  for (const std::string& id : waiting) {
    if (id == active) {
      // The profile becomes ready on its own, not by a user's action, so the tab appears without
      // taking the focus.
      ShowTab(id, false);
    } else {
      CreateBrowserFor(id);
    }
  }
  if (!waiting.empty()) PushState();
}

void BrowserController::OnContentBrowserCreated(WebKitWebView* view, WebKitWebView* browser) {
  // Looked up by view, since the browser pointer is what is being filled in. The runtime keeps its
  // own reference.
  if (TabRuntime* runtime = RuntimeForBrowser(view)) runtime->browser = engine::Retain(browser);
}

void BrowserController::OnAddressChange(WebKitWebView* browser, const std::string& url) {
  TabRuntime* runtime = RuntimeForBrowser(browser);
  if (!runtime || url.empty()) return;
  // Saving and pushing depend on the result, so a report that UpdateTab does not accept as a
  // change costs nothing more.
  if (workspace_.UpdateTab(runtime->id, url, std::nullopt, std::nullopt)) {
    if (runtime->id == workspace_.active_tab_id()) UpdateWindowChrome();
    ScheduleSave();
    PushState();
  }
}

void BrowserController::OnTitleChange(WebKitWebView* browser, const std::string& title) {
  TabRuntime* runtime = RuntimeForBrowser(browser);
  if (!runtime) return;
  if (workspace_.UpdateTab(runtime->id, std::nullopt, title, std::nullopt)) {
    // Only the active tab's title appears in the window title.
    if (runtime->id == workspace_.active_tab_id()) UpdateWindowChrome();
    ScheduleSave();
    PushState();
  }
}

void BrowserController::OnLoadingStateChange(WebKitWebView* browser, bool loading, bool can_go_back,
                                             bool can_go_forward) {
  TabRuntime* runtime = RuntimeForBrowser(browser);
  if (!runtime) return;
  runtime->loading = loading;
  runtime->can_go_back = can_go_back;
  runtime->can_go_forward = can_go_forward;
  // The last progress report may stop short of the end, for instance when a load is stopped, so
  // the bar is completed here.
  if (!loading) runtime->progress = 1.0;
  PushState();
}

void BrowserController::OnLoadProgress(WebKitWebView* browser, double progress) {
  // Only stored; progress by itself triggers no push.
  if (TabRuntime* runtime = RuntimeForBrowser(browser)) runtime->progress = progress;
}

void BrowserController::OnFaviconChange(WebKitWebView*, const std::string&) {}
void BrowserController::OnStatusMessage(WebKitWebView*, const std::string& text) { RefreshStatusBubble(text, false); }
void BrowserController::OnFullscreenChange(WebKitWebView*, bool fullscreen) { page_fullscreen_ = fullscreen; }
void BrowserController::OnBeforePopup(WebKitWebView*, const std::string&, int32_t) {}
bool BrowserController::OnPopupViewCreated(WebKitWebView*, WebKitWebView*) { return false; }
void BrowserController::OnOpenUrlInNewTab(WebKitWebView*, const std::string& url, bool foreground) {
  NewTab(url, foreground, "", "");
}
void BrowserController::OnFindResult(WebKitWebView*, int32_t count, int32_t active_ordinal, bool final_update) {
  SendUiEvent(UiSurface::kSheet, "findResult",
              json::Value{{"count", count}, {"active", active_ordinal}, {"final", final_update}});
}
void BrowserController::OnBuildContextMenu(WebKitWebView*, WebKitHitTestResult*, WebKitContextMenu*) {}
bool BrowserController::OnContextMenuCommand(WebKitWebView*, WebKitHitTestResult*, int32_t) { return false; }
void BrowserController::OnBeforeDownload(WebKitWebView*, WebKitDownload*, const std::string&) {}
void BrowserController::OnDownloadUpdated(WebKitWebView*, WebKitDownload*) {}
void BrowserController::OnExternalAppLink(WebKitWebView* browser, const std::string& url) {
  // This event carries no origin, so an empty one is passed; the view's address serves as a plain
  // number to identify it.
  OnExternalProtocol(reinterpret_cast<uintptr_t>(browser), url, "");
}
void BrowserController::OnStoreInstallRequested(WebKitWebView*, const std::string&) {}
bool BrowserController::OnProxyAuth(const std::string&, int32_t, WebKitAuthenticationRequest*) { return false; }

}  // namespace zelto
