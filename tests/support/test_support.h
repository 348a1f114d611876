// Helpers shared by the test binaries.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zelto::testing {

// A fresh directory under the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` + "/" + `name`.
  std::string Child(const std::string& name) const;

 private:
  std::string path_;
};

// From now on temporary folders are removed when the process ends, not
// when their owner goes: the engine of a test process keeps network
// sessions past the browser that made them and may still start a web
// process that mounts their data folders, which must then exist.
void KeepTempDirsUntilExit();

// Runs `command` through the shell and returns what it printed on standard
// output; `exit_code` receives its exit status when given.
std::string RunCommand(const std::string& command, int* exit_code = nullptr);

// Writes `content` to `path` as it is (no atomic rename), creating nothing.
void WriteFileForTest(const std::string& path, const std::string& content);

// The permission bits of `path`, or -1 when it does not exist.
int FileMode(const std::string& path);

// Sets and unsets environment variables for the life of the object and puts
// back what was there before. Not thread-safe, like the environment itself.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// The repository's source directory, for fixtures under tests/.
std::string SourceDir();

}  // namespace zelto::testing
