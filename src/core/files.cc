/*
 * Reads whole files, replaces them through a temporary file and a rename, and keeps copies of
 * damaged ones beside the original. KeepCorruptCopy writes a copy from text already in memory,
 * while MoveCorruptAside renames the original itself; both take their target name from
 * CorruptCopyPath and prune afterwards. SplitJsonName serves both the naming and the scan in
 * CorruptCopies, so the scan recognises the names that were made. Nothing is held in memory
 * between calls: the directory itself is the record of which copies exist.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

namespace zelto::core {
namespace {

// "a/b.json" gives "a", "b.json" gives "." and "/b" gives "/". Both "." and "/" are their own
// parent, which is what ends the recursion in MakeDirectories.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    // One call may take fewer bytes than asked, so each round resumes at the offset reached so
    // far.
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Makes a finished rename survive a power loss. Best effort: the file is already replaced by then,
// so errors are not reported.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// "dir/name" and ".json" for "dir/name.json"; a path without that ending
// keeps all of its name and gets no ending.
std::pair<std::string, std::string> SplitJsonName(const std::string& path) {
  static constexpr std::string_view kJson = ".json";
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // Strictly greater, so a file named just ".json" keeps its name instead of leaving an empty
  // stem.
  if (path.size() - name_start > kJson.size() && path.ends_with(kJson)) {
    return {path.substr(0, path.size() - kJson.size()), std::string(kJson)};
  }
  return {path, ""};
}

bool Exists(const std::string& path) {
  // lstat also sees a dangling link, so its name counts as taken.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Every kept copy of `path`, oldest first.
std::vector<std::filesystem::path> CorruptCopies(const std::string& path) {
  namespace fs = std::filesystem;
  const auto [stem, ending] = SplitJsonName(path);
  const fs::path stem_path(stem);
  const std::string prefix = stem_path.filename().string() + ".corrupt";
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  // A bare file name has an empty parent path and is looked for in ".". A directory error ends the
  // scan with the copies found so far.
  for (fs::directory_iterator it(stem_path.parent_path().empty() ? "." : stem_path.parent_path(), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(ending)) continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
    // For "a.json", "a.corrupt.json" leaves an empty middle and "a.corrupt-2.json" leaves "-2";
    // "a.corrupted.json" leaves "ed" and is not a copy.
    if (!middle.empty() && middle[0] != '-') continue;
    std::error_code time_error;
    found.emplace_back(fs::last_write_time(it->path(), time_error), it->path());
  }
  // Pairs compare by time, then by path, so equal times still give a fixed order.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> copies;
  for (auto& entry : found) copies.push_back(std::move(entry.second));
  return copies;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void PruneCorruptCopies(const std::string& path, const std::string& keep) {
  std::vector<std::filesystem::path> copies = CorruptCopies(path);
  std::error_code error;
  // With 7 copies and a limit of 5, indexes 0 and 1 go. Adding to i avoids the unsigned wrap that
  // subtracting from a smaller size would give.
  for (size_t i = 0; i + kMaxCorruptCopies < copies.size(); ++i) {
    // A renamed file keeps its modification time, so the copy just made may sort among the oldest;
    // `keep` spares it. remove_all is needed because a copy can be a directory.
    if (copies[i] != keep) std::filesystem::remove_all(copies[i], error);
  }
}

}  // namespace

std::string CorruptCopyPath(const std::string& path) {
  const auto [stem, ending] = SplitJsonName(path);
  std::string candidate = stem + ".corrupt" + ending;
  if (!Exists(candidate)) return candidate;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  candidate = stem + ".corrupt-" + stamp + ending;
  // Starts at 2 because the stamp without a number is the first copy of that second.
  for (int n = 2; Exists(candidate); ++n) {
    candidate = stem + ".corrupt-" + stamp + "-" + std::to_string(n) + ending;
  }
  return candidate;
}

std::string KeepCorruptCopy(const std::string& path, std::string_view text) {
  if (IsBlank(text)) return "";
  std::vector<std::filesystem::path> copies = CorruptCopies(path);
  if (!copies.empty()) {
    // A copy that cannot be read, such as a directory moved aside, counts as different text.
    std::optional<std::string> newest = ReadFile(copies.back().string());
    if (newest && *newest == text) return copies.back().string();
  }
  std::string copy = CorruptCopyPath(path);
  if (!WriteFileAtomic(copy, std::string(text))) return "";
  // Pruning waits for a successful write, so a failed one costs no older copy.
  PruneCorruptCopies(path, copy);
  return copy;
}

std::string DescribeCorruptCopy(const std::string& copy, std::string_view text) {
  if (!copy.empty()) return "its text is kept as \"" + copy + "\"";
  return IsBlank(text) ? "it was empty" : "no copy of it could be written";
}

std::string MoveCorruptAside(const std::string& path) {
  std::string copy = CorruptCopyPath(path);
  // The new name lies in the same directory, and a rename does not need to read the contents.
  if (rename(path.c_str(), copy.c_str()) != 0) return "";
  PruneCorruptCopies(path, copy);
  return copy;
}

bool RemoveLeftoverTemporary(const std::string& path) {
  const std::string temp = path + ".tmp";
  struct stat info {};
  // Only a regular file is removed; a link or directory under that name stays.
  if (lstat(temp.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return unlink(temp.c_str()) == 0;
}

void MakeTreePrivate(const std::string& dir) {
  namespace fs = std::filesystem;
  const auto tighten = [](const fs::path& path, mode_t wanted) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    // Only takes bits away: with 0700 wanted, 0755 becomes 0700 while 0500 stays 0500.
    if ((info.st_mode & 07777 & ~wanted) != 0) chmod(path.c_str(), info.st_mode & wanted);
  };
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // The iterator below does not yield the starting directory itself.
  tighten(dir, 0700);
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code type_error;
    // The status of the link itself matches neither branch below, which keeps chmod, which follows
    // links, away from its target.
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) continue;
    if (fs::is_directory(status)) {
      tighten(it->path(), 0700);
    } else if (fs::is_regular_file(status)) {
      tighten(it->path(), 0600);
    }
  }
}

bool MakeDirectories(const std::string& dir) {
  struct stat info {};
  if (dir.empty()) return false;
  if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::string parent = ParentOf(dir);
  if (parent != dir) MakeDirectories(parent);
  // The second check accepts a directory that exists although mkdir failed: for "a/b/" the parent
  // is "a/b", so the recursion has already made it.
  return mkdir(dir.c_str(), 0700) == 0 || (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

std::optional<std::string> ReadFile(const std::string& path) {
  // Plain reads with the descriptor: the stream library throws from inside
  // its buffer when the path is a directory, and nothing here may throw.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      // Drops what was read so far, so a read error never passes for a shorter file.
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

bool WriteFileAtomic(const std::string& path, const std::string& content) {
  if (path.empty()) return false;
  const std::string parent = ParentOf(path);
  // The result can be ignored: without the directory, the open below fails.
  MakeDirectories(parent);

  const std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A temporary file left by an older build may have wider permissions.
  fchmod(fd, 0600);
  // The data must reach the disk before the rename, or a crash could leave the target name on
  // incomplete content.
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  // Closing can report a delayed write error, so it comes before the decision to rename.
  if (close(fd) != 0) ok = false;
  // A write the disk had no room for would otherwise hold on to what room
  // was left, and every later write of any file would fail too.
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  SyncDirectory(parent);
  return true;
}

}  // namespace zelto::core
