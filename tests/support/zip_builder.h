// Builds ZIP archives in memory for tests, including the hostile ones no
// well-behaved tool would write: names with parent steps or roots, links and
// devices, archives that lie about their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::testing {

struct ZipItem {
  // A name ending in "/" adds a folder entry.
  std::string name;
  std::string content;
  // When not zero, the Unix mode (file type and permission bits) stored in
  // the entry's external attributes, such as S_IFLNK | 0777 for a link.
  uint32_t unix_mode = 0;
};

// The bytes of an archive holding `items` in order, compressed with deflate.
std::string BuildZip(const std::vector<ZipItem>& items);

// Rewrites the uncompressed size that the central directory and the local
// header declare for every entry, so the archive understates what it holds.
void UnderstateZipSizes(std::string& archive, uint32_t declared_size);

}  // namespace zelto::testing
