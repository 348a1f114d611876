/*
 * Takes links that reach the browser from outside and opens each in a session, and hands links
 * from pages that belong to other programs to the desktop. Incoming links wait in the shared
 * pending list until the link queue reports ready, then the remembered site, the setting or the
 * user's answer on a sheet picks the session. Outgoing ones pass a chain of checks that uses up
 * the user activation flag before a program starts or a sheet asks. Posted steps look the
 * controller up again when they run, since it may be gone by then.
 */
#include "browser/controller/external_links.h"

#include <filesystem>
#include <system_error>

#include "browser/controller/app_links.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/pending_links.h"
#include "browser/platform/platform.h"
#include "browser/tabs/content_client.h"
#include "core/url_input.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

// The links of this start's own command line.
std::vector<std::string> StartLinks() {
  // The error_code overload doesn't throw when the working directory can't be read, for instance
  // because it was deleted; the links are then parsed with an empty directory.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return LinksFromCommandLine(engine::CommandLine::Global(), error ? std::string() : here.string());
}

// What the link queue needs of the rest of the browser.
class LinkQueueLink : public LinkQueueHost {
 public:
  LinkQueueLink(BrowserController& controller, ExternalLinks& links) : controller_(controller), links_(links) {}

  bool AskingWhereALinkOpens() const override { return controller_.sheets().ShowsOrAwaits("openwith"); }
  void OpenExternalUrl(const std::string& url) override { links_.OpenExternalUrl(url); }
  std::vector<std::string> TakeWaitingLinks() override {
    std::vector<std::string> links = StartLinks();
    // A moved-from vector has no guaranteed content, so the clear() below is what ensures that no
    // link is taken twice.
    std::vector<std::string> handed_over = std::move(PendingLinks());
    PendingLinks().clear();
    links.insert(links.end(), handed_over.begin(), handed_over.end());
    return links;
  }
  void Post(std::function<void(LinkQueue&)> step) override {
    // The task captures only the step, not this object, and drops the step if the controller no
    // longer exists.
    PostUiTask([step = std::move(step)] {
      if (BrowserController* controller = BrowserController::Get()) step(controller->external_links().link_queue());
    });
  }

 private:
  BrowserController& controller_;
  ExternalLinks& links_;
};

}  // namespace

// `*this` is still under construction here; LinkQueueLink only stores the reference.
ExternalLinks::ExternalLinks(BrowserController& controller)
    : controller_(controller),
      app_links_(std::make_unique<AppLinks>(controller.data_dir())),
      links_(std::make_unique<LinkQueue>(std::make_unique<LinkQueueLink>(controller, *this))) {}

// Defined here, where AppLinks and LinkQueue are complete types, as unique_ptr needs that to
// delete them.
ExternalLinks::~ExternalLinks() = default;

// Works before a controller exists: the link is then parked in PendingLinks(), from where
// TakeWaitingLinks later collects it after the command line's own links.
void ExternalLinks::HandleExternalLink(const std::string& url) {
  BrowserController* controller = BrowserController::Get();
  if (controller && controller->external_links().link_queue().links_ready()) {
    controller->external_links().OpenExternalUrl(url);
  } else {
    PendingLinks().push_back(url);
  }
}

void ExternalLinks::OpenLinksFromCommandLine(const engine::CommandLine& command_line,
                                             const std::string& current_directory) {
  for (const std::string& link : LinksFromCommandLine(command_line, current_directory)) HandleExternalLink(link);
}

// Only looks: both sources keep their links, and one that is not openable doesn't count.
bool ExternalLinks::AnyPendingLinks() const {
  for (const std::string& link : StartLinks()) {
    if (IsOpenableLink(link)) return true;
  }
  for (const std::string& link : PendingLinks()) {
    if (IsOpenableLink(link)) return true;
  }
  return false;
}

void ExternalLinks::OpenExternalUrl(const std::string& url) {
  if (!IsOpenableLink(url) || controller_.close_sequence().closing()) return;
  controller_.Activate();
  const core::Workspace& workspace = controller_.workspace();
  const std::string host = core::DisplayHost(url);
  const core::Settings& settings = workspace.data.settings;
  // A remembered session that no longer exists fails IsSession, and the link falls through to the
  // general setting below.
  if (auto it = settings.site_sessions.find(host); it != settings.site_sessions.end() && workspace.IsSession(it->second)) {
    OpenInSession(it->second, url);
    return;
  }
  // With a single session there is nothing to ask. "ask" then reaches the last statement, where it
  // counts as no session id, so the active space gets the link.
  if (settings.external_open == "ask" && workspace.Sessions().size() > 1) {
    // True means the queue has taken the link, so the sheet already asking about another one is
    // not replaced.
    if (links_->WaitWhileAsking(url)) return;
    controller_.sheets().ShowSheet("openwith", json::Value{{"host", host}, {"url", url}});
    return;
  }
  OpenInSession(workspace.IsSession(settings.external_open) ? settings.external_open : workspace.data.active_space_id,
                url);
}

void ExternalLinks::OpenInSession(const std::string& session_id, const std::string& url) {
  const core::Workspace& workspace = controller_.workspace();
  // An isolated folder is a session inside a space, so the tab needs both ids. Any other id that
  // is not a space ends in the active space.
  if (const core::Folder* folder = workspace.FindFolder(session_id); folder && folder->isolated) {
    controller_.NewTab(folder->space_id, url, true, "", folder->id);
    return;
  }
  controller_.NewTab(workspace.FindSpace(session_id) ? session_id : workspace.data.active_space_id, url, true, "", "");
}

void ExternalLinks::OpenFromChromeWindow(const std::string& url, const std::string& context_path) {
  if (url.empty() || url == "about:blank") return;
  constexpr std::string_view kContextPrefix = "Account-";
  std::filesystem::path path(context_path);
  // A trailing slash leaves the path without a filename: "/data/Account-work/" becomes
  // "/data/Account-work", whose last part yields the session "work".
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  const std::string session = name.rfind(kContextPrefix, 0) == 0 ? name.substr(kContextPrefix.size()) : "";
  const core::Workspace& workspace = controller_.workspace();
  OpenInSession(workspace.IsSession(session) ? session : workspace.data.active_space_id, url);
}

void ExternalLinks::OpenExternalChoice(const std::string& url, const std::string& target_id, bool remember) {
  core::Workspace& workspace = controller_.workspace();
  // The sheet may have been open for a while, so the chosen session is checked again before
  // anything is stored or opened.
  if (!workspace.IsSession(target_id) || !IsOpenableLink(url)) return;
  if (remember) {
    // The key must be built with DisplayHost, as OpenExternalUrl looks it up that way. Without a
    // host nothing is stored, or one entry would match every link lacking a host.
    if (const std::string host = core::DisplayHost(url); !host.empty()) {
      workspace.data.settings.site_sessions[host] = target_id;
      controller_.ScheduleSave();
    }
  }
  controller_.sheets().HideSheet(false);
  OpenInSession(target_id, url);
}

void ExternalLinks::ForgetSiteSession(const std::string& host) {
  if (controller_.workspace().data.settings.site_sessions.erase(host) == 0) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

// The order matters: requests dropped by the early checks leave the user activation flag as it
// was, so they don't spend the user's gesture.
void ExternalLinks::OnExternalProtocol(uintptr_t browser_id, const std::string& url, const std::string& page_url) {
  if (controller_.close_sequence().closing()) return;
  const std::string scheme = SchemeOf(url);
  if (IsBrowserScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  if (browser_id != 0) {
    const core::Workspace& workspace = controller_.workspace();
    for (const auto& [tab_id, runtime] : controller_.runtimes()) {
      if (reinterpret_cast<uintptr_t>(runtime.browser.get()) != browser_id) continue;
      if (!runtime.opener_tab_id.empty() && !ShowedAPage(runtime) && workspace.FindTab(tab_id)) {
        // A blank tab a page opened only to reach this link goes away.
        controller_.FindRuntime(tab_id)->no_closed_record = true;
        // Closing is posted because it could change the runtimes map during this loop. The id is
        // copied, since `tab_id` refers into that map.
        PostUiTask([id = tab_id] {
          if (BrowserController* controller = BrowserController::Get()) controller->CloseTab(id, false);
        });
      } else if (tab_id != workspace.active_tab_id()) {
        // A background tab that has shown a page, or was not opened by another tab, can't start a
        // program or raise a sheet.
        return;
      }
      break;
    }
  }
  const std::string app = platform::ExternalHandlerName(url);
  if (app.empty() || !user_activation_ || controller_.sheets().sheet_mode() == "openapp") return;
  const std::string origin = AppLinks::OriginOf(page_url);
  const bool allowed = app_links_->Allowed(scheme, origin);
  // Cleared before both outcomes, so a second request needs a new activation even if the user
  // dismisses the sheet.
  user_activation_ = false;
  if (scheme == "mailto" || scheme == "news" || scheme == "snews" || allowed) {
    platform::OpenExternalUrl(url);
    return;
  }
  controller_.sheets().ShowSheet("openapp", json::Value{{"url", url},
                                                        {"scheme", scheme},
                                                        {"app", app},
                                                        {"origin", origin},
                                                        {"host", core::DisplayHost(page_url)}});
}

void ExternalLinks::OnExternalAppLink(WebKitWebView* browser, const std::string& url) {
  // A request for another window is not tied to its tab being the active
  // one; the page that asked still names the origin.
  const char* page = browser ? webkit_web_view_get_uri(browser) : nullptr;
  // Zero skips the tab check. The address can be null, from which a std::string must not be built.
  OnExternalProtocol(0, url, page ? page : "");
}

void ExternalLinks::LaunchExternalApp(const std::string& url, const std::string& origin, bool remember) {
  const std::string scheme = SchemeOf(url);
  if (IsBrowserScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  controller_.sheets().HideSheet(false);
  // Stores the same scheme and origin pair that OnExternalProtocol asks about, so the next such
  // request launches without the sheet.
  if (remember) app_links_->Allow(scheme, origin);
  platform::OpenExternalUrl(url);
}

}  // namespace zelto
