/*
 * Drives an update from manifest check to staged package as a chain of asynchronous steps, each of
 * which ends in SetState. Check fills offered_; Download fetches the package under a temporary
 * name, FetchChecksum gets the expected digest, and Verify hashes and stages on the file thread
 * before posting back to the UI thread. Callbacks that touch the manager first test that it is
 * still alive and that generation_ has not moved on, which is how Cancel makes late results
 * harmless. On start, the saved offer is loaded before old version folders are pruned, and a
 * package staged earlier is hashed again before it counts as ready.
 */
#include "browser/update/update_manager.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "browser/platform/platform.h"
#include "common/schemes.h"
#include "core/files.h"
#include "engine/closure_task.h"
#include "engine/url_request.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDueSeconds = 72000;
constexpr int64_t kProgressIntervalMs = 120;
// One mebibyte, the cap for both the manifest reply and the checksum reply.
constexpr int64_t kReplyLimitBytes = 1 << 20;
// The largest package taken; a bigger body fails instead of filling the disk.
constexpr int64_t kPackageLimitBytes = int64_t{2} << 30;
constexpr char kStagedFile[] = "staged.txt";
// The digest the staged package was verified against, so that it is hashed
// again before it is trusted.
constexpr char kStagedDigestFile[] = "staged.sha256";

std::string TrimSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Percent-encodes everything but ASCII letters, digits and "-._~", so the version can stand in a
// query: "1.0+2" becomes "1.0%2B2", where a bare plus could be read as a space.
std::string EncodeVersion(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    // The loop variable is unsigned because isalnum is undefined for negative values; the 0x80
    // test keeps a locale from letting non-ASCII bytes through.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The package's file name: the last path segment before any query or
// fragment; empty when that cannot name a file of its own.
std::string FileNameOf(const std::string& url) {
  // Without a query or fragment find_first_of gives npos, and substr then keeps the whole string.
  // "/files/app.pkg?x=1" yields "app.pkg".
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return "";
  return name;
}

// A steady clock keeps progress throttling unaffected by changes to the system time. Now uses the
// system clock instead, because its value is saved across restarts.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The UI gets the release without its download links; SaveState asks for them, since LoadState
// feeds the saved object back through ParseUpdateManifest and Download needs the URLs after a
// restart.
json::Value ReleaseJson(const core::UpdateInfo& release, bool with_download) {
  json::Value notes = json::Value::object();
  for (const auto& [language, lines] : release.notes) notes[language] = lines;
  json::Value object{{"version", release.version}, {"date", release.date}, {"notes", notes}, {"page", release.page}};
  if (with_download) {
    object["download"] = release.package_url.empty()
                             ? json::Value::object()
                             : json::Value{{"url", release.package_url}, {"sha256Url", release.checksum_url}};
  }
  return object;
}

std::string UpdateEndpoint() {
  const char* variable = std::getenv("TARVOK_UPDATE_API");
  // An empty variable counts as unset. Slashes at the end are trimmed because Check appends
  // "?platform=" directly.
  if (variable && *variable) return TrimSlash(variable);
  return TrimSlash(kUpdateSite) + "/api/update";
}

// Hashes `package` and tells whether it is what `digest_file` says it was.
bool StagedPackageIntact(const fs::path& package, const fs::path& digest_file) {
  const std::optional<std::string> expected = core::ReadFile(digest_file.string());
  // An empty or cut-off digest record is refused before any hashing, so it can never equal a
  // failed or empty hash result.
  if (!expected || expected->size() != 64) return false;
  return core::Sha256File(package.string()) == *expected;
}

}  // namespace

UpdateManager::UpdateManager(std::filesystem::path data_dir, ChangeCallback on_change)
    : updates_dir_(data_dir / "Updates"), on_change_(std::move(on_change)) {
  // The order matters: Prune keeps only the folder of the offered version, so the offer must be
  // loaded first or a staged package would be deleted.
  LoadState();
  Prune();
  if (offered_) {
    if (core::CompareVersions(offered_->version, kAppVersion) > 0) {
      // Set directly rather than through SetState, so on_change_ is not called while the owner is
      // still constructing the manager.
      state_ = State::kAvailable;
      RestoreStaged();
    } else {
      // The running build has caught up with what was offered.
      offered_.reset();
    }
  }
}

UpdateManager::~UpdateManager() {
  *alive_ = false;
  if (request_) request_->Cancel();
}

std::string UpdateManager::StateName(State state) {
  switch (state) {
    case State::kIdle: return "idle";
    case State::kChecking: return "checking";
    case State::kCurrent: return "current";
    case State::kAvailable: return "available";
    case State::kDownloading: return "downloading";
    case State::kVerifying: return "verifying";
    case State::kReady: return "ready";
    case State::kError: return "error";
  }
  return "idle";
}

int64_t UpdateManager::Now() const {
  if (now_) return now_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path UpdateManager::VersionDir() const {
  // The version comes from the manifest and becomes a folder name; a separator or ".." could lead
  // outside updates_dir_, so such versions share the "unknown" folder.
  if (!offered_ || offered_->version.find_first_of("/\\") != std::string::npos || offered_->version.empty() ||
      offered_->version == "." || offered_->version == "..") {
    return updates_dir_ / "unknown";
  }
  return updates_dir_ / offered_->version;
}

std::string UpdateManager::DownloadPage() const {
  if (offered_ && !offered_->page.empty()) return offered_->page;
  return TrimSlash(kUpdateSite) + "/download";
}

fs::path UpdateManager::PackagePath() const {
  // Must give the same path that Download builds from VersionDir and FileNameOf, because Verify
  // hashes the file found here.
  return offered_ ? VersionDir() / FileNameOf(offered_->package_url) : fs::path();
}

json::Value UpdateManager::ToJson() const {
  return {{"state", StateName(state_)},
          {"current", kAppVersion},
          {"latest", offered_ ? ReleaseJson(*offered_, false) : json::Value(nullptr)},
          {"direct", offered_ && !offered_->package_url.empty() && platform::CanSelfUpdate()},
          {"received", received_},
          {"total", total_},
          {"error", error_},
          {"lastCheck", last_check_}};
}

// State and error are both stored before the callback runs, so a listener calling ToJson sees a
// matching pair. An empty error clears the previous one.
void UpdateManager::SetState(State state, std::string error) {
  state_ = state;
  error_ = std::move(error);
  Notify(false);
}

void UpdateManager::Notify(bool throttled) {
  const int64_t now = MonotonicMs();
  // If the last notice was at 1000 ms, progress at 1100 is skipped and progress at 1120 goes out.
  // A skipped notice loses no data, as the counters are already stored and the next state change
  // is never throttled.
  if (throttled && now - last_notification_ms_ < kProgressIntervalMs) return;
  last_notification_ms_ = now;
  if (on_change_) on_change_();
}

void UpdateManager::Check() {
  // A ready update also blocks the check: a new offer would change VersionDir, and VerifyStaged
  // would then look for the digest in the wrong folder.
  if (state_ == State::kChecking || state_ == State::kDownloading || state_ == State::kVerifying ||
      state_ == State::kReady) {
    return;
  }
  const std::string url = UpdateEndpoint() + "?platform=" + std::string(core::UpdatePlatform()) +
                          "&v=" + EncodeVersion(kAppVersion);
  // Each new step takes its own number, and its callbacks compare it with the current one to
  // detect that they have been superseded.
  const int32_t generation = ++generation_;
  SetState(State::kChecking, "");
  engine::UrlRequestOptions options;
  options.url = url;
  options.max_body_bytes = kReplyLimitBytes;
  std::weak_ptr<bool> alive = alive_;
  request_ = engine::StartUrlRequest(std::move(options), [this, alive, generation](engine::UrlResponse response) {
    // The alive test must come first, because reading generation_ already goes through `this`,
    // which dangles once the manager is gone.
    if (alive.expired() || generation != generation_) return;
    request_.reset();
    std::optional<core::UpdateInfo> release;
    if (response.status == 200) release = core::ParseUpdateManifest(json::Parse(response.body));
    // A failed check leaves last_check_ and any earlier offer as they were, so CheckIfDue may try
    // again and Download can still use the old offer.
    if (!release) {
      SetState(State::kError, "update.errNetwork");
      return;
    }
    last_check_ = Now();
    if (core::CompareVersions(release->version, kAppVersion) > 0) {
      offered_ = std::move(release);
      SaveState();
      SetState(State::kAvailable, "");
    } else {
      // Nothing newer exists, so the old offer is dropped from the saved file too; its folder
      // stays until Prune runs at the next start.
      offered_.reset();
      SaveState();
      SetState(State::kCurrent, "");
    }
  });
}

void UpdateManager::CheckIfDue() {
  // With no saved check last_check_ is 0, which makes the age huge and the first check due.
  const int64_t age = Now() - last_check_;
  if (age < kDueSeconds) return;  // a check time in the future is not due either
  Check();
}

void UpdateManager::Download() {
  // The error state is accepted so that the user can retry after a failed download or
  // verification.
  if (!offered_ || (state_ != State::kAvailable && state_ != State::kError) || offered_->package_url.empty() ||
      !platform::CanSelfUpdate()) {
    return;
  }
  const std::string name = FileNameOf(offered_->package_url);
  if (name.empty()) {
    SetState(State::kError, "update.errNetwork");
    return;
  }
  const fs::path dir = VersionDir();
  core::MakeDirectories(dir.string());
  const fs::path package = dir / name;
  // The partial file sits in the same folder, so the later rename stays within one directory, and
  // Cancel recognises it by its extension.
  const fs::path partial = dir / (name + ".part");
  received_ = 0;
  total_ = 0;
  std::error_code error;
  // The final name exists only after a completed download, so the transfer is skipped and just the
  // checksum is fetched. Using symlink_status makes a dangling link count as present too.
  if (fs::exists(fs::symlink_status(package, error))) {
    FetchChecksum();
    return;
  }
  const int32_t generation = ++generation_;
  SetState(State::kDownloading, "");
  engine::UrlRequestOptions options;
  options.url = offered_->package_url;
  options.file_path = partial.string();
  options.max_body_bytes = kPackageLimitBytes;
  options.timeout_seconds = 3600;
  std::weak_ptr<bool> alive = alive_;
  request_ = engine::StartUrlRequest(
      std::move(options),
      [this, alive, generation, package, partial](engine::UrlResponse response) {
        if (alive.expired() || generation != generation_) return;
        request_.reset();
        std::error_code ignored;
        if (response.status != 200) {
          fs::remove(partial, ignored);
          SetState(State::kError, "update.errDownload");
          return;
        }
        std::error_code rename_error;
        fs::rename(partial, package, rename_error);
        if (rename_error) {
          SetState(State::kError, "update.errDisk");
          return;
        }
        FetchChecksum();
      },
      [this, alive, generation](int64_t received, int64_t total) {
        // Progress from a cancelled or replaced transfer must not overwrite the counters of the
        // current one.
        if (alive.expired() || generation != generation_) return;
        received_ = received;
        total_ = total;
        Notify(true);
      });
}

void UpdateManager::FetchChecksum() {
  const int32_t generation = ++generation_;
  SetState(State::kVerifying, "");
  engine::UrlRequestOptions options;
  options.url = offered_->checksum_url;
  options.max_body_bytes = kReplyLimitBytes;
  std::weak_ptr<bool> alive = alive_;
  request_ = engine::StartUrlRequest(std::move(options), [this, alive, generation](engine::UrlResponse response) {
    if (alive.expired() || generation != generation_) return;
    request_.reset();
    // A failed request and a reply without a usable digest both end as an empty string, handled by
    // the single test below.
    const std::string digest = response.status == 200 ? core::ParseSha256File(response.body) : "";
    if (digest.empty()) {
      SetState(State::kError, "update.errDownload");
      return;
    }
    Verify(digest);
  });
}

void UpdateManager::Verify(const std::string& expected_digest) {
  // Everything the worker needs is copied here on the UI thread, because offered_ may change while
  // the file thread is hashing.
  const fs::path package = PackagePath();
  const fs::path dir = VersionDir();
  const std::string version = offered_->version;
  // The number is not raised, since this continues the step FetchChecksum began. Cancel still
  // invalidates the result, but the work already posted to the file thread runs to its end.
  const int32_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  PostTask(engine::ThreadId::kFileUserBlocking, [this, alive, generation, package, dir, version, expected_digest] {
    std::string error;
    fs::path staged;
    if (core::Sha256File(package.string()) != expected_digest) {
      error = "update.errChecksum";
      std::error_code ignored;
      // A mismatching package has to go, or the next Download would find it, skip the transfer and
      // fail on the same file again.
      fs::remove(package, ignored);
    } else {
      staged = platform::PrepareUpdate(package, dir, version, &error);
      if (!staged.empty()) {
        // What the staged file must hash to before it is used.
        std::error_code ignored;
        const fs::path target = fs::is_regular_file(staged, ignored) ? staged : package;
        // Written before the result is posted back, so the digest record is on disk by the time
        // the state becomes ready.
        core::WriteFileAtomic((dir / kStagedDigestFile).string(), core::Sha256File(target.string()));
      }
    }
    PostUiTask([this, alive, generation, staged, dir, error] {
      if (alive.expired() || generation != generation_) return;
      if (staged.empty()) {
        SetState(State::kError, error.empty() ? "update.errInstall" : error);
        return;
      }
      staged_path_ = staged;
      // Recorded only once the result is accepted on the UI thread, so a cancelled staging leaves
      // no new claim for RestoreStaged.
      core::WriteFileAtomic((dir / kStagedFile).string(), staged.string());
      SetState(State::kReady, "");
    });
  });
}

void UpdateManager::Cancel() {
  if (state_ != State::kChecking && state_ != State::kDownloading && state_ != State::kVerifying) return;
  ++generation_;
  if (request_) {
    request_->Cancel();
    request_.reset();
  }
  if (offered_) {
    std::error_code error;
    // The error_code overloads do not throw; a missing version folder simply gives an iterator
    // equal to the end. A fully downloaded package is kept, so a later Download can go straight to
    // its checksum.
    for (fs::directory_iterator it(VersionDir(), error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (it->path().extension() == ".part") fs::remove(it->path(), ignored);
    }
  }
  SetState(offered_ ? State::kAvailable : State::kIdle, "");
}

void UpdateManager::VerifyStaged(std::function<void(bool intact)> done) const {
  if (staged_path_.empty()) {
    // With nothing staged the answer comes synchronously, before this method returns; otherwise it
    // arrives in a later UI task.
    if (done) done(false);
    return;
  }
  const fs::path staged = staged_path_;
  const fs::path digest = VersionDir() / kStagedDigestFile;
  // The tasks capture no `this`, so `done` runs even if the manager has been destroyed meanwhile;
  // the caller must guard whatever `done` itself refers to.
  PostTask(engine::ThreadId::kFileUserBlocking, [staged, digest, done = std::move(done)]() mutable {
    std::error_code ignored;
    const bool intact = StagedPackageIntact(fs::is_regular_file(staged, ignored) ? staged : fs::path(), digest);
    PostUiTask([done = std::move(done), intact] {
      if (done) done(intact);
    });
  });
}

void UpdateManager::RestoreStaged() {
  const std::optional<std::string> staged = core::ReadFile((VersionDir() / kStagedFile).string());
  std::error_code error;
  if (!staged || staged->empty() || !fs::exists(*staged, error)) return;
  // A staged.txt left from before is only a claim: the package is hashed
  // again, and only a match makes the update ready.
  const fs::path path = *staged;
  const fs::path digest = VersionDir() / kStagedDigestFile;
  const int32_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  PostTask(engine::ThreadId::kFileUserBlocking, [this, alive, generation, path, digest] {
    std::error_code ignored;
    const bool intact = StagedPackageIntact(fs::is_regular_file(path, ignored) ? path : fs::path(), digest);
    PostUiTask([this, alive, generation, path, intact] {
      // The state stays available while hashing runs. If a check or download has started since,
      // its higher generation wins and this result is dropped.
      if (alive.expired() || generation != generation_ || !intact || state_ != State::kAvailable) return;
      staged_path_ = path;
      SetState(State::kReady, "");
    });
  });
}

void UpdateManager::SaveState() const {
  core::MakeDirectories(updates_dir_.string());
  json::Value document{{"lastCheck", last_check_}};
  if (offered_) document["latest"] = ReleaseJson(*offered_, true);
  // The replace handler swaps invalid UTF-8 in release notes for a replacement character; the
  // default handler would throw.
  core::WriteFileAtomic((updates_dir_ / "update.json").string(),
                        document.dump(2, ' ', false, json::Value::error_handler_t::replace));
}

void UpdateManager::LoadState() {
  const std::optional<std::string> text = core::ReadFile((updates_dir_ / "update.json").string());
  if (!text) return;
  const json::Value document = json::ParseRepairingUtf8(*text);
  last_check_ = json::Int64(document, "lastCheck");
  if (const json::Value* latest = json::Get(document, "latest")) offered_ = core::ParseUpdateManifest(*latest);
}

void UpdateManager::Prune() {
  std::error_code error;
  for (fs::directory_iterator it(updates_dir_, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!fs::is_directory(it->path(), type_error)) continue;
    const std::string name = it->path().filename().string();
    // With 0.3.8 running and 0.4.0 offered, folder "0.4.0" stays and "0.3.8" is removed. Plain
    // files such as update.json are passed over by the directory test above.
    if (offered_ && name == offered_->version && core::CompareVersions(name, kAppVersion) > 0) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace zelto
