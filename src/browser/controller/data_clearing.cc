#include "browser/controller/data_clearing.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "engine/cookies.h"

namespace zelto {

struct DataClearing::ClearJob {
  // A job lives only in its clearing's list, so a job that is still there
  // has its clearing.
  DataClearing* owner = nullptr;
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

namespace {

std::string CookieKey(const engine::Cookie& cookie) {
  const engine::CookieFields fields = cookie.fields();
  return fields.name + '\n' + fields.domain + '\n' + fields.path;
}

}  // namespace

DataClearing::DataClearing(std::unique_ptr<DataClearingHost> host) : host_(std::move(host)) {}

DataClearing::~DataClearing() = default;

void DataClearing::ClearBrowsingData(const std::string& target, const std::string& range, bool history, bool cookies,
                                     bool cache, std::function<void(bool ok)> done) {
  const core::Workspace& workspace = host_->CurrentWorkspace();
  const int64_t span = range == "hour" ? 3600 : range == "day" ? 86400 : range == "week" ? 604800 : 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (history) {
    core::History& visits = host_->CurrentHistory();
    if (span && target.empty()) {
      visits.ClearSince(now - span);
    } else if (span) {
      std::vector<std::string> recent;
      for (const core::HistoryEntry* entry : visits.Search("", 5000, target)) {
        if (entry->last_visit >= now - span) recent.push_back(entry->url);
      }
      for (const std::string& url : recent) visits.Remove(url, target);
    } else if (target.empty()) {
      visits.ClearSince(0);
    } else {
      visits.ClearSpace(target);
    }
    host_->ScheduleHistorySave();
  }
  // The sessions to clear, then every other context that belongs to one of
  // them (folders with a route of their own hold copies of their session's
  // cookies), so a context made here copies cookies that are already gone.
  std::vector<std::string> sessions;
  const core::Folder* folder = workspace.FindFolder(target);
  if (target.empty()) {
    sessions = workspace.Sessions();
  } else if (workspace.FindSpace(target)) {
    sessions.push_back(target);
    for (const core::Folder* account : workspace.AccountsOf(target)) sessions.push_back(account->id);
  } else if (folder && folder->isolated) {
    sessions.push_back(target);
  }
  std::vector<ClearStep> steps;
  for (const std::string& id : sessions) steps.push_back({id, ""});
  for (const core::Folder& routed : workspace.data.folders) {
    if (routed.isolated || routed.proxy.empty()) continue;
    const std::string session = workspace.SessionFor(routed.space_id, routed.id);
    if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) steps.push_back({routed.id, session});
  }
  const auto kinds = static_cast<WebKitWebsiteDataTypes>(
      (cookies ? WEBKIT_WEBSITE_DATA_COOKIES : 0) |
      (cache ? WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE : 0));
  if (!host_->HasContexts() || !kinds) steps.clear();
  Clear(std::move(steps), kinds, span, now - span, std::move(done));
}

void DataClearing::Clear(std::vector<ClearStep> steps, WebKitWebsiteDataTypes kinds, int64_t span_seconds,
                         int64_t cutoff, std::function<void(bool ok)> done) {
  auto job = std::make_shared<ClearJob>();
  job->owner = this;
  job->steps = std::move(steps);
  job->kinds = kinds;
  // The engine takes the span in microseconds; 0 means all time.
  job->span = static_cast<GTimeSpan>(span_seconds) * G_TIME_SPAN_SECOND;
  job->cutoff = cutoff;
  job->done = std::move(done);
  clear_jobs_.push_back(job);
  ContinueClearing(job);
}

void DataClearing::OnContextReady(const std::string& id) {
  for (std::shared_ptr<ClearJob> job : std::vector<std::shared_ptr<ClearJob>>(clear_jobs_)) {
    if (job->waiting_for == id) ContinueClearing(job);
  }
}

// Clears the job's next context once it is ready (a context that did not
// exist is made for it); the job ends when every context is done.
void DataClearing::ContinueClearing(std::shared_ptr<ClearJob> job) {
  if (job->pending) return;
  while (job->next < job->steps.size()) {
    const ClearStep& step = job->steps[job->next];
    engine::RequestContext context =
        host_->HasContexts() ? host_->ReadyContextFor(step.id, step.cookie_source) : engine::RequestContext();
    if (!context) {
      if (!host_->HasContexts()) {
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
        if (!job) return;
        if (!ok) job->ok = false;
        --job->pending;
        job->owner->ContinueClearing(job);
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
          if (!job) return;
          if (!cleared) job->ok = false;
          --job->pending;
          job->owner->ContinueClearing(job);
        },
        call);
    return;
  }
  std::erase(clear_jobs_, job);
  host_->OnClearingDone();
  if (job->done) job->done(job->ok);
}

void DataClearing::WatchCookies(const std::string& id, WebKitNetworkSession* context) {
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(context);
  if (!manager || g_object_get_data(G_OBJECT(manager), "zelto-cookie-ledger")) return;
  g_object_set_data(G_OBJECT(manager), "zelto-cookie-ledger", GINT_TO_POINTER(1));
  // What a context holds when it is first seen in this run was set before
  // it (time 0); a context made again later holds what was set meanwhile.
  StampCookies(id, context, cookie_times_->count(id) ? static_cast<int64_t>(std::time(nullptr)) : 0);
  struct Watch {
    std::string id;
    // The times outlive nothing of the clearing: while they are there, so
    // is `owner`.
    std::weak_ptr<CookieTimes> times;
    DataClearing* owner;
  };
  g_signal_connect_data(
      manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
        const auto* watch = static_cast<Watch*>(data);
        if (watch->times.expired()) return;
        engine::RequestContext context = watch->owner->host_->ExistingContextFor(watch->id);
        if (context) watch->owner->StampCookies(watch->id, context.get(), static_cast<int64_t>(std::time(nullptr)));
      }),
      new Watch{id, cookie_times_, this}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
      GConnectFlags(0));
}

void DataClearing::StampCookies(const std::string& id, WebKitNetworkSession* context, int64_t when) {
  engine::GetAllCookies(context, [id, when, weak = std::weak_ptr<CookieTimes>(cookie_times_)](
                                     std::optional<engine::CookieList> cookies) {
    std::shared_ptr<CookieTimes> times = weak.lock();
    if (!times || !cookies) return;
    std::map<std::string, int64_t>& seen = (*times)[id];
    std::map<std::string, int64_t> now;
    for (const engine::Cookie& cookie : *cookies) {
      const std::string key = CookieKey(cookie);
      auto known = seen.find(key);
      now[key] = known != seen.end() ? known->second : when;
    }
    seen = std::move(now);
  });
}

void DataClearing::DeleteCookiesSince(const std::string& id, WebKitNetworkSession* context, int64_t cutoff,
                                      std::function<void(bool)> done) {
  engine::RequestContext held = engine::Retain(context);
  engine::GetAllCookies(context, [id, held, cutoff, done, weak = std::weak_ptr<CookieTimes>(cookie_times_)](
                                     std::optional<engine::CookieList> cookies) {
    std::shared_ptr<CookieTimes> times = weak.lock();
    if (!times || !cookies) {
      done(false);
      return;
    }
    const std::map<std::string, int64_t>& seen = (*times)[id];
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
