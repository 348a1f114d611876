// The self-update model: the release manifest that the update service
// returns, version comparison, the platform name sent to the service, and
// SHA-256 digests of downloaded packages and of published checksum files.
// Plain functions without state; the update manager is their user.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zelto::core {

// One accepted release manifest. The same shape is stored again as "latest"
// in update.json and read back through ParseUpdateManifest.
struct UpdateInfo {
  // At most 40 bytes, with a valid release part (see CompareVersions).
  std::string version;
  // As the service wrote it; never interpreted.
  std::string date;
  // Language key (at most 16 bytes) to its lines: at most 24 languages, 12
  // lines each, 400 bytes a line.
  std::map<std::string, std::vector<std::string>> notes;
  // The release's web page; always a safe URL.
  std::string page;
  // Both set and safe, or both empty.
  std::string package_url;
  std::string checksum_url;
};

// The manifest in `manifest`, or nothing when it is not an object, its
// version is too long or has no valid release part, or its page is not a safe
// URL. Download URLs that are not both safe are dropped without rejecting the
// manifest. A safe URL uses https, or plain http to 127.0.0.1 or localhost,
// and carries no user name or password.
std::optional<UpdateInfo> ParseUpdateManifest(const json::Value& manifest);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`. Semantic
// Versioning precedence, except that a leading 'v' or 'V' is ignored, the
// release part may have any number of numbers (missing ones count as 0, so
// 1.2 equals 1.2.0), leading zeros are accepted, numeric identifiers have at
// most 9 digits, and a text whose release part does not parse is older than
// any valid version (two such texts are equal).
int CompareVersions(std::string_view a, std::string_view b);

// The platform name sent to the update service: "linux-deb".
std::string_view UpdatePlatform();

// The SHA-256 digest of the file at `path` as 64 lowercase hexadecimal
// digits, read 1 MiB at a time. Empty when the file cannot be opened or a read
// fails part way, so that an unreadable package never passes as a digest.
std::string Sha256File(const std::string& path);

// The digest named by a checksum file: its first run of hexadecimal digits,
// which must hold at least 64 digits (the first 64 are returned in lower
// case). Empty when the first run is shorter or there is none. "HASH  name",
// "HASH *name" and a bare hash all work; a name before the hash only works
// when the name holds no hexadecimal digit.
std::string ParseSha256File(std::string_view text);

}  // namespace zelto::core
