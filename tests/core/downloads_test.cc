// Names downloaded files are saved under.
#include "core/downloads.h"

#include <gtest/gtest.h>

#include <set>

#include "support/test_support.h"

namespace zelto::core {
namespace {

TEST(Downloads, SuggestedNamesNeverLeaveTheFolder) {
  struct Case {
    const char* suggested;
    const char* saved;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},       {"", "download"},
      {"../../.bashrc", "_bashrc"},       {"..", "download"},
      {".", "download"},                  {"/etc/passwd", "passwd"},
      {"dir\\evil.exe", "evil.exe"},      {"a/", "download"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"tab\there\n.txt", "tab_here_.txt"}, {"日本語.txt", "日本語.txt"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.suggested);
    EXPECT_EQ(SafeDownloadName(test.suggested), test.saved);
  }
}

TEST(Downloads, FreeNamesCountFilesAndRunningDownloads) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir.path();
  EXPECT_EQ(UniqueDownloadPath(folder, "report.pdf"), folder / "report.pdf");
  testing::WriteFileForTest(dir.Child("report.pdf"), "a");
  testing::WriteFileForTest(dir.Child("report (1).pdf"), "b");
  EXPECT_EQ(UniqueDownloadPath(folder, "report.pdf"), folder / "report (2).pdf");
  testing::WriteFileForTest(dir.Child("archive.tar.gz"), "c");
  EXPECT_EQ(UniqueDownloadPath(folder, "archive.tar.gz"), folder / "archive.tar (1).gz");
  testing::WriteFileForTest(dir.Child("download"), "d");
  EXPECT_EQ(UniqueDownloadPath(folder, ""), folder / "download (1)");
  // A dangling link occupies its name too: saving there would follow it.
  std::filesystem::create_symlink(dir.Child("nowhere"), dir.Child("link.txt"));
  EXPECT_EQ(UniqueDownloadPath(folder, "link.txt"), folder / "link (1).txt");

  // A name a running download holds is taken before its file exists.
  std::set<std::filesystem::path> running = {folder / "movie.mkv", folder / "movie (1).mkv"};
  auto taken = [&](const std::filesystem::path& path) { return running.count(path) > 0; };
  EXPECT_EQ(UniqueDownloadPath(folder, "movie.mkv", taken), folder / "movie (2).mkv");

  // With every numbered name taken the plain one comes back (and the engine,
  // told never to overwrite, fails the download instead).
  auto all = [](const std::filesystem::path&) { return true; };
  EXPECT_EQ(UniqueDownloadPath(folder, "x.bin", all), folder / "x.bin");
}

// A name longer than the file system allows loses the end of its stem and
// keeps its extension, never splitting a character; its numbered twins fit
// too.
TEST(Downloads, OverlongNamesAreShortenedKeepingTheirExtension) {
  const std::string cafe = "caf\xC3\xA9";  // "é" takes two bytes
  struct Case {
    std::string name;
    size_t max;
    std::string fitted;
  };
  const Case cases[] = {
      {"report.pdf", 255, "report.pdf"},
      {std::string(300, 'r') + ".pdf", 255, std::string(251, 'r') + ".pdf"},
      {std::string(300, 'r'), 20, std::string(20, 'r')},
      {"x." + std::string(40, 'e'), 20, "x." + std::string(18, 'e')},  // no extension that long
      {cafe + cafe + ".txt", 8, "caf.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(FitFileName(c.name, c.max), c.fitted);
  }

  testing::TempDir dir;
  const std::filesystem::path folder = dir.path();
  const std::string long_name = std::string(300, 'r') + ".pdf";
  const std::filesystem::path first = UniqueDownloadPath(folder, long_name);
  EXPECT_EQ(first.filename().string(), std::string(251, 'r') + ".pdf");
  testing::WriteFileForTest(first.string(), "a");
  const std::filesystem::path second = UniqueDownloadPath(folder, long_name);
  EXPECT_EQ(second.filename().string(), std::string(247, 'r') + " (1).pdf");
  EXPECT_EQ(UniqueDownloadPath(folder, long_name, {}, 100).filename().string(), std::string(96, 'r') + ".pdf");
}

}  // namespace
}  // namespace zelto::core
