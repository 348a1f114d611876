// Services that commands, links, extensions, updates and the new-tab page
// ask of the controller, as far as its life cycle needs them.
#include "browser/controller/browser_controller.h"
#include "browser/ui/newtab_data.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/controller/ui_bridge.h"
#include "browser/update/update_manager.h"
#include "core/shortcuts.h"

namespace zelto {

void BrowserController::SetUiBridgeForTesting(std::unique_ptr<UiBridge> bridge) { ui_bridge_ = std::move(bridge); }

void BrowserController::ApplyShortcuts(bool) {}

bool BrowserController::OnShortcut(const engine::KeyEvent& event) { return ClosePeekOnEscape(event); }

void BrowserController::WatchStoreInstall() {}

void BrowserController::UpdateNewTabData() {
  for (newtab::Document& document : newtab::BuildDocuments(workspace_, history_)) {
    newtab::SetData(document.id, std::move(document.text));
  }
}

void BrowserController::OnExtensionCall(const std::string&, const std::string&, const std::string&, const json::Value&,
                                        std::function<void(const json::Value&)> reply) {
  reply(json::Value{{"error", "extensions are not available"}});
}

}  // namespace zelto
