#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::FileMode;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

TEST(ReadFile, MissingIsNothingEmptyIsEmptyString) {
  TempDir dir;
  EXPECT_FALSE(ReadFile(dir.Child("missing")).has_value());
  WriteFileForTest(dir.Child("empty"), "");
  auto empty = ReadFile(dir.Child("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  // A directory opens but cannot be read: nothing, and nothing thrown.
  EXPECT_FALSE(ReadFile(dir.path()).has_value());
  std::string bytes("\xEF\xBB\xBF" "a\r\nb\0c", 9);
  WriteFileForTest(dir.Child("bytes"), bytes);
  EXPECT_EQ(ReadFile(dir.Child("bytes")).value(), bytes);
}

TEST(WriteFileAtomic, CreatesParentsWithPrivateModes) {
  TempDir dir;
  std::string path = dir.Child("a/b/workspace.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{}"));
  EXPECT_EQ(ReadFile(path).value(), "{}");
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_EQ(FileMode(dir.Child("a")), 0700);
  EXPECT_EQ(FileMode(dir.Child("a/b")), 0700);
  EXPECT_EQ(FileMode(path + ".tmp"), -1);
}

TEST(WriteFileAtomic, ReplacesContentAndTightensAnOldWideFile) {
  TempDir dir;
  std::string path = dir.Child("proxy.json");
  WriteFileForTest(path, "old content that is longer");
  chmod(path.c_str(), 0644);
  WriteFileForTest(path + ".tmp", "left over from a crash");
  chmod((path + ".tmp").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(path, "new"));
  EXPECT_EQ(ReadFile(path).value(), "new");
  EXPECT_EQ(FileMode(path), 0600);
}

TEST(WriteFileAtomic, FailsCleanlyWhenParentIsARegularFile) {
  TempDir dir;
  WriteFileForTest(dir.Child("file"), "keep");
  EXPECT_FALSE(WriteFileAtomic(dir.Child("file/child.json"), "x"));
  EXPECT_EQ(ReadFile(dir.Child("file")).value(), "keep");
}

TEST(WriteFileAtomic, LeavesTheOldTargetWhenTheWriteFails) {
  TempDir dir;
  std::string path = dir.Child("workspace.json");
  WriteFileForTest(path, "previous");
  // A directory where the temporary file must go makes the write fail.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  EXPECT_FALSE(WriteFileAtomic(path, "next"));
  EXPECT_EQ(ReadFile(path).value(), "previous");
}

TEST(WriteFileAtomic, FailsWhenTheTargetIsADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Child("target").c_str(), 0700), 0);
  WriteFileForTest(dir.Child("target/inside"), "x");
  EXPECT_FALSE(WriteFileAtomic(dir.Child("target"), "y"));
  EXPECT_EQ(ReadFile(dir.Child("target/inside")).value(), "x");
}

TEST(MakeDirectories, CreatesMissingAncestorsPrivatelyAndKeepsExistingModes) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(MakeDirectories(dir.Child("a/b/c/")));
  EXPECT_EQ(FileMode(dir.Child("a")), 0700);
  EXPECT_EQ(FileMode(dir.Child("a/b/c")), 0700);
  EXPECT_EQ(FileMode(dir.path()), 0755);
  EXPECT_TRUE(MakeDirectories(dir.Child("a/b")));

  WriteFileForTest(dir.Child("file"), "keep");
  EXPECT_FALSE(MakeDirectories(dir.Child("file")));
  EXPECT_FALSE(MakeDirectories(dir.Child("file/below")));
  EXPECT_FALSE(MakeDirectories(""));
}

}  // namespace
}  // namespace zelto::core

namespace zelto::core {
namespace {

using zelto::testing::FileMode;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

std::vector<std::string> CopiesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("workspace.corrupt")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeepCorruptCopy, EveryDamageGetsItsOwnCopyAndOnlyTheNewestFewStay) {
  TempDir dir;
  const std::string path = dir.Child("workspace.json");
  const std::string first = KeepCorruptCopy(path, "first damage");
  EXPECT_EQ(first, dir.Child("workspace.corrupt.json"));
  EXPECT_EQ(FileMode(first), 0600);
  // The same damage seen at the next start is not copied again.
  EXPECT_EQ(KeepCorruptCopy(path, "first damage"), first);
  const std::string second = KeepCorruptCopy(path, "second damage");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_TRUE(second.starts_with(dir.Child("workspace.corrupt-")) && second.ends_with(".json")) << second;
  EXPECT_EQ(ReadFile(first), "first damage");
  EXPECT_EQ(ReadFile(second), "second damage");

  // Copies made within one second still get names of their own; past the
  // limit the oldest go, never the newest.
  std::string newest;
  for (int i = 0; i < kMaxCorruptCopies + 3; ++i) newest = KeepCorruptCopy(path, "damage " + std::to_string(i));
  EXPECT_EQ(CopiesIn(dir).size(), static_cast<size_t>(kMaxCorruptCopies));
  EXPECT_EQ(ReadFile(newest), "damage " + std::to_string(kMaxCorruptCopies + 2));
  // The first copy's name may be taken again, but its text is gone.
  EXPECT_NE(ReadFile(first), "first damage");

  // Blank text holds nothing to keep.
  TempDir other;
  EXPECT_EQ(KeepCorruptCopy(other.Child("mcp.json"), " \n"), "");
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  EXPECT_EQ(DescribeCorruptCopy("", " \n"), "it was empty");
  EXPECT_EQ(DescribeCorruptCopy("", "x"), "no copy of it could be written");
}

TEST(MoveCorruptAside, MovesADirectoryWithoutTakingAnEarlierCopysName) {
  TempDir dir;
  WriteFileForTest(dir.Child("history.corrupt.json"), "earlier");
  std::filesystem::create_directories(dir.Child("history.json/inner"));
  const std::string moved = MoveCorruptAside(dir.Child("history.json"));
  ASSERT_FALSE(moved.empty());
  EXPECT_NE(moved, dir.Child("history.corrupt.json"));
  EXPECT_TRUE(std::filesystem::is_directory(moved + "/inner"));
  EXPECT_EQ(ReadFile(dir.Child("history.corrupt.json")), "earlier");
  EXPECT_FALSE(std::filesystem::exists(dir.Child("history.json")));
}

TEST(RemoveLeftoverTemporary, RemovesOnlyARegularTemporaryFile) {
  TempDir dir;
  WriteFileForTest(dir.Child("proxy.json"), "kept");
  WriteFileForTest(dir.Child("proxy.json.tmp"), "half");
  EXPECT_TRUE(RemoveLeftoverTemporary(dir.Child("proxy.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.Child("proxy.json.tmp")));
  EXPECT_EQ(ReadFile(dir.Child("proxy.json")), "kept");
  EXPECT_FALSE(RemoveLeftoverTemporary(dir.Child("proxy.json")));
  std::filesystem::create_directories(dir.Child("odd.json.tmp"));
  EXPECT_FALSE(RemoveLeftoverTemporary(dir.Child("odd.json")));
}

TEST(MakeTreePrivate, TightensWideModesAndLeavesLinkTargetsAlone) {
  TempDir dir;
  TempDir outside;
  const std::string root = dir.Child("data");
  std::filesystem::create_directories(root + "/Account-a/Cache");
  WriteFileForTest(root + "/Account-a/cookies.sqlite", "c");
  WriteFileForTest(root + "/Account-a/Cache/entry", "e");
  WriteFileForTest(root + "/readonly", "r");
  WriteFileForTest(outside.Child("target"), "t");
  chmod(root.c_str(), 0755);
  chmod((root + "/Account-a").c_str(), 0755);
  chmod((root + "/Account-a/Cache").c_str(), 0775);
  chmod((root + "/Account-a/cookies.sqlite").c_str(), 0644);
  chmod((root + "/Account-a/Cache/entry").c_str(), 0666);
  chmod((root + "/readonly").c_str(), 0444);
  chmod(outside.Child("target").c_str(), 0644);
  std::filesystem::create_symlink(outside.Child("target"), root + "/link");

  MakeTreePrivate(root);
  EXPECT_EQ(FileMode(root), 0700);
  EXPECT_EQ(FileMode(root + "/Account-a"), 0700);
  EXPECT_EQ(FileMode(root + "/Account-a/Cache"), 0700);
  EXPECT_EQ(FileMode(root + "/Account-a/cookies.sqlite"), 0600);
  EXPECT_EQ(FileMode(root + "/Account-a/Cache/entry"), 0600);
  // Narrower modes are never widened.
  EXPECT_EQ(FileMode(root + "/readonly"), 0400);
  EXPECT_EQ(FileMode(outside.Child("target")), 0644);
}

}  // namespace
}  // namespace zelto::core
