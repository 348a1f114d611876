// What the tab pages report: address, title, icon, status text, loading and
// progress, page fullscreen, popups and links that become tabs, and proxies
// asking for credentials.
#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/data_clearing.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/external_links.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/window_chrome.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"
#include "core/json.h"

#include <ctime>

namespace zelto {

namespace {

int64_t NowUnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// "scheme://host:port" of an address, which a certificate check covers.
std::string OriginOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme_end + 3));
}

}  // namespace

void BrowserController::OnAddressChange(WebKitWebView* browser, const std::string& url) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime || url.empty() || url == "about:blank") return;
  // The tab has shown an address of its own (a page may no longer close it).
  runtime->committed = true;
  runtime->status_text.clear();
  const std::string id = runtime->id;
  const bool active = id == workspace_.active_tab_id();
  if (active) status_bubble_->RefreshStatusBubble("", true);
  if (!workspace_.FindTab(id)) return;
  const bool changed = workspace_.FindTab(id)->url != url;
  // The check of the page before says nothing about another site, which
  // shows no padlock until its own page commits with a passed check.
  if (OriginOf(workspace_.FindTab(id)->url) != OriginOf(url)) runtime->secure = false;
  workspace_.UpdateTab(id, url, std::nullopt, std::nullopt);
  if (changed) ext_tabs_->OnTabChangedForExtensions(id, json::Value{{"url", url}});
  if (active) chrome_->UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::OnLoadCommitted(WebKitWebView* browser, const std::string& url) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime || url.empty()) return;
  const std::string id = runtime->id;
  const core::Tab* tab = workspace_.FindTab(id);
  // An error page or the crash notice stands in for the page that did not
  // load: no visit, no padlock.
  const bool stand_in = !runtime->error_page_url.empty() && runtime->error_page_url == url;
  runtime->error_page_url.clear();
  if (!stand_in) runtime->crashed = false;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  runtime->secure = !stand_in && url.rfind("https://", 0) == 0 &&
                    webkit_web_view_get_tls_info(browser, &certificate, &errors) && certificate &&
                    errors == G_TLS_CERTIFICATE_NO_FLAGS;
  runtime->visit_url.clear();
  if (tab) SetViewBackground(runtime->view ? runtime->view.get() : browser, appearance_->PageBackground(url));
  if (url == "about:blank") {
    PushState();
    return;
  }
  runtime->committed = true;
  runtime->native_dark = false;
  ++runtime->dark_probe_load;
  appearance_->ApplyWebDark(*runtime);
  if (tab && !stand_in) {
    // The history keeps web pages only and strips credentials from the
    // address; the page's own title follows once it has one.
    const char* title = webkit_web_view_get_title(browser);
    history_.AddVisit(url, title ? title : "", tab->space_id, NowUnixSeconds());
    runtime->visit_url = url;
    ScheduleHistorySave();
  }
  if (runtime->activate_on_commit && tab) {
    runtime->activate_on_commit = false;
    ActivateTab(id, true);
  } else if (id == workspace_.active_tab_id()) {
    chrome_->UpdateWindowChrome();
  }
  PushState();
}

void BrowserController::OnLoadFailed(WebKitWebView* browser, const std::string& url) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return;
  runtime->error_page_url = url;
  runtime->secure = false;
  runtime->visit_url.clear();
  PushState();
}

void BrowserController::OnTitleChange(WebKitWebView* browser, const std::string& title) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return;
  const core::Tab* tab = workspace_.FindTab(runtime->id);
  if (!tab) return;
  // The crash notice's title is not the page's: the tab keeps the title it
  // had, so the workspace saves what the page was and the page comes back.
  if (runtime->crashed) return;
  if (title.empty() && !tab->title.empty()) {
    // A web process that ends clears its page's title just before it says
    // it ended, so a title that goes blank waits one turn of the loop.
    PostToController([view = engine::Retain(browser)](BrowserController& controller) {
      const TabRuntime* later = controller.FindRuntime(view.get());
      const char* now = webkit_web_view_get_title(view.get());
      if (later && !later->crashed && (!now || !*now)) controller.tabs().SetTabTitle(later->id, "");
    });
    return;
  }
  tabs_->SetTabTitle(runtime->id, title);
}

void BrowserController::OnFaviconChange(WebKitWebView* browser, const std::string& icon_url) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime || runtime->crashed || !workspace_.FindTab(runtime->id)) return;
  workspace_.UpdateTab(runtime->id, std::nullopt, std::nullopt, icon_url);
  ScheduleSave();
  PushState();
}

void BrowserController::OnStatusMessage(WebKitWebView* browser, const std::string& text) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return;
  runtime->status_text = text == "about:blank" || newtab::IsNewTabUrl(text) ? "" : text;
  if (runtime->id == workspace_.active_tab_id()) status_bubble_->RefreshStatusBubble(runtime->status_text, false);
}

void BrowserController::OnLoadingStateChange(WebKitWebView* browser, bool loading, bool can_go_back,
                                             bool can_go_forward) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return;
  runtime->can_go_back = can_go_back;
  runtime->can_go_forward = can_go_forward;
  const bool was_loading = runtime->loading;
  runtime->loading = loading;
  if (loading != was_loading) {
    ext_tabs_->OnTabChangedForExtensions(runtime->id, json::Value{{"status", loading ? "loading" : "complete"}});
    runtime = FindRuntime(browser);
    if (!runtime) return;
  }
  if (loading) {
    tabs_->StampLoad(runtime->id);
    PushState();
    return;
  }
  runtime->progress = 1.0;
  const std::string id = runtime->id;
  const core::Tab* tab = workspace_.FindTab(id);
  // A load that ended without a commit (a download, a cancelled load)
  // brings no tab forward, now or on a later load.
  runtime->activate_on_commit = false;
  if (tab && space_profiles_) {
    const std::string context_id = workspace_.NetworkContextOf(id);
    space_profiles_->SyncSessionCookies(context_id);
    // A page that set cookies without the engine saying so is seen here.
    if (engine::RequestContext context = space_profiles_->ExistingContextFor(context_id)) {
      data_clearing_->StampCookies(context_id, context.get(), static_cast<int64_t>(std::time(nullptr)));
    }
  }
  appearance_->ProbeNativeDark(id);
  // A load may have changed the session's cookies, which are saved with the
  // workspace.
  if (tab) ScheduleSave();
  PushState();
}

void BrowserController::OnLoadProgress(WebKitWebView* browser, double progress) {
  TabRuntime* runtime = FindRuntime(browser);
  if (!runtime) return;
  runtime->progress = progress;
  if (runtime->id == workspace_.active_tab_id()) PushState();
}

void BrowserController::OnFullscreenChange(WebKitWebView*, bool fullscreen) { chrome_->OnFullscreenChange(fullscreen); }

void BrowserController::OnBeforePopup(WebKitWebView* browser, const std::string& target_url, int32_t disposition) {
  const TabRuntime* opener = FindRuntime(browser);
  tabs_->NotePendingPopup(opener ? opener->id : "", target_url, disposition);
}

bool BrowserController::OnPopupViewCreated(WebKitWebView*, WebKitWebView* popup_view) {
  return tabs_->OpenPopupTab(popup_view);
}

void BrowserController::OnOpenUrlInNewTab(WebKitWebView* browser, const std::string& url, bool foreground) {
  const TabRuntime* opener = FindRuntime(browser);
  const core::Tab* tab = opener ? workspace_.FindTab(opener->id) : nullptr;
  if (!tab) {
    NewTab(url, foreground, "", "");
    return;
  }
  const core::Tab source = *tab;
  // Opened behind its opener; a tab meant for the front comes forward once
  // its page commits, so a download link never takes the user away.
  const std::string id = NewTab(source.space_id, url, false, source.id, source.folder_id);
  if (TabRuntime* runtime = FindRuntime(id)) {
    runtime->opener_tab_id = source.id;
    runtime->activate_on_commit = foreground;
  }
}

bool BrowserController::OnProxyAuth(WebKitWebView* browser, const std::string& host, int32_t port,
                                    WebKitAuthenticationRequest* request) {
  return proxy_routes_->OnProxyAuth(browser, host, port, request);
}

void BrowserController::OnExternalAppLink(WebKitWebView* browser, const std::string& url) {
  external_links_->OnExternalAppLink(browser, url);
}

}  // namespace zelto
