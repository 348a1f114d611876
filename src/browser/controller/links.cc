// Links handed over by other applications (the desktop, a second start of
// the browser): where they open, the sheet that asks when more than one
// session fits, and the sites remembered for a session.
#include <filesystem>
#include <system_error>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/pending_links.h"
#include "core/url_input.h"

namespace zelto {

void BrowserController::OpenLinksFromCommandLine(const engine::CommandLine& command_line,
                                                 const std::string& current_directory) {
  for (const std::string& link : LinksFromCommandLine(command_line, current_directory)) HandleExternalLink(link);
}

void BrowserController::HandleExternalLink(const std::string& url) {
  BrowserController* controller = Get();
  if (controller && controller->links_ready_) {
    controller->OpenExternalUrl(url);
  } else {
    PendingLinks().push_back(url);
  }
}

void BrowserController::OpenPendingLinks() {
  links_ready_ = true;
  // This start's own links first, then those that later starts handed over
  // while the session was coming back.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  OpenLinksFromCommandLine(engine::CommandLine::Global(), error ? std::string() : here.string());
  std::vector<std::string> waiting = std::move(PendingLinks());
  PendingLinks().clear();
  for (const std::string& link : waiting) OpenExternalUrl(link);
}

bool BrowserController::AnyPendingLinks() const {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  for (const std::string& link : LinksFromCommandLine(engine::CommandLine::Global(), error ? std::string() : here.string())) {
    if (IsOpenableLink(link)) return true;
  }
  for (const std::string& link : PendingLinks()) {
    if (IsOpenableLink(link)) return true;
  }
  return false;
}

void BrowserController::OpenExternalUrl(const std::string& url) {
  if (!IsOpenableLink(url) || close_->closing()) return;
  Activate();
  const std::string host = core::DisplayHost(url);
  const core::Settings& settings = workspace_.data.settings;
  if (auto it = settings.site_sessions.find(host); it != settings.site_sessions.end() && workspace_.IsSession(it->second)) {
    OpenInSession(it->second, url);
    return;
  }
  if (settings.external_open == "ask" && workspace_.Sessions().size() > 1) {
    if (AskingWhereALinkOpens()) {
      links_to_ask_.push_back(url);
      return;
    }
    sheets_->ShowSheet("openwith", json::Value{{"host", host}, {"url", url}});
    return;
  }
  OpenInSession(workspace_.IsSession(settings.external_open) ? settings.external_open
                                                             : workspace_.data.active_space_id,
                url);
}

bool BrowserController::AskingWhereALinkOpens() const {
  return sheets_->ShowsOrAwaits("openwith");
}

void BrowserController::AskAgainAboutLink(const std::string& url) { links_to_ask_.push_front(url); }

void BrowserController::AskAboutNextLink() {
  if (links_to_ask_.empty()) return;
  // After the answer's own tab has opened; the next link may have a site
  // remembered by that answer and then opens without asking.
  PostToController([](BrowserController& controller) {
    if (controller.links_to_ask_.empty() || controller.AskingWhereALinkOpens()) return;
    const std::string url = std::move(controller.links_to_ask_.front());
    controller.links_to_ask_.pop_front();
    controller.OpenExternalUrl(url);
    // A link that needed no question lets the one after it go on.
    if (!controller.AskingWhereALinkOpens()) controller.AskAboutNextLink();
  });
}

void BrowserController::OpenInSession(const std::string& session_id, const std::string& url) {
  if (const core::Folder* folder = workspace_.FindFolder(session_id); folder && folder->isolated) {
    NewTab(folder->space_id, url, true, "", folder->id);
    return;
  }
  NewTab(workspace_.FindSpace(session_id) ? session_id : workspace_.data.active_space_id, url, true, "", "");
}

void BrowserController::OpenFromChromeWindow(const std::string& url, const std::string& context_path) {
  if (url.empty() || url == "about:blank") return;
  constexpr std::string_view kContextPrefix = "Account-";
  std::filesystem::path path(context_path);
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  const std::string session = name.rfind(kContextPrefix, 0) == 0 ? name.substr(kContextPrefix.size()) : "";
  OpenInSession(workspace_.IsSession(session) ? session : workspace_.data.active_space_id, url);
}

void BrowserController::OpenExternalChoice(const std::string& url, const std::string& target_id, bool remember) {
  if (!workspace_.IsSession(target_id) || !IsOpenableLink(url)) return;
  if (remember) {
    if (const std::string host = core::DisplayHost(url); !host.empty()) {
      workspace_.data.settings.site_sessions[host] = target_id;
      ScheduleSave();
    }
  }
  sheets_->HideSheet(false);
  OpenInSession(target_id, url);
}

void BrowserController::ForgetSiteSession(const std::string& host) {
  if (workspace_.data.settings.site_sessions.erase(host) == 0) return;
  ScheduleSave();
  PushState();
}

}  // namespace zelto
