/*
 * Builds archives with libzip in a memory buffer and can then falsify their size fields. BuildZip
 * returns finished bytes, and UnderstateZipSizes patches such bytes in place without changing
 * their length. A libzip step that fails throws through Check, which ends the test with the step's
 * name.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace zelto::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("building a test archive failed: ") + what);
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. All four bytes must already exist.
void PutLittleEndian32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string BuildZip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  Check(buffer != nullptr, "buffer");
  // Closing the archive drops its reference to the buffer; this extra one keeps the bytes readable
  // until zip_source_free.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  Check(archive != nullptr, "open");
  for (const ZipItem& item : items) {
    zip_int64_t index;
    if (!item.name.empty() && item.name.back() == '/') {
      index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The content is not copied, so items must stay alive until zip_close reads it.
      zip_source_t* data = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
      Check(data != nullptr, "entry data");
      index = zip_file_add(archive, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    Check(index >= 0, item.name.c_str());
    if (item.unix_mode != 0) {
      // The mode belongs in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF and becomes 0xA1FF0000.
      Check(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, item.unix_mode << 16) == 0,
            "attributes");
    }
  }
  Check(zip_close(archive) == 0, "close");

  zip_stat_t stat;
  zip_stat_init(&stat);
  Check(zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0, "read back");
  std::string bytes(stat.size, '\0');
  Check(zip_source_read(buffer, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size()),
        "read back");
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

void UnderstateZipSizes(std::string& archive, uint32_t declared_size) {
  // The size field lies 24 bytes into a central directory record but 22 into a local header.
  for (size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4)) {
    PutLittleEndian32(archive, at + 24, declared_size);
  }
  for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 4)) {
    PutLittleEndian32(archive, at + 22, declared_size);
  }
}

}  // namespace zelto::testing
