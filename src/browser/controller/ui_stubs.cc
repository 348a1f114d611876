// The least form of the controller and manager operations that the UI
// commands and the state document call, for the operations whose full
// behaviour lives with the tab, folder, proxy, extension, update, download,
// shortcut and window work. Each does the plain model step (or nothing where
// the full operation needs machinery that does not exist yet), saves and
// pushes where the model changed. When the full operation lands in its own
// file, its definition here is dropped.
#include <cmath>

#include "browser/controller/browser_controller.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "common/schemes.h"
#include "core/shortcuts.h"
#include "core/url_input.h"

namespace zelto {
namespace {

// The ending of every plain model edit here: a change is saved and pushed.
void SaveAndPushIf(BrowserController& controller, bool changed) {
  if (!changed) return;
  controller.ScheduleSave();
  controller.PushState();
}

}  // namespace

// --- Tabs and navigation -------------------------------------------------

void BrowserController::DropRuntimes(const std::vector<std::string>& tab_ids) {
  for (const std::string& tab_id : tab_ids) {
    auto it = runtimes_.find(tab_id);
    if (it == runtimes_.end()) continue;
    if (window_ && it->second.view) window_->RemoveContentView(it->second.view.get());
    runtimes_.erase(it);
  }
}

void BrowserController::Execute(Command) {}

// --- Spaces, folders, bookmarks, history -----------------------------------

// --- Proxy, extensions, updates, downloads, shortcuts, settings, links -----

void BrowserController::OpenExtensionOptions(const std::string&) {}
void BrowserController::OpenExtensionPopup(const std::string&, const Rect&) {}

void BrowserController::ClickExtensionAction(const std::string&, std::function<void(bool)> completion) {
  completion(false);
}

json::Value BrowserController::SetShortcut(const std::string& command_id, const std::vector<std::string>&) {
  if (!core::FindShortcutCommand(command_id)) return json::Value{{"ok", false}, {"problem", "unknown"}};
  return json::Value{{"ok", false}, {"problem", "key"}};
}

void BrowserController::ResetShortcuts(const std::string&) {}
bool BrowserController::RecordShortcut(bool) { return false; }
void BrowserController::ToggleWebDarkForActiveSite() {}
void BrowserController::RemoveWebDarkException(const std::string&) {}
void BrowserController::OnSystemAppearanceChanged() { PushState(); }

// --- Sheets, omnibox, sidebar, peek, find and menus ------------------------

void BrowserController::ShowItemMenu(UiSurface, const std::string&, const std::string&, int32_t, int32_t) {}
void BrowserController::ShowMainMenu(int32_t, int32_t) {}
void BrowserController::FocusContent() {
  if (window_) window_->FocusContent();
}

// --- What the state document reads ------------------------------------------

std::string BrowserController::ActiveTargetFolder() const {
  const core::Folder* folder = workspace_.FindFolder(selected_folder_id_);
  if (selected_folder_id_.empty() || !folder || folder->space_id != workspace_.data.active_space_id) return "";
  return selected_folder_id_;
}

json::Value BrowserController::ShortcutsJson() const {
  const core::EffectiveShortcutMap effective =
      core::EffectiveShortcuts(workspace_.data.settings.shortcuts, core::ShortcutPlatform::kOther);
  json::Value list = json::Value::array();
  for (const core::ShortcutCommand& command : core::ShortcutCommands()) {
    json::Value keys = json::Value::array();
    auto it = effective.find(command.id);
    if (it != effective.end()) {
      for (const core::Accelerator& accelerator : it->second) keys.push_back(core::FormatAccelerator(accelerator));
    }
    list.push_back({{"id", command.id},
                    {"group", command.group},
                    {"keys", std::move(keys)},
                    {"custom", workspace_.data.settings.shortcuts.count(command.id) != 0}});
  }
  return list;
}

std::string BrowserController::WebDarkStateFor(const std::string& url) const {
  const core::Settings& settings = workspace_.data.settings;
  if (!DarkAppearance() || settings.web_dark != "auto") return "na";
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "na";
  const std::string host = core::DisplayHost(url);
  for (const std::string& exception : settings.web_dark_exceptions) {
    if (exception == host) return "site-off";
  }
  return "on";
}

void BrowserController::SetManagersForTesting(std::unique_ptr<ProxyManager> proxy,
                                              std::unique_ptr<ExtensionsManager> extensions,
                                              std::unique_ptr<UpdateManager> update) {
  proxy_manager_ = std::move(proxy);
  extensions_manager_ = std::move(extensions);
  update_manager_ = std::move(update);
}

}  // namespace zelto

namespace zelto {

bool ProxyManager::SetConfig(const std::string&, const json::Value&) { return false; }
json::Value ProxyManager::ImportNodes(const std::string&, const std::string&) { return {{"ok", false}}; }
json::Value ProxyManager::UpsertNode(const json::Value&) { return {{"ok", false}}; }
bool ProxyManager::RemoveNode(const std::string&) { return false; }
void ProxyManager::ClearNodes(const std::string&) {}
void ProxyManager::AddSubscription(const std::string&, const std::string&, WebKitNetworkSession*,
                                   Completion completion) {
  completion(json::Value{{"ok", false}});
}
void ProxyManager::RefreshSubscription(const std::string&, WebKitNetworkSession*, Completion completion) {
  completion(json::Value{{"ok", false}});
}
bool ProxyManager::RemoveSubscription(const std::string&, bool) { return false; }
void ProxyManager::TestLatency(const std::string&, Completion completion) { completion(json::Value{{"ok", false}}); }
void ProxyManager::DetectLocalClients(bool, Completion completion) { completion(json::Value{{"ok", false}}); }


}  // namespace zelto
