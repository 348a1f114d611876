// Links handed over by other applications (the desktop, a second start of
// the browser): where they open, the sheet that asks when more than one
// session fits, and the sites remembered for a session.
#include <filesystem>
#include <system_error>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/pending_links.h"
#include "core/url_input.h"

namespace zelto {

void BrowserController::OpenLinksFromCommandLine(const engine::CommandLine& command_line,
                                                 const std::string& current_directory) {
  for (const std::string& link : LinksFromCommandLine(command_line, current_directory)) HandleExternalLink(link);
}

// May run before there is a controller or before the session is back. The link then waits in
// PendingLinks, outside any controller, until TakeWaitingLinks collects it.
void BrowserController::HandleExternalLink(const std::string& url) {
  BrowserController* controller = Get();
  if (controller && controller->links_->links_ready()) {
    controller->OpenExternalUrl(url);
  } else {
    PendingLinks().push_back(url);
  }
}

// What the link queue needs of the controller.
class BrowserController::LinkQueueLink : public LinkQueueHost {
 public:
  explicit LinkQueueLink(BrowserController& controller) : c_(controller) {}

  bool AskingWhereALinkOpens() const override { return c_.sheets_->ShowsOrAwaits("openwith"); }
  void OpenExternalUrl(const std::string& url) override { c_.OpenExternalUrl(url); }
  std::vector<std::string> TakeWaitingLinks() override {
    // The error code overload does not throw: when the current directory cannot be read, relative
    // arguments are resolved against an empty one.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    std::vector<std::string> links =
        LinksFromCommandLine(engine::CommandLine::Global(), error ? std::string() : here.string());
    std::vector<std::string> handed_over = std::move(PendingLinks());
    // A moved-from vector has no guaranteed content, so it is cleared explicitly; leftovers would
    // open a second time.
    PendingLinks().clear();
    links.insert(links.end(), handed_over.begin(), handed_over.end());
    return links;
  }
  void Post(std::function<void(LinkQueue&)> step) override {
    PostToController([step = std::move(step)](BrowserController& controller) { step(*controller.links_); });
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<LinkQueue> BrowserController::MakeLinkQueue() {
  return std::make_unique<LinkQueue>(std::make_unique<LinkQueueLink>(*this));
}

// Only looks: the links stay where they are for TakeWaitingLinks. Arguments that are not openable
// links do not count.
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
  // A remembered site goes before the general setting. An entry whose session no longer exists is
  // passed over and the link is handled as if nothing were remembered.
  if (auto it = settings.site_sessions.find(host); it != settings.site_sessions.end() && workspace_.IsSession(it->second)) {
    OpenInSession(it->second, url);
    return;
  }
  // With a single session there is nothing to ask. A link that has to wait comes back through this
  // function later and passes the same checks again.
  if (settings.external_open == "ask" && workspace_.Sessions().size() > 1) {
    if (links_->WaitWhileAsking(url)) return;
    sheets_->ShowSheet("openwith", json::Value{{"host", host}, {"url", url}});
    return;
  }
  // The setting holds a session id or a word such as "ask". A value that is no session, including
  // "ask" with just one session, leads to the active space.
  OpenInSession(workspace_.IsSession(settings.external_open) ? settings.external_open
                                                             : workspace_.data.active_space_id,
                url);
}

// A session id names either an isolated folder or a space. A plain folder or an unknown id falls
// back to the active space.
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
  // A path ending in a slash has no file name, so its parent is taken: "/p/Account-7/" becomes
  // "/p/Account-7" and yields session "7". A name that leads to no existing session opens in the
  // active space.
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  const std::string session = name.rfind(kContextPrefix, 0) == 0 ? name.substr(kContextPrefix.size()) : "";
  OpenInSession(workspace_.IsSession(session) ? session : workspace_.data.active_space_id, url);
}

void BrowserController::OpenExternalChoice(const std::string& url, const std::string& target_id, bool remember) {
  // The answer may arrive after its session was deleted; then the sheet stays open and nothing is
  // stored.
  if (!workspace_.IsSession(target_id) || !IsOpenableLink(url)) return;
  if (remember) {
    // Stored before the sheet closes, because the next waiting link may belong to the same site
    // and then needs no question.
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
