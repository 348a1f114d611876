// The browser's menus: the context menu of a web page, the menus of the
// items in the UI pages (a tab, the login of a tab, a space, a folder and an
// extension), the main menu behind the toolbar's menu button, the toolbar's
// menu of the extensions not pinned to it, and the native menus they open
// over the main window. The controller owns the one instance; it keeps what
// the open page menu needs when one of its items runs (the sessions its
// "open with" items stand for and the page's selection) and reaches the
// rest of the browser through the controller's public operations.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser/ui/ui_client.h"
#include "core/workspace.h"
#include "engine/native_menu.h"

namespace zelto {

class BrowserController;

// How a folder is named in menus: its name (with the account suffix for an
// account folder), after its direct parent's name when it has one.
std::string FolderMenuLabel(const core::Workspace& workspace, const core::Folder& folder);
// A selection as a menu quotes it: its first 16 characters, "…" when there
// are more, with tabs and line breaks as blanks.
std::string SelectionSnippet(const std::string& text);

class ContextMenus {
 public:
  explicit ContextMenus(BrowserController& controller);
  ContextMenus(const ContextMenus&) = delete;
  ContextMenus& operator=(const ContextMenus&) = delete;

  // The context menu of a tab's page: WebKit's own items where WebKit does
  // the job, the browser's items for links, media, selections and the page.
  void OnBuildContextMenu(WebKitWebView* browser, WebKitHitTestResult* params, WebKitContextMenu* model);
  // Runs one of the browser's items of that menu; false for an id it does
  // not know.
  bool OnContextMenuCommand(WebKitWebView* browser, WebKitHitTestResult* params, int32_t command_id);

  // The menu of one item of a UI page at (x, y) in that page's coordinates.
  void ShowItemMenu(UiSurface surface, const std::string& kind, const std::string& item_id, int32_t x, int32_t y);
  void ShowMainMenu(int32_t x, int32_t y);
  // The toolbar's menu of the extensions not pinned to it, hanging from the
  // bottom right corner (`right`, `bottom`, toolbar page coordinates) of its
  // button.
  void ShowExtensionsMenu(int32_t right, int32_t bottom);
  // Shows `menu` over the main window with its `anchor` corner at (x, y) in
  // window coordinates. Nothing happens without a main window.
  void RunNativeMenu(const std::shared_ptr<engine::NativeMenu>& menu, int32_t x, int32_t y,
                     engine::NativeMenu::Anchor anchor);
  // The sessions of a space a page can be opened in: the space itself, then
  // its account folders, each as (session id, label).
  std::vector<std::pair<std::string, std::string>> LoginTargets(const std::string& space_id) const;

 private:
  BrowserController& controller_;
  // The session each "open with" item of the open page menu stands for, by
  // its place among those items.
  std::vector<std::string> context_menu_sessions_;
  // The page's selection when its context menu opened.
  std::string context_menu_selection_;
};

}  // namespace zelto
