#include "browser/controller/document_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "engine/logging.h"
#include "support/test_support.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// The names in `dir` besides `except`.
std::vector<std::string> OthersIn(const fs::path& dir, const std::string& except) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != except) names.push_back(it->path().filename().string());
  }
  return names;
}

// A document whose damage could not be kept aside is not written over:
// each write tries to keep it first, a skipped write is logged once, and
// the first write that can keep it goes through, keeping it only once.
TEST(DocumentWriterTest, HeldDamageHoldsWritesUntilItIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> damaged;
  };
  const Case cases[] = {
      {"damaged text to keep", std::string("{\"spaces\": [broken")},
      {"unreadable file to move aside", std::nullopt},
  };
  static std::string logged;
  engine::SetLogSinkForTesting([](engine::LogSeverity, const std::string& line) { logged += line + "\n"; });
  for (const Case& c : cases) {
    logged.clear();
    testing::TempDir dir;
    // Nothing can be kept beside a document whose folder is a file, as
    // nothing can on a full disk.
    const fs::path folder = fs::path(dir.path()) / "data";
    const fs::path path = folder / "workspace.json";
    ASSERT_TRUE(core::WriteFileAtomic(folder.string(), "not a folder"));
    std::vector<std::string> written;
    DocumentWriter writer;
    writer.SetFileWriterForTesting([&](const std::string& to, const std::string& text) {
      EXPECT_EQ(to, path.string()) << c.name;
      written.push_back(text);
      return true;
    });
    writer.HoldDamagedText(path, c.damaged);
    writer.WriteNow(path, "first");
    writer.WriteNow(path, "second");
    EXPECT_TRUE(written.empty()) << c.name;
    size_t reports = 0;
    for (size_t at = logged.find("not saving "); at != std::string::npos; at = logged.find("not saving ", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, 1u) << c.name << ": " << logged;

    fs::remove(folder);
    fs::create_directories(folder);
    // The unreadable file, as a folder in its place, cannot be read.
    if (!c.damaged) fs::create_directories(path / "inside");
    writer.WriteNow(path, "third");
    writer.WriteNow(path, "fourth");
    EXPECT_EQ(written, (std::vector<std::string>{"third", "fourth"})) << c.name;
    const std::vector<std::string> kept = OthersIn(folder, "workspace.json");
    ASSERT_EQ(kept.size(), 1u) << c.name;
    if (c.damaged) {
      EXPECT_EQ(core::ReadFile((folder / kept[0]).string()), c.damaged) << c.name;
    } else {
      EXPECT_TRUE(fs::exists(folder / kept[0] / "inside")) << c.name;
    }
    EXPECT_NE(logged.find("kept the damaged text of \"" + path.string() + "\" as \""), std::string::npos) << logged;
  }
  engine::SetLogSinkForTesting(nullptr);

  // Another document is written at once.
  testing::TempDir dir;
  DocumentWriter writer;
  ASSERT_TRUE(core::WriteFileAtomic(dir.Child("file"), ""));
  writer.HoldDamagedText(fs::path(dir.path()) / "file" / "history.json", std::string("damaged"));
  writer.WriteNow(fs::path(dir.path()) / "workspace.json", "{}");
  EXPECT_EQ(core::ReadFile(dir.Child("workspace.json")), "{}");
}

}  // namespace
}  // namespace zelto
