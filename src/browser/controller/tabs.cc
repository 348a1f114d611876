// Tab runtimes and tab browsers: the live side of each tab, when a tab gets a
// browser and when it gives it up, and what the tab operations change of
// the controller's own state.
#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/data_clearing.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/window_chrome.h"
#include "browser/controller/external_links.h"
#include "browser/tabs/content_client.h"
#include "browser/platform/startup_trace.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"
#include "common/schemes.h"
#include "engine/engine.h"
#include "engine/logging.h"
#include "engine/network_session.h"

namespace zelto {

TabRuntime& BrowserController::EnsureRuntime(const std::string& tab_id) {
  TabRuntime& runtime = runtimes_[tab_id];
  runtime.id = tab_id;
  return runtime;
}

TabRuntime* BrowserController::FindRuntime(WebKitWebView* browser) {
  if (!browser) return nullptr;
  for (auto& [id, runtime] : runtimes_) {
    if (runtime.browser.get() == browser) return &runtime;
  }
  return nullptr;
}

TabRuntime* BrowserController::FindRuntime(const std::string& tab_id) {
  auto it = runtimes_.find(tab_id);
  return it == runtimes_.end() ? nullptr : &it->second;
}

const TabRuntime* BrowserController::runtime(const std::string& tab_id) const {
  auto it = runtimes_.find(tab_id);
  return it == runtimes_.end() ? nullptr : &it->second;
}

WebKitWebView* BrowserController::ActiveBrowser() const {
  const TabRuntime* active = runtime(workspace_.active_tab_id());
  return active ? active->browser.get() : nullptr;
}

void BrowserController::EnsureView(TabRuntime& runtime) {
  // Before the window exists only the first tab's view is made, early, so
  // that its page loads while the window and the UI pages are being made.
  if (runtime.view || (!window_ && !(early_views_ && !window_made_)) || close_->closing() || !space_profiles_) return;
  const core::Tab* tab = workspace_.FindTab(runtime.id);
  if (!tab) return;
  const std::string context_id = workspace_.NetworkContextOf(*tab);
  const std::string session_id = workspace_.SessionOf(*tab);
  ApplyAllContextProxies();
  // The views of the start do not wait for the main loop to report their
  // context: it is busy drawing the window's first frame.
  engine::RequestContext context = early_views_ ? space_profiles_->ReadyContextNow(context_id, session_id)
                                                : space_profiles_->ReadyContextFor(context_id, session_id);
  if (!context) {
    platform::StartupTrace("tab-waits-for-profile", context_id);
    runtime.waiting_for_profile = true;
    return;
  }
  runtime.waiting_for_profile = false;
  if (tab->url.empty() || newtab::IsNewTabUrl(tab->url)) {
    runtime.committed = true;
    settings_->UpdateNewTabData();
  }
  const std::string url = tab->url.empty() ? std::string(kNewTabOrigin) : tab->url;
  const uint32_t background = appearance_->PageBackground(url);
  // The favicon store is off by default; tabs show their pages' icons.
  webkit_website_data_manager_set_favicons_enabled(webkit_network_session_get_website_data_manager(context.get()),
                                                   TRUE);
  auto settings = ContentClient::NewTabSettings();
  // WebRTC stays off only where it could reach around the context's proxy.
  webkit_settings_set_enable_webrtc(settings.get(), engine::WebRtcIpHandlingPolicy(context.get()) == "default");
  auto manager = engine::Adopt(webkit_user_content_manager_new());
  runtime.view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kWeb), "network-session",
      context.get(), "user-content-manager", manager.get(), "settings", settings.get(), nullptr)));
  if (!runtime.view) {
    LOG(ERROR) << "failed to create browser view for tab " << runtime.id;
    return;
  }
  WebKitWebView* view = runtime.view.get();
  SetViewBackground(view, background);
  if (window_) window_->AddContentView(view);
  content_client_->Attach(view);
  if (extension_runtime_) extension_runtime_->AttachTab(view, session_id);
  platform::StartupTrace("tab-view-created", url);
  webkit_web_view_load_uri(view, url.c_str());
  // A login's first tab starts its extensions' backgrounds.
  if (extension_runtime_) extension_runtime_->SyncBackgrounds();
}

void BrowserController::OnSpaceProfileReady(const std::string& context_id) {
  platform::StartupTrace("profile-ready", context_id);
  ApplyAllContextProxies();
  // Background pages wait for the first ready context.
  if (extension_runtime_) extension_runtime_->Sync();
  if (engine::RequestContext context = space_profiles_ ? space_profiles_->ExistingContextFor(context_id)
                                                       : engine::RequestContext()) {
    data_clearing_->WatchCookies(context_id, context.get());
  }
  data_clearing_->OnContextReady(context_id);
  std::vector<std::string> waiting;
  for (const auto& [id, runtime] : runtimes_) {
    if (runtime.waiting_for_profile && workspace_.FindTab(id) && workspace_.NetworkContextOf(id) == context_id) {
      waiting.push_back(id);
    }
  }
  const std::string active = workspace_.active_tab_id();
  for (const std::string& id : waiting) {
    TabRuntime* runtime = FindRuntime(id);
    if (!runtime) continue;
    EnsureView(*runtime);
    if (id == active && runtime->view && window_) {
      window_->ShowContentView(runtime->view.get());
      if (!window_->IsSheetVisible()) gtk_widget_grab_focus(GTK_WIDGET(runtime->view.get()));
    }
  }
  PushState();
}

void BrowserController::OnContentBrowserCreated(WebKitWebView* view, WebKitWebView* browser) {
  for (auto& [id, runtime] : runtimes_) {
    if (runtime.view.get() == view) {
      runtime.browser = engine::Retain(browser);
      appearance_->ApplyWebDark(runtime);
      return;
    }
  }
  // Its tab went, or got another view, while the browser was being made:
  // nothing holds the view any more, so it goes without its unload handlers
  // once the client lets go of it.
  content_client_->Detach(browser);
}

void BrowserController::ReleaseUnusedProfiles() {
  if (!space_profiles_) return;
  std::set<std::string> used;
  for (const core::Tab& tab : workspace_.data.tabs) {
    const TabRuntime* live = runtime(tab.id);
    if (!live || !(live->view || live->browser || live->waiting_for_profile)) continue;
    used.insert(workspace_.NetworkContextOf(tab));
    used.insert(workspace_.SessionOf(tab));
  }
  for (const std::string& id : space_profiles_->LiveIds()) {
    if (used.count(id)) continue;
    // An extension's background still running in the context keeps it until
    // the background stops, so the login never has two sessions at once.
    engine::RequestContext context = space_profiles_->ExistingContextFor(id);
    if (extension_runtime_ && context && extension_runtime_->RunsIn(context.get())) continue;
    space_profiles_->Release(id);
  }
  // A login's last tab lets its extensions' backgrounds stop a while later.
  if (extension_runtime_) extension_runtime_->SyncBackgrounds();
}

void BrowserController::ShowActiveTabOfSpace(bool focus) {
  std::string tab_id = workspace_.active_tab_id();
  if (tab_id.empty()) {
    const auto tabs = workspace_.TabsOf(workspace_.data.active_space_id);
    if (!tabs.empty()) tab_id = tabs.front()->id;
  }
  if (!tab_id.empty()) {
    ActivateTab(tab_id, focus);
    return;
  }
  if (!window_) return;
  window_->ShowContentView(nullptr);
  chrome_->UpdateWindowChrome();
  PushState();
}

// What the tab operations change of the controller's own state.
class BrowserController::TabLink : public TabHost {
 public:
  explicit TabLink(BrowserController& controller) : c_(controller) {}

  TabRuntime& EnsureRuntime(const std::string& tab_id) override { return c_.EnsureRuntime(tab_id); }
  void DropRuntime(const std::string& tab_id) override { c_.runtimes_.erase(tab_id); }
  void NoteUserActivation() override { c_.external_links().NoteUserActivation(); }
  void DetachBrowser(WebKitWebView* browser) override {
    if (c_.content_client_) c_.content_client_->Detach(browser);
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<TabOperations> BrowserController::MakeTabOperations() {
  return std::make_unique<TabOperations>(*this, std::make_unique<TabLink>(*this));
}

}  // namespace zelto
