// Builds a page's context menu into the model WebKit hands over when it is
// about to show one. The engine's own items (editing, spelling, media
// playback, inspecting an element) are kept as WebKit made them, so WebKit
// carries them out with its own enabled states; the browser's items carry a
// numeric id and report it to a handler when chosen. Separators are only added
// after an item and never twice in a row.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/gobject_ptr.h"

namespace zelto::engine {

class ContextMenuBuilder {
 public:
  using Handler = std::function<void(int id)>;

  // Takes WebKit's items out of `menu`, keeping them for `AddEngineItem`.
  ContextMenuBuilder(WebKitContextMenu* menu, Handler handler);
  ~ContextMenuBuilder();
  ContextMenuBuilder(const ContextMenuBuilder&) = delete;
  ContextMenuBuilder& operator=(const ContextMenuBuilder&) = delete;

  // Whether WebKit offered `action` in the menu it made.
  bool Offered(WebKitContextMenuAction action) const;
  // WebKit's item for `action` under `label`: the one it made when it offered
  // it, else a new one, enabled only when `enabled_if_new`.
  void AddEngineItem(WebKitContextMenuAction action, const std::string& label, bool enabled_if_new = false);
  // Every item WebKit made for `action`, with its own labels, up to `limit`;
  // returns how many.
  int AddEngineItems(WebKitContextMenuAction action, int limit);
  void AddItem(int id, const std::string& label, bool enabled = true);
  // A submenu at the end of this menu; the returned builder adds to it.
  ContextMenuBuilder& AddSubmenu(const std::string& label);
  void AddSeparator();
  // A separator even after another or at the start, for a submenu's layout.
  void AddSeparatorAlways();

  bool empty() const { return webkit_context_menu_get_n_items(menu_) == 0; }
  WebKitContextMenu* menu() const { return menu_; }

 private:
  ContextMenuBuilder(WebKitContextMenu* menu, std::shared_ptr<Handler> handler);
  void Append(WebKitContextMenuItem* item);

  WebKitContextMenu* menu_;
  std::shared_ptr<Handler> handler_;
  std::multimap<int, WebKitContextMenuItem*> offered_;
  std::vector<std::unique_ptr<ContextMenuBuilder>> submenus_;
};

}  // namespace zelto::engine
