// Whole-file reads and atomic whole-file writes for the user data directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Damaged files are never overwritten or dropped: their text is kept beside
// them. The first copy of "dir/name.json" is "dir/name.corrupt.json"; later
// ones get the time of the damage, "dir/name.corrupt-20261226T223000Z.json"
// (with "-2", "-3"... when that is taken too), so no copy overwrites an
// earlier one. At most this many copies of one file are kept, the oldest
// removed first.
inline constexpr int kMaxCorruptCopies = 5;

// The name the next copy of the damaged `path` goes to: a name no file has.
std::string CorruptCopyPath(const std::string& path);

// Keeps `text`, the content of the damaged `path`, as its next copy (mode
// 0600) and prunes older copies; the copy's path, or empty when it could not
// be written. Blank text holds nothing worth keeping and gives empty too.
// When the newest copy already holds exactly this text (the same damage
// found at another start) nothing new is written and that copy's path comes
// back.
std::string KeepCorruptCopy(const std::string& path, std::string_view text);

// For the log line that reports the damage: "its text is kept as \"<copy>\"",
// "it was empty" for blank text, or "no copy of it could be written".
std::string DescribeCorruptCopy(const std::string& copy, std::string_view text);

// Moves the unreadable `path` (a directory, a file without read access) to
// its next copy's name; that name, or empty when the move failed.
std::string MoveCorruptAside(const std::string& path);

// Removes the temporary file an interrupted WriteFileAtomic of `path` left;
// true when there was one.
bool RemoveLeftoverTemporary(const std::string& path);

// Makes `dir` and every directory below it 0700 and every regular file below
// it 0600, where they are wider; links are not followed. For the user data
// directory, whose files hold cookies, tokens and passwords.
void MakeTreePrivate(const std::string& dir);

}  // namespace zelto::core
