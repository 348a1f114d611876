// The browser's own documents on disk, workspace.json and history.json: at
// start the data directory is tidied and both are read (a damaged or
// unreadable file is kept aside before a fresh one takes its place), and
// afterwards every change is written back, coalesced into one delayed write
// per document, or at once when the browser closes or loses its display.
// The workspace and the history themselves are the rest of the browser's,
// reached through the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "browser/controller/document_writer.h"
#include "core/history.h"
#include "core/workspace.h"

namespace zelto {

class SessionStore;

// What the session store needs of the rest of the browser.
class SessionStoreHost {
 public:
  virtual ~SessionStoreHost() = default;
  // The folder the documents and the login folders live in.
  virtual const std::filesystem::path& DataDir() const = 0;
  virtual core::Workspace& Workspace() = 0;
  virtual core::History& History() = 0;
  // Whether the close sequence has begun; it writes both documents itself.
  virtual bool Closing() const = 0;
  // Runs `step` on the UI thread after `delay_ms`, with the store of that
  // moment; nothing runs when there is none.
  virtual void PostDelayed(std::function<void(SessionStore&)> step, int64_t delay_ms) = 0;
  // The workspace is on its way to disk: the session cookies that changed
  // go with it, so that a crash brings back what the user last had.
  virtual void SaveSessionCookies() = 0;
};

class SessionStore {
 public:
  // A save waits this long after the first change it covers.
  static constexpr int64_t kSaveDelayMs = 800;
  static constexpr int64_t kHistorySaveDelayMs = 5000;
  enum class SaveMode { kBackground, kSynchronous };

  explicit SessionStore(std::unique_ptr<SessionStoreHost> host);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Before anything is read at start: the data directory and everything in
  // it made private, and temporary files of interrupted writes removed.
  void TidyDataDir();
  // The first steps of the start: the workspace (a corrupt or unreadable
  // file is kept aside) and the history (a corrupt file is kept aside).
  void LoadWorkspace();
  void LoadHistory();
  // After a repaired workspace: logs the "Account-" folders on disk that no
  // space, account or routed folder uses any more. They stay for recovery.
  void ReportUnusedProfileDirs();
  // Whether the start found a workspace document to take over.
  bool workspace_loaded() const { return workspace_loaded_; }
  // workspace.json was damaged at this start and repaired or replaced.
  bool workspace_repaired() const { return workspace_repaired_; }

  // One coalesced write of the document, counted from the first change it
  // covers; nothing once the browser is closing.
  void ScheduleSave();
  void ScheduleHistorySave();
  // workspace.json now: written on this thread when synchronous, else on
  // the file thread, with the session cookies.
  void SaveNow(SaveMode mode);
  // Both documents written now, on the calling (UI) thread. It touches no
  // widget, so the display-loss keeper may call it inside the toolkit's
  // error callback.
  void SaveBothNow();

  // Test seam: the writer's file write replaces the atomic write of both
  // documents.
  DocumentWriter& document_writer() { return writer_; }

 private:
  // Asks for one background `save` after `delay_ms`, unless one is pending
  // (as `pending` says) or the browser is closing.
  void Schedule(bool SessionStore::*pending, int64_t delay_ms, void (SessionStore::*save)(SaveMode));
  // The history's write; others save it through the schedule or with the
  // workspace in `SaveBothNow`.
  void SaveHistoryNow(SaveMode mode);

  std::unique_ptr<SessionStoreHost> host_;
  bool workspace_loaded_ = false;
  bool workspace_repaired_ = false;
  bool save_pending_ = false;
  bool history_save_pending_ = false;
  // The writes of workspace.json and history.json.
  DocumentWriter writer_;
};

}  // namespace zelto
