/*
 * Runs the one-time move of a data directory on real directories below a temporary base and
 * inspects what is left on disk. The fixture creates the old directory but not the new one, since
 * an existing destination makes the move refuse. After a move, paths in the registry point to the
 * new directory, and addresses in the workspace and history files carry the new scheme. The return
 * value tells whether a move took place, and a refusal must leave both places as they were.
 */
#include "core/legacy_data_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "core/json.h"
#include "support/test_support.h"

namespace zelto::core {
namespace {

using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

// A configuration base holding the old build's data directory with the three
// files the move rewrites.
class LegacyDataMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = base_.Child("Zelto");
    new_dir_ = base_.Child("Tarvok");
    mkdir(old_dir_.c_str(), 0700);
    mkdir((old_dir_ + "/Extensions").c_str(), 0700);
  }

  bool Move(const std::string& old_scheme = "zelto", const std::string& new_scheme = "tarvok") {
    return MigrateLegacyDataDir(old_dir_, new_dir_, old_scheme, new_scheme);
  }

  // A file that cannot be read becomes empty text and so a discarded value, which equals no
  // expected document.
  json::Value ReadJson(const std::string& path) { return json::Parse(ReadFile(path).value_or("")); }

  TempDir base_;
  std::string old_dir_;
  std::string new_dir_;
};

TEST_F(LegacyDataMoveTest, MovesOnceAndRewritesPathsAndAddresses) {
  WriteFileForTest(old_dir_ + "/Extensions/registry.json",
                   json::Value{{"extensions",
                                {{{"path", old_dir_ + "/Extensions/abc/1.0"}},
                                 {{"path", old_dir_}},
                                 {{"path", old_dir_ + " Backup/abc"}},
                                 {{"path", "/elsewhere" + old_dir_}}}}}
                       .dump());
  // Only string values that begin with the old scheme are rewritten, at whatever depth they sit.
  // The same text as an object key, or inside the query of another address, has to survive.
  WriteFileForTest(old_dir_ + "/workspace.json",
                   R"({"tabs":[{"url":"zelto://newtab/","title":"x"},)"
                   R"({"url":"https://a.example/?next=zelto://ui/"}],)"
                   R"("zelto://key":[[{"deep":"zelto://ui/sheet.html"}]],"n":3,"b":true})");
  WriteFileForTest(old_dir_ + "/history.json", R"([{"url":"zelto://ui/history","title":"历史"}])");

  ASSERT_TRUE(Move());
  // A mode of -1 stands for no entry at that path, so the old directory must be gone and not
  // merely copied.
  EXPECT_EQ(zelto::testing::FileMode(old_dir_), -1);

  json::Value registry = ReadJson(new_dir_ + "/Extensions/registry.json");
  const auto& extensions = registry["extensions"];
  EXPECT_EQ(extensions[0]["path"], new_dir_ + "/Extensions/abc/1.0");
  EXPECT_EQ(extensions[1]["path"], new_dir_);
  // A sibling folder whose name merely begins with the old name is another
  // folder, and a path that holds the old one further on is not below it.
  EXPECT_EQ(extensions[2]["path"], old_dir_ + " Backup/abc");
  EXPECT_EQ(extensions[3]["path"], "/elsewhere" + old_dir_);

  json::Value workspace = ReadJson(new_dir_ + "/workspace.json");
  EXPECT_EQ(workspace["tabs"][0]["url"], "tarvok://newtab/");
  EXPECT_EQ(workspace["tabs"][1]["url"], "https://a.example/?next=zelto://ui/");
  ASSERT_TRUE(workspace.contains("zelto://key"));
  EXPECT_EQ(workspace["zelto://key"][0][0]["deep"], "tarvok://ui/sheet.html");
  EXPECT_EQ(workspace["n"], 3);
  EXPECT_EQ(workspace["b"], true);

  // Written back indented with its text unescaped.
  std::string history = ReadFile(new_dir_ + "/history.json").value();
  // The title now comes before the url, the reverse of the input, because the keys are sorted when
  // the file is written. There is no newline at the end.
  EXPECT_EQ(history, "[\n  {\n    \"title\": \"历史\",\n    \"url\": \"tarvok://ui/history\"\n  }\n]");

  // The marker holds "Zelto", spelled as the old directory's name and not as the lowercase scheme.
  EXPECT_EQ(ReadFile(new_dir_ + "/.legacy-keychain").value_or(""), "Zelto");
  // Finished: nothing is left for the next start to finish.
  EXPECT_EQ(zelto::testing::FileMode(new_dir_ + "/.legacy-move-pending"), -1);

  // The next start finds the new directory and leaves everything alone, even
  // when an old directory has reappeared.
  mkdir(old_dir_.c_str(), 0700);
  WriteFileForTest(old_dir_ + "/workspace.json", R"({"url":"zelto://ui/"})");
  EXPECT_FALSE(Move());
  EXPECT_EQ(ReadJson(new_dir_ + "/workspace.json"), workspace);
  EXPECT_EQ(ReadFile(old_dir_ + "/workspace.json").value(), R"({"url":"zelto://ui/"})");
}

TEST_F(LegacyDataMoveTest, NeverMergesIntoAnExistingDirectoryOrFile) {
  WriteFileForTest(old_dir_ + "/workspace.json", R"({"url":"zelto://ui/"})");
  for (bool as_file : {false, true}) {
    SCOPED_TRACE(as_file ? "file" : "empty directory");
    if (as_file) {
      WriteFileForTest(new_dir_, "");
    } else {
      mkdir(new_dir_.c_str(), 0700);
    }
    EXPECT_FALSE(Move());
    EXPECT_EQ(ReadFile(old_dir_ + "/workspace.json").value(), R"({"url":"zelto://ui/"})");
    EXPECT_EQ(zelto::testing::FileMode(new_dir_ + "/workspace.json"), -1);
    // Clears the destination for the next round. This removes a file or an empty directory but
    // throws on a directory with content, so a move that had put something there would also show
    // up here.
    std::filesystem::remove(new_dir_);
  }
}

TEST_F(LegacyDataMoveTest, WithoutAnOldDirectoryNothingIsCreated) {
  std::filesystem::remove_all(old_dir_);
  // Two levels of this path do not exist. The check on "deep" after both refusals shows that no
  // parent is created before the old path is known to be a directory.
  const std::string nested_new = base_.Child("deep/er/Tarvok");
  EXPECT_FALSE(MigrateLegacyDataDir(old_dir_, nested_new, "zelto", "tarvok"));
  WriteFileForTest(old_dir_, "a regular file");
  EXPECT_FALSE(MigrateLegacyDataDir(old_dir_, nested_new, "zelto", "tarvok"));
  EXPECT_EQ(zelto::testing::FileMode(base_.Child("deep")), -1);

  EXPECT_FALSE(MigrateLegacyDataDir("", new_dir_, "zelto", "tarvok"));
  EXPECT_FALSE(MigrateLegacyDataDir(new_dir_, new_dir_, "zelto", "tarvok"));
}

TEST_F(LegacyDataMoveTest, CreatesTheNewParentWhenMissing) {
  const std::string nested_new = base_.Child("config/Tarvok");
  // The old directory holds no JSON files here, so this also shows that their absence does not
  // make the move fail.
  ASSERT_TRUE(MigrateLegacyDataDir(old_dir_, nested_new, "zelto", "tarvok"));
  EXPECT_TRUE(std::filesystem::is_directory(nested_new + "/Extensions"));
}

// The registry still needs its rewrite because the directory changed even though the scheme did
// not. The history file keeps its compact form, whereas a rewrite would have indented it.
TEST_F(LegacyDataMoveTest, EqualSchemesRewriteOnlyTheRegistry) {
  const std::string registry = json::Value{{"path", old_dir_ + "/Extensions/x"}}.dump();
  WriteFileForTest(old_dir_ + "/Extensions/registry.json", registry);
  WriteFileForTest(old_dir_ + "/history.json", R"([{"url":"zelto://ui/"}])");
  ASSERT_TRUE(Move("zelto", "zelto"));
  EXPECT_EQ(ReadJson(new_dir_ + "/Extensions/registry.json")["path"], new_dir_ + "/Extensions/x");
  EXPECT_EQ(ReadFile(new_dir_ + "/history.json").value(), R"([{"url":"zelto://ui/"}])");
  EXPECT_EQ(ReadFile(new_dir_ + "/.legacy-keychain").value_or(""), "Zelto");
}

TEST_F(LegacyDataMoveTest, BrokenFilesStayByteForByte) {
  // The comment makes the parser refuse this text. Such a file is carried over with the old path
  // still in it, and it neither stops the workspace rewrite nor turns the result into a failure.
  const std::string broken = "{\"path\": \"" + old_dir_ + "/x\", // comment\n}";
  WriteFileForTest(old_dir_ + "/Extensions/registry.json", broken);
  WriteFileForTest(old_dir_ + "/history.json", "");
  WriteFileForTest(old_dir_ + "/workspace.json", R"({"url":"zelto://newtab/"})");
  ASSERT_TRUE(Move());
  EXPECT_EQ(ReadFile(new_dir_ + "/Extensions/registry.json").value(), broken);
  EXPECT_EQ(ReadFile(new_dir_ + "/history.json").value(), "");
  EXPECT_EQ(ReadJson(new_dir_ + "/workspace.json")["url"], "tarvok://newtab/");
}

}  // namespace
}  // namespace zelto::core
