// What the tab pages report to the browser: the shared content client of
// every tab and popup browser turns the engine's callbacks into these calls,
// and the browser controller answers them. A browser is its web view, so the
// browser and its view are the same engine object here. Texts are UTF-8.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <string>

#include "engine/key_event.h"

namespace zelto {

class ContentDelegate {
 public:
  virtual ~ContentDelegate() = default;

  virtual void OnContentBrowserCreated(WebKitWebView* view, WebKitWebView* browser) = 0;
  // True: the close goes ahead through the browser's owner (not the
  // engine); false: it was refused and nothing changes.
  virtual bool OnContentDoClose(WebKitWebView* browser) = 0;
  virtual void OnContentBeforeClose(WebKitWebView* browser) = 0;
  virtual void OnAddressChange(WebKitWebView* browser, const std::string& url) = 0;
  virtual void OnTitleChange(WebKitWebView* browser, const std::string& title) = 0;
  // `icon_url` is empty when the page has no icon.
  virtual void OnFaviconChange(WebKitWebView* browser, const std::string& icon_url) = 0;
  virtual void OnStatusMessage(WebKitWebView* browser, const std::string& text) = 0;
  virtual void OnLoadingStateChange(WebKitWebView* browser, bool loading, bool can_go_back,
                                    bool can_go_forward) = 0;
  virtual void OnFullscreenChange(WebKitWebView* browser, bool fullscreen) = 0;
  virtual void OnBeforePopup(WebKitWebView* browser, const std::string& target_url, int32_t disposition) = 0;
  // True when the browser hosts the popup itself.
  virtual bool OnPopupViewCreated(WebKitWebView* opener_view, WebKitWebView* popup_view) = 0;
  virtual void OnOpenUrlInNewTab(WebKitWebView* browser, const std::string& url, bool foreground) = 0;
  // True when the key was consumed.
  virtual bool OnShortcut(const engine::KeyEvent& event) = 0;
  virtual void OnUserActivation(WebKitWebView* browser) {}
  virtual void OnFindResult(WebKitWebView* browser, int32_t count, int32_t active_ordinal, bool final_update) = 0;
  virtual void OnBuildContextMenu(WebKitWebView* browser, WebKitHitTestResult* params, WebKitContextMenu* model) = 0;
  // True when the command was one of the browser's own.
  virtual bool OnContextMenuCommand(WebKitWebView* browser, WebKitHitTestResult* params, int32_t command_id) = 0;
  virtual void OnBeforeDownload(WebKitWebView* browser, WebKitDownload* item, const std::string& suggested_name) = 0;
  virtual void OnDownloadUpdated(WebKitWebView* browser, WebKitDownload* item) = 0;
  virtual void OnContentFocused(WebKitWebView* browser) = 0;
  virtual void OnContentViewThemeChanged(WebKitWebView* view) = 0;
  // True keeps a navigating page from taking the keyboard focus.
  virtual bool ShouldRefusePageFocus() = 0;
  virtual void OnLoadProgress(WebKitWebView* browser, double progress) = 0;
  virtual void OnExternalAppLink(WebKitWebView* browser, const std::string& url) = 0;
  // `browser` may be null.
  virtual void OnExternalProtocolNavigation(WebKitWebView* browser, const std::string& url,
                                            const std::string& origin) = 0;
  virtual void OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) = 0;
  // A proxy that a load of `browser` goes through asks for a login. True
  // when credentials were supplied.
  virtual bool OnProxyAuth(WebKitWebView* browser, const std::string& host, int32_t port,
                           WebKitAuthenticationRequest* request) = 0;
  // The page's leave prompt (before it unloads). True when the delegate
  // answers the dialog, now or later; false leaves it to the engine.
  virtual bool OnBeforeUnloadDialog(WebKitWebView* browser, WebKitScriptDialog* dialog) { return false; }
  // The main frame committed `url`: the page now shown is this one.
  virtual void OnLoadCommitted(WebKitWebView* browser, const std::string& url) {}
  // A main-frame load of `url` failed; the engine may show its error page
  // for it next.
  virtual void OnLoadFailed(WebKitWebView* browser, const std::string& url) {}
  // The web process behind the browser ended; the view shows nothing.
  virtual void OnRenderProcessGone(WebKitWebView* browser) {}
};

}  // namespace zelto
