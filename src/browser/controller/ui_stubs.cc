// The least form of the controller and manager operations that the UI
// commands and the state document call, for the operations whose full
// behaviour lives with the tab, folder, proxy, extension, update, download,
// shortcut and window work. Each does the plain model step (or nothing where
// the full operation needs machinery that does not exist yet), saves and
// pushes where the model changed. When the full operation lands in its own
// file, its definition here is dropped.
#include <cmath>

#include "browser/controller/browser_controller.h"
#include "browser/controller/ui_bridge.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "common/schemes.h"
#include "core/url_input.h"

namespace zelto {
// --- Tabs and navigation -------------------------------------------------

void BrowserController::DropRuntimes(const std::vector<std::string>& tab_ids) {
  for (const std::string& tab_id : tab_ids) {
    auto it = runtimes_.find(tab_id);
    if (it == runtimes_.end()) continue;
    if (window_ && it->second.view) window_->RemoveContentView(it->second.view.get());
    runtimes_.erase(it);
  }
}


// --- Spaces, folders, bookmarks, history -----------------------------------

// --- Proxy, extensions, updates, downloads, shortcuts, settings, links -----



// --- Sheets, omnibox, sidebar, peek, find and menus ------------------------

void BrowserController::FocusContent() {
  if (window_) window_->FocusContent();
}

// --- What the state document reads ------------------------------------------


void BrowserController::SetManagersForTesting(std::unique_ptr<ProxyManager> proxy,
                                              std::unique_ptr<ExtensionsManager> extensions,
                                              std::unique_ptr<UpdateManager> update) {
  proxy_manager_ = std::move(proxy);
  extensions_manager_ = std::move(extensions);
  update_manager_ = std::move(update);
}

}  // namespace zelto

namespace zelto {



}  // namespace zelto
