// The update timer, the manual check, the install hand-over and the release
// page.
#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/update/update_manager.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

constexpr int64_t kFirstTickMs = 30000;
constexpr int64_t kRearmMs = 3570000;

}  // namespace

void BrowserController::ScheduleUpdateChecks() {
  // Each step finds the controller anew, so the chain ends with it.
  const auto post = [](std::function<void()> step, int64_t delay_ms) {
    BrowserController* controller = BrowserController::Get();
    if (controller && controller->update_timer_post_) {
      controller->update_timer_post_(std::move(step), delay_ms);
    } else {
      PostUiTask(std::move(step), delay_ms);
    }
  };
  static std::function<void()> tick;
  tick = [post] {
    BrowserController* controller = BrowserController::Get();
    if (!controller) return;
    if (controller->workspace_.data.settings.auto_update_check && controller->update_manager_) {
      controller->update_manager_->CheckIfDue();
    }
    post(
        [post] {
          if (BrowserController::Get()) post(tick, kFirstTickMs);
        },
        kRearmMs);
  };
  post(tick, kFirstTickMs);
}

void BrowserController::CheckForUpdates() {
  if (update_manager_) update_manager_->Check();
}

void BrowserController::InstallUpdate() {
  if (!update_manager_ || update_manager_->state() != UpdateManager::State::kReady) return;
  // The staged file is hashed again first: a package changed after it was
  // verified is never handed to the platform.
  update_manager_->VerifyStaged([](bool intact) {
    BrowserController* controller = BrowserController::Get();
    if (!controller || !intact || !controller->update_manager_) return;
    controller->staged_update_path_ = controller->update_manager_->staged_path();
    controller->close_sequence().RequestRestart();
  });
}

void BrowserController::OpenUpdatePage() {
  if (!update_manager_) return;
  NewTab(workspace_.data.active_space_id, update_manager_->DownloadPage(), true, "", "");
}

}  // namespace zelto
