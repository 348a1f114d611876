// Clearing browsing data: the history of a space or of everything, and the
// cookies and the cache of the request contexts, one context after the
// other, with the times this browser first saw each cookie of a context,
// since the engine keeps no such time and clearing a time range needs them.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/workspace.h"
#include "engine/network_session.h"

namespace zelto {

// What the clearing needs of the rest of the browser: the workspace that
// names the sessions, the history and its saving, and the request contexts.
class DataClearingHost {
 public:
  virtual ~DataClearingHost() = default;
  virtual const core::Workspace& CurrentWorkspace() const = 0;
  virtual core::History& CurrentHistory() = 0;
  // The history lost entries and waits to be saved.
  virtual void ScheduleHistorySave() = 0;
  // Whether there are request contexts at all (none before the start).
  virtual bool HasContexts() const = 0;
  // The context of `id` once it is ready (made when it did not exist, with
  // the cookies of `cookie_source`); null while it is not.
  virtual engine::RequestContext ReadyContextFor(const std::string& id, const std::string& cookie_source) = 0;
  virtual engine::RequestContext ExistingContextFor(const std::string& id) = 0;
  // A clearing ended: contexts made only for it may go.
  virtual void OnClearingDone() = 0;
};

class DataClearing {
 public:
  // One context to clear; a routed folder's context copies the cookies of
  // `cookie_source`.
  struct ClearStep {
    std::string id;
    std::string cookie_source;
  };

  explicit DataClearing(std::unique_ptr<DataClearingHost> host);
  ~DataClearing();
  DataClearing(const DataClearing&) = delete;
  DataClearing& operator=(const DataClearing&) = delete;

  // Deletes the history (when `history` is set) and the cookies and the
  // cache (when their flags are set) of `target`: a space with its account
  // folders, one account folder, or everything when it is empty; the folders
  // with a proxy route of their own in those sessions lose the cookies and
  // the cache of their own contexts too. `range` is "hour", "day" or "week",
  // anything else means all time. `done` (may be empty) runs once every
  // targeted context has been cleared, with false when the engine failed to
  // clear one of them.
  void ClearBrowsingData(const std::string& target, const std::string& range, bool history, bool cookies, bool cache,
                         std::function<void(bool ok)> done = {});
  // Clears `kinds` from each step's context in turn, waiting for a context
  // that is not ready yet; `span_seconds` back from `cutoff` (0: all time).
  // `done` (may be empty) runs once every context is done, with false when
  // one of them failed.
  void Clear(std::vector<ClearStep> steps, WebKitWebsiteDataTypes kinds, int64_t span_seconds, int64_t cutoff,
             std::function<void(bool ok)> done);
  // The context of `id` became ready: the clearings waiting for it go on.
  void OnContextReady(const std::string& id);
  // Notes the cookies of a context as it first appears and whenever its
  // cookies change (Unix seconds; 0 for those the context held when it was
  // first seen in this run).
  void WatchCookies(const std::string& id, WebKitNetworkSession* context);
  // Stamps the cookies of the context not seen before with `when`.
  void StampCookies(const std::string& id, WebKitNetworkSession* context, int64_t when);

 private:
  struct ClearJob;
  // By context id, then by cookie (name, domain, path): when it was first
  // seen. Shared so that the engine's late answers find it gone.
  using CookieTimes = std::map<std::string, std::map<std::string, int64_t>>;

  void ContinueClearing(std::shared_ptr<ClearJob> job);
  void DeleteCookiesSince(const std::string& id, WebKitNetworkSession* context, int64_t cutoff,
                          std::function<void(bool)> done);

  std::unique_ptr<DataClearingHost> host_;
  std::vector<std::shared_ptr<ClearJob>> clear_jobs_;
  std::shared_ptr<CookieTimes> cookie_times_ = std::make_shared<CookieTimes>();
};

}  // namespace zelto
