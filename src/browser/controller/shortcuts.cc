// The controller's side of keyboard shortcuts: a matched key runs its
// command, and the shortcut settings keep their keys in the workspace's
// settings.
#include "browser/controller/browser_controller.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/shortcut_table.h"

namespace zelto {
namespace {

class ControllerShortcutHost : public ShortcutSettingsHost {
 public:
  explicit ControllerShortcutHost(BrowserController& controller) : controller_(controller) {}
  core::ShortcutOverrides& Overrides() override { return controller_.workspace().data.settings.shortcuts; }
  void Changed() override {
    controller_.ScheduleSave();
    controller_.PushState();
  }

 private:
  BrowserController& controller_;
};

}  // namespace

std::unique_ptr<ShortcutSettings> BrowserController::MakeShortcutSettings(BrowserController& controller) {
  return std::make_unique<ShortcutSettings>(std::make_unique<ControllerShortcutHost>(controller));
}

bool BrowserController::OnShortcut(const engine::KeyEvent& event) {
  // Escape is never a shortcut; over the peek it closes it.
  if (peek_->ClosePeekOnEscape(event)) return true;
  const std::optional<Command> command = MatchShortcut(event);
  if (!command) return false;
  commands_->Execute(*command);
  return true;
}

}  // namespace zelto
