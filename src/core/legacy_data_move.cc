#include "core/legacy_data_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/files.h"
#include "core/json.h"

namespace zelto::core {
namespace {

// How a stored string must begin to be rewritten. Paths match only at a
// component boundary, so "/home/u/.config/Zelto Backup" is not taken for a
// folder inside "/home/u/.config/Zelto"; scheme prefixes match as plain text.
enum class PrefixMatch { kText, kPathComponent };

bool StartsWithPrefix(const std::string& text, const std::string& prefix, PrefixMatch match) {
  if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  if (match == PrefixMatch::kText || text.size() == prefix.size()) return true;
  return (!prefix.empty() && prefix.back() == '/') || text[prefix.size()] == '/';
}

// Rewrites every string of `value`, at any depth, that begins with `prefix`.
// Object keys are never changed.
void ReplacePrefix(json::Value& value, const std::string& prefix, const std::string& replacement,
                   PrefixMatch match) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (StartsWithPrefix(text, prefix, match)) text = replacement + text.substr(prefix.size());
  } else if (value.is_object() || value.is_array()) {
    for (auto& member : value) ReplacePrefix(member, prefix, replacement, match);
  }
}

// The file is written back even when nothing changed; its owner rewrites it in
// its own layout at the next save.
void RewriteJsonFile(const std::filesystem::path& file, const std::string& prefix,
                     const std::string& replacement, PrefixMatch match) {
  std::optional<std::string> text = ReadFile(file.string());
  if (!text) return;
  json::Value value = json::Parse(*text);
  if (value.is_discarded()) return;
  ReplacePrefix(value, prefix, replacement, match);
  WriteFileAtomic(file.string(),
                  value.dump(2, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace));
}

bool MoveDirectoryWithoutReplacing(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  // A plain rename would silently replace an empty directory that appeared
  // at the target after the check above.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

// Rewrites what the old build stored with the old location in it, then
// takes the pending marker away. Each rewrite can run again without harm, so
// an interrupted move is finished by running all of them once more.
void FinishLegacyMove(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                      const std::string& old_scheme, const std::string& new_scheme) {
  RewriteJsonFile(new_dir / "Extensions" / "registry.json", old_dir.native(), new_dir.native(),
                  PrefixMatch::kPathComponent);
  if (old_scheme != new_scheme) {
    const std::string old_prefix = old_scheme + "://";
    const std::string new_prefix = new_scheme + "://";
    RewriteJsonFile(new_dir / "workspace.json", old_prefix, new_prefix, PrefixMatch::kText);
    RewriteJsonFile(new_dir / "history.json", old_prefix, new_prefix, PrefixMatch::kText);
  }
  WriteFileAtomic((new_dir / kLegacyMarkerFile).string(), kLegacyAppName);
  std::error_code ignored;
  std::filesystem::remove(new_dir / kLegacyMovePendingFile, ignored);
}

}  // namespace

bool MigrateLegacyDataDir(const std::filesystem::path& old_dir,
                          const std::filesystem::path& new_dir,
                          const std::string& old_scheme, const std::string& new_scheme) {
  if (old_dir.empty() || new_dir.empty() || old_dir == new_dir) return false;

  struct stat info {};
  if (lstat(new_dir.c_str(), &info) == 0) {
    // A directory that still carries the marker was moved by a start that
    // ended before its rewrites were done: they are done now.
    const std::filesystem::path pending = new_dir / kLegacyMovePendingFile;
    if (!S_ISDIR(info.st_mode) || lstat(pending.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    FinishLegacyMove(old_dir, new_dir, old_scheme, new_scheme);
    return true;
  }
  if (stat(old_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;

  if (new_dir.has_parent_path()) MakeDirectories(new_dir.parent_path().string());
  // Written inside the old directory, so the rename carries it along: from
  // then on the new directory itself says that its rewrites are still owed.
  WriteFileAtomic((old_dir / kLegacyMovePendingFile).string(), old_dir.string());
  if (!MoveDirectoryWithoutReplacing(old_dir, new_dir)) {
    std::error_code ignored;
    std::filesystem::remove(old_dir / kLegacyMovePendingFile, ignored);
    return false;
  }
  FinishLegacyMove(old_dir, new_dir, old_scheme, new_scheme);
  return true;
}

}  // namespace zelto::core
