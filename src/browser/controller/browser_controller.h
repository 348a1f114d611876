// The one central object of the browser process. It lives on the UI thread
// from the moment the engine is up until after the main loop has ended, holds
// the workspace and the history, owns every manager, the UI bridge and the UI
// pages, keeps the live state of every tab, and hears the tab pages, the UI
// pages, the main window and the extension popup through the four delegate
// interfaces it implements. `BrowserApp` owns it.
//
// The class is one, but its operations live in several files by concern:
// browser_controller.cc (life cycle and the close sequence), persistence.cc
// (saving), state.cc (state push and UI events), window.cc (window and UI-page
// events), tabs.cc (tab runtimes and the content client's events) and the
// other files of this folder.
#pragma once

#include <webkit/webkit.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/controller/browser_command.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/tabs/content_delegate.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/main_window.h"
#include "browser/tabs/popup_delegate.h"
#include "browser/tabs/tab_runtime.h"
#include "browser/ui/ui_client.h"
#include "core/extension_permissions.h"
#include "core/history.h"
#include "core/json.h"
#include "core/state_snapshot.h"
#include "core/workspace.h"
#include "engine/command_line.h"
#include "engine/gobject_ptr.h"
#include "engine/native_menu.h"
#include "engine/scheme_request.h"
#include "engine/message_router.h"

namespace zelto {

class ContentClient;
class ExtensionsManager;
class ExtensionPopupClient;
class McpServer;
class McpController;
class ProxyManager;
class SpaceProfiles;
class UiBridge;
class UpdateManager;

// The features the controller is composed of; each owns its own state.
class AppLinks;
class CloseSequence;
class DataClearing;
class DevToolsCalls;
class DocumentWriter;
class DownloadList;
class ExtensionPopup;
class ExtensionTabs;
class FindSession;
class PageSources;
class PeekPresenter;
class SheetPresenter;
class SidebarAnimation;
class StatePusher;
class StoreWatch;
class SuggestionOverlay;

// One download of this run of the browser.
struct DownloadEntry {
  uint32_t id = 0;
  // The browser the download came from, as its view's address.
  uintptr_t browser_id = 0;
  std::string name;
  std::string path;
  // Where the download came from.
  std::string url;
  int64_t received = 0;
  int64_t total = 0;
  // -1 while the size is unknown.
  int32_t percent = -1;
  int64_t speed = 0;
  std::string state = "in_progress";
  // Unix seconds; 0 while running.
  int64_t finished = 0;
  bool orphaned = false;
  int32_t missing_polls = 0;
  int32_t stable_polls = 0;
  // The engine's download while it runs; it is how reports find the entry
  // and how a cancel reaches the transfer.
  engine::GObjectPtr<WebKitDownload> item;
};

// Whether a tab's view has ever committed a page (a blank tab a link opened
// only for a download or another application's link has not).
bool ShowedAPage(const TabRuntime& runtime);

// Sets a view's background from an ARGB colour.
void SetViewBackground(WebKitWebView* view, uint32_t argb);

// The status bubble's width for the room the content area leaves.
int32_t StatusBubbleWidth(int32_t room);

// How a folder is named in menus: its name (with the account suffix for an
// account folder), after its direct parent's name when it has one.
std::string FolderMenuLabel(const core::Workspace& workspace, const core::Folder& folder);
// A selection as a menu quotes it: its first 16 characters, "…" when there
// are more, with tabs and line breaks as blanks.
std::string SelectionSnippet(const std::string& text);
// Whether a "view-source:" tab shows the page's source. WebKitGTK has no
// such view of its own; the browser serves the "view-source" scheme itself.
inline constexpr bool kCanShowPageSource = true;

class BrowserController : public ContentDelegate,
                          public UiDelegate,
                          public WindowDelegate,
                          public PopupDelegate,
                          public ExtensionRuntimeDelegate {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  static constexpr int64_t kSaveDelayMs = 800;
  static constexpr int64_t kHistorySaveDelayMs = 5000;
  static constexpr int64_t kPushDelayMs = 16;
  static constexpr int64_t kCatchUpDelayMs = 1000;
  // How long a session's end waits for pages to close on their own.
  static constexpr int64_t kSignalCloseGraceMs = 3000;
  static constexpr std::chrono::nanoseconds kHiddenPageInterval{1'000'000'000};
  static constexpr std::chrono::nanoseconds kPeekShield{1'200'000'000};

  BrowserController();
  ~BrowserController() override;
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // The controller of this process, or null before it is made and after it
  // is gone. Posted closures fetch it anew and do nothing when it is null.
  static BrowserController* Get();

  // Loads the models and creates the managers, the UI pages and the window.
  void Start();
  // Puts the tabs of the last run back; posted once the window is shown.
  void RestoreSession();
  // Whether links from this start's command line or handed over since wait
  // to be opened.
  bool AnyPendingLinks() const;
  // Before anything is read at start: the data directory and everything in
  // it made private, and temporary files of interrupted writes removed.
  void TidyDataDir();
  // The first steps of the start: the workspace (a corrupt or unreadable
  // file is kept aside) and the history (a corrupt file is kept aside).
  void LoadWorkspace();
  void LoadHistory();
  // The page's own title for the tab, in the workspace and the history.
  void SetTabTitle(const std::string& tab_id, const std::string& title);
  // After a repaired workspace: logs the "Account-" folders on disk that no
  // space, account or routed folder uses any more. They stay for recovery.
  void ReportUnusedProfileDirs();
  void RequestQuit();
  // Quits without asking pages, for a session that is ending: the close
  // sequence runs as usual, and pages that do not go in time are closed.
  void QuitForSignal();
  void RequestRestart();
  // A later start (or another application) brought the browser forward.
  void Activate();

  // Saving and the state push.
  void ScheduleSave();
  enum class SaveMode { kBackground, kSynchronous };
  void SaveNow(SaveMode mode);
  void ScheduleHistorySave();
  void PushState();
  enum class PushMode { kSkipHiddenPages, kForceAll };
  void FlushState(PushMode mode);
  // Builds the state document now and returns the script that brings the
  // page of `surface` up to it (the whole document, or only what changed
  // since its last push), noted as pushed but not sent; empty when the page
  // already has it.
  std::string StatePushFor(UiSurface surface);
  // The next push to `surface` sends the whole document.
  void ForgetStatePush(UiSurface surface) { pushed_[Index(surface)] = {}; }
  // The page behind `view` lost track of its document: it is sent whole.
  void ResyncUiState(WebKitWebView* view);
  // One event to one page. The payload is serialised here, so no caller can
  // put script text into a privileged page.
  void SendUiEvent(UiSurface surface, const std::string& name, const json::Value& payload);

  // Window and UI-page services.
  void DismissTransientUi(int surface);
  void ShieldPeekFromFocus();
  void ApplyAppearance();
  uint32_t PageBackground(const std::string& url) const;
  std::string SearchTemplate() const;
  void UpdateWindowChrome();
  void UpdateExtensionIcons();
  bool DarkAppearance() const;
  // DevTools-protocol calls to tab browsers. A null browser is never
  // called and its completion never runs; a refused call completes at once
  // with (false, null); every other completes once, with the result or the
  // protocol's error, or with an error when its browser closes first.
  void DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                    DevToolsCompletion completion);
  void OnDevToolsResult(int32_t message_id, bool success, const std::string& result);
  // The execution-context events of a browser's page, which keep the list
  // of its script worlds below.
  void OnDevToolsEvent(uintptr_t browser_id, const std::string& method, const json::Value& params);
  const std::vector<json::Value>& ExecutionContexts(uintptr_t browser_id) const;
  void ForgetDevToolsBrowser(WebKitWebView* browser);
  const std::shared_ptr<DevToolsObserver>& devtools_observer() const { return devtools_observer_; }
  size_t devtools_registration_count() const { return devtools_registrations_.size(); }
  // Forced dark mode of web pages.
  void ApplyWebDark(TabRuntime& runtime);
  void ApplyWebDarkAll();
  void ProbeNativeDark(const std::string& tab_id);

  // Tab runtimes, tab browsers and tab operations.
  TabRuntime* FindRuntime(WebKitWebView* browser);
  TabRuntime* FindRuntime(const std::string& tab_id);
  WebKitWebView* ActiveBrowser() const;
  void EnsureView(TabRuntime& runtime);
  void OnSpaceProfileReady(const std::string& context_id);
  void ReleaseUnusedProfiles();
  void ApplyAllContextProxies();
  // A tab in the active space; the operations behind the UI commands below
  // open tabs in any space (a `space_id` naming no space means the active
  // one, an empty `url` the new-tab page).
  std::string NewTab(const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id) {
    return NewTab(workspace_.data.active_space_id, url, activate, opener_id, folder_id);
  }
  void ShowActiveTabOfSpace(bool focus);
  bool page_fullscreen() const { return page_fullscreen_; }
  // Answers a proxy's request for credentials; the test seam replaces the
  // lookup of the route's node. Called on any thread.
  struct ProxyCredentials {
    std::string username;
    std::string password;
  };
  using ProxyCredentialLookup = std::function<std::optional<ProxyCredentials>(const std::string& host, int32_t port)>;
  void SetProxyCredentialLookupForTesting(ProxyCredentialLookup lookup) { proxy_credential_lookup_ = std::move(lookup); }
  const std::map<std::string, uint64_t>& load_stamps() const { return load_stamps_; }
  // Creates the agent server over the controller and starts it (it writes
  // its discovery file and listens when enabled).
  void StartAgentServer();

  // The sheet overlay with its backdrop, and the suggestion list.
  SheetPresenter& sheets() { return *sheets_; }
  const SheetPresenter& sheets() const { return *sheets_; }
  SuggestionOverlay& suggestions() { return *suggestions_; }
  // Services of the overlays, the sidebar and the omnibox; the window's
  // chrome logic completes them. Many parts of the browser open and close
  // sheets: the first four go to sheets().
  void ShowSheet(const std::string& name, const json::Value& args);
  void HideSheet(bool refocus);
  const std::string& sheet_mode() const;
  bool SheetOpening() const;
  void SetPeekVisible(bool visible, bool animate);
  // Shows or moves the link bubble at once; an empty text hides it after a
  // short delay unless `force` asks for now.
  void RefreshStatusBubble(const std::string& text, bool force);
  void FocusOmnibox();
  // The toolbar's page has put the focus into the address field.
  void OnOmniboxReady();
  int32_t SidebarTargetWidth() const;
  void WatchLeftEdge();
  void CloseExtensionPopup();
  // The window's panels (and the omnibox) relative to an overlay's frame,
  // as the overlay pages lay themselves out.
  json::Value SheetLayout(const Rect& frame) const;
  // Closes a shown (or opening) peek when Escape is pressed; true when the
  // key was used so.
  bool ClosePeekOnEscape(const engine::KeyEvent& event);

  // Services of commands, links, extensions and updates.
  void ApplyShortcuts(bool notify);
  // Links given on a command line, relative paths taken from the directory
  // that start was made in.
  void OpenLinksFromCommandLine(const engine::CommandLine& command_line, const std::string& current_directory);
  // A link from another application: opened now when the session is back,
  // else queued until it is.
  static void HandleExternalLink(const std::string& url);
  void OpenExternalUrl(const std::string& url);
  // Whether the "openwith" sheet asks about a link now or is about to.
  bool AskingWhereALinkOpens() const;
  // Once the sheet has closed (answered, dismissed or replaced), asks about
  // the next link that waited for it.
  void AskAboutNextLink();
  // A link whose question another sheet replaced is asked about first.
  void AskAgainAboutLink(const std::string& url);
  // A foreground tab at the end of an account folder, or at the top level
  // of a space (the active one when the id names neither).
  void OpenInSession(const std::string& session_id, const std::string& url);
  // An address a window of the engine's own asked for: a tab of the session
  // whose request context the window used, named by that context's
  // directory ("Account-" + session id), else of the active space. Empty
  // addresses and "about:blank" open nothing.
  void OpenFromChromeWindow(const std::string& url, const std::string& context_path);
  void OpenPendingLinks();
  void OnExternalProtocol(uintptr_t browser_id, const std::string& url, const std::string& origin);
  // The update timer: a tick 30 s after start and then every hour; each
  // tick checks when automatic checks are on and the last check is due.
  void ScheduleUpdateChecks();
  // Restarts with the staged package once it was hashed again and matched.
  void InstallUpdate();
  using DelayedPost = std::function<void(std::function<void()> step, int64_t delay_ms)>;
  void SetUpdateTimerPostForTesting(DelayedPost post) { update_timer_post_ = std::move(post); }
  void WatchStoreInstall();
  void UpdateNewTabData();
  // Configures the localisation from the settings and, when the bundle
  // changed, runs the refresh.
  void ApplyLocalization();
  // The refresh alone, for callers that configured the localisation
  // themselves and saw it change.
  void RefreshLocalization();
  void OnExtensionCall(const std::string& login, const std::string& extension_id, const std::string& method,
                       const json::Value& args, std::function<void(const json::Value&)> reply);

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

  // Closing, discarding and reopening tabs, proxy routes per network
  // context and cycling spaces, beside the operations behind the UI commands
  // below.
  void DiscardTab(const std::string& tab_id);
  bool KeepBrowserForDownloads(TabRuntime& runtime);
  void RemoveTabFromModel(const std::string& tab_id);
  void ReopenTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
                 const std::string& before_id);
  void ApplyProxyForContext(const std::string& context_id);
  void CycleSpace(int32_t offset);
  // Tab id to the network context it had before a folder operation.
  using FormerContexts = std::map<std::string, std::string>;
  void ReopenTabsWithNewLogin(const FormerContexts& former);
  const std::string& selected_folder_id() const { return selected_folder_id_; }
  // Closes a tab browser without running its page's unload handlers.
  void ForceCloseBrowser(WebKitWebView* browser);
  // Answers an exit-address check once its context is ready, or says it
  // failed when the context does not become ready in time.
  void RunExitIpCheck(const std::string& context_id, const std::string& session,
                      std::function<void(const json::Value&)> completion, int32_t attempts_left);
  // Services of other tab, extension and download code that the operations
  // above call.
  // The extensions' view of the tabs: a login's tabs in their order, small
  // integer ids, tab and window objects as the extension may see them, and
  // tab events to the extensions listening in the tab's login.
  std::vector<const core::Tab*> LoginTabs(const std::string& login) const;
  int32_t ExtTabId(const std::string& tab_id);
  void ForgetExtTab(const std::string& tab_id);
  // The tab an extension call names ("tabId", else the login's active tab);
  // null with `error` set when there is none.
  const core::Tab* ResolveExtTab(const std::string& login, const json::Value& args, std::string* error);
  json::Value ExtTabJson(const std::string& extension_id, const core::Tab& tab, int32_t index);
  json::Value ExtTabsJson(const std::string& login, const std::string& extension_id);
  json::Value ExtWindowJson(const std::string& login, const std::string& extension_id, bool populate);
  std::string OpenInLogin(const std::string& login, const std::string& url, bool activate,
                          const std::string& opener_id);
  using ExtEventArgs = std::function<json::Value(const std::string& extension_id, int32_t ext_tab_id)>;
  void EmitTabEvent(const std::string& tab_id, const std::string& event, const ExtEventArgs& build);
  void OnTabChangedForExtensions(const std::string& tab_id, const json::Value& change);
  // The extension's grants, read from its manifest once per process.
  const core::ExtPermissionSet& ExtPermissions(const std::string& extension_id);
  // Whether the extension may see the tab's address, title and icon.
  bool ExtMaySeeTab(const std::string& extension_id, const core::Tab& tab);
  // Whether the extension may run script in or capture the tab's page: a
  // host permission for its address, or "activeTab" granted by the user's
  // click on the extension's button while that page was shown.
  bool ExtMayAccessPage(const std::string& extension_id, const core::Tab& tab);
  void GrantActiveTab(const std::string& extension_id);
  // Hands an event to the extension's pages in `login` (its background and
  // its open popup); `done` (may be empty) hears whether one took it.
  void EmitExtEvent(const std::string& login, const std::string& extension_id, const std::string& event,
                    const json::Value& args, std::function<void(bool)> done);
  void MatchChromiumTabId(const std::string& login, const std::string& extension_id, int32_t chromium_id,
                          const std::string& hint, std::function<void(bool)> done);
  // The folder of the login the user works in: the active tab's account
  // folder, else none.
  std::string ActiveLoginFolder() const;
  const std::map<std::pair<std::string, std::string>, std::set<std::string>>& ext_listeners() const {
    return ext_listeners_;
  }
  // The toolbar's menu of the extensions not pinned to it, hanging from the
  // bottom right corner (`right`, `bottom`, toolbar page coordinates) of its
  // button.
  void ShowExtensionsMenu(int32_t right, int32_t bottom);
  // The open extension popup's view and extension, or null and empty.
  WebKitWebView* popup_view() const;
  const std::string& popup_extension_id() const { return popup_extension_id_; }
  void OnDownloadBrowserClosed(uintptr_t browser_id);
  void AddDownloadForTesting(const DownloadEntry& entry) { downloads_.push_back(entry); }
  const std::map<uint32_t, std::string>& download_tabs() const { return download_tabs_; }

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

  // The script contexts of a page: its own world and the worlds of the
  // extensions whose content scripts run in it, and evaluation in one of
  // them. "MAIN" means the page's own world, any other world name the
  // extension's. This engine reaches the top frame only, so `all_frames`
  // evaluates there alone.
  struct PageWorld {
    int32_t context_id = -1;
    std::string origin;
    std::string frame_id;
    bool is_default = false;
    std::string type;
  };
  struct PageWorlds {
    std::string top_frame_id;
    std::vector<PageWorld> worlds;
  };
  using PageWorldsDone = std::function<void(std::shared_ptr<const PageWorlds>)>;
  void ScanPageWorlds(WebKitWebView* browser, PageWorldsDone done);
  using EvalDone = std::function<void(const json::Value& results, const std::string& error)>;
  void EvalInPage(const std::string& tab_id, const std::string& extension_id, const std::string& world,
                  bool all_frames, const std::string& code, EvalDone done);
  // Evaluates in the top frame's world of that name ("" for the page's own),
  // whether or not an extension's scripts already run there.
  static void EvaluateInWorld(WebKitWebView* view, const std::string& world_name, const std::string& code,
                              EvalDone done);

  // ExtensionRuntimeDelegate.
  std::vector<BackgroundSite> BackgroundSites() override;
  std::string LoginOf(WebKitNetworkSession* context) override;
  std::filesystem::path LoginFolder(const std::string& login) override;
  void OnTabApiCall(const std::string& login, const std::string& extension_id, const std::string& method,
                    const json::Value& args, ExtensionRuntimeDelegate::Reply reply) override;
  void OnActionChanged() override;
  void OnBackgroundStopped() override;

  // PopupDelegate.
  void OnPopupResize(const PopupSize& size) override;
  void OnPopupClosed() override;
  void OpenUrlFromPopup(const std::string& url) override;

  // Operations behind the UI commands. Tabs and navigation.
  std::string NewTab(const std::string& space_id, const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id);
  void ActivateTab(const std::string& tab_id, bool focus);
  void CloseTab(const std::string& tab_id, bool activate_first);
  // Loads typed input in a tab; an empty `tab_id` means the active tab.
  // The tab comes to the front unless `activation` says otherwise.
  enum class NavigateActivation { kActivate, kStayBehind };
  void Navigate(const std::string& tab_id, const std::string& input,
                NavigateActivation activation = NavigateActivation::kActivate);
  void MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
               const std::string& before_id);
  void SetTabPinned(const std::string& tab_id, bool pinned);
  void DuplicateTab(const std::string& tab_id);
  void SleepTab(const std::string& tab_id);
  void OpenTabIn(const std::string& tab_id, const std::string& target_id);
  void Execute(Command command);
  void OpenFromAddressBar(const std::string& text, bool in_place, const std::string& login_id);
  // Spaces, folders, bookmarks, history and stored data.
  std::string CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                          const std::string& proxy);
  void UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch);
  void DeleteSpace(const std::string& space_id);
  void ActivateSpace(const std::string& space_id);
  void MoveSpace(const std::string& space_id, const std::string& before_id);
  std::string CreateFolder(const std::string& space_id, const std::string& name, const std::vector<std::string>& tab_ids,
                           bool isolated, const std::string& color, const std::string& open_url,
                           const std::string& parent_id, const std::string& proxy);
  void RenameFolder(const std::string& folder_id, const std::string& name);
  void SetFolderColor(const std::string& folder_id, const std::string& color);
  void SetFolderProxy(const std::string& folder_id, const std::string& proxy);
  void MoveFolder(const std::string& folder_id, const std::string& space_id, const std::string& before_id,
                  std::optional<std::string> parent_id);
  void SetFolderCollapsed(const std::string& folder_id, bool collapsed);
  void SelectFolder(const std::string& folder_id);
  void DeleteFolder(const std::string& folder_id, bool close_tabs);
  void ToggleBookmarkForActiveTab();
  std::string AddBookmark(const std::string& url, const std::string& title, const std::string& favicon_url);
  void RemoveBookmark(const std::string& bookmark_id);
  void RenameBookmark(const std::string& bookmark_id, const std::string& title);
  void RemoveHistory(const std::string& url, const std::string& space_id);
  // `done` (may be empty) runs once every targeted context has been
  // cleared, with false when the engine failed to clear one of them.
  void ClearBrowsingData(const std::string& space_id, const std::string& range, bool history, bool cookies,
                         bool cache, std::function<void(bool ok)> done = {});
  // Proxy, extensions, updates, downloads, shortcuts, settings and links.
  using JsonCompletion = std::function<void(const json::Value&)>;
  void SetSpaceProxy(const std::string& space_id, const std::string& proxy);
  void CheckExitIpForContext(const std::string& space_id, const std::string& folder_id, JsonCompletion reply);
  void InstallExtension(const std::string& input, JsonCompletion completion);
  void InstallExtensionFile(const std::string& path, JsonCompletion completion);
  void PickExtensionFile(bool folder, JsonCompletion completion);
  // Whether a path names a CRX package (its extension, in any case).
  static bool IsExtensionPackage(const std::string& path);
  // Offers the package at `path` for install through the "extension" sheet.
  void OfferExtensionInstall(const std::string& path);
  void OnDownloadCompleted(const DownloadEntry& entry);
  // The store check that `WatchStoreInstall` arms.
  void CheckStoreInstall();
  void OpenExtensionOptions(const std::string& extension_id);
  void OpenExtensionPopup(const std::string& extension_id, const Rect& button);
  void ClickExtensionAction(const std::string& extension_id, std::function<void(bool delivered)> completion);
  void CheckForUpdates();
  void OpenUpdatePage();
  void OpenDownload(uint32_t download_id, bool reveal);
  void CancelDownload(uint32_t download_id);
  void ClearDownloads();
  DownloadEntry* FindDownload(uint32_t download_id);
  // A download of `url` that asks where to save it.
  void SaveAs(WebKitWebView* browser, const std::string& url);
  // Lets the browser kept alive for a finished download go.
  void CloseBlankDownloadTab(uint32_t download_id);
  // A free path for `name` in `dir`, counting the targets of running
  // downloads as taken.
  std::filesystem::path FreeDownloadPath(const std::filesystem::path& dir, const std::string& name) const;
  json::Value SetShortcut(const std::string& command_id, const std::vector<std::string>& keys);
  void ResetShortcuts(const std::string& command_id);
  bool RecordShortcut(bool on);
  bool SetSetting(const std::string& key, const json::Value& value);
  void ToggleWebDarkForActiveSite();
  void RemoveWebDarkException(const std::string& host);
  void OnSystemAppearanceChanged();
  void FinishOnboarding(const json::Value& choices);
  void OpenExternalChoice(const std::string& url, const std::string& target_id, bool remember);
  void LaunchExternalApp(const std::string& url, const std::string& origin, bool remember);
  void ForgetSiteSession(const std::string& host);
  // The pairs of scheme and page origin whose application links open without
  // asking, as [{"scheme", "origin"}] sorted; `RevokeAppLink` removes one and
  // rewrites "app-links.json".
  json::Value AllowedAppLinks();
  void RevokeAppLink(const std::string& scheme, const std::string& origin);
  // Sheets, omnibox, sidebar, peek, find and menus.
  void SetOmniboxRect(const Rect& rect, int32_t download_x, int32_t download_y);
  // The tooltip of a toolbar control at `anchor` (toolbar page coordinates);
  // an empty text hides it.
  void ShowToolbarTip(const std::string& text, const Rect& anchor);
  void SetSidebarWidth(int32_t width, bool commit);
  void SetSidebarVisible(bool visible);
  void TogglePeek();
  void OnPeekReady(int32_t generation);
  // The sidebar's and the peek's state, as the window and tests read it.
  int32_t sidebar_current_width() const { return sidebar_current_width_; }
  int32_t peek_current_width() const { return peek_current_width_; }
  bool peek_opened_by_hover() const { return peek_opened_by_hover_; }
  void FindInPage(const std::string& text, bool forward, bool find_next);
  void StopFind();
  // Activates the tab at `index` in the active space's display order; a
  // negative index or one past the end means the last tab.
  void SelectTabInSpace(int32_t index);
  // Changes the active page's zoom by `delta` levels, within the limits.
  void ZoomBy(double delta);
  void ShowItemMenu(UiSurface surface, const std::string& kind, const std::string& item_id, int32_t x, int32_t y);
  void ShowMainMenu(int32_t x, int32_t y);
  // Shows `menu` over the main window with its `anchor` corner at (x, y) in
  // window coordinates. Nothing happens without a main window.
  void RunNativeMenu(const std::shared_ptr<engine::NativeMenu>& menu, int32_t x, int32_t y,
                     engine::NativeMenu::Anchor anchor);
  // Opens the active tab's page source in a new tab beside it.
  void ViewSourceOfActiveTab();
  // Opens the source of `page_url`, shown in `browser` (which may be null),
  // in a new foreground tab of `space_id` beside `opener_tab_id`, in that
  // tab's folder. The bytes
  // the engine received for the page are shown when `browser` still has
  // them; otherwise the new tab asks the server in its own session.
  void ViewSourceOf(WebKitWebView* browser, const std::string& page_url, const std::string& space_id,
                    const std::string& opener_tab_id);
  // Answers a "view-source:" request of a tab.
  void ServePageSource(engine::SchemeRequest request);
  // Keeps the source view of `source_url` for its tab's reloads.
  void KeepPageSource(const std::string& source_url, std::string html);
  // The sessions of a space a page can be opened in: the space itself, then
  // its account folders, each as (session id, label).
  std::vector<std::pair<std::string, std::string>> LoginTargets(const std::string& space_id) const;
  void FocusContent();

  // What the state document reads besides the workspace.
  const TabRuntime* runtime(const std::string& tab_id) const;
  std::string ActiveTargetFolder() const;
  json::Value ShortcutsJson() const;
  std::string WebDarkStateFor(const std::string& url) const;
  const std::deque<DownloadEntry>& downloads() const { return downloads_; }
  const std::string& status_text() const { return status_text_; }
  bool maximized() const { return last_maximized_; }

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
  bool closing() const { return closing_; }
  bool restart_requested() const { return restart_requested_; }
  const std::filesystem::path& staged_update_path() const { return staged_update_path_; }
  bool user_activation() const { return user_activation_; }
  bool links_ready() const { return links_ready_; }

  // Test seams. The writer replaces the atomic file write of both saves.
  using FileWriter = std::function<bool(const std::string& path, const std::string& text)>;
  void SetFileWriterForTesting(FileWriter writer) { file_writer_ = std::move(writer); }
  void SetDataDirForTesting(const std::filesystem::path& dir) { data_dir_ = dir; }
  // Sees every script sent to a UI page.
  using ScriptSink = std::function<void(UiSurface surface, const std::string& script)>;
  void SetScriptSinkForTesting(ScriptSink sink) { script_sink_ = std::move(sink); }
  // Lets tests create the UI pages' records without a window.
  void SetUiBridgeForTesting(std::unique_ptr<UiBridge> bridge);
  // Lets tests give the state document managers without a start.
  void SetManagersForTesting(std::unique_ptr<ProxyManager> proxy, std::unique_ptr<ExtensionsManager> extensions,
                             std::unique_ptr<UpdateManager> update);
  std::deque<DownloadEntry>& downloads_for_testing() { return downloads_; }
  void SetStatusForTesting(const std::string& text, bool maximized) {
    status_text_ = text;
    last_maximized_ = maximized;
  }
  void SetRuntimeForTesting(const std::string& tab_id, TabRuntime runtime) { runtimes_[tab_id] = std::move(runtime); }

 private:
  static size_t Index(UiSurface surface) { return static_cast<size_t>(surface); }

  // Clearing browsing data: the contexts to clear, one after the other.
  struct ClearStep {
    std::string id;
    std::string cookie_source;
  };
  struct ClearJob {
    std::vector<ClearStep> steps;
    size_t next = 0;
    WebKitWebsiteDataTypes kinds{};
    GTimeSpan span = 0;
    int64_t cutoff = 0;
    int pending = 0;  // engine calls not answered yet
    bool ok = true;
    std::string waiting_for;  // the context whose ready report continues it
    std::function<void(bool ok)> done;
  };
  void ContinueClearing(std::shared_ptr<ClearJob> job);
  // When this browser first saw each cookie of a context (Unix seconds; 0
  // for those the context held when it was first seen), since the engine
  // keeps no such time.
  void WatchCookies(const std::string& id, WebKitNetworkSession* context);
  void StampCookies(const std::string& id, WebKitNetworkSession* context, int64_t when);
  void DeleteCookiesSince(const std::string& id, WebKitNetworkSession* context, int64_t cutoff,
                          std::function<void(bool)> done);
  std::map<std::string, std::map<std::string, int64_t>> cookie_times_;
  std::vector<std::shared_ptr<ClearJob>> clear_jobs_;
  // Posts `body` to the UI thread; when it runs it gets the controller of
  // that moment, and nothing happens when there is none.
  static void PostToController(std::function<void(BrowserController&)> body, int64_t delay_ms = 0);

  // Start, step by step.
  void ApplyFirstRunDefaults();
  void StartFirstTabEarly();
  void CreateUiPages();

  // The close sequence.
  bool AnyTabBrowser() const;
  bool AnyUiBrowser() const;
  void PostWindowClose();
  void EndCloseSequence();

  // Writes on the file thread, in the order asked, one writer per file.
  void WriteInBackground(const std::filesystem::path& path, std::string text);
  void WriteNow(const std::filesystem::path& path, const std::string& text);
  void SaveHistoryNow(SaveMode mode);
  // A damaged document whose text could not be kept aside when it was read
  // (a full disk) is not written over until its text is kept: each write
  // tries again, and false means the write must not happen.
  void HoldDamagedText(const std::filesystem::path& path, std::optional<std::string> text);
  bool KeepHeldDamage(const std::filesystem::path& path);

  // Tab runtimes.
  TabRuntime& EnsureRuntime(const std::string& tab_id);
  TabRuntime* RuntimeForBrowser(WebKitWebView* browser) { return FindRuntime(browser); }
  std::optional<ProxyCredentials> LookupProxyCredentials(WebKitWebView* browser, const std::string& host,
                                                         int32_t port) const;
  // The route selector that applies to a network context.
  std::string RouteOfContext(const std::string& context_id) const;
  // The popup a tab's page is about to open.
  struct PendingPopup {
    std::string opener_tab_id;
    std::string url;
    int32_t disposition = 3;
  };
  std::optional<PendingPopup> pending_popup_;
  std::map<std::string, uint64_t> load_stamps_;
  uint64_t load_counter_ = 0;
  ProxyCredentialLookup proxy_credential_lookup_;

  void RunUiScript(UiSurface surface, const std::string& script);

  // The sidebar's width animation, the peek's slide and the left-edge poll.
  void AnimateSidebar();
  void StepSidebarAnimation();
  void StepPeekSlide(int32_t generation);
  void StepPeekClose(int32_t generation);
  void CheckLeftEdge();
  void HidePeekNow();
  void* PeekHandle() const;

  core::Workspace workspace_;
  // Whether the start found a workspace document to take over.
  bool workspace_loaded_ = false;
  // workspace.json was damaged at this start and repaired or replaced.
  bool workspace_repaired_ = false;
  core::History history_;
  std::filesystem::path data_dir_;
  std::unique_ptr<SpaceProfiles> space_profiles_;
  std::unique_ptr<ExtensionsManager> extensions_manager_;
  std::unique_ptr<ExtensionRuntime> extension_runtime_;
  std::unique_ptr<UpdateManager> update_manager_;
  std::filesystem::path staged_update_path_;
  DelayedPost update_timer_post_;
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
  std::vector<std::string> context_menu_sessions_;
  // The page's selection when its context menu opened.
  std::string context_menu_selection_;
  std::deque<DownloadEntry> downloads_;
  std::map<uint32_t, std::string> download_tabs_;
  uint32_t next_download_id_ = 1;
  std::multiset<std::string> pending_save_as_;
  SteadyTime last_download_push_{};
  bool download_push_scheduled_ = false;
  void SetDownloadDestination(uint32_t download_id, const std::filesystem::path& path);
  void AskDownloadDestination(uint32_t download_id, const std::filesystem::path& dir, const std::string& name);
  void PushDownloadsNow();
  std::shared_ptr<DevToolsObserver> devtools_observer_;
  std::map<uintptr_t, DevToolsRegistration> devtools_registrations_;
  struct PendingDevToolsCall {
    uintptr_t browser_id = 0;
    DevToolsCompletion completion;
  };
  std::map<int32_t, PendingDevToolsCall> devtools_pending_;
  int32_t next_devtools_call_id_ = 1000;
  std::map<uintptr_t, std::vector<json::Value>> execution_contexts_;
  int32_t next_ext_tab_id_ = 1;
  std::map<std::string, int32_t> ext_tab_ids_;
  std::map<int32_t, std::string> ext_tab_by_id_;
  std::set<std::string> claimed_ext_tabs_;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> ext_listeners_;
  std::map<std::string, core::ExtPermissionSet> ext_permissions_;
  // (extension id, tab id) -> the origin shown when the user clicked the
  // extension's button there.
  std::map<std::pair<std::string, std::string>, std::string> active_tab_grants_;
  // The extension popup's client, while a popup is open.
  std::shared_ptr<ExtensionPopupClient> popup_client_;
  std::string popup_extension_id_;
  Rect popup_anchor_;

  // Sheet, peek and suggestion overlays.
  std::unique_ptr<SheetPresenter> MakeSheetPresenter();
  std::unique_ptr<SheetPresenter> sheets_;
  SteadyTime peek_shield_until_{};
  // The peek sidebar.
  int32_t peek_generation_ = 0;
  bool peek_awaiting_ready_ = false;
  Rect peek_bounds_;
  bool peek_floating_ = false;
  SteadyTime peek_last_closed_{};
  SteadyTime peek_slide_start_{};
  bool peek_closing_ = false;
  bool peek_opened_by_hover_ = false;
  int32_t peek_current_width_ = 0;
  int32_t peek_close_generation_ = -1;
  int32_t peek_close_start_width_ = 0;
  SteadyTime peek_close_start_{};
  // The left-edge watch.
  bool left_edge_watching_ = false;
  SteadyTime dwell_start_{};
  bool dwell_armed_ = false;
  SteadyTime leave_start_{};
  bool leave_armed_ = false;
  // The sidebar's width as laid out now, and its animation.
  int32_t sidebar_current_width_ = 0;
  int32_t sidebar_from_width_ = 0;
  int32_t sidebar_to_width_ = 0;
  SteadyTime sidebar_animation_start_{};
  bool sidebar_animating_ = false;
  // The suggestion list.
  std::unique_ptr<SuggestionOverlay> MakeSuggestionOverlay();
  std::unique_ptr<SuggestionOverlay> suggestions_;
  // Where the toolbar page's downloads button is.
  int32_t download_target_x_ = 0;
  int32_t download_target_y_ = 0;
  // Find in page: the query, the match shown and how many there are.
  int32_t find_active_ = 0;
  int32_t find_count_ = 0;

  // "scheme origin" pairs the user allowed to open their application.
  std::set<std::string> app_links_;
  void LoadAllowedAppLinks();
  void SaveAllowedAppLinks();
  // The source views made from pages' own bytes, newest last, by their
  // "view-source:" address, so that reloading one asks no server; only the
  // newest few are kept.
  std::deque<std::pair<std::string, std::string>> page_sources_;
  void RegisterPageSourceScheme();
  bool app_links_loaded_ = false;
  bool user_activation_ = true;
  bool links_ready_ = false;
  // Links from other applications that wait while the "openwith" sheet asks
  // about an earlier one: it asks about one link at a time.
  std::deque<std::string> links_to_ask_;
  // From the start of the controller until the session is restored: the
  // views made meanwhile take their contexts without waiting for the main
  // loop. Those made before the window exists join it when it is made.
  bool early_views_ = false;
  bool window_made_ = false;
  bool closing_ = false;
  bool close_started_ = false;
  // The session is ending (a termination signal): pages are not asked.
  bool forced_close_ = false;
  bool restart_requested_ = false;
  bool save_pending_ = false;
  bool history_save_pending_ = false;
  bool push_pending_ = false;
  bool page_fullscreen_ = false;
  bool last_maximized_ = false;
  std::array<SteadyTime, kUiSurfaceCount> last_push_{};
  // The document each page was last sent, and its number, so that the next
  // push carries only what changed.
  struct PushedState {
    std::shared_ptr<const core::StateSnapshot> snapshot;
    uint64_t seq = 0;
  };
  std::array<PushedState, kUiSurfaceCount> pushed_{};
  uint64_t state_seq_ = 0;
  // The script that brings a page holding `before` to `now` (numbered
  // `seq`); empty when it already has it.
  static std::string StateScript(const PushedState& before, const core::StateSnapshot& now, uint64_t seq);
  bool catch_up_pending_ = false;
  std::string find_query_;
  std::string status_text_;
  int32_t status_generation_ = 0;
  std::string selected_folder_id_;
  // The store watch: a check is armed, and the store ids already adopted
  // (or tried) in this run.
  std::map<uintptr_t, std::vector<PageWorldsDone>> world_scans_;
  bool store_check_pending_ = false;
  std::set<std::string> handled_store_ids_;
  // The open extension file dialog.
  std::shared_ptr<void> extension_file_dialog_;

  FileWriter file_writer_;
  ScriptSink script_sink_;
  // By path: the damaged text still to keep aside (none: the file itself
  // still to move aside), and whether a skipped write was logged.
  struct HeldDamage {
    std::optional<std::string> text;
    bool reported = false;
  };
  std::map<std::string, HeldDamage> held_damage_;
};

}  // namespace zelto
