/*
 * Unpacks archives built in memory and compares the whole tree below a folder with an exact set of
 * paths, so a stray file fails a test just as a missing one does. The cases cover a normal
 * package, one that holds no files, and archives that reach outside the target or unpack to too
 * much data.
 */
#include "browser/extensions/unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/files.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using zelto::testing::BuildZip;
using zelto::testing::TempDir;

// Every path below `root`, relative to it.
std::set<std::string> Tree(const std::string& root) {
  // The set makes the comparison independent of the order in which the folder is read. Folders are
  // listed as well as files, and a missing root throws.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(fs::relative(entry.path(), root).generic_string());
  }
  return paths;
}

TEST(UnzipExtensionPackage, WritesFoldersAndFilesBelowTheTarget) {
  TempDir dir;
  const std::string target = dir.Child("staging");
  fs::create_directory(target);
  // top/js has no entry of its own and must be created for bg.js, while the empty _locales/en
  // folder must be kept. Four entries therefore give six paths.
  std::string archive = BuildZip({{"top/", ""}, {"top/manifest.json", "{}"}, {"top/js/bg.js", "1;"},
                                  {"top/_locales/en/", ""}});
  ASSERT_TRUE(UnzipExtensionPackage(archive, target));
  EXPECT_EQ(Tree(target), (std::set<std::string>{"top", "top/manifest.json", "top/js", "top/js/bg.js",
                                                 "top/_locales", "top/_locales/en"}));
  EXPECT_EQ(core::ReadFile(target + "/top/js/bg.js").value(), "1;");
}

TEST(UnzipExtensionPackage, FailsOnFoldersOnly) {
  TempDir dir;
  EXPECT_FALSE(UnzipExtensionPackage(BuildZip({{"a/", ""}, {"a/b/", ""}}), dir.path()));
}

TEST(UnzipExtensionPackage, HostileArchivesWriteNothingAnywhere) {
  // The archive is unpacked into "outer/staging"; the absolute entry aims at
  // a path inside this test's own folder so that a fault stays contained.
  TempDir dir;
  const std::string outer = dir.Child("outer");
  const std::string target = outer + "/staging";
  fs::create_directories(target);
  const std::string absolute_victim = dir.Child("absolute-victim.txt");

  engine::ZipLimits limits;
  // The limit is 1,048,576 bytes; zeros.bin unpacks to 16 times that.
  limits.max_total_bytes = 1 << 20;
  struct Case {
    const char* label;
    std::string archive;
  };
  // Each archive begins with a harmless manifest.json, so an empty target afterwards means that
  // the good entries were not left behind either. The link entry points at outer, where the file
  // after it would land if the link were followed.
  const Case cases[] = {
      {"traversal", BuildZip({{"manifest.json", "{}"}, {"../escaped.txt", "x"}})},
      {"deep traversal", BuildZip({{"manifest.json", "{}"}, {"a/../../escaped.txt", "x"}})},
      {"absolute", BuildZip({{"manifest.json", "{}"}, {absolute_victim, "x"}})},
      {"symbolic link and a file through it",
       BuildZip({{"manifest.json", "{}"}, {"link", outer, S_IFLNK | 0777}, {"link/escaped.txt", "x"}})},
      {"zip bomb", BuildZip({{"manifest.json", "{}"}, {"zeros.bin", std::string(16 << 20, '\0')}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(UnzipExtensionPackage(c.archive, target, limits));
    EXPECT_TRUE(Tree(target).empty());
    // Both traversal paths resolve to outer/escaped.txt, so anything beside staging means that an
    // entry got out.
    EXPECT_EQ(Tree(outer), std::set<std::string>{"staging"});
    EXPECT_FALSE(fs::exists(absolute_victim));
  }
}

}  // namespace
}  // namespace zelto
