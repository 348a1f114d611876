/*
 * Numbers each write of a file when it is asked for, then performs it under that file's lock
 * unless a later-numbered write has already finished. Both entry points first call KeepHeldDamage
 * and drop the new text while damaged content still waits to be kept. After that they differ only
 * in where WriteInSequence runs: in a posted task, or on the calling thread, which may have to
 * wait for a write in progress.
 */
#include "browser/controller/document_writer.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "engine/closure_task.h"
#include "engine/logging.h"

namespace zelto {
namespace {

// The writes of one file: one writer at a time, and a write that was asked
// for before the last finished one is dropped, so the file always ends with
// the newest text even when a synchronous write overtakes queued ones.
struct FileWriteSequence {
  std::mutex mutex;
  std::atomic<uint64_t> requested{0};
  uint64_t written = 0;
};

// The map is static, so all DocumentWriter objects share one sequence per path. Its lock covers
// the lookup, not the disk write. The key is the path as spelled, so callers must spell a file's
// path the same way each time.
std::shared_ptr<FileWriteSequence> SequenceFor(const std::string& path) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<FileWriteSequence>> sequences;
  std::lock_guard lock(map_mutex);
  auto& sequence = sequences[path];
  if (!sequence) sequence = std::make_shared<FileWriteSequence>();
  return sequence;
}

bool WriteInSequence(FileWriteSequence& sequence, uint64_t generation, const DocumentWriter::FileWriter& writer,
                     const std::string& path, const std::string& text) {
  std::lock_guard lock(sequence.mutex);
  // If WriteNow finished write 2 first, queued write 1 stops here (1 < 2) and reports success, so
  // no error is logged.
  if (generation < sequence.written) return true;
  const bool ok = writer ? writer(path, text) : core::WriteFileAtomic(path, text);
  // Set after a failed write too, so an older queued text is still dropped.
  sequence.written = generation;
  return ok;
}

}  // namespace

std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void DocumentWriter::HoldDamagedText(const std::filesystem::path& path, std::optional<std::string> text) {
  held_damage_[path.string()] = HeldDamage{std::move(text)};
}

bool DocumentWriter::KeepHeldDamage(const std::filesystem::path& path) {
  auto it = held_damage_.find(path.string());
  if (it == held_damage_.end()) return true;
  HeldDamage& held = it->second;
  const std::string kept =
      held.text ? core::KeepCorruptCopy(path.string(), *held.text) : core::MoveCorruptAside(path.string());
  // The entry stays held, so the next write tries again, but the error is logged once.
  if (kept.empty()) {
    if (!held.reported) {
      LOG(ERROR) << "not saving " << QuotedPath(path.string())
                 << ": its damaged text could not be kept aside yet (is the disk full?), and the file is its only copy";
      held.reported = true;
    }
    return false;
  }
  LOG(WARNING) << "kept the damaged text of " << QuotedPath(path.string()) << " as " << QuotedPath(kept)
               << "; saving it again";
  held_damage_.erase(it);
  return true;
}

void DocumentWriter::WriteInBackground(const std::filesystem::path& path, std::string text) {
  if (!KeepHeldDamage(path)) return;
  auto sequence = SequenceFor(path.string());
  const uint64_t generation = ++sequence->requested;
  // The task captures copies and the shared sequence, not `this`, so it does not need the writer
  // to be alive.
  PostTask(engine::ThreadId::kFileUserBlocking,
           [sequence, generation, writer = file_writer_, path = path.string(), text = std::move(text)] {
             if (!WriteInSequence(*sequence, generation, writer, path, text)) {
               LOG(ERROR) << "failed to save " << QuotedPath(path);
             }
           });
}

void DocumentWriter::WriteNow(const std::filesystem::path& path, const std::string& text) {
  if (!KeepHeldDamage(path)) return;
  auto sequence = SequenceFor(path.string());
  const uint64_t generation = ++sequence->requested;
  if (!WriteInSequence(*sequence, generation, file_writer_, path.string(), text)) {
    LOG(ERROR) << "failed to save " << QuotedPath(path.string());
  }
}

}  // namespace zelto
