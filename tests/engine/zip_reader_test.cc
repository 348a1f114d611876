/*
 * Builds archives in memory and checks what ReadZip hands to its visitor and which ZipStatus it
 * ends with. Read gathers the visited names and contents, so a test can see not only that an
 * archive is refused but also that no entry was handed out before the refusal.
 */
#include "engine/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace zelto::engine {
namespace {

using zelto::testing::BuildZip;
using zelto::testing::ZipItem;

struct Visited {
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

ZipStatus Read(const std::string& archive, Visited* visited, const ZipLimits& limits = {}) {
  return ReadZip(
      archive,
      [&](const ZipEntry& entry) {
        visited->names.emplace_back(entry.name);
        // The marker tells a folder from an empty file, whose content would be an empty string
        // too.
        visited->contents.emplace_back(entry.is_directory ? "<dir>" : std::string(entry.content));
        return true;
      },
      limits);
}

TEST(ReadZip, HandsOutFoldersAndFilesInArchiveOrder) {
  std::string big(200000, 'x');
  std::string archive = BuildZip({{"manifest.json", "{}"}, {"js/", ""}, {"js/bg.js", big},
                                  {"empty.txt", ""}, {"run.sh", "#!", S_IFREG | 0755}});
  Visited visited;
  ASSERT_EQ(Read(archive, &visited), ZipStatus::kOk);
  EXPECT_EQ(visited.names, (std::vector<std::string>{"manifest.json", "js/", "js/bg.js", "empty.txt", "run.sh"}));
  EXPECT_EQ(visited.contents, (std::vector<std::string>{"{}", "<dir>", big, "", "#!"}));
}

TEST(ReadZip, RefusesHostileArchivesBeforeVisitingAnything) {
  struct Case {
    const char* label;
    std::vector<ZipItem> items;
    ZipStatus expected;
  };
  // Rows that begin with a good ok.txt show that the names and types are checked before the first
  // visit; otherwise ok.txt would already be in visited.names. The a..js row shows that two dots
  // are refused even inside a name.
  const std::vector<Case> cases = {
      {"parent step", {{"ok.txt", "a"}, {"../evil.txt", "b"}}, ZipStatus::kUnsafeName},
      {"parent step inside", {{"a/../../evil.txt", "b"}}, ZipStatus::kUnsafeName},
      {"absolute", {{"ok.txt", "a"}, {"/tmp/evil.txt", "b"}}, ZipStatus::kUnsafeName},
      {"backslash root", {{"\\evil.txt", "b"}}, ZipStatus::kUnsafeName},
      {"drive letter", {{"C:/evil.txt", "b"}}, ZipStatus::kUnsafeName},
      {"doubled dot in a name", {{"a..js", "b"}}, ZipStatus::kUnsafeName},
      {"symbolic link", {{"ok.txt", "a"}, {"link", "/etc", S_IFLNK | 0777}}, ZipStatus::kNotRegularFile},
      {"pipe", {{"fifo", "", S_IFIFO | 0644}}, ZipStatus::kNotRegularFile},
      {"character device", {{"tty", "", S_IFCHR | 0644}}, ZipStatus::kNotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Visited visited;
    EXPECT_EQ(Read(BuildZip(c.items), &visited), c.expected);
    EXPECT_TRUE(visited.names.empty());
  }
}

TEST(ReadZip, RefusesWhatIsNoArchiveOrAnEmptyOne) {
  Visited visited;
  EXPECT_EQ(Read("PK\x03\x04 not really", &visited), ZipStatus::kNotAnArchive);
  // An archive of nothing but its end record, and no bytes at all.
  EXPECT_EQ(Read(std::string("PK\x05\x06", 4) + std::string(18, '\0'), &visited), ZipStatus::kNoEntries);
  EXPECT_EQ(Read("", &visited), ZipStatus::kNoEntries);
  std::string truncated = BuildZip({{"a.txt", std::string(5000, 'a')}});
  // A zip's end record closes the file, so cutting off the second half removes it.
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(Read(truncated, &visited), ZipStatus::kNotAnArchive);
  EXPECT_TRUE(visited.names.empty());
}

TEST(ReadZip, CapsEntryCountAndUnpackedBytes) {
  ZipLimits limits;
  limits.max_entries = 3;
  limits.max_total_bytes = 1 << 20;
  Visited visited;
  EXPECT_EQ(Read(BuildZip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), &visited, limits), ZipStatus::kOk);
  // Three entries are exactly the limit and pass; the fourth goes over it.
  EXPECT_EQ(Read(BuildZip({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}), &visited, limits),
            ZipStatus::kTooManyEntries);

  // Eight megabytes of zeros pack into a few kilobytes.
  std::string bomb = BuildZip({{"zeros.bin", std::string(8 << 20, '\0')}});
  // Makes sure the packed archive is far below the 1048576-byte cap, so the refusal must come from
  // the unpacked size.
  ASSERT_LT(bomb.size(), 64u << 10);
  visited = {};
  EXPECT_EQ(Read(bomb, &visited, limits), ZipStatus::kTooLarge);
  EXPECT_TRUE(visited.names.empty());

  // Several entries each within the cap add up beyond it.
  visited = {};
  // 600 << 10 is 614400 bytes, below the cap of 1048576, but two of them make 1228800. The first
  // entry would fit alone and still is not visited.
  std::string split = BuildZip({{"a", std::string(600 << 10, '\0')}, {"b", std::string(600 << 10, '\0')}});
  EXPECT_EQ(Read(split, &visited, limits), ZipStatus::kTooLarge);
  EXPECT_TRUE(visited.names.empty());
}

TEST(ReadZip, CountsUnpackedBytesWhenTheArchiveUnderstatesThem) {
  ZipLimits limits;
  limits.max_total_bytes = 1 << 20;
  std::string bomb = BuildZip({{"zeros.bin", std::string(8 << 20, '\0')}});
  // The archive now claims far less than the 8 MiB that come out, so a check of the declared sizes
  // alone would let it through. Either status will do, as long as nothing reaches the visitor.
  zelto::testing::UnderstateZipSizes(bomb, 100);
  Visited visited;
  ZipStatus status = Read(bomb, &visited, limits);
  EXPECT_TRUE(status == ZipStatus::kTooLarge || status == ZipStatus::kReadFailed)
      << static_cast<int>(status);
  EXPECT_TRUE(visited.names.empty());
}

TEST(ReadZip, DamagedContentFailsTheChecksum) {
  std::string content(4000, 'q');
  std::string archive = BuildZip({{"a.txt", content}});
  // Flip a byte in the middle of the compressed data.
  size_t data = archive.find("a.txt") + 5 + 10;
  // The first "a.txt" is the name ahead of the content, and the offset skips its 5 characters and
  // 10 bytes more. XOR with 0x55 flips four bits, so the byte differs whatever it was.
  archive[data] = static_cast<char>(archive[data] ^ 0x55);
  Visited visited;
  EXPECT_EQ(Read(archive, &visited), ZipStatus::kReadFailed);
}

TEST(ReadZip, StopsWhenTheVisitorSaysSo) {
  int seen = 0;
  ZipStatus status = ReadZip(BuildZip({{"a", "1"}, {"b", "2"}}), [&](const ZipEntry&) {
    ++seen;
    // Returning false at the first of two entries ends the walk, and kStopped sets this apart from
    // a complete read.
    return false;
  });
  EXPECT_EQ(status, ZipStatus::kStopped);
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace zelto::engine
