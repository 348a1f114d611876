// The real browser started on damaged data directories: for every file it
// reads and every kind of damage, it starts, says so in its log, keeps the
// damaged text aside without overwriting an earlier copy, and keeps the rest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/store.h"
#include "core/workspace.h"
#include "support/process_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;
using testing::WriteFileForTest;

const std::string kBrowser = std::string(ZELTO_BINARY_DIR) + "/tarvok";

enum class Damage { kGarbage, kTruncated, kEmpty, kDirectory, kWrongTypes, kInvalidUtf8, kHuge };

const char* NameOf(Damage damage) {
  switch (damage) {
    case Damage::kGarbage: return "garbage";
    case Damage::kTruncated: return "truncated";
    case Damage::kEmpty: return "empty";
    case Damage::kDirectory: return "directory";
    case Damage::kWrongTypes: return "wrong member types";
    case Damage::kInvalidUtf8: return "invalid UTF-8";
    case Damage::kHuge: return "50 MB";
  }
  return "";
}

constexpr Damage kDamages[] = {Damage::kGarbage,    Damage::kTruncated,   Damage::kEmpty, Damage::kDirectory,
                               Damage::kWrongTypes, Damage::kInvalidUtf8, Damage::kHuge};

// One file the browser reads: its place in the data directory, a sound text
// with one string to spoil, and a text of the right syntax with a member of
// the wrong type.
struct DataFile {
  std::string path;  // relative to the data directory
  std::string sound;
  std::string wrong_types;
  bool read_by_browser = true;  // false: read by a part that is not started yet
};

// The text `damage` makes of `file`, or nothing for a directory.
std::optional<std::string> Damaged(const DataFile& file, Damage damage) {
  switch (damage) {
    case Damage::kGarbage: return std::string("\x7f\x45\x4c\x46\x02\x01 not json at all \xff\xfe", 26);
    case Damage::kTruncated: return file.sound.substr(0, file.sound.size() / 2);
    case Damage::kEmpty: return std::string();
    case Damage::kDirectory: return std::nullopt;
    case Damage::kWrongTypes: return file.wrong_types;
    case Damage::kInvalidUtf8: {
      std::string text = file.sound;
      const size_t at = text.find("Caf");
      text.insert(at + 3, "\xE9");
      return text;
    }
    case Damage::kHuge: return "{\"x\": \"" + std::string(50 << 20, 'x');
  }
  return std::nullopt;
}

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFileForTest(path, text);
}

// Every kept copy of `path` (a full path), by name.
std::vector<std::string> CopiesOf(const std::string& path) {
  const std::string stem = fs::path(path).stem().string() + ".corrupt";
  std::vector<std::string> copies;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), error)) {
    if (entry.path().filename().string().starts_with(stem)) copies.push_back(entry.path().string());
  }
  return copies;
}

class DataDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    core::Workspace workspace;
    space_ = workspace.data.active_space_id;
    core::Workspace::SpacePatch patch;
    patch.name = "Caf\xC3\xA9 work";
    workspace.UpdateSpace(space_, patch);
    for (const char* url : {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"}) {
      tabs_.push_back(workspace.AddTab(space_, url, "", ""));
    }
    workspace.SetActiveTab(tabs_[0]);
    workspace.data.settings.onboarded = true;
    workspace_text_ = core::SerializeWorkspace(workspace.data);
    std::string mistyped_workspace = workspace_text_;
    mistyped_workspace.replace(mistyped_workspace.find("\"spaces\": ["), 11, "\"spaces\": {\"oops\": true}, \"was\": [");
    const std::string token(64, 'c');
    files_ = {
        {"workspace.json", workspace_text_, mistyped_workspace},
        {"history.json", R"({"entries":[{"u":"http://127.0.0.1:9/a","t":"Caf au lait","s":"","v":1,"n":1}],"version":1})",
         R"({"entries":{"u":"http://127.0.0.1:9/a"},"version":1})"},
        {"mcp.json", R"({"configuredPort": 20100, "enabled": false, "note": "Caf", "token": ")" + token + "\"}",
         R"({"enabled": "yes", "token": 5})"},
        {"Extensions/registry.json", R"({"extensions": [], "note": "Caf", "version": 1})",
         R"({"extensions": {"id": "x"}, "version": 1})"},
        {"Account-" + space_ + "/session-cookies.json",
         R"([{"domain":"127.0.0.1","name":"sid","path":"/","value":"Caf"}])", R"({"name": "sid"})"},
        {"proxy.json", R"({"default_proxy":"direct","nodes":[],"note":"Caf","version":1})",
         R"({"default_proxy":"direct","nodes":{"id":"x"},"version":1})"},
    };
  }

  // Lays out one data directory with every file damaged as `damage` says
  // (the workspace only when `damage_workspace`), and an earlier copy of
  // each that must survive.
  void Prepare(const std::string& data, Damage damage, bool damage_workspace) {
    for (const DataFile& file : files_) {
      const std::string path = data + "/" + file.path;
      Write(fs::path(path).replace_filename(fs::path(path).stem().string() + ".corrupt.json").string(),
                       "an earlier copy");
      if (file.path == "workspace.json" && !damage_workspace) {
        Write(path, file.sound);
        continue;
      }
      if (std::optional<std::string> text = Damaged(file, damage)) {
        Write(path, *text);
      } else {
        fs::create_directories(path + "/inside");
      }
    }
  }

  // What must hold for `file` after a start on `damage`.
  void Check(const std::string& data, const std::string& log, const DataFile& file, Damage damage) {
    SCOPED_TRACE(file.path);
    const std::string path = data + "/" + file.path;
    const std::vector<std::string> copies = CopiesOf(path);
    // The earlier copy is never overwritten.
    const std::string earlier =
        fs::path(path).replace_filename(fs::path(path).stem().string() + ".corrupt.json").string();
    EXPECT_EQ(core::ReadFile(earlier), "an earlier copy");
    if (damage == Damage::kDirectory) {
      // Moved aside or left where it is, but never removed.
      bool found = fs::is_directory(path + "/inside");
      for (const std::string& copy : copies) found = found || fs::is_directory(copy + "/inside");
      EXPECT_TRUE(found);
    } else if (damage != Damage::kInvalidUtf8 && damage != Damage::kEmpty) {
      // The damaged text is in the file still, or in a copy of its own.
      const std::string text = *Damaged(file, damage);
      bool found = core::ReadFile(path) == text;
      for (const std::string& copy : copies) found = found || core::ReadFile(copy) == text;
      EXPECT_TRUE(found) << "the damaged text is gone";
    }
    if (damage == Damage::kInvalidUtf8) {
      // Read with the bad byte as U+FFFD: nothing to keep aside.
      EXPECT_EQ(copies.size(), 1u);
    }
    if (file.read_by_browser && damage != Damage::kInvalidUtf8) {
      EXPECT_NE(log.find(fs::path(file.path).filename().string()), std::string::npos)
          << "the log does not name the file:\n"
          << log;
    }
  }

  // Starts the browser on `data` and waits until it has read every file:
  // its discovery file names it, its workspace is saved, and the active
  // space's session cookies were read; then ends it.
  std::string RunBrowser(const std::string& data, const std::function<bool(const std::string& log)>& done) {
    const std::string log_path = data + ".log";
    auto browser = std::make_unique<ChildProcess>(std::vector<std::string>{kBrowser},
                                                  std::map<std::string, std::string>{{"ZELTO_USER_DATA_DIR", data}},
                                                  log_path);
    const auto started = [&] {
      const json::Value discovery = json::Parse(core::ReadFile(data + "/mcp.json").value_or(""));
      return json::Int64(discovery, "pid") == browser->pid();
    };
    bool ready = false;
    for (int waited = 0; waited < 90000 && !ready; waited += 50) {
      ready = browser->WaitForExit(0) != -1 || (started() && done(core::ReadFile(log_path).value_or("")));
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ready) << core::ReadFile(log_path).value_or("");
    EXPECT_EQ(browser->WaitForExit(0), -1) << "the browser ended: " << core::ReadFile(log_path).value_or("");
    browser.reset();
    return core::ReadFile(log_path).value_or("");
  }

  std::string space_;
  std::vector<std::string> tabs_;
  std::string workspace_text_;
  std::vector<DataFile> files_;
};

bool SavedWorkspaceHolds(const std::string& data, const std::vector<std::string>& tabs) {
  std::optional<core::WorkspaceData> saved =
      core::ParseWorkspace(core::ReadFile(data + "/workspace.json").value_or(""));
  if (!saved) return false;
  std::vector<std::string> ids;
  for (const core::Tab& tab : saved->tabs) ids.push_back(tab.id);
  return ids == tabs;
}

TEST_F(DataDamageTest, EveryFileAndEveryDamageStartsLogsAndLosesNothing) {
  TempDir dir;
  for (const bool damage_workspace : {false, true}) {
    for (const Damage damage : kDamages) {
      SCOPED_TRACE(std::string(NameOf(damage)) + (damage_workspace ? ", workspace too" : ", sound workspace"));
      const std::string data = dir.Child(std::string(damage_workspace ? "w-" : "o-") + std::to_string(int(damage)));
      Prepare(data, damage, damage_workspace);
      const bool workspace_recoverable =
          !damage_workspace || damage == Damage::kWrongTypes || damage == Damage::kInvalidUtf8;
      const std::string log = RunBrowser(data, [&](const std::string& log) {
        // With its tabs kept, the restored active tab reads its space's
        // session cookies, which is the last file read.
        if (workspace_recoverable && damage != Damage::kInvalidUtf8 &&
            log.find("session-cookies.json") == std::string::npos) {
          return false;
        }
        return fs::exists(data + "/workspace.json") &&
               core::ParseWorkspace(core::ReadFile(data + "/workspace.json").value_or("")).has_value() &&
               (!workspace_recoverable || SavedWorkspaceHolds(data, tabs_));
      });
      for (const DataFile& file : files_) {
        if (file.path == "workspace.json" && !damage_workspace) continue;
        if (!workspace_recoverable && file.path.starts_with("Account-")) continue;  // never read
        Check(data, log, file, damage);
      }
      // The user's tabs are never replaced by the default without a copy.
      if (workspace_recoverable) {
        EXPECT_TRUE(SavedWorkspaceHolds(data, tabs_));
      }
    }
  }
}

// Polls `done` until it holds or 90 seconds pass.
bool WaitFor(const std::function<bool()>& done) {
  for (int waited = 0; waited < 90000; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A small file system of its own on `dir`, mounted in a mount namespace
// private to this thread (the one that starts the browser), so nothing
// outside the test sees it and it goes when the test process ends.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, size_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

  // Fills the disk until only `left` bytes are free.
  bool Fill(size_t left) {
    const std::string filler = dir_ + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string chunk(64 * 1024, 'f');
    off_t size = 0;
    for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) size += n;
    const bool full = errno == ENOSPC && ftruncate(fd, size > static_cast<off_t>(left) ? size - left : 0) == 0;
    close(fd);
    return full;
  }
  // Gives the room back, as a user who deleted something would.
  void Free() { fs::remove(dir_ + "/filler"); }

 private:
  std::string dir_;
  std::string error_;
  bool mounted_ = false;
};

// A damaged file on a disk too full for a copy of its text is never written
// over: once room is made, the close keeps its text aside before the file is
// replaced. The workspace and the history, then the session cookies of a
// sound workspace's space.
TEST_F(DataDamageTest, OnAFullDiskADamagedFileIsKeptUntilItsTextCanBeCopied) {
  const std::vector<std::vector<std::string>> cases = {
      {"workspace.json", "history.json"},
      {"history.json", "Account-" + space_ + "/session-cookies.json"},
  };
  for (const std::vector<std::string>& damaged : cases) {
    SCOPED_TRACE(damaged.back());
    TempDir dir;
    const std::string data = dir.Child("data");
    SmallDisk disk(data, 4 << 20);
    if (!disk.error().empty()) GTEST_SKIP() << disk.error();
    Write(data + "/workspace.json", workspace_text_);
    std::map<std::string, std::string> texts;
    for (const std::string& file : damaged) {
      texts[file] = "damaged " + file + " " + std::string(300 * 1024, 'd');
      Write(data + "/" + file, texts[file]);
    }
    ASSERT_TRUE(disk.Fill(96 * 1024));

    const std::string log_path = dir.Child("browser.log");
    ChildProcess browser({kBrowser}, {{"ZELTO_USER_DATA_DIR", data}}, log_path);
    const auto log = [&] { return core::ReadFile(log_path).value_or(""); };
    const auto read_all = [&] {
      if (browser.WaitForExit(0) != -1) return true;
      const std::string text = log();
      return std::all_of(damaged.begin(), damaged.end(), [&](const std::string& file) {
        return text.find(fs::path(file).filename().string()) != std::string::npos;
      });
    };
    ASSERT_TRUE(WaitFor(read_all)) << log();
    ASSERT_EQ(browser.WaitForExit(0), -1) << log();
    disk.Free();
    browser.Signal(SIGTERM);
    EXPECT_EQ(browser.WaitForExit(60000), 0) << log();
    for (const std::string& file : damaged) {
      SCOPED_TRACE(file);
      const std::string path = data + "/" + file;
      bool found = core::ReadFile(path) == texts[file];
      for (const std::string& copy : CopiesOf(path)) found = found || core::ReadFile(copy) == texts[file];
      EXPECT_TRUE(found) << "the damaged text is gone:\n" << log();
    }
  }
}

// A workspace repaired at the start no longer names some folders of cookies
// and site data: the log lists them, and none is deleted on that start, not
// even one the damaged document had queued for deletion.
TEST_F(DataDamageTest, FoldersARepairLeftUnusedAreLoggedAndKept) {
  TempDir dir;
  const std::string data = dir.Child("data");
  const std::string queued = core::NewId(), unnamed = core::NewId();
  std::string text = files_[0].wrong_types;
  const size_t purge = text.find("\"pending_purge\": []");
  ASSERT_NE(purge, std::string::npos);
  text.replace(purge, 19, "\"pending_purge\": [\"" + queued + "\"]");
  Write(data + "/workspace.json", text);
  for (const std::string& id : {queued, unnamed, space_}) Write(data + "/Account-" + id + "/cookies.sqlite", "jar");

  const std::string log = RunBrowser(data, [&](const std::string&) { return SavedWorkspaceHolds(data, tabs_); });
  for (const std::string& id : {queued, unnamed}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(core::ReadFile(data + "/Account-" + id + "/cookies.sqlite"), "jar");
    EXPECT_NE(log.find("\"Account-" + id + "\""), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("\"Account-" + space_ + "\""), std::string::npos) << log;
}

// Run as a user who is not the browser's, so the test can see what other
// users of the machine could read.
bool ReadableByOthers(const std::string& path) {
  int exit_code = -1;
  testing::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + path + "' >/dev/null 2>&1",
                      &exit_code);
  return exit_code == 0;
}

TEST_F(DataDamageTest, WideFoldersAndEngineFilesBecomePrivateAtStart) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string data = dir.Child("data");
  Write(data + "/workspace.json", workspace_text_);
  const std::string context = data + "/Account-" + space_;
  Write(context + "/cookies.sqlite", "not really a database");
  Write(data + "/workspace.json.tmp", "an interrupted write");
  for (const std::string& folder : {data, context}) chmod(folder.c_str(), 0755);
  chmod((context + "/cookies.sqlite").c_str(), 0644);
  if (!ReadableByOthers(context + "/cookies.sqlite")) GTEST_SKIP() << "cannot act as another user here";

  RunBrowser(data, [&](const std::string&) { return SavedWorkspaceHolds(data, tabs_); });
  EXPECT_EQ(testing::FileMode(data), 0700);
  EXPECT_EQ(testing::FileMode(context), 0700);
  EXPECT_EQ(testing::FileMode(context + "/cookies.sqlite"), 0600);
  EXPECT_FALSE(ReadableByOthers(context + "/cookies.sqlite"));
  EXPECT_FALSE(fs::exists(data + "/workspace.json.tmp"));
}

}  // namespace
}  // namespace zelto
