// Names of downloaded files: what a server suggests made safe to use as a
// file name inside the downloads folder, and a free name there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zelto::core {

// The name a download is saved under, from the name the server or the page
// suggested: only its last path component (after any "/" or "\"), control
// characters turned into "_", a leading "." turned into "_" (no hidden
// files), surrounding spaces dropped; "download" when nothing usable is left
// ("", ".", ".."). The result never names a place outside the folder it is
// joined to.
std::string SafeDownloadName(const std::string& suggested);

// The longest file name most Linux file systems take, in bytes.
inline constexpr size_t kDefaultMaxFileNameBytes = 255;

// `name` cut to at most `max_bytes` bytes, the end of its stem going and its
// extension (up to 16 bytes after the last ".") staying, never inside a UTF-8
// sequence; unchanged when it fits.
std::string FitFileName(const std::string& name, size_t max_bytes);

// A path in `dir` for `name` (made safe first) that nothing occupies: the
// name itself, else "stem (i).ext" for i from 1 to 999. A path is occupied
// when the file system has something there or `taken` says so (the targets
// of downloads still running). When all are taken the plain name comes back.
// Every name tried is at most `max_name_bytes` long (FitFileName), so a
// name the server made longer than the file system allows still arrives.
std::filesystem::path UniqueDownloadPath(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken = {},
                                         size_t max_name_bytes = kDefaultMaxFileNameBytes);

}  // namespace zelto::core
