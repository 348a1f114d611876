#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
