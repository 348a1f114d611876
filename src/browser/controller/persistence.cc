// Loading and saving of workspace.json and history.json.
#include <atomic>
#include <map>
#include <mutex>

#include "browser/controller/browser_controller.h"
#include "core/files.h"
#include "core/store.h"
#include "engine/closure_task.h"
#include "engine/logging.h"

namespace zelto {
namespace {

constexpr char kWorkspaceFile[] = "workspace.json";
constexpr char kWorkspaceBackupFile[] = "workspace.corrupt.json";
constexpr char kHistoryFile[] = "history.json";
constexpr char kHistoryBackupFile[] = "history.corrupt.json";

// The writes of one file: one writer at a time, and a write that was asked
// for before the last finished one is dropped, so the file always ends with
// the newest text even when a synchronous write overtakes queued ones.
struct FileWriteSequence {
  std::mutex mutex;
  std::atomic<uint64_t> requested{0};
  uint64_t written = 0;
};

std::shared_ptr<FileWriteSequence> SequenceFor(const std::string& path) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<FileWriteSequence>> sequences;
  std::lock_guard lock(map_mutex);
  auto& sequence = sequences[path];
  if (!sequence) sequence = std::make_shared<FileWriteSequence>();
  return sequence;
}

bool WriteInSequence(FileWriteSequence& sequence, uint64_t generation, const BrowserController::FileWriter& writer,
                     const std::string& path, const std::string& text, bool* skipped) {
  std::lock_guard lock(sequence.mutex);
  *skipped = generation < sequence.written;
  if (*skipped) return true;
  const bool ok = writer ? writer(path, text) : core::WriteFileAtomic(path, text);
  sequence.written = generation;
  return ok;
}

// The path in double quotes, with backslashes and quotes escaped.
std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void BrowserController::LoadWorkspace() {
  const std::filesystem::path path = data_dir_ / kWorkspaceFile;
  workspace_loaded_ = false;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // Only a regular file is read: reading a directory in its place would not
  // come back as a plain failure.
  std::optional<std::string> text =
      std::filesystem::is_regular_file(path, error) ? core::ReadFile(path.string()) : std::nullopt;
  if (text) {
    if (std::optional<core::WorkspaceData> data = core::ParseWorkspace(*text)) {
      workspace_ = core::Workspace(std::move(*data));
      workspace_loaded_ = true;
      return;
    }
    LOG(ERROR) << "workspace.json is corrupt; keeping a backup and starting fresh";
    core::WriteFileAtomic((data_dir_ / kWorkspaceBackupFile).string(), *text);
  } else if (exists) {
    // A file that is there but cannot be read is still the user's data: it
    // goes aside before the default workspace is written in its place.
    LOG(ERROR) << "workspace.json cannot be read; moving it aside and starting fresh";
    std::filesystem::rename(path, data_dir_ / kWorkspaceBackupFile, error);
    if (error) LOG(ERROR) << "could not move workspace.json aside: " << error.message();
  }
  workspace_ = core::Workspace();
}

void BrowserController::LoadHistory() {
  const std::filesystem::path path = data_dir_ / kHistoryFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  std::optional<std::string> text = core::ReadFile(path.string());
  if (!text) return;
  if (std::optional<core::History> history = core::History::Parse(*text)) {
    history_ = std::move(*history);
    return;
  }
  // The empty history replaces the file at the next save; its old text is
  // kept so that nothing the user had is lost without a trace.
  LOG(ERROR) << "history.json is corrupt; keeping a backup and starting with an empty history";
  core::WriteFileAtomic((data_dir_ / kHistoryBackupFile).string(), *text);
}

void BrowserController::ScheduleSave() {
  if (save_pending_ || closing_) return;
  save_pending_ = true;
  PostToController(
      [](BrowserController& controller) {
        controller.save_pending_ = false;
        controller.SaveNow(SaveMode::kBackground);
      },
      kSaveDelayMs);
}

void BrowserController::SaveNow(SaveMode mode) {
  std::string text = core::SerializeWorkspace(workspace_.data);
  const std::filesystem::path path = data_dir_ / kWorkspaceFile;
  if (mode == SaveMode::kSynchronous) {
    WriteNow(path, text);
  } else {
    WriteInBackground(path, std::move(text), true);
  }
}

void BrowserController::ScheduleHistorySave() {
  if (history_save_pending_ || closing_) return;
  history_save_pending_ = true;
  PostToController(
      [](BrowserController& controller) {
        controller.history_save_pending_ = false;
        controller.SaveHistoryNow(SaveMode::kBackground);
      },
      kHistorySaveDelayMs);
}

void BrowserController::SaveHistoryNow(SaveMode mode) {
  std::string text = history_.Serialize();
  const std::filesystem::path path = data_dir_ / kHistoryFile;
  if (mode == SaveMode::kSynchronous) {
    WriteNow(path, text);
  } else {
    WriteInBackground(path, std::move(text), false);
  }
}

void BrowserController::WriteInBackground(const std::filesystem::path& path, std::string text, bool log_failure) {
  auto sequence = SequenceFor(path.string());
  const uint64_t generation = ++sequence->requested;
  PostTask(engine::ThreadId::kFileUserBlocking,
           [sequence, generation, writer = file_writer_, path = path.string(), text = std::move(text), log_failure] {
             bool skipped = false;
             const bool ok = WriteInSequence(*sequence, generation, writer, path, text, &skipped);
             if (!ok && log_failure) LOG(ERROR) << "failed to save " << QuotedPath(path);
           });
}

void BrowserController::WriteNow(const std::filesystem::path& path, const std::string& text) {
  auto sequence = SequenceFor(path.string());
  const uint64_t generation = ++sequence->requested;
  bool skipped = false;
  WriteInSequence(*sequence, generation, file_writer_, path.string(), text, &skipped);
}

}  // namespace zelto
