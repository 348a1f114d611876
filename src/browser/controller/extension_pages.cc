// The login the extensions' pages open in: their options pages and the tabs
// their calls create go to the folder the user works in.
#include "browser/controller/browser_controller.h"

namespace zelto {

std::string BrowserController::ActiveLoginFolder() const {
  const std::string session = workspace_.SessionOf(workspace_.active_tab_id());
  return workspace_.FindFolder(session) ? session : "";
}

}  // namespace zelto
