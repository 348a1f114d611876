// The pages an extension shows of its own, as the toolbar's menu and the
// extensions page reach them: its popup (see extension_popup.h) and its
// options page in a tab.
#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"

namespace zelto {

void BrowserController::ShowExtensionsMenu(int32_t right, int32_t bottom) {
  WebKitWebView* toolbar = ui_browser(UiSurface::kToolbar);
  if (!window_ || !toolbar || !extensions_manager_) return;
  auto menu = engine::NativeMenu::Create();
  bool any = false;
  for (const core::ExtensionInfo& entry : extensions_manager_->entries()) {
    if (!entry.enabled || entry.pinned) continue;
    any = true;
    const json::Value action = extension_runtime_ ? extension_runtime_->ActionState(entry.id) : json::Value();
    const bool has_popup = action.is_object() ? !json::Str(action, "popup").empty() : !entry.popup.empty();
    const std::string label = action.is_object() ? json::Str(action, "title", entry.name) : entry.name;
    // The popup hangs from the menu's button, right-aligned with it.
    const Rect button{right - 1, 0, 1, bottom};
    menu->AddItem(label, [this, id = entry.id, has_popup, button] {
      if (has_popup) {
        popup_->OpenExtensionPopup(id, button);
      } else {
        ext_tabs_->ClickExtensionAction(id, [](bool) {});
      }
    });
  }
  if (any) menu->AddSeparator();
  menu->AddItem(l10n::Text("extensions.manageMenu"), [this] { Execute(Command::kExtensions); });
  const Rect bounds = window_->BoundsInWindow(GTK_WIDGET(toolbar));
  RunNativeMenu(menu, bounds.x + right, bounds.y + bottom, engine::NativeMenu::Anchor::kTopRight);
}

std::string BrowserController::ActiveLoginFolder() const {
  const std::string session = workspace_.SessionOf(workspace_.active_tab_id());
  return workspace_.FindFolder(session) ? session : "";
}

void BrowserController::OpenExtensionOptions(const std::string& extension_id) {
  const core::ExtensionInfo* entry =
      extensions_manager_ ? extensions_manager_->registry().Find(extension_id) : nullptr;
  if (!entry || entry->options.empty()) return;
  sheets_->HideSheet(false);
  if (popup_) popup_->CloseExtensionPopup();
  std::string page = entry->options;
  while (page.starts_with('/')) page.erase(0, 1);
  NewTab(workspace_.data.active_space_id, "chrome-extension://" + extension_id + "/" + page, true, "",
         ActiveLoginFolder());
}

}  // namespace zelto
