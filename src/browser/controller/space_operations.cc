/*
 * Carries out edits to spaces by changing the workspace model first and then bringing the rest of
 * the browser in line with it. When the model accepts an edit, proxies, window chrome and shown
 * tab are updated as the edit requires, and a save and a state push come last. Cycling goes
 * through activation, so both share the same steps. Deletion has to deal with the tabs' runtimes
 * before the model forgets which tabs the space had.
 */
#include "browser/controller/space_operations.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/window_chrome.h"
#include "browser/platform/localization.h"
#include "browser/ui/main_window.h"

namespace zelto {
namespace {

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

SpaceOperations::SpaceOperations(BrowserController& controller) : controller_(controller) {}

// An empty id means the model refused the space; it goes back to the caller with nothing saved or
// pushed. The new space is not activated here.
std::string SpaceOperations::CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                                         const std::string& proxy) {
  const std::string used = IsBlank(name) ? l10n::Text("space.new") : name;
  const std::string id = controller_.workspace().AddSpace(used, color, icon, proxy);
  if (id.empty()) return id;
  controller_.ApplyAllContextProxies();
  controller_.ScheduleSave();
  controller_.PushState();
  return id;
}

void SpaceOperations::UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) {
  if (!controller_.workspace().UpdateSpace(space_id, patch)) return;
  controller_.ApplyAllContextProxies();
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

void SpaceOperations::MoveSpace(const std::string& space_id, const std::string& before_id) {
  if (!controller_.workspace().MoveSpace(space_id, before_id)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void SpaceOperations::ActivateSpace(const std::string& space_id) {
  core::Workspace& workspace = controller_.workspace();
  FolderOperations& folders = controller_.folders();
  if (!workspace.FindSpace(space_id)) return;
  // The space is already shown, so choosing it again only drops the folder selection.
  if (space_id == workspace.data.active_space_id) {
    folders.SelectFolder("");
    return;
  }
  folders.set_selected_folder_id("");
  workspace.SetActiveSpace(space_id);
  controller_.popup().CloseExtensionPopup();
  // A space without tabs has nothing to show, so it gets a new one.
  if (workspace.TabsOf(space_id).empty()) {
    controller_.NewTab(space_id, "", true, "", "");
  } else {
    controller_.ShowActiveTabOfSpace(true);
  }
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

void SpaceOperations::CycleSpace(int32_t offset) {
  const auto& spaces = controller_.workspace().data.spaces;
  const int64_t n = static_cast<int64_t>(spaces.size());
  // With fewer than two spaces there is nowhere to go, and an empty list would make the modulo
  // below divide by zero.
  if (n < 2) return;
  int64_t i = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (spaces[k].id == controller_.workspace().data.active_space_id) i = k;
  }
  // `%` keeps the sign of its left side, hence the second round. With 3 spaces, going -1 from
  // index 0 gives -1, then 2, the last one.
  const int64_t target = ((i + offset) % n + n) % n;
  ActivateSpace(spaces[target].id);
}

void SpaceOperations::DeleteSpace(const std::string& space_id) {
  core::Workspace& workspace = controller_.workspace();
  if (!workspace.FindSpace(space_id) || workspace.data.spaces.size() < 2) return;
  // Ids are copied out because the tab pointers belong to the model, which drops these tabs
  // further down.
  std::vector<std::string> tab_ids;
  for (const core::Tab* tab : workspace.TabsOf(space_id)) tab_ids.push_back(tab->id);
  std::vector<std::string> without_browser;
  for (const std::string& id : tab_ids) {
    TabRuntime* runtime = controller_.FindRuntime(id);
    if (!runtime) continue;
    if (runtime->browser) {
      // The runtime stays until the engine reports the browser gone; by then
      // its tab has left the model, so the close only erases it.
      runtime->closing = true;
      runtime->sleeping = true;
      controller_.tabs().ForceCloseBrowser(runtime->browser.get());
    } else {
      // No browser means no close report will come, so the view is taken out here and the runtime
      // forgotten below.
      if (runtime->view && controller_.window()) controller_.window()->RemoveContentView(runtime->view.get());
      without_browser.push_back(id);
    }
  }
  // Read before the removal, after which the deleted space can no longer be the active one.
  const bool was_active = space_id == workspace.data.active_space_id;
  if (!workspace.RemoveSpace(space_id)) return;
  // Their tabs have left the model, so this only forgets their runtimes.
  for (const std::string& id : without_browser) controller_.tabs().RemoveTabFromModel(id);
  controller_.ReleaseUnusedProfiles();
  if (was_active) controller_.ShowActiveTabOfSpace(true);
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

}  // namespace zelto
