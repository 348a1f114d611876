// Unpacking an extension's ZIP archive into a fresh staging folder.
#pragma once

#include <string>
#include <string_view>

#include "engine/zip_reader.h"

namespace zelto {

// Writes every folder and file of `zip` below `target`. The archive is
// checked whole before the first write (see engine::ReadZip), so a hostile
// archive leaves `target` untouched; a damaged one found while unpacking
// leaves what was written for the caller to remove with the staging folder.
// True when the archive was read to its end and held at least one file.
bool UnzipExtensionPackage(std::string_view zip, const std::string& target,
                           const engine::ZipLimits& limits = {});

}  // namespace zelto
