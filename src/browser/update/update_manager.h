// The self-update state machine of the running browser: it asks the update
// service for a newer release, keeps the offered release in
// Updates/update.json, and where the platform installs its own packages it
// downloads, verifies and stages them. Everything runs on the UI thread but
// the package hashing, which runs on the file thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/update.h"

namespace zelto {

namespace engine {
class UrlRequest;
}

// The update service's site; TARVOK_UPDATE_API replaces its endpoint whole.
inline constexpr char kUpdateSite[] = "https://updates.tarvok.app";

class UpdateManager {
 public:
  enum class State : int32_t {
    kIdle = 0,
    kChecking = 1,
    kCurrent = 2,
    kAvailable = 3,
    kDownloading = 4,
    kVerifying = 5,
    kReady = 6,
    kError = 7,
  };
  using ChangeCallback = std::function<void()>;

  UpdateManager(std::filesystem::path data_dir, ChangeCallback on_change);
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Starts a manifest check unless one is under way, a package is being
  // fetched or verified, or one is ready.
  void Check();
  // Check, but only when the last successful check is at least 20 hours old.
  void CheckIfDue();
  // Downloads, verifies and stages the offered package, where the platform
  // installs its own updates; does nothing elsewhere.
  void Download();
  // Abandons a check, download or verification.
  void Cancel();

  // The state object the UI shows under "update".
  json::Value ToJson() const;
  // The offered release's web page, or the update site's download page.
  std::string DownloadPage() const;
  // Updates/<offered version>, or Updates/unknown.
  std::filesystem::path VersionDir() const;

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  const std::optional<core::UpdateInfo>& offered() const { return offered_; }
  const std::filesystem::path& staged_path() const { return staged_path_; }
  int64_t last_check() const { return last_check_; }

  // Hashes the staged package again on the file thread and answers on the
  // UI thread whether it is still the verified one; false when nothing is
  // staged. Never trusts the staged path on its own.
  void VerifyStaged(std::function<void(bool intact)> done) const;

  // The Unix time used for checks; the system clock unless a test sets it.
  void SetClockForTesting(std::function<int64_t()> now) { now_ = std::move(now); }

  static std::string StateName(State state);

 private:
  void SetState(State state, std::string error);
  void Notify(bool throttled);
  void FetchChecksum();
  void Verify(const std::string& expected_digest);
  void SaveState() const;
  void LoadState();
  void Prune();
  void RestoreStaged();
  std::filesystem::path PackagePath() const;
  int64_t Now() const;

  std::filesystem::path updates_dir_;
  ChangeCallback on_change_;
  State state_ = State::kIdle;
  std::string error_;
  std::optional<core::UpdateInfo> offered_;
  int64_t last_check_ = 0;
  int64_t received_ = 0;
  int64_t total_ = 0;
  int64_t last_notification_ms_ = 0;
  std::filesystem::path staged_path_;
  std::shared_ptr<engine::UrlRequest> request_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int32_t generation_ = 0;
  std::function<int64_t()> now_;
};

}  // namespace zelto
