// The first-run choices of the welcome sheet and the clearing of browsing
// data.
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"
#include "engine/cookies.h"

namespace zelto {

void BrowserController::FinishOnboarding(const json::Value& choices) {
  for (const char* key : {"appearance", "theme"}) {
    if (const json::Value* value = json::Get(choices, key)) SetSetting(key, *value);
  }
  bool first = true;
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
  if (const json::Value* name = json::Get(account, "name"); name && !workspace_.data.spaces.empty()) {
    workspace_.AddFolder(workspace_.data.spaces.front().id, name->is_string() ? name->get<std::string>() : "", true,
                         "", "", "");
  }
  core::Settings& settings = workspace_.data.settings;
  settings.onboarded = true;
  settings.onboarding_version = json::Int(json::Obj(l10n::Snapshot(), "profile"), "onboardingVersion", 1);
  HideSheet(true);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::ClearBrowsingData(const std::string& target, const std::string& range, bool history,
                                          bool cookies, bool cache, std::function<void(bool ok)> done) {
  const int64_t span = range == "hour" ? 3600 : range == "day" ? 86400 : range == "week" ? 604800 : 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (history) {
    if (span && target.empty()) {
      history_.ClearSince(now - span);
    } else if (span) {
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
    sessions.push_back(target);
  }
  std::vector<ClearStep> steps;
  for (const std::string& id : sessions) steps.push_back({id, ""});
  for (const core::Folder& routed : workspace_.data.folders) {
    if (routed.isolated || routed.proxy.empty()) continue;
    const std::string session = workspace_.SessionFor(routed.space_id, routed.id);
    if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) steps.push_back({routed.id, session});
  }
  const auto kinds = static_cast<WebKitWebsiteDataTypes>(
      (cookies ? WEBKIT_WEBSITE_DATA_COOKIES : 0) |
      (cache ? WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE : 0));
  if (!space_profiles_ || !kinds) steps.clear();
  auto job = std::make_shared<ClearJob>();
  job->steps = std::move(steps);
  job->kinds = kinds;
  // The engine takes the span in microseconds; 0 means all time.
  job->span = static_cast<GTimeSpan>(span) * G_TIME_SPAN_SECOND;
  job->cutoff = now - span;
  job->done = std::move(done);
  clear_jobs_.push_back(job);
  ContinueClearing(job);
}

// Clears the job's next context once it is ready (a context that did not
// exist is made for it); the job ends when every context is done.
void BrowserController::ContinueClearing(std::shared_ptr<ClearJob> job) {
  if (job->pending) return;
  while (job->next < job->steps.size()) {
    const ClearStep& step = job->steps[job->next];
    engine::RequestContext context = space_profiles_ ? space_profiles_->ReadyContextFor(step.id, step.cookie_source)
                                                     : engine::RequestContext();
    if (!context) {
      if (!space_profiles_) {
        job->ok = false;
        ++job->next;
        continue;
      }
      // Not ready yet: the ready report of that context continues the job.
      job->waiting_for = step.id;
      return;
    }
    job->waiting_for.clear();
    ++job->next;
    // The engine cannot delete cookies by the time they were set: with a
    // range, the cookies set within it go by what this browser saw.
    const bool by_ledger = job->span && (job->kinds & WEBKIT_WEBSITE_DATA_COOKIES);
    const auto engine_kinds = static_cast<WebKitWebsiteDataTypes>(
        by_ledger ? (job->kinds & ~WEBKIT_WEBSITE_DATA_COOKIES) : job->kinds);
    if (by_ledger) {
      ++job->pending;
      DeleteCookiesSince(step.id, context.get(), job->cutoff, [weak = std::weak_ptr<ClearJob>(job)](bool ok) {
        std::shared_ptr<ClearJob> job = weak.lock();
        BrowserController* controller = BrowserController::Get();
        if (!job || !controller) return;
        if (!ok) job->ok = false;
        --job->pending;
        controller->ContinueClearing(job);
      });
    }
    if (!engine_kinds) return;
    ++job->pending;
    struct Call {
      std::weak_ptr<ClearJob> job;
      engine::RequestContext context;
    };
    auto* call = new Call{job, context};
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(context.get()), engine_kinds, job->span, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          const bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
          if (error) g_error_free(error);
          std::shared_ptr<ClearJob> job = call->job.lock();
          BrowserController* controller = BrowserController::Get();
          if (!job || !controller) return;
          if (!cleared) job->ok = false;
          --job->pending;
          controller->ContinueClearing(job);
        },
        call);
    return;
  }
  std::erase(clear_jobs_, job);
  ReleaseUnusedProfiles();
  PushState();
  if (job->done) job->done(job->ok);
}

namespace {

std::string CookieKey(const engine::Cookie& cookie) {
  const engine::CookieFields fields = cookie.fields();
  return fields.name + '\n' + fields.domain + '\n' + fields.path;
}

}  // namespace

void BrowserController::WatchCookies(const std::string& id, WebKitNetworkSession* context) {
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(context);
  if (!manager || g_object_get_data(G_OBJECT(manager), "zelto-cookie-ledger")) return;
  g_object_set_data(G_OBJECT(manager), "zelto-cookie-ledger", GINT_TO_POINTER(1));
  // What a context holds when it is first seen in this run was set before
  // it (time 0); a context made again later holds what was set meanwhile.
  StampCookies(id, context, cookie_times_.count(id) ? static_cast<int64_t>(std::time(nullptr)) : 0);
  auto* name = new std::string(id);
  g_signal_connect_data(
      manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
        BrowserController* controller = BrowserController::Get();
        if (!controller || !controller->space_profiles_) return;
        const std::string& id = *static_cast<std::string*>(data);
        engine::RequestContext context = controller->space_profiles_->ExistingContextFor(id);
        if (context) controller->StampCookies(id, context.get(), static_cast<int64_t>(std::time(nullptr)));
      }),
      name, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

void BrowserController::StampCookies(const std::string& id, WebKitNetworkSession* context, int64_t when) {
  engine::GetAllCookies(context, [id, when](std::optional<engine::CookieList> cookies) {
    BrowserController* controller = BrowserController::Get();
    if (!controller || !cookies) return;
    std::map<std::string, int64_t>& seen = controller->cookie_times_[id];
    std::map<std::string, int64_t> now;
    for (const engine::Cookie& cookie : *cookies) {
      const std::string key = CookieKey(cookie);
      auto known = seen.find(key);
      now[key] = known != seen.end() ? known->second : when;
    }
    seen = std::move(now);
  });
}

void BrowserController::DeleteCookiesSince(const std::string& id, WebKitNetworkSession* context, int64_t cutoff,
                                           std::function<void(bool)> done) {
  engine::RequestContext held = engine::Retain(context);
  engine::GetAllCookies(context, [id, held, cutoff, done](std::optional<engine::CookieList> cookies) {
    BrowserController* controller = BrowserController::Get();
    if (!controller || !cookies) {
      done(false);
      return;
    }
    const std::map<std::string, int64_t>& seen = controller->cookie_times_[id];
    engine::CookieList doomed;
    for (engine::Cookie& cookie : *cookies) {
      // A cookie not seen yet was set a moment ago.
      auto known = seen.find(CookieKey(cookie));
      if (known == seen.end() || known->second >= cutoff) doomed.push_back(std::move(cookie));
    }
    if (doomed.empty()) {
      done(true);
      return;
    }
    auto remaining = std::make_shared<size_t>(doomed.size());
    auto all_ok = std::make_shared<bool>(true);
    for (const engine::Cookie& cookie : doomed) {
      engine::DeleteCookie(held.get(), cookie, [remaining, all_ok, done](bool ok) {
        if (!ok) *all_ok = false;
        if (--*remaining == 0) done(*all_ok);
      });
    }
  });
}

}  // namespace zelto
