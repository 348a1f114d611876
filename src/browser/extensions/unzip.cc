/*
 * Unpacks an archive as engine::ReadZip hands over its entries one by one, writing each below the
 * target folder.
 */
#include "browser/extensions/unzip.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"

namespace zelto {

bool UnzipExtensionPackage(std::string_view zip, const std::string& target,
                           const engine::ZipLimits& limits) {
  namespace fs = std::filesystem;
  const fs::path root(target);
  int files = 0;
  engine::ZipStatus status = engine::ReadZip(
      zip,
      [&](const engine::ZipEntry& entry) {
        fs::path path = root / fs::path(std::string(entry.name));
        std::error_code ignored;
        if (entry.is_directory) {
          fs::create_directories(path, ignored);
          return true;
        }
        // An archive may list a file without its folder; a folder that cannot be made shows up as
        // a failed write.
        fs::create_directories(path.parent_path(), ignored);
        if (!core::WriteFileAtomic(path.string(), std::string(entry.content))) return false;
        ++files;
        return true;
      },
      limits);
  // An archive of nothing but folders fails, since only written files are counted.
  return status == engine::ZipStatus::kOk && files > 0;
}

}  // namespace zelto
