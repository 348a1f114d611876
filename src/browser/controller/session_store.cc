#include "browser/controller/session_store.h"

#include <algorithm>

#include "browser/profiles/space_profiles.h"
#include "core/files.h"
#include "core/json.h"
#include "core/store.h"
#include "engine/logging.h"

namespace zelto {
namespace {

constexpr char kWorkspaceFile[] = "workspace.json";
constexpr char kHistoryFile[] = "history.json";

// Our files are all JSON written through WriteFileAtomic, whose temporary
// file is the target's name with ".tmp" added.
void RemoveLeftoverTemporaries(const std::filesystem::path& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json.tmp")) continue;
    const std::string target = it->path().string().substr(0, it->path().string().size() - 4);
    if (core::RemoveLeftoverTemporary(target)) LOG(INFO) << "removed the unfinished write " << QuotedPath(name);
  }
}

// True when `text` held something but no copy of it could be written.
bool CopyFailed(const std::string& copy, std::string_view text) {
  return copy.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

}  // namespace

SessionStore::SessionStore(std::unique_ptr<SessionStoreHost> host) : host_(std::move(host)) {}

SessionStore::~SessionStore() = default;

void SessionStore::TidyDataDir() {
  const std::filesystem::path& dir = host_->DataDir();
  // Cookies, tokens and proxy passwords live here; folders made by an older
  // build, or before the user's umask was strict, may be open to others.
  core::MakeTreePrivate(dir.string());
  RemoveLeftoverTemporaries(dir);
  RemoveLeftoverTemporaries(dir / "Extensions");
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("Account-")) RemoveLeftoverTemporaries(it->path());
  }
}

void SessionStore::ReportUnusedProfileDirs() {
  constexpr std::string_view kPrefix = kProfilePrefix;
  const std::filesystem::path& dir = host_->DataDir();
  const std::vector<std::string> used = host_->Workspace().NetworkContexts();
  std::vector<std::string> unused;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !it->is_directory(error)) continue;
    if (std::find(used.begin(), used.end(), name.substr(kPrefix.size())) == used.end()) unused.push_back(name);
  }
  if (unused.empty()) return;
  std::sort(unused.begin(), unused.end());
  std::string names;
  for (const std::string& name : unused) names += (names.empty() ? "" : ", ") + QuotedPath(name);
  LOG(WARNING) << "the repaired workspace no longer uses " << unused.size()
               << (unused.size() == 1 ? " folder" : " folders") << " of cookies and site data: " << names
               << "; they are kept in " << QuotedPath(dir.string()) << " and not deleted";
}

void SessionStore::LoadWorkspace() {
  core::Workspace& workspace = host_->Workspace();
  const std::filesystem::path path = host_->DataDir() / kWorkspaceFile;
  workspace_loaded_ = false;
  workspace_repaired_ = false;
  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
  // Only a regular file is read: reading a directory in its place would not
  // come back as a plain failure.
  std::optional<std::string> text =
      std::filesystem::is_regular_file(path, error) ? core::ReadFile(path.string()) : std::nullopt;
  if (text) {
    core::WorkspaceReadReport report;
    if (std::optional<core::WorkspaceData> data = core::ParseWorkspace(*text, &report)) {
      workspace = core::Workspace(std::move(*data));
      workspace_loaded_ = true;
      // The repair may have had to drop records the user made: the text as
      // it was stays beside the file, so they can still be recovered.
      if (std::string dropped = core::DroppedRecordsSummary(report, workspace.data); !dropped.empty()) {
        workspace_repaired_ = true;
        const std::string copy = core::KeepCorruptCopy(path.string(), *text);
        LOG(ERROR) << "workspace.json was damaged; the repair dropped " << dropped << "; "
                   << core::DescribeCorruptCopy(copy, *text);
        if (CopyFailed(copy, *text)) writer_.HoldDamagedText(path, std::move(*text));
      }
      return;
    }
    workspace_repaired_ = true;
    const std::string copy = core::KeepCorruptCopy(path.string(), *text);
    LOG(ERROR) << "workspace.json is corrupt; starting fresh; " << core::DescribeCorruptCopy(copy, *text);
    if (CopyFailed(copy, *text)) writer_.HoldDamagedText(path, std::move(*text));
  } else if (exists) {
    // A file that is there but cannot be read is still the user's data: it
    // goes aside before the default workspace is written in its place.
    workspace_repaired_ = true;
    const std::string moved = core::MoveCorruptAside(path.string());
    if (moved.empty()) {
      LOG(ERROR) << "workspace.json cannot be read and could not be moved aside; starting fresh";
      writer_.HoldDamagedText(path, std::nullopt);
    } else {
      LOG(ERROR) << "workspace.json cannot be read; moved it to " << QuotedPath(moved) << " and starting fresh";
    }
  }
  workspace = core::Workspace();
}

void SessionStore::LoadHistory() {
  core::History& history = host_->History();
  const std::filesystem::path path = host_->DataDir() / kHistoryFile;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
  std::optional<std::string> text =
      std::filesystem::is_regular_file(path, error) ? core::ReadFile(path.string()) : std::nullopt;
  if (!text) {
    // Moved aside, or the next save could not write the file in its place.
    const std::string moved = core::MoveCorruptAside(path.string());
    LOG(ERROR) << "history.json cannot be read; "
               << (moved.empty() ? "could not move it aside" : "moved it to " + QuotedPath(moved))
               << "; starting with an empty history";
    if (moved.empty()) writer_.HoldDamagedText(path, std::nullopt);
    return;
  }
  if (std::optional<core::History> parsed = core::History::Parse(*text)) {
    history = std::move(*parsed);
    // Entries that are there but of the wrong shape would be gone with the
    // next save; the text as it was stays beside the file.
    const json::Value raw = json::ParseRepairingUtf8(*text);
    const json::Value* entries = json::Get(raw, "entries");
    if (entries && (!entries->is_array() || entries->size() > history.entries.size())) {
      const std::string copy = core::KeepCorruptCopy(path.string(), *text);
      LOG(ERROR) << "history.json was damaged; "
                 << (entries->is_array() ? std::to_string(entries->size() - history.entries.size()) +
                                               " entries could not be read"
                                         : std::string("\"entries\" is not a list"))
                 << "; " << core::DescribeCorruptCopy(copy, *text);
      if (CopyFailed(copy, *text)) writer_.HoldDamagedText(path, std::move(*text));
    }
    return;
  }
  // The empty history replaces the file at the next save; its old text is
  // kept so that nothing the user had is lost without a trace.
  const std::string copy = core::KeepCorruptCopy(path.string(), *text);
  LOG(ERROR) << "history.json is corrupt; starting with an empty history; " << core::DescribeCorruptCopy(copy, *text);
  if (CopyFailed(copy, *text)) writer_.HoldDamagedText(path, std::move(*text));
}

void SessionStore::ScheduleSave() { Schedule(&SessionStore::save_pending_, kSaveDelayMs, &SessionStore::SaveNow); }

void SessionStore::ScheduleHistorySave() {
  Schedule(&SessionStore::history_save_pending_, kHistorySaveDelayMs, &SessionStore::SaveHistoryNow);
}

void SessionStore::Schedule(bool SessionStore::*pending, int64_t delay_ms, void (SessionStore::*save)(SaveMode)) {
  if (this->*pending || host_->Closing()) return;
  this->*pending = true;
  host_->PostDelayed(
      [pending, save](SessionStore& store) {
        store.*pending = false;
        (store.*save)(SaveMode::kBackground);
      },
      delay_ms);
}

void SessionStore::SaveNow(SaveMode mode) {
  std::string text = core::SerializeWorkspace(host_->Workspace().data);
  const std::filesystem::path path = host_->DataDir() / kWorkspaceFile;
  if (mode == SaveMode::kSynchronous) {
    writer_.WriteNow(path, text);
  } else {
    writer_.WriteInBackground(path, std::move(text));
    // Session cookies live only in memory otherwise; they go with the
    // workspace, so a crash brings back what the user last had.
    host_->SaveSessionCookies();
  }
}

void SessionStore::SaveHistoryNow(SaveMode mode) {
  std::string text = host_->History().Serialize();
  const std::filesystem::path path = host_->DataDir() / kHistoryFile;
  if (mode == SaveMode::kSynchronous) {
    writer_.WriteNow(path, text);
  } else {
    writer_.WriteInBackground(path, std::move(text));
  }
}

void SessionStore::SaveBothNow() {
  SaveNow(SaveMode::kSynchronous);
  SaveHistoryNow(SaveMode::kSynchronous);
}

}  // namespace zelto
