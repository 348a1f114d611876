/*
 * Runs a repeating tick that lets the update manager check when due, and passes manual check,
 * install and release page requests to that manager. Delayed steps look the controller up again
 * through BrowserController::Get(), because they can run after this object is gone. An install
 * goes from a ready package through a second verification to the stored path and then the restart
 * request.
 */
#include "browser/controller/update_checks.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/update/update_manager.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

constexpr int64_t kFirstTickMs = 30000;
// The rest of the hour: 3570000 ms here plus the 30000 ms of kFirstTickMs make 3600000 ms between
// ticks.
constexpr int64_t kRearmMs = 3570000;

}  // namespace

UpdateChecks::UpdateChecks(BrowserController& controller) : controller_(controller) {}

void UpdateChecks::ScheduleUpdateChecks() {
  // Each step finds the controller anew, so the chain ends with it.
  const auto post = [](std::function<void()> step, int64_t delay_ms) {
    BrowserController* controller = BrowserController::Get();
    if (controller && controller->updates().update_timer_post_) {
      controller->updates().update_timer_post_(std::move(step), delay_ms);
    } else {
      PostUiTask(std::move(step), delay_ms);
    }
  };
  // Static because the closure posts itself by name long after this function has returned; a local
  // would be gone by then.
  static std::function<void()> tick;
  tick = [post] {
    BrowserController* controller = BrowserController::Get();
    if (!controller) return;
    if (controller->workspace().data.settings.auto_update_check && controller->update_manager()) {
      controller->update_manager()->CheckIfDue();
    }
    post(
        [post] {
          if (BrowserController::Get()) post(tick, kFirstTickMs);
        },
        kRearmMs);
  };
  post(tick, kFirstTickMs);
}

void UpdateChecks::CheckForUpdates() {
  if (UpdateManager* manager = controller_.update_manager()) manager->Check();
}

void UpdateChecks::InstallUpdate() {
  UpdateManager* manager = controller_.update_manager();
  if (!manager || manager->state() != UpdateManager::State::kReady) return;
  // The staged file is hashed again first: a package changed after it was
  // verified is never handed to the platform.
  manager->VerifyStaged([](bool intact) {
    BrowserController* controller = BrowserController::Get();
    if (!controller || !intact || !controller->update_manager()) return;
    // Stored before the restart is requested, since the restart takes the package from here.
    controller->updates().staged_update_path_ = controller->update_manager()->staged_path();
    controller->close_sequence().RequestRestart();
  });
}

void UpdateChecks::OpenUpdatePage() {
  UpdateManager* manager = controller_.update_manager();
  if (!manager) return;
  controller_.NewTab(controller_.workspace().data.active_space_id, manager->DownloadPage(), true, "", "");
}

}  // namespace zelto
