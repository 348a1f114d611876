/*
 * Unpacks a ZIP archive held in memory in two passes over one open handle. The first pass reads
 * only metadata, refuses the whole archive on a bad name, type, encryption or declared size, and
 * saves the names. The second unpacks each file in chunks, counts the real bytes against the same
 * cap and passes the entry to the visitor. Scoped deleters own the handles, so an early return
 * closes whatever is open.
 */
#include "engine/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto::engine {
namespace {

constexpr size_t kReadChunk = 65536;

struct ArchiveCloser {
  // Opened read-only, so discarding loses nothing.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Unix-made archives keep the file type in the high half of the external
// attributes. Other systems' archives cannot mark links, so only the Unix
// form is examined; an unset type counts as a plain file.
bool IsPlainFileOrFolder(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // An entry whose attributes cannot be read is refused, not assumed to be plain.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return true;
  // For example, 0xA1FF0000 shifts to octal 0120777, whose type bits 0120000 mark a symbolic link,
  // so it is refused; 0x81A40000 gives 0100644, a regular file.
  mode_t type = (attributes >> 16) & S_IFMT;
  return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// True for a name that stays inside the folder it is unpacked into.
bool IsSafeZipEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // The two dots are refused anywhere, so "notes..txt" fails along with "../x" and "a\..\b".
  if (name.find("..") != std::string_view::npos) return false;
  return name.find(':') == std::string_view::npos;
}

}  // namespace

ZipStatus ReadZip(std::string_view archive_bytes, const ZipVisitor& visit, const ZipLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads it in place, so the bytes must outlive
  // the archive handle.
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return ZipStatus::kNotAnArchive;
  zip_error_init(&error);
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open takes over the source; after a failed one it still belongs to this
    // function.
    zip_source_free(source);
    return ZipStatus::kNotAnArchive;
  }

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count <= 0) return ZipStatus::kNoEntries;
  if (static_cast<uint64_t>(count) > limits.max_entries) return ZipStatus::kTooManyEntries;

  // Every entry is judged before any is handed out.
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  uint64_t declared_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      return ZipStatus::kReadFailed;
    }
    std::string name = stat.name;
    if (!IsSafeZipEntryName(name)) return ZipStatus::kUnsafeName;
    if (!IsPlainFileOrFolder(archive.get(), index)) return ZipStatus::kNotRegularFile;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
      return ZipStatus::kEncrypted;
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
      declared_total += stat.size;
      // The single size is tested too because the sum can wrap: a total of 100 plus a size of 2^64
      // - 50 comes to 50, which would pass alone.
      if (stat.size > limits.max_total_bytes || declared_total > limits.max_total_bytes) {
        return ZipStatus::kTooLarge;
      }
    }
    names.push_back(std::move(name));
  }

  uint64_t unpacked_total = 0;
  std::string content;
  std::vector<char> chunk(kReadChunk);
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string& name = names[static_cast<size_t>(i)];
    ZipEntry entry;
    entry.name = name;
    // back() is defined here because the first pass refused empty names.
    entry.is_directory = name.back() == '/';
    // One buffer serves all entries, so the view given to the last visit ends here.
    content.clear();
    if (!entry.is_directory) {
      std::unique_ptr<zip_file_t, EntryCloser> file(
          zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
      if (file == nullptr) return ZipStatus::kReadFailed;
      while (true) {
        zip_int64_t read = zip_fread(file.get(), chunk.data(), chunk.size());
        if (read < 0) return ZipStatus::kReadFailed;
        if (read == 0) break;
        unpacked_total += static_cast<uint64_t>(read);
        if (unpacked_total > limits.max_total_bytes) return ZipStatus::kTooLarge;
        content.append(chunk.data(), static_cast<size_t>(read));
      }
      entry.content = content;
    }
    if (!visit(entry)) return ZipStatus::kStopped;
  }
  return ZipStatus::kOk;
}

}  // namespace zelto::engine
