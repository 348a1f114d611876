#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::core {
namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool MakeDirectories(const std::string& dir) {
  struct stat info {};
  if (dir.empty()) return false;
  if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::string parent = ParentOf(dir);
  if (parent != dir) MakeDirectories(parent);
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
  MakeDirectories(parent);

  const std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A temporary file left by an older build may have wider permissions.
  fchmod(fd, 0600);
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) return false;
  if (rename(temp.c_str(), path.c_str()) != 0) return false;
  SyncDirectory(parent);
  return true;
}

}  // namespace zelto::core
