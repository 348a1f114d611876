// The update timer, the manual check, the install hand-over and the release
// page. The controller owns the one instance; it keeps the test seam of the
// timer and the package the restart hands to the platform, and reaches the
// update manager, the settings, the close sequence and the tabs through the
// controller's public operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

namespace zelto {

class BrowserController;

class UpdateChecks {
 public:
  explicit UpdateChecks(BrowserController& controller);
  UpdateChecks(const UpdateChecks&) = delete;
  UpdateChecks& operator=(const UpdateChecks&) = delete;

  // The update timer: a tick 30 s after start and then every hour; each
  // tick checks when automatic checks are on and the last check is due.
  void ScheduleUpdateChecks();
  void CheckForUpdates();
  // Restarts with the staged package once it was hashed again and matched.
  void InstallUpdate();
  void OpenUpdatePage();
  // The package the restart installs; empty unless an install asked for it.
  const std::filesystem::path& staged_update_path() const { return staged_update_path_; }

  // Replaces the timer's delayed posts to the UI thread.
  using DelayedPost = std::function<void(std::function<void()> step, int64_t delay_ms)>;
  void SetUpdateTimerPostForTesting(DelayedPost post) { update_timer_post_ = std::move(post); }

 private:
  BrowserController& controller_;
  std::filesystem::path staged_update_path_;
  DelayedPost update_timer_post_;
};

}  // namespace zelto
