// The one central object of the browser process. It lives on the UI thread
// from the moment the engine is up until after the main loop has ended and
// is owned by `BrowserApp`. It holds what every part of the browser shares:
// the workspace and the history, the managers, the UI bridge, the UI pages,
// the window and the live state of every tab; it runs the start and hears
// the tab pages, the UI pages, the window and the extensions' pages through
// the delegate interfaces it implements. Everything else is a feature class
// of this folder that owns its own state (src/README.md lists them); the
// controller composes them, and they reach it and each other through their
// public operations or a narrow host interface.
#pragma once

#include <webkit/webkit.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/proxy_routes.h"
#include "browser/controller/state_pusher.h"
#include "browser/controller/tab_operations.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/tabs/content_delegate.h"
#include "browser/ui/main_window.h"
#include "browser/tabs/tab_runtime.h"
#include "browser/ui/ui_client.h"
#include "core/history.h"
#include "core/json.h"
#include "core/workspace.h"
#include "engine/gobject_ptr.h"

namespace zelto {

class ContentClient;
namespace engine {
class MessageRouter;
}
class ExtensionsManager;
class McpServer;
class McpController;
class ProxyManager;
class SpaceProfiles;
class UiBridge;
class UpdateManager;

// The features the controller is composed of; each owns its own state.
class Appearance;
class CloseSequence;
class CommandRunner;
class ContextMenus;
class DataClearing;
class DevToolsCalls;
class DownloadList;
class ExtensionInstalls;
class ExtensionPopup;
class ExtensionTabs;
class ExternalLinks;
class FindSession;
class FolderOperations;
class LibraryOperations;
class PageEvaluation;
class PageSources;
class PeekPresenter;
class ProxyRoutes;
class SessionStore;
class SettingsOperations;
class SheetPresenter;
class ShortcutSettings;
class SidebarAnimation;
class SpaceOperations;
class StatePusher;
class StatusBubble;
class SuggestionOverlay;
class TabOperations;
class UpdateChecks;
class WindowChrome;

// Whether a tab's view has ever committed a page (a blank tab a link opened
// only for a download or another application's link has not).
bool ShowedAPage(const TabRuntime& runtime);

// Sets a view's background from an ARGB colour.
void SetViewBackground(WebKitWebView* view, uint32_t argb);

// Whether a "view-source:" tab shows the page's source. WebKitGTK has no
// such view of its own; the browser serves the "view-source" scheme itself.
inline constexpr bool kCanShowPageSource = true;

class BrowserController : public ContentDelegate,
                          public UiDelegate,
                          public WindowDelegate,
                          public ExtensionRuntimeDelegate {
 public:
  BrowserController();
  ~BrowserController() override;
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // The controller of this process, or null before it is made and after it
  // is gone. Posted closures fetch it anew and do nothing when it is null.
  static BrowserController* Get();
  // Posts `body` to the UI thread; when it runs it gets the controller of
  // that moment, and nothing happens when there is none.
  static void PostToController(std::function<void(BrowserController&)> body, int64_t delay_ms = 0);

  // The life cycle. Start loads the models and creates the managers, the UI
  // pages and the window; the tabs of the last run come back once the window
  // is shown. Activate: a later start (or another application) brought the
  // browser forward.
  void Start();
  void RestoreSession();
  void Activate();
  // Creates the agent server over the controller and starts it (it writes
  // its discovery file and listens when enabled).
  void StartAgentServer();

  // What every part shares.
  core::Workspace& workspace() { return workspace_; }
  const core::Workspace& workspace() const { return workspace_; }
  core::History& history() { return history_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  SpaceProfiles* space_profiles() const { return space_profiles_.get(); }
  ExtensionsManager* extensions_manager() const { return extensions_manager_.get(); }
  ExtensionRuntime* extension_runtime() const { return extension_runtime_.get(); }
  UpdateManager* update_manager() const { return update_manager_.get(); }
  ProxyManager* proxy_manager() const { return proxy_manager_.get(); }
  McpServer* mcp_server() const { return mcp_server_.get(); }
  UiBridge* ui_bridge() const { return ui_bridge_.get(); }
  MainWindow* window() const { return window_.get(); }
  WebKitWebView* ui_browser(UiSurface surface) const { return ui_browsers_[Index(surface)].get(); }
  bool ui_loaded(UiSurface surface) const { return ui_loaded_[Index(surface)]; }

  // The live state of the tabs: their runtimes and views, made on demand.
  const std::map<std::string, TabRuntime>& runtimes() const { return runtimes_; }
  const TabRuntime* runtime(const std::string& tab_id) const;
  TabRuntime* FindRuntime(WebKitWebView* browser);
  TabRuntime* FindRuntime(const std::string& tab_id);
  WebKitWebView* ActiveBrowser() const;
  void EnsureView(TabRuntime& runtime);
  void OnSpaceProfileReady(const std::string& context_id);
  void ReleaseUnusedProfiles();
  void ShowActiveTabOfSpace(bool focus);

  // The UI pages: one event to one page (the payload is serialised here, so
  // no caller can put script text into a privileged page), and the whole
  // document again for a page that lost track of it.
  void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload);
  void ResyncUiState(WebKitWebView* view);

  // The features. The calls that nearly every operation makes go through
  // one-line forwards: saving, the state push, the proxy route of a context
  // and the four tab operations the whole browser calls.
  SessionStore& session_store() { return *session_store_; }
  void ScheduleSave();
  void ScheduleHistorySave();
  StatePusher& state_pusher() { return *state_pusher_; }
  using PushMode = StatePusher::PushMode;
  void PushState();
  CloseSequence& close_sequence() { return *close_; }
  TabOperations& tabs() { return *tabs_; }
  std::string NewTab(const std::string& space_id, const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id) {
    return tabs_->NewTab(space_id, url, activate, opener_id, folder_id);
  }
  std::string NewTab(const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id) {
    return tabs_->NewTab(url, activate, opener_id, folder_id);
  }
  void ActivateTab(const std::string& tab_id, bool focus) { tabs_->ActivateTab(tab_id, focus); }
  void CloseTab(const std::string& tab_id, bool show_first) { tabs_->CloseTab(tab_id, show_first); }
  void Navigate(const std::string& tab_id, const std::string& input,
                TabOperations::NavigateActivation activation = TabOperations::NavigateActivation::kActivate) {
    tabs_->Navigate(tab_id, input, activation);
  }
  ProxyRoutes& proxy_routes() { return *proxy_routes_; }
  void ApplyProxyForContext(const std::string& context_id) { proxy_routes_->ApplyProxyForContext(context_id); }
  void ApplyAllContextProxies() { proxy_routes_->ApplyAllContextProxies(); }
  CommandRunner& commands() { return *commands_; }
  SpaceOperations& spaces() { return *spaces_; }
  FolderOperations& folders() { return *folders_; }
  const FolderOperations& folders() const { return *folders_; }
  LibraryOperations& library() { return *library_; }
  DataClearing& data_clearing() { return *data_clearing_; }
  SettingsOperations& settings() { return *settings_; }
  const SettingsOperations& settings() const { return *settings_; }
  ShortcutSettings& shortcut_settings() { return *shortcut_settings_; }
  const ShortcutSettings& shortcut_settings() const { return *shortcut_settings_; }
  Appearance& appearance() { return *appearance_; }
  const Appearance& appearance() const { return *appearance_; }
  WindowChrome& chrome() { return *chrome_; }
  const WindowChrome& chrome() const { return *chrome_; }
  SheetPresenter& sheets() { return *sheets_; }
  const SheetPresenter& sheets() const { return *sheets_; }
  SuggestionOverlay& suggestions() { return *suggestions_; }
  PeekPresenter& peek() { return *peek_; }
  SidebarAnimation& sidebar_animation() { return *sidebar_animation_; }
  StatusBubble& status_bubble() { return *status_bubble_; }
  const StatusBubble& status_bubble() const { return *status_bubble_; }
  FindSession& find() { return *find_; }
  ContextMenus& menus() { return *menus_; }
  DownloadList& downloads() { return *downloads_; }
  const DownloadList& downloads() const { return *downloads_; }
  ExternalLinks& external_links() { return *external_links_; }
  ExtensionInstalls& extension_installs() { return *extension_installs_; }
  ExtensionTabs& ext_tabs() { return *ext_tabs_; }
  ExtensionPopup& popup() { return *popup_; }
  PageEvaluation& page_evaluation() { return *page_evaluation_; }
  PageSources& page_sources() { return *page_sources_; }
  DevToolsCalls& devtools() { return *devtools_; }
  UpdateChecks& updates() { return *updates_; }

  // A tab page's leave prompt kept it open while the browser was closing.
  void OnTabCloseDeclined(WebKitWebView* browser);

  // ContentDelegate.
  void OnContentBrowserCreated(WebKitWebView* view, WebKitWebView* browser) override;
  bool OnContentDoClose(WebKitWebView* browser) override;
  void OnContentBeforeClose(WebKitWebView* browser) override;
  void OnAddressChange(WebKitWebView* browser, const std::string& url) override;
  void OnTitleChange(WebKitWebView* browser, const std::string& title) override;
  void OnFaviconChange(WebKitWebView* browser, const std::string& icon_url) override;
  void OnStatusMessage(WebKitWebView* browser, const std::string& text) override;
  void OnLoadingStateChange(WebKitWebView* browser, bool loading, bool can_go_back, bool can_go_forward) override;
  void OnFullscreenChange(WebKitWebView* browser, bool fullscreen) override;
  void OnBeforePopup(WebKitWebView* browser, const std::string& target_url, int32_t disposition) override;
  bool OnPopupViewCreated(WebKitWebView* opener_view, WebKitWebView* popup_view) override;
  void OnOpenUrlInNewTab(WebKitWebView* browser, const std::string& url, bool foreground) override;
  bool OnShortcut(const engine::KeyEvent& event) override;
  void OnPressBesideSuggestions() override;
  void OnUserActivation(WebKitWebView* browser) override;
  void OnFindResult(WebKitWebView* browser, int32_t count, int32_t active_ordinal, bool final_update) override;
  void OnBuildContextMenu(WebKitWebView* browser, WebKitHitTestResult* params, WebKitContextMenu* model) override;
  bool OnContextMenuCommand(WebKitWebView* browser, WebKitHitTestResult* params, int32_t command_id) override;
  void OnBeforeDownload(WebKitWebView* browser, WebKitDownload* item, const std::string& suggested_name) override;
  void OnDownloadUpdated(WebKitWebView* browser, WebKitDownload* item) override;
  void OnContentFocused(WebKitWebView* browser) override;
  void OnContentViewThemeChanged(WebKitWebView* view) override;
  bool ShouldRefusePageFocus() override;
  void OnLoadProgress(WebKitWebView* browser, double progress) override;
  void OnExternalAppLink(WebKitWebView* browser, const std::string& url) override;
  void OnExternalProtocolNavigation(WebKitWebView* browser, const std::string& url,
                                    const std::string& origin) override;
  void OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) override;
  bool OnProxyAuth(WebKitWebView* browser, const std::string& host, int32_t port,
                   WebKitAuthenticationRequest* request) override;
  bool OnBeforeUnloadDialog(WebKitWebView* browser, WebKitScriptDialog* dialog) override;
  void OnLoadCommitted(WebKitWebView* browser, const std::string& url) override;
  void OnLoadFailed(WebKitWebView* browser, const std::string& url) override;
  void OnRenderProcessGone(WebKitWebView* browser) override;

  // UiDelegate.
  void OnUiBrowserCreated(UiSurface surface, WebKitWebView* browser) override;
  bool OnUiDoClose(WebKitWebView* browser) override;
  void OnUiBeforeClose(WebKitWebView* browser) override;
  void OnUiLoadEnd(UiSurface surface, WebKitWebView* browser) override;
  void OnDraggableRegions(UiSurface surface, const std::vector<DraggableRegion>& regions) override;
  void OpenUrlFromUi(const std::string& url) override;
  UiSize GetUiPreferredSize(UiSurface surface) override;
  void OnUiFocused(UiSurface surface) override;

  // WindowDelegate.
  void OnWindowReady(GtkWindow* window) override;
  bool OnWindowCloseRequested() override;
  void OnWindowDestroyed() override;
  void OnWindowResized() override;
  void OnWindowActivated() override;

  // ExtensionRuntimeDelegate.
  std::vector<BackgroundSite> BackgroundSites() override;
  std::string LoginOf(WebKitNetworkSession* context) override;
  std::filesystem::path LoginFolder(const std::string& login) override;
  void OnTabApiCall(const std::string& login, const std::string& extension_id, const std::string& method,
                    const json::Value& args, ExtensionRuntimeDelegate::Reply reply) override;
  void OnActionChanged() override;
  void OnBackgroundStopped() override;

  // Test seams.
  void SetDataDirForTesting(const std::filesystem::path& dir) { data_dir_ = dir; }
  // Sees every script sent to a UI page.
  using ScriptSink = std::function<void(UiSurface surface, const std::string& script)>;
  void SetScriptSinkForTesting(ScriptSink sink) { script_sink_ = std::move(sink); }
  // Lets tests create the UI pages' records without a window.
  void SetUiBridgeForTesting(std::unique_ptr<UiBridge> bridge);
  // Lets tests give the state document managers without a start.
  void SetManagersForTesting(std::unique_ptr<ProxyManager> proxy, std::unique_ptr<ExtensionsManager> extensions,
                             std::unique_ptr<UpdateManager> update);
  void SetStatusForTesting(const std::string& text, bool maximized);
  void SetRuntimeForTesting(const std::string& tab_id, TabRuntime runtime) { runtimes_[tab_id] = std::move(runtime); }

 private:
  static size_t Index(UiSurface surface) { return static_cast<size_t>(surface); }

  // Clearing browsing data, and what it reads of the request contexts.
  class DataClearingLink;
  std::unique_ptr<DataClearing> MakeDataClearing();
  std::unique_ptr<DataClearing> data_clearing_;

  std::unique_ptr<SettingsOperations> settings_;
  // Start, step by step (browser_controller.cc).
  void StartFirstTabEarly();
  void CreateUiPages();

  // Tab runtimes.
  TabRuntime& EnsureRuntime(const std::string& tab_id);
  // The tab operations, and what they change of the controller's state.
  class TabLink;
  std::unique_ptr<TabOperations> MakeTabOperations();
  std::unique_ptr<TabOperations> tabs_;
  std::unique_ptr<Appearance> appearance_;
  std::unique_ptr<ProxyRoutes> proxy_routes_;
  static std::unique_ptr<ShortcutSettings> MakeShortcutSettings(BrowserController& controller);
  std::unique_ptr<ShortcutSettings> shortcut_settings_;

  void RunUiScript(UiSurface surface, const std::string& script);

  // The peek and the sidebar's width animation, made in sidebar.cc with the
  // host through which they reach the rest of the browser.
  static std::unique_ptr<PeekPresenter> MakePeek(BrowserController& controller);
  static std::unique_ptr<SidebarAnimation> MakeSidebarAnimation(BrowserController& controller);

  core::Workspace workspace_;
  // The session store, and what it reads of the controller.
  class SessionStoreLink;
  std::unique_ptr<SessionStore> MakeSessionStore();
  std::unique_ptr<SessionStore> session_store_;
  core::History history_;
  std::filesystem::path data_dir_;
  std::unique_ptr<SpaceProfiles> space_profiles_;
  std::unique_ptr<ExtensionsManager> extensions_manager_;
  std::unique_ptr<ExtensionRuntime> extension_runtime_;
  std::unique_ptr<UpdateManager> update_manager_;
  std::unique_ptr<UpdateChecks> updates_;
  std::unique_ptr<ProxyManager> proxy_manager_;
  // What the agent server reads of the controller; declared first so that it
  // outlives the server, whose connection threads may still call it.
  std::shared_ptr<McpController> mcp_link_;
  // Shared so that the controller builds without the server's definition.
  std::shared_ptr<McpServer> mcp_server_;
  std::unique_ptr<UiBridge> ui_bridge_;
  std::shared_ptr<engine::MessageRouter> router_;
  std::shared_ptr<ContentClient> content_client_;
  std::array<std::shared_ptr<UiClient>, kUiSurfaceCount> ui_clients_;
  std::array<engine::GObjectPtr<WebKitWebView>, kUiSurfaceCount> ui_views_;
  std::array<engine::GObjectPtr<WebKitWebView>, kUiSurfaceCount> ui_browsers_;
  std::array<bool, kUiSurfaceCount> ui_loaded_{};
  std::shared_ptr<MainWindow> window_;
  std::map<std::string, TabRuntime> runtimes_;
  std::unique_ptr<ContextMenus> menus_;
  std::unique_ptr<PageEvaluation> page_evaluation_;
  static std::unique_ptr<DownloadList> MakeDownloadList(BrowserController& controller);
  std::unique_ptr<DownloadList> downloads_;
  std::unique_ptr<DevToolsCalls> devtools_;
  std::unique_ptr<ExtensionTabs> ext_tabs_;
  std::unique_ptr<ExtensionPopup> popup_;

  // Sheet, peek and suggestion overlays.
  std::unique_ptr<SheetPresenter> MakeSheetPresenter();
  std::unique_ptr<SheetPresenter> sheets_;
  std::unique_ptr<PeekPresenter> peek_;
  std::unique_ptr<SidebarAnimation> sidebar_animation_;
  // The suggestion list.
  std::unique_ptr<SuggestionOverlay> MakeSuggestionOverlay();
  std::unique_ptr<SuggestionOverlay> suggestions_;
  static std::unique_ptr<FindSession> MakeFindSession(BrowserController& controller);
  std::unique_ptr<FindSession> find_;

  static std::unique_ptr<PageSources> MakePageSources(BrowserController& controller);
  std::unique_ptr<PageSources> page_sources_;
  void RegisterPageSourceScheme();
  std::unique_ptr<ExternalLinks> external_links_;
  // From the start of the controller until the session is restored: the
  // views made meanwhile take their contexts without waiting for the main
  // loop. Those made before the window exists join it when it is made.
  bool early_views_ = false;
  bool window_made_ = false;
  // The close sequence, and what it does to the window and the pages.
  class CloseLink;
  std::unique_ptr<CloseSequence> MakeCloseSequence();
  std::unique_ptr<CloseSequence> close_;
  std::unique_ptr<WindowChrome> MakeWindowChrome();
  std::unique_ptr<WindowChrome> chrome_;
  // The state push to the UI pages, and what it reads of the controller.
  class StatePushLink;
  std::unique_ptr<StatePusher> MakeStatePusher();
  std::unique_ptr<StatePusher> state_pusher_;
  class StatusBubbleLink;
  std::unique_ptr<StatusBubble> MakeStatusBubble();
  std::unique_ptr<StatusBubble> status_bubble_;
  std::unique_ptr<SpaceOperations> spaces_;
  std::unique_ptr<FolderOperations> folders_;
  std::unique_ptr<LibraryOperations> library_;
  std::unique_ptr<ExtensionInstalls> extension_installs_;
  std::unique_ptr<CommandRunner> commands_;

  ScriptSink script_sink_;
};

}  // namespace zelto
