// Links between the browser and other applications. Links handed over by
// the desktop or a second start of the browser open in a tab of a session:
// the one remembered for their site, else the one the settings name, else
// the "openwith" sheet asks when more than one session fits. Links of a page
// to another application (mail, chat, any program registered on the desktop
// for a URL scheme) pass one gate: the user's gesture, then the "openapp"
// sheet unless the pair of scheme and page origin is allowed for good.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/command_line.h"

namespace zelto {

class AppLinks;
class BrowserController;
class LinkQueue;

class ExternalLinks {
 public:
  explicit ExternalLinks(BrowserController& controller);
  ~ExternalLinks();
  ExternalLinks(const ExternalLinks&) = delete;
  ExternalLinks& operator=(const ExternalLinks&) = delete;

  // A link from another application: opened now by the controller of this
  // process when the session is back, else kept until it is.
  static void HandleExternalLink(const std::string& url);
  // Links given on a command line, relative paths taken from the directory
  // that start was made in.
  void OpenLinksFromCommandLine(const engine::CommandLine& command_line, const std::string& current_directory);
  // Whether links from this start's command line or handed over since wait
  // to be opened.
  bool AnyPendingLinks() const;
  // Opens a link from outside where it belongs, or asks where it opens.
  void OpenExternalUrl(const std::string& url);
  // A foreground tab at the end of an account folder, or at the top level
  // of a space (the active one when the id names neither).
  void OpenInSession(const std::string& session_id, const std::string& url);
  // An address a window of the engine's own asked for: a tab of the session
  // whose request context the window used, named by that context's
  // directory ("Account-" + session id), else of the active space. Empty
  // addresses and "about:blank" open nothing.
  void OpenFromChromeWindow(const std::string& url, const std::string& context_path);
  // The answer of the "openwith" sheet; `remember` keeps the session for
  // the link's site.
  void OpenExternalChoice(const std::string& url, const std::string& target_id, bool remember);
  void ForgetSiteSession(const std::string& host);

  // A page's link to another application. `browser_id` names the tab whose
  // navigation it was (0 for a request for another window): only the
  // active tab may start an application, and a blank tab a page opened only
  // to reach the link closes. `origin` is the address of the page that asked.
  void OnExternalProtocol(uintptr_t browser_id, const std::string& url, const std::string& origin);
  // A request of `browser`'s page for another window that names another
  // application's link.
  void OnExternalAppLink(WebKitWebView* browser, const std::string& url);
  // The answer of the "openapp" sheet; `remember` allows the pair of scheme
  // and origin for good.
  void LaunchExternalApp(const std::string& url, const std::string& origin, bool remember);
  // A gesture of the user's in a page: the next link to another
  // application may start one. Each start takes the gesture.
  void NoteUserActivation() { user_activation_ = true; }
  bool user_activation() const { return user_activation_; }

  // The links that wait for the session or for the sheet that asks about
  // an earlier one.
  LinkQueue& link_queue() { return *links_; }
  // The pairs of scheme and page origin whose application links open
  // without asking.
  AppLinks& app_links() { return *app_links_; }

 private:
  BrowserController& controller_;
  std::unique_ptr<AppLinks> app_links_;
  std::unique_ptr<LinkQueue> links_;
  bool user_activation_ = true;
};

}  // namespace zelto
