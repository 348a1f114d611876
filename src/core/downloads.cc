/*
 * Turns a suggested download name into a free path inside a folder. UniqueDownloadPath first
 * cleans the name, then cuts it to the length limit, and then tries numbered variants until one is
 * neither on disk nor claimed by the caller. It creates no file.
 */
#include "core/downloads.h"

#include <system_error>

namespace zelto::core {

std::string SafeDownloadName(const std::string& suggested) {
  std::string name = suggested;
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  // Control characters are replaced before the trimming, so a leading tab becomes a visible "_"
  // and only real spaces are dropped.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // These tests must follow the trimming: " .. " becomes ".." only then, and " .bashrc" shows its
  // leading dot only then.
  if (name == "." || name == "..") return "download";
  if (name.front() == '.') name.front() = '_';
  return name;
}

namespace {

constexpr size_t kMaxKeptExtensionBytes = 16;

// The length of `text`'s first `bytes` bytes, less the start of a UTF-8
// sequence cut off at its end.
size_t Utf8Boundary(const std::string& text, size_t bytes) {
  // Past this line `bytes` is a valid index. A continuation byte there means the cut would split a
  // character: for 61 C3 A9 and a limit of 2 the result is 1.
  if (bytes >= text.size()) return text.size();
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return bytes;
}

}  // namespace

std::string FitFileName(const std::string& name, size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  std::string extension;
  // The size counts the dot itself. A leading dot starts no extension, and the extension must be
  // shorter than the limit, which keeps the subtraction below from wrapping. With a limit of 10,
  // "holiday-photo.jpeg" becomes "holid.jpeg".
  if (const size_t dot = name.find_last_of('.');
      dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes && name.size() - dot < max_bytes) {
    extension = name.substr(dot);
  }
  const std::string stem = name.substr(0, name.size() - extension.size());
  return stem.substr(0, Utf8Boundary(stem, max_bytes - extension.size())) + extension;
}

std::filesystem::path UniqueDownloadPath(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken,
                                         size_t max_name_bytes) {
  auto occupied = [&](const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link also counts as
    // occupied.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (!error && std::filesystem::exists(status)) return true;
    return taken && taken(path);
  };
  const std::filesystem::path first = dir / FitFileName(SafeDownloadName(name), max_name_bytes);
  if (!occupied(first)) return first;
  // Only the last extension is split off: "archive.tar.gz" continues as "archive.tar (1).gz".
  const std::string stem = first.stem().string();
  const std::string extension = first.extension().string();
  for (int i = 1; i <= 999; ++i) {
    const std::string number = " (" + std::to_string(i) + ")";
    // The number must stay whole: the stem gives way to it.
    const size_t room = max_name_bytes > number.size() + extension.size()
                            ? max_name_bytes - number.size() - extension.size()
                            : 0;
    std::filesystem::path candidate = dir / (stem.substr(0, Utf8Boundary(stem, room)) + number + extension);
    if (!occupied(candidate)) return candidate;
  }
  return first;
}

}  // namespace zelto::core
