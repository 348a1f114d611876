// The pages an extension shows of its own, as the toolbar's menu and the
// extensions page reach them: its popup (see extension_popup.h) and its
// options page in a tab.
#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/folder_operations.h"
#include "browser/extensions/extensions_manager.h"

namespace zelto {

void BrowserController::OpenExtensionOptions(const std::string& extension_id) {
  const core::ExtensionInfo* entry =
      extensions_manager_ ? extensions_manager_->registry().Find(extension_id) : nullptr;
  if (!entry || entry->options.empty()) return;
  sheets_->HideSheet(false);
  if (popup_) popup_->CloseExtensionPopup();
  std::string page = entry->options;
  while (page.starts_with('/')) page.erase(0, 1);
  NewTab(workspace_.data.active_space_id, "chrome-extension://" + extension_id + "/" + page, true, "",
         folders_->ActiveLoginFolder());
}

}  // namespace zelto
