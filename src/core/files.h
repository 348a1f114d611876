// Whole-file reads and atomic whole-file writes for the user data directory.
#pragma once

#include <optional>
#include <string>

namespace zelto::core {

// The whole content of `path` byte for byte, or nothing when it cannot be
// opened. An empty file gives an engaged empty string.
std::optional<std::string> ReadFile(const std::string& path);

// Creates `dir` and every missing ancestor with mode 0700; directories that
// already exist keep their mode. True when `dir` is a directory afterwards.
bool MakeDirectories(const std::string& dir);

// Replaces `path` with `content` in one step: the bytes go to `path` + ".tmp"
// in the same directory, are flushed to disk, and the temporary file is renamed
// over the target; the directory is synced afterwards. Missing parent
// directories are created with mode 0700 and the file gets mode 0600, since
// these files hold cookies, tokens and proxy passwords. On any failure the
// result is false and the previous target is untouched. Writes of one path
// must not overlap: both would use the same temporary file.
bool WriteFileAtomic(const std::string& path, const std::string& content);

}  // namespace zelto::core
