// Reading ZIP archives held in memory, for extension packages.
//
// Packages come from web stores, downloads and files the user picks, so the
// archive is treated as hostile: every entry is checked before the first one
// is handed out, and the checks refuse names that could leave the target
// folder, entries that are not plain files or folders (links, devices) and
// archives that unpack to more entries or bytes than any real extension.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zelto::engine {

struct ZipLimits {
  uint64_t max_entries = 20000;
  // Counted over the bytes actually unpacked, not the sizes the archive
  // declares, so an archive that lies about its sizes is caught as well.
  uint64_t max_total_bytes = uint64_t{512} << 20;
};

enum class ZipStatus {
  kOk,
  kNotAnArchive,
  kNoEntries,
  // An entry name that is empty, absolute, holds a parent step ("..") or a
  // colon (a drive letter).
  kUnsafeName,
  // A symbolic link, device, pipe or socket.
  kNotRegularFile,
  kEncrypted,
  kTooManyEntries,
  kTooLarge,
  // A damaged entry: unreadable, or its checksum does not match.
  kReadFailed,
  // The visitor asked to stop.
  kStopped,
};

struct ZipEntry {
  // The name as stored, converted to UTF-8; folders end with "/".
  std::string_view name;
  bool is_directory = false;
  // The unpacked content; empty for folders.
  std::string_view content;
};

// Answers false to stop the walk. The views are valid during the call only.
using ZipVisitor = std::function<bool(const ZipEntry&)>;

// Checks every entry of `archive`, then hands the entries to `visit` in
// archive order, one at a time. Nothing is visited unless every name and
// type passed, so a refused archive never reaches the caller's writes; only
// damage or the size cap found while unpacking can end the walk part way.
ZipStatus ReadZip(std::string_view archive, const ZipVisitor& visit, const ZipLimits& limits = {});

}  // namespace zelto::engine
