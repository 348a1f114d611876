// The one client of every tab browser and of the popups they open: it listens
// to each tab's web view and reports what happens to the content delegate, the
// browser controller. It decides little itself: site authentication is
// refused, proxy authentication goes to the controller, new-window links and
// popups become tabs, and addresses that start outside applications never load
// in a page. The controller clears the delegate before it goes; from then on
// the client reports nothing and answers the engine's neutral value.
#pragma once

#include "browser/tabs/store_hook.h"

#include <webkit/webkit.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/tabs/content_delegate.h"
#include "engine/gobject_ptr.h"

namespace zelto {

// Window-open dispositions, numbered as the tab code expects them.
enum WindowOpenDisposition : int32_t {
  kDispositionCurrentTab = 1,
  kDispositionSingletonTab = 2,
  kDispositionNewForegroundTab = 3,
  kDispositionNewBackgroundTab = 4,
  kDispositionNewPopup = 5,
  kDispositionNewWindow = 6,
};

// True for an address whose scheme is not empty and is not one the browser
// loads itself: such addresses start other applications and go through the
// user's permission first.
bool IsExternalAppUrl(std::string_view url);
// The URL's scheme in lower case: the text before the first ":" when it is
// not empty and holds only ASCII letters, digits, "+", "-" and "."; else
// empty.
std::string SchemeOf(std::string_view url);
// True for an empty scheme or one the browser loads itself.
bool IsBrowserScheme(std::string_view scheme);
// True for the schemes that are never handed to another application, with
// or without the user's consent.
bool IsBlockedExternalScheme(std::string_view scheme);

// How a download ended, as its signals said; kRunning until then. A failed
// download also reports "finished" afterwards, which does not make it done.
enum class DownloadOutcome { kRunning, kComplete, kCanceled, kFailed };
DownloadOutcome DownloadOutcomeOf(WebKitDownload* download);
// True for a page of one of the extension stores, by its exact prefix.
bool IsWebStoreUrl(std::string_view url);
// The text that was selected in `view`'s page when its context menu last
// opened, as the page reported it.
std::string SelectionAtContextMenu(WebKitWebView* view);

class ContentClient {
 public:
  explicit ContentClient(ContentDelegate* delegate) : delegate_(delegate) {}
  ~ContentClient();
  ContentClient(const ContentClient&) = delete;
  ContentClient& operator=(const ContentClient&) = delete;

  // The settings every tab view is made with: developer tools on, pages may
  // not open windows without a click.
  static engine::GObjectPtr<WebKitSettings> NewTabSettings();

  // Starts listening to a tab's view (already held by its owner) and reports
  // its browser created.
  void Attach(WebKitWebView* view);

  // Stops listening to a view that no tab holds.
  void Detach(WebKitWebView* view);

  ContentDelegate* delegate() const { return delegate_.load(); }
  void set_delegate(ContentDelegate* delegate) { delegate_.store(delegate); }

  // The script run on extension-store pages; empty runs nothing.
  void set_store_hook_script(std::string script) { store_hook_script_ = std::move(script); }

 private:
  // Set on a popup and its opener, which share one web process.
  static constexpr char kSharesWebProcessKey[] = "zelto-shares-web-process";
  // Navigation policy: the deciding half of the client.
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  bool DecideNavigation(WebKitWebView* view, WebKitNavigationAction* action);
  bool DecideNewWindow(WebKitWebView* view, WebKitNavigationAction* action);
  // Answers true when the engine must open nothing itself.
  bool OpenUrlFromTab(WebKitWebView* view, const std::string& url, int32_t disposition, bool user_gesture);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  void InjectStoreHook(WebKitWebView* view);
  // The relay of a view's store-page install requests.
  void AddStoreRelay(WebKitWebView* view, std::vector<engine::SignalConnection>& connections);
  void AddSelectionRelay(WebKitWebView* view);

  static void OnClose(WebKitWebView* view, gpointer data);
  static void OnUriChanged(GObject* object, GParamSpec* pspec, gpointer data);
  static void OnTitleChanged(GObject* object, GParamSpec* pspec, gpointer data);
  static void OnFaviconChanged(GObject* object, GParamSpec* pspec, gpointer data);
  static void OnLoadingChanged(GObject* object, GParamSpec* pspec, gpointer data);
  static void OnProgressChanged(GObject* object, GParamSpec* pspec, gpointer data);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                               gpointer data);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);
  static void OnMouseTargetChanged(WebKitWebView* view, WebKitHitTestResult* hit, guint modifiers, gpointer data);
  static gboolean OnEnterFullscreen(WebKitWebView* view, gpointer data);
  static gboolean OnLeaveFullscreen(WebKitWebView* view, gpointer data);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                gpointer data);
  static void OnFoundText(WebKitFindController* finder, guint count, gpointer data);
  static void OnFailedToFindText(WebKitFindController* finder, gpointer data);
  static void OnCountedMatches(WebKitFindController* finder, guint count, gpointer data);
  static gboolean OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer data);
  static void OnKeyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                            gpointer data);
  static void OnFocusEnter(GtkEventControllerFocus* controller, gpointer data);
  static gboolean OnOpenInspectorWindow(WebKitWebInspector* inspector, gpointer data);
  static void OnDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer data);
  static gboolean OnDecideDestination(WebKitDownload* download, const char* suggested_name, gpointer data);
  static void OnDownloadChanged(WebKitDownload* download, gpointer data);
  void WatchDownloads(WebKitWebView* view);
  bool IsAttached(WebKitWebView* view) const { return connections_.count(view) > 0; }
  // A view that its owner dropped without closing it is forgotten when it
  // goes, so no handler outlives it.
  static void OnViewFinalized(gpointer data, GObject* view);
  // The same for a network session whose downloads are watched.
  static void OnSessionFinalized(gpointer data, GObject* session);

  std::atomic<ContentDelegate*> delegate_;
  std::map<WebKitWebView*, std::vector<engine::SignalConnection>> connections_;
  std::map<WebKitNetworkSession*, engine::SignalConnection> download_watches_;
  std::vector<engine::SignalConnection> download_connections_;
  std::string store_hook_script_ = StoreHookScript();
};

}  // namespace zelto
