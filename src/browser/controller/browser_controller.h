// The one central object of the browser process. It lives on the UI thread
// from the moment the engine is up until after the main loop has ended, holds
// the workspace and the history, owns every manager, the UI bridge and the UI
// pages, keeps the live state of every tab, and hears the tab pages, the UI
// pages, the main window and the extensions' pages through the delegate
// interfaces it implements. `BrowserApp` owns it.
//
// The class is one, but its operations live in several files by concern:
// browser_controller.cc (life cycle), state.cc (state push and UI events),
// window.cc (window and UI-page events), tabs.cc (tab runtimes and the
// content client's events) and the other files of this folder.
#pragma once

#include <webkit/webkit.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/controller/browser_command.h"
#include "browser/controller/proxy_routes.h"
#include "browser/controller/state_pusher.h"
#include "browser/controller/tab_operations.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/tabs/content_delegate.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/main_window.h"
#include "browser/tabs/tab_runtime.h"
#include "browser/ui/ui_client.h"
#include "core/extension_permissions.h"
#include "core/history.h"
#include "core/json.h"
#include "core/state_snapshot.h"
#include "core/workspace.h"
#include "engine/gobject_ptr.h"
#include "engine/scheme_request.h"
#include "engine/message_router.h"

namespace zelto {

class ContentClient;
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
  using SteadyTime = std::chrono::steady_clock::time_point;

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

  // Loads the models and creates the managers, the UI pages and the window.
  void Start();
  // Puts the tabs of the last run back; posted once the window is shown.
  void RestoreSession();
  // Reading and writing workspace.json and history.json.
  SessionStore& session_store() { return *session_store_; }
  // Quitting and restarting, and whether the browser is closing.
  CloseSequence& close_sequence() { return *close_; }
  // A later start (or another application) brought the browser forward.
  void Activate();

  // Saving (the session store's, asked for by nearly every operation) and
  // the state push.
  void ScheduleSave();
  void ScheduleHistorySave();
  void PushState();
  using PushMode = StatePusher::PushMode;
  StatePusher& state_pusher() { return *state_pusher_; }
  // The page behind `view` lost track of its document: it is sent whole.
  void ResyncUiState(WebKitWebView* view);
  // One event to one page. The payload is serialised here, so no caller can
  // put script text into a privileged page.
  void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload);

  // Window and UI-page services.
  std::string SearchTemplate() const;
  // The window's chrome: the address field, the toolbar's tips, the
  // sidebar's width, transient UI, the title, fullscreen and maximized.
  WindowChrome& chrome() { return *chrome_; }
  const WindowChrome& chrome() const { return *chrome_; }
  // DevTools-protocol calls to tab browsers.
  DevToolsCalls& devtools() { return *devtools_; }
  // The light or dark look, and forced dark mode of web pages.
  Appearance& appearance() { return *appearance_; }
  const Appearance& appearance() const { return *appearance_; }

  // Tab runtimes, tab browsers and tab operations.
  TabRuntime* FindRuntime(WebKitWebView* browser);
  TabRuntime* FindRuntime(const std::string& tab_id);
  WebKitWebView* ActiveBrowser() const;
  void EnsureView(TabRuntime& runtime);
  void OnSpaceProfileReady(const std::string& context_id);
  void ReleaseUnusedProfiles();
  void ApplyAllContextProxies() { proxy_routes_->ApplyAllContextProxies(); }
  // A tab in the active space (tab_operations.h).
  std::string NewTab(const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id) {
    return tabs_->NewTab(url, activate, opener_id, folder_id);
  }
  void ShowActiveTabOfSpace(bool focus);
  // The proxy route of every request context, and proxies' requests for
  // credentials.
  ProxyRoutes& proxy_routes() { return *proxy_routes_; }
  // Creates the agent server over the controller and starts it (it writes
  // its discovery file and listens when enabled).
  void StartAgentServer();

  // The sheet overlay with its backdrop, and the suggestion list.
  SheetPresenter& sheets() { return *sheets_; }
  const SheetPresenter& sheets() const { return *sheets_; }
  SuggestionOverlay& suggestions() { return *suggestions_; }

  // Services of commands, links, extensions and updates.
  // The keyboard shortcuts the settings page edits.
  ShortcutSettings& shortcut_settings() { return *shortcut_settings_; }
  const ShortcutSettings& shortcut_settings() const { return *shortcut_settings_; }
  // Links from and to other applications: where links from outside open,
  // the gate of links to other applications and the answers kept for both.
  ExternalLinks& external_links() { return *external_links_; }
  // The update timer, the checks, the install and the release page.
  UpdateChecks& updates() { return *updates_; }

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

  // Proxy routes per network context.
  void ApplyProxyForContext(const std::string& context_id) { proxy_routes_->ApplyProxyForContext(context_id); }
  // Services of other tab, extension and download code that the operations
  // above call.
  // The extensions' view of the tabs, their calls and tab events.
  ExtensionTabs& ext_tabs() { return *ext_tabs_; }
  // The open extension popup.
  ExtensionPopup& popup() { return *popup_; }

  // A tab page's leave prompt kept it open while the browser was closing.
  void OnTabCloseDeclined(WebKitWebView* browser);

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

  // Evaluation in one of a tab page's script worlds.
  PageEvaluation& page_evaluation() { return *page_evaluation_; }

  // ExtensionRuntimeDelegate.
  std::vector<BackgroundSite> BackgroundSites() override;
  std::string LoginOf(WebKitNetworkSession* context) override;
  std::filesystem::path LoginFolder(const std::string& login) override;
  void OnTabApiCall(const std::string& login, const std::string& extension_id, const std::string& method,
                    const json::Value& args, ExtensionRuntimeDelegate::Reply reply) override;
  void OnActionChanged() override;
  void OnBackgroundStopped() override;

  // Operations behind the UI commands. The tab operations, and the four of
  // them that the whole browser calls.
  TabOperations& tabs() { return *tabs_; }
  std::string NewTab(const std::string& space_id, const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id) {
    return tabs_->NewTab(space_id, url, activate, opener_id, folder_id);
  }
  void ActivateTab(const std::string& tab_id, bool focus) { tabs_->ActivateTab(tab_id, focus); }
  void CloseTab(const std::string& tab_id, bool show_first) { tabs_->CloseTab(tab_id, show_first); }
  void Navigate(const std::string& tab_id, const std::string& input,
                TabOperations::NavigateActivation activation = TabOperations::NavigateActivation::kActivate) {
    tabs_->Navigate(tab_id, input, activation);
  }
  // The browser commands and what the address bar opens.
  CommandRunner& commands() { return *commands_; }
  // Spaces, folders (with the folder selection), bookmarks and history, and
  // stored data.
  SpaceOperations& spaces() { return *spaces_; }
  FolderOperations& folders() { return *folders_; }
  const FolderOperations& folders() const { return *folders_; }
  LibraryOperations& library() { return *library_; }
  DataClearing& data_clearing() { return *data_clearing_; }
  // Proxy, extensions, updates, downloads, shortcuts, settings and links.
  // Extension installs with the store watch, and extensions' options pages.
  ExtensionInstalls& extension_installs() { return *extension_installs_; }
  // The downloads of this run and their operations.
  DownloadList& downloads() { return *downloads_; }
  const DownloadList& downloads() const { return *downloads_; }
  // The settings, the welcome sheet's choices, the localisation refresh and
  // the new-tab documents.
  SettingsOperations& settings() { return *settings_; }
  // Sheets, peek, find and menus.
  // The peek, and the sidebar's width as laid out with its animation.
  PeekPresenter& peek() { return *peek_; }
  SidebarAnimation& sidebar_animation() { return *sidebar_animation_; }
  FindSession& find() { return *find_; }
  // The page context menu, the item menus, the main menu and the native
  // menus they open.
  ContextMenus& menus() { return *menus_; }
  // The source views of pages.
  PageSources& page_sources() { return *page_sources_; }

  // What the state document reads besides the workspace.
  const TabRuntime* runtime(const std::string& tab_id) const;

  // The link status bubble.
  StatusBubble& status_bubble() { return *status_bubble_; }
  const StatusBubble& status_bubble() const { return *status_bubble_; }

  // Accessors.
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
  const std::map<std::string, TabRuntime>& runtimes() const { return runtimes_; }
  WebKitWebView* ui_browser(UiSurface surface) const { return ui_browsers_[Index(surface)].get(); }
  bool ui_loaded(UiSurface surface) const { return ui_loaded_[Index(surface)]; }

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
  // Start, step by step.
  void StartFirstTabEarly();
  void CreateUiPages();

  // Tab runtimes.
  TabRuntime& EnsureRuntime(const std::string& tab_id);
  TabRuntime* RuntimeForBrowser(WebKitWebView* browser) { return FindRuntime(browser); }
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
