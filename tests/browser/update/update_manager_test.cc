// The update manager against a loopback update service: checks and their
// outcomes, the due rule, downloads with verification and staging (with the
// platform hook a self-installing platform would give), cancel, and the
// restore of a staged package.
#include "browser/update/update_manager.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/platform/platform.h"
#include "common/schemes.h"
#include "core/codec.h"
#include "core/files.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using State = UpdateManager::State;
using testing::SpinUntil;
using testing::TempDir;

// Answers each path with its status and body; paths marked as hanging are
// held open and never answered.
class UpdateService {
 public:
  UpdateService() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path makes Handle the default handler for the whole server.
    soup_server_add_handler(server_, nullptr, &UpdateService::Handle, this, nullptr);
    // Port 0 lets the system pick a free port, which is then read back from the server's own
    // address. The list and the addresses in it belong to the caller and are freed together.
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~UpdateService() {
    // Stops listening before the reference is dropped, because the handler was given a bare
    // pointer to this object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Replaces an earlier answer for the same path, which is how a test changes what the next check
  // or download receives.
  void Answer(const std::string& path, int status, std::string body) { answers_[path] = {status, std::move(body)}; }
  void Hang(const std::string& path) { hanging_.insert(path); }
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  // Records the request with its query before deciding on it, so hanging and unknown paths are
  // counted too. The lookups use the path without the query. libsoup calls this from the main
  // context, so the containers need no lock while tests use them on that same thread.
  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<UpdateService*>(data);
    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
    self->requests_.push_back(std::string(path) + (query ? std::string("?") + query : ""));
    // Looked up before the answers, so Hang wins over an answer already set for the path.
    if (self->hanging_.count(path)) {
      soup_server_message_pause(message);
      return;
    }
    auto it = self->answers_.find(path);
    if (it == self->answers_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, it->second.first, nullptr);
    // The body is copied because a later Answer may replace the stored string while the response
    // is still being sent.
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                     it->second.second.data(), it->second.second.size());
  }

  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::set<std::string> hanging_;
  std::vector<std::string> requests_;
};

// Without a package address the manifest has no download entry, so it offers a release that can
// only be fetched from its page.
std::string Manifest(const std::string& version, const std::string& package_url = "",
                     const std::string& checksum_url = "") {
  json::Value manifest{{"version", version},
                       {"date", "2026-12-01"},
                       {"page", "https://example.test/releases/" + version},
                       {"notes", {{"en", {"Faster tabs", "Fewer crashes"}}}}};
  if (!package_url.empty()) manifest["download"] = {{"url", package_url}, {"sha256Url", checksum_url}};
  return manifest.dump();
}

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    // The address ends in a slash while the answers are registered under /api/update, so a check
    // finds its answer only if the slash is dropped.
    api_.Set("TARVOK_UPDATE_API", service_.Url("/api/update/"));
  }
  // The hook is global to the process; left set, it would make the next test's platform look
  // self-installing.
  void TearDown() override { platform::SetSelfUpdateForTesting(nullptr); }

  // Calling this again with the same directory plays a restart: the new manager knows only what
  // was saved there. Both callbacks capture the fixture, so a manager must not outlive it.
  std::unique_ptr<UpdateManager> Make(const std::string& dir = "") {
    auto manager = std::make_unique<UpdateManager>(dir.empty() ? dir_.path() : dir, [this] { ++changes_; });
    // Reads now_ at each call, so a test can move time for a manager that already exists. The
    // constructor has finished by then and did not use this clock.
    manager->SetClockForTesting([this] { return now_; });
    return manager;
  }
  // Looks at the current state alone, so a state left from an earlier round would satisfy it.
  // Check moves to kChecking before it returns, as the first test asserts, which makes waiting for
  // the same outcome again meaningful.
  bool WaitFor(UpdateManager& manager, State state) {
    return SpinUntil([&] { return manager.state() == state; }, 10000);
  }
  // Offers a release with a package, and lets this test's platform stage it.
  std::unique_ptr<UpdateManager> Offered(const std::string& package, const std::string& published_digest,
                                         const std::string& dir = "") {
    service_.Answer("/pkg/tarvok-9.0.0.deb", 200, package);
    // The form sha256sum prints: the digest, two blanks and the file name.
    service_.Answer("/pkg/tarvok-9.0.0.deb.sha256", 200, published_digest + "  tarvok-9.0.0.deb\n");
    service_.Answer("/api/update",
                    200, Manifest("9.0.0", service_.Url("/pkg/tarvok-9.0.0.deb"), service_.Url("/pkg/tarvok-9.0.0.deb.sha256")));
    // Returns the downloaded package itself as the staged file. Having a hook at all is what makes
    // the manager report direct and lets Download act.
    platform::SetSelfUpdateForTesting([](const fs::path& package, const fs::path&, const std::string&, std::string*) {
      return package;
    });
    auto manager = Make(dir);
    manager->Check();
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(WaitFor(*manager, State::kAvailable));
    return manager;
  }

  TempDir dir_;
  UpdateService service_;
  testing::ScopedEnv api_;
  // In seconds: the 72000 in the due test makes twenty hours.
  int64_t now_ = 1800000000;
  int changes_ = 0;
};

TEST_F(UpdateManagerTest, CheckOutcomesGiveTheirStatesAndKeepWhatTheyMust) {
  auto manager = Make();
  EXPECT_EQ(manager->state(), State::kIdle);

  // The endpoint ends in "/": it is used without it, the query appended.
  service_.Answer("/api/update", 200, Manifest("9.0.0"));
  manager->Check();
  EXPECT_EQ(manager->state(), State::kChecking);
  ASSERT_TRUE(WaitFor(*manager, State::kAvailable));
  EXPECT_EQ(service_.requests().back(), std::string("/api/update?platform=linux-deb&v=") + kAppVersion);
  json::Value state = manager->ToJson();
  EXPECT_EQ(state["state"], "available");
  EXPECT_EQ(state["latest"]["version"], "9.0.0");
  EXPECT_EQ(state["latest"]["notes"]["en"][0], "Faster tabs");
  EXPECT_FALSE(state["direct"]);  // this platform does not install packages itself
  EXPECT_EQ(state["lastCheck"], now_);
  EXPECT_EQ(manager->DownloadPage(), "https://example.test/releases/9.0.0");
  // The offer survives a restart.
  EXPECT_EQ(Make()->state(), State::kAvailable);

  // A failed check keeps the offer and says why.
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // A broken body, an error status and a version that cannot be used all end in the same error
  // key, and the earlier offer is still there afterwards.
  for (const Case& c : {Case{"malformed", 200, "{\"version\": "}, Case{"not found", 404, ""},
                        Case{"no valid version", 200, R"({"version": "x"})"}}) {
    SCOPED_TRACE(c.name);
    service_.Answer("/api/update", c.status, c.body);
    manager->Check();
    ASSERT_TRUE(WaitFor(*manager, State::kError));
    EXPECT_EQ(manager->error(), "update.errNetwork");
    ASSERT_TRUE(manager->offered());
    EXPECT_EQ(manager->last_check(), now_);
  }
  {
    // Lives only in this block, so the check after it reaches the service again. The manager was
    // made before the address changed, so the variable is read at each check.
    testing::ScopedEnv unreachable;
    // Rests on nothing listening on port 9 of the local machine, so the connection itself fails.
    unreachable.Set("TARVOK_UPDATE_API", "http://127.0.0.1:9/api/update");
    manager->Check();
    ASSERT_TRUE(WaitFor(*manager, State::kError));
    EXPECT_EQ(manager->error(), "update.errNetwork");
  }

  // The running version itself: current, and the offer is gone.
  now_ += 10;
  service_.Answer("/api/update", 200, Manifest(kAppVersion));
  manager->Check();
  ASSERT_TRUE(WaitFor(*manager, State::kCurrent));
  EXPECT_FALSE(manager->offered());
  EXPECT_TRUE(manager->ToJson()["latest"].is_null());
  // With no offer left there is no release page, and a general download page takes its place.
  EXPECT_EQ(manager->DownloadPage(), "https://updates.tarvok.app/download");
  // The dropped offer was saved as well: a new manager on the same directory starts idle.
  EXPECT_EQ(Make()->state(), State::kIdle);
}

TEST_F(UpdateManagerTest, CheckIfDueWaitsTwentyHoursAfterASuccessfulCheck) {
  service_.Answer("/api/update", 200, Manifest(kAppVersion));
  auto manager = Make();
  manager->CheckIfDue();  // never checked: due
  ASSERT_TRUE(WaitFor(*manager, State::kCurrent));
  const size_t after_first = service_.requests().size();
  const int64_t checked = now_;
  // 71999 is one second short of twenty hours. With -5 the clock stands before the last check, as
  // after being set back, and that does not count as due either.
  for (const int64_t offset : {int64_t{71999}, int64_t{-5}}) {
    now_ = checked + offset;
    manager->CheckIfDue();
    EXPECT_EQ(manager->state(), State::kCurrent);
  }
  EXPECT_EQ(service_.requests().size(), after_first);
  // Exactly 72000 seconds is already due, so the limit is inclusive.
  now_ = checked + 72000;
  manager->CheckIfDue();
  EXPECT_EQ(manager->state(), State::kChecking);
  ASSERT_TRUE(WaitFor(*manager, State::kCurrent));
  EXPECT_EQ(service_.requests().size(), after_first + 1);
}

// The manifest does name a package, so only the absent hook holds the download back. The single
// request on record is the check's.
TEST_F(UpdateManagerTest, WithoutASelfInstallingPlatformDownloadDoesNothing) {
  service_.Answer("/api/update", 200, Manifest("9.0.0", service_.Url("/p.deb"), service_.Url("/p.sha256")));
  auto manager = Make();
  manager->Check();
  ASSERT_TRUE(WaitFor(*manager, State::kAvailable));
  manager->Download();
  EXPECT_EQ(manager->state(), State::kAvailable);
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(UpdateManagerTest, ARightChecksumStagesThePackageAndAWrongOneRemovesIt) {
  const std::string package(300000, 'p');
  auto manager = Offered(package, core::HexEncode(core::Sha256(package)));
  EXPECT_TRUE(manager->ToJson()["direct"]);
  manager->Download();
  EXPECT_EQ(manager->state(), State::kDownloading);
  ASSERT_TRUE(WaitFor(*manager, State::kReady)) << manager->error();
  const fs::path staged = manager->VersionDir() / "tarvok-9.0.0.deb";
  EXPECT_EQ(manager->staged_path(), staged);
  EXPECT_EQ(core::ReadFile(staged.string()), package);
  EXPECT_EQ(core::ReadFile((manager->VersionDir() / "staged.txt").string()), staged.string());
  // The package is written under the .part name while it downloads and loses that name once it is
  // complete.
  EXPECT_FALSE(fs::exists(staged.string() + ".part"));
  EXPECT_EQ(manager->ToJson()["received"], static_cast<int64_t>(package.size()));

  // After a restart the staged package is hashed again before it counts.
  manager.reset();
  auto restored = Make();
  // The new manager starts with the offer only and becomes ready later, when the hashing is done.
  EXPECT_EQ(restored->state(), State::kAvailable);
  ASSERT_TRUE(WaitFor(*restored, State::kReady));
  restored.reset();
  testing::WriteFileForTest(staged.string(), "changed after it was verified");
  auto tampered = Make();
  // A condition that is never true just lets the main loop run for the whole time. That something
  // does not happen cannot be waited for in any other way.
  SpinUntil([] { return false; }, 500);
  EXPECT_EQ(tampered->state(), State::kAvailable);
  tampered.reset();

  // A fresh directory keeps the package staged above out of this part.
  TempDir other;
  // Sixty-four letters have the shape of a digest, so the comparison fails and not the parsing.
  auto wrong = Offered(package, std::string(64, 'a'), other.path());
  wrong->Download();
  ASSERT_TRUE(WaitFor(*wrong, State::kError));
  EXPECT_EQ(wrong->error(), "update.errChecksum");
  EXPECT_FALSE(fs::exists(wrong->VersionDir() / "tarvok-9.0.0.deb"));
  // Retrying fetches the package anew.
  const size_t before = service_.requests().size();
  // This time the digest stands alone, without a file name, and is accepted as well.
  service_.Answer("/pkg/tarvok-9.0.0.deb.sha256", 200, core::HexEncode(core::Sha256(package)));
  wrong->Download();
  ASSERT_TRUE(WaitFor(*wrong, State::kReady));
  // More than one new request means that checksum and package were both fetched again.
  EXPECT_GT(service_.requests().size(), before + 1);
}

TEST_F(UpdateManagerTest, CancelDuringADownloadLeavesNoPartialFile) {
  // The body is never sent, as Hang takes precedence over the answer set here.
  auto manager = Offered("unused", std::string(64, 'a'));
  service_.Hang("/pkg/tarvok-9.0.0.deb");
  manager->Download();
  ASSERT_EQ(manager->state(), State::kDownloading);
  // Waits for the partial file so that Cancel has something to remove. It exists although the
  // server has not replied.
  ASSERT_TRUE(SpinUntil([&] { return fs::exists(manager->VersionDir() / "tarvok-9.0.0.deb.part"); }, 5000));
  manager->Cancel();
  EXPECT_EQ(manager->state(), State::kAvailable);
  EXPECT_FALSE(fs::exists(manager->VersionDir() / "tarvok-9.0.0.deb.part"));
  // Nothing arrives later to change that.
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(manager->state(), State::kAvailable);
  // The cancelled request must not be reported as a failed one.
  EXPECT_EQ(manager->error(), "");
}

TEST_F(UpdateManagerTest, OldVersionFoldersArePrunedAndUnsafeVersionsNameNoFolder) {
  const fs::path updates = fs::path(dir_.path()) / "Updates";
  fs::create_directories(updates / "0.1.0");
  fs::create_directories(updates / "9.0.0");
  // Stands in for the state saved by an earlier run. 3000000000 is above 2147483647, so a time
  // squeezed into a signed 32-bit integer would come back wrong.
  core::WriteFileAtomic((updates / "update.json").string(),
                        json::Value{{"lastCheck", int64_t{3000000000}}, {"latest", json::Parse(Manifest("9.0.0"))}}.dump());
  auto manager = Make();
  EXPECT_EQ(manager->state(), State::kAvailable);
  EXPECT_EQ(manager->last_check(), int64_t{3000000000});
  // No check has run yet, so the pruning happens while the manager is constructed. The folder of
  // the offered version is spared.
  EXPECT_FALSE(fs::exists(updates / "0.1.0"));
  EXPECT_TRUE(fs::exists(updates / "9.0.0"));

  // Accepted as a version, but its slash would turn one folder name into two levels, so the folder
  // is called unknown instead.
  service_.Answer("/api/update", 200, Manifest("9.0.0-a/b"));
  manager->Check();
  ASSERT_TRUE(WaitFor(*manager, State::kAvailable));
  EXPECT_EQ(manager->VersionDir(), updates / "unknown");
}

}  // namespace
}  // namespace zelto
