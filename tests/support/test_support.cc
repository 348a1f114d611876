/*
 * Creates and removes temporary directories, runs shell commands, and changes environment
 * variables so that they can be put back. A TempDir normally deletes its tree in its destructor;
 * once KeepTempDirsUntilExit has run, the destructor only queues the path for one exit handler.
 * ScopedEnv saves a variable before its first change and restores it when destroyed.
 */
#include "support/test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zelto::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the string must
  // be writable.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvok-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

bool g_keep_until_exit = false;

std::vector<std::string>& KeptDirs() {
  // Never freed, so destructors of static objects can still add to it during exit.
  static auto* kept = new std::vector<std::string>();
  return *kept;
}

void RemoveKeptDirs() {
  for (const std::string& path : KeptDirs()) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace

void KeepTempDirsUntilExit() {
  if (g_keep_until_exit) return;
  g_keep_until_exit = true;
  std::atexit(RemoveKeptDirs);
}

TempDir::~TempDir() {
  if (g_keep_until_exit) {
    KeptDirs().push_back(path_);
    return;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Child(const std::string& name) const { return path_ + "/" + name; }

std::string RunCommand(const std::string& command, int* exit_code) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exit_code) *exit_code = -1;
    return output;
  }
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  // An exit with 3 gives 3; a shell ended by a signal gives -1, as a failed popen does.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

void WriteFileForTest(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int FileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  // Drops the file type: 0100644 becomes 0644.
  return static_cast<int>(info.st_mode & 07777);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::Remember(const std::string& name) {
  // A second change must not overwrite the original value with the first change's.
  if (saved_.count(name)) return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

std::string SourceDir() { return ZELTO_SOURCE_DIR; }

}  // namespace zelto::testing
