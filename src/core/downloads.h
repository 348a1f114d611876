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

// A path in `dir` for `name` (made safe first) that nothing occupies: the
// name itself, else "stem (i).ext" for i from 1 to 999. A path is occupied
// when the file system has something there or `taken` says so (the targets
// of downloads still running). When all are taken the plain name comes back.
std::filesystem::path UniqueDownloadPath(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken = {});

}  // namespace zelto::core
