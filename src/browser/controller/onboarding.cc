// The first-run choices of the welcome sheet and the clearing of browsing
// data.
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/data_clearing.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {

void BrowserController::FinishOnboarding(const json::Value& choices) {
  // A key missing from the choices leaves that setting as it was.
  for (const char* key : {"appearance", "theme"}) {
    if (const json::Value* value = json::Get(choices, key)) SetSetting(key, *value);
  }
  bool first = true;
  // The first choice restyles the space that already exists and the later ones add spaces. With
  // one space present, choices A, B and C turn it into A and append B and C.
  for (const json::Value& choice : json::Arr(choices, "spaces")) {
    const std::string name = json::Str(choice, "name", "");
    const std::string icon = json::Str(choice, "icon", "");
    const std::string color = json::Str(choice, "color", "");
    if (first) {
      first = false;
      if (workspace_.data.spaces.empty()) continue;
      core::Workspace::SpacePatch patch;
      patch.name = name;
      patch.icon = icon;
      patch.color = color;
      workspace_.UpdateSpace(workspace_.data.spaces.front().id, patch);
    } else {
      workspace_.AddSpace(name, color, icon, "");
    }
  }
  const json::Value account = json::Obj(choices, "account");
  // The presence of the key decides, not its content: a name that is not a string still makes a
  // folder, with an empty name. The folder goes into the first space, which the loop above may
  // just have renamed.
  if (const json::Value* name = json::Get(account, "name"); name && !workspace_.data.spaces.empty()) {
    workspace_.AddFolder(workspace_.data.spaces.front().id, name->is_string() ? name->get<std::string>() : "", true,
                         "", "", "");
  }
  core::Settings& settings = workspace_.data.settings;
  settings.onboarded = true;
  // Records the version named by the language bundle's profile, or 1 where the bundle has none.
  settings.onboarding_version = json::Int(json::Obj(l10n::Snapshot(), "profile"), "onboardingVersion", 1);
  sheets_->HideSheet(true);
  chrome_->UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

// An empty target means the whole browser, a space id means that space with its accounts, and the
// id of an isolated folder means that account alone. History is cleared here at once; cookies and
// cache are handed to data_clearing_ as a list of steps, together with `done`.
void BrowserController::ClearBrowsingData(const std::string& target, const std::string& range, bool history,
                                          bool cookies, bool cache, std::function<void(bool ok)> done) {
  // Seconds to look back. Any other range gives 0, which stands for no time limit in the branches
  // below.
  const int64_t span = range == "hour" ? 3600 : range == "day" ? 86400 : range == "week" ? 604800 : 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (history) {
    if (span && target.empty()) {
      // For example, with "week" and a clock at 1000000, the cutoff is 1000000 - 604800 = 395200.
      history_.ClearSince(now - span);
    } else if (span) {
      // The addresses are copied out before anything is removed, since the search returns pointers
      // to history entries and Remove changes the history they belong to.
      std::vector<std::string> recent;
      for (const core::HistoryEntry* entry : history_.Search("", 5000, target)) {
        if (entry->last_visit >= now - span) recent.push_back(entry->url);
      }
      for (const std::string& url : recent) history_.Remove(url, target);
    } else if (target.empty()) {
      history_.ClearSince(0);
    } else {
      history_.ClearSpace(target);
    }
    ScheduleHistorySave();
  }
  // The sessions to clear, then every other context that belongs to one of
  // them (folders with a route of their own hold copies of their session's
  // cookies), so a context made here copies cookies that are already gone.
  std::vector<std::string> sessions;
  const core::Folder* folder = workspace_.FindFolder(target);
  if (target.empty()) {
    sessions = workspace_.Sessions();
  } else if (workspace_.FindSpace(target)) {
    sessions.push_back(target);
    for (const core::Folder* account : workspace_.AccountsOf(target)) sessions.push_back(account->id);
  } else if (folder && folder->isolated) {
    // A folder that is not isolated has no session of its own, so as a target it adds none and no
    // cookies or cache are cleared for it.
    sessions.push_back(target);
  }
  std::vector<DataClearing::ClearStep> steps;
  for (const std::string& id : sessions) steps.push_back({id, ""});
  for (const core::Folder& routed : workspace_.data.folders) {
    // Isolated folders are sessions themselves and were handled above; a folder without a proxy
    // has no separate context to clear.
    if (routed.isolated || routed.proxy.empty()) continue;
    const std::string session = workspace_.SessionFor(routed.space_id, routed.id);
    // The second field names the session whose cookies the folder's context copies. Clearing space
    // s1 with account a1 and a proxied folder f1 that uses the session of s1 gives {s1, ""}, {a1,
    // ""}, {f1, "s1"}.
    if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) steps.push_back({routed.id, session});
  }
  // The flags are combined as integers, so the result has to be cast back to the enum. With
  // neither box ticked it is 0.
  const auto kinds = static_cast<WebKitWebsiteDataTypes>(
      (cookies ? WEBKIT_WEBSITE_DATA_COOKIES : 0) |
      (cache ? WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE : 0));
  // Clear is still called with no steps, for instance when only history was chosen, because `done`
  // is passed on through it and nowhere else here.
  if (!space_profiles_ || !kinds) steps.clear();
  data_clearing_->Clear(std::move(steps), kinds, span, now - span, std::move(done));
}

// What the clearing reads of the request contexts.
class BrowserController::DataClearingLink : public DataClearingHost {
 public:
  explicit DataClearingLink(BrowserController& controller) : c_(controller) {}

  bool HasContexts() const override { return c_.space_profiles_ != nullptr; }
  engine::RequestContext ReadyContextFor(const std::string& id, const std::string& cookie_source) override {
    // Without profiles the answer is an empty context, so a caller has to be ready for one.
    return c_.space_profiles_ ? c_.space_profiles_->ReadyContextFor(id, cookie_source) : engine::RequestContext();
  }
  engine::RequestContext ExistingContextFor(const std::string& id) override {
    return c_.space_profiles_ ? c_.space_profiles_->ExistingContextFor(id) : engine::RequestContext();
  }
  void OnClearingDone() override {
    // Contexts may have been made only for the clearing, so unused ones are let go before the
    // pages receive the new state.
    c_.ReleaseUnusedProfiles();
    c_.PushState();
  }

 private:
  BrowserController& c_;
};

// The link is owned by the returned object and keeps a reference to this controller, so that
// object must not outlive the controller.
std::unique_ptr<DataClearing> BrowserController::MakeDataClearing() {
  return std::make_unique<DataClearing>(std::make_unique<DataClearingLink>(*this));
}

}  // namespace zelto
