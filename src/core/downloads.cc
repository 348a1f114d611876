#include "core/downloads.h"

#include <system_error>

namespace zelto::core {

std::string SafeDownloadName(const std::string& suggested) {
  std::string name = suggested;
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name == "." || name == "..") return "download";
  if (name.front() == '.') name.front() = '_';
  return name;
}

std::filesystem::path UniqueDownloadPath(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
  auto occupied = [&](const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (!error && std::filesystem::exists(status)) return true;
    return taken && taken(path);
  };
  const std::filesystem::path first = dir / SafeDownloadName(name);
  if (!occupied(first)) return first;
  const std::string stem = first.stem().string();
  const std::string extension = first.extension().string();
  for (int i = 1; i <= 999; ++i) {
    std::filesystem::path candidate = dir / (stem + " (" + std::to_string(i) + ")" + extension);
    if (!occupied(candidate)) return candidate;
  }
  return first;
}

}  // namespace zelto::core
