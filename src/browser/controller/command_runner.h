// The browser commands: what a shortcut, a menu item or a UI button runs on
// the active space, its active tab and that tab's page, and what the
// address bar opens for the text typed into it. Keeps no state of its own;
// the controller owns the one instance, and it reaches the workspace, the
// tab, space, folder and library operations, the sheets and the window
// through the controller's public operations.
#pragma once

#include <string>

#include "browser/controller/browser_command.h"

namespace zelto {

class BrowserController;

class CommandRunner {
 public:
  explicit CommandRunner(BrowserController& controller) : controller_(controller) {}
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void Execute(Command command);
  // Opens what `text` names (an address or a search): in a tab of the
  // login `login_id` when it names a space or an account folder, in the
  // active tab when `in_place` asks so or that tab shows no page, else in a
  // new tab beside it.
  void OpenFromAddressBar(const std::string& text, bool in_place, const std::string& login_id);
  // Opens the active tab's page source in a new tab beside it.
  void ViewSourceOfActiveTab();

 private:
  BrowserController& controller_;
};

}  // namespace zelto
