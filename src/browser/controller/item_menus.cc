// The menus of items in the UI pages: a tab, the login of a tab, a space, a
// folder and an extension. Building a menu changes nothing; every item's
// action captures copies of the ids it needs (and the values it read when the
// menu opened) and ends in an operation that looks those ids up again.
#include <string_view>

#include "browser/controller/context_menus.h"

#include "browser/controller/browser_controller.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/ui/newtab_scheme.h"
#include "core/proxy.h"

namespace zelto {

// Prefixes only the direct parent, so a folder "Docs" inside "Work" inside "Home" reads "Work ›
// Docs". The account wording is applied to the folder's own name and not to the parent's. A parent
// id that names no folder is treated like no parent, and the label is then the plain name.
std::string FolderMenuLabel(const core::Workspace& workspace, const core::Folder& folder) {
  const std::string base = folder.isolated ? l10n::Text("login.accountSuffix", {{"name", folder.name}}) : folder.name;
  const core::Folder* parent = folder.parent_id.empty() ? nullptr : workspace.FindFolder(folder.parent_id);
  return parent ? parent->name + " \u203A " + base : base;
}

namespace {

using Menu = engine::NativeMenu;
using l10n::Text;

// The blank is added together with the icon, so a space without an icon gets no leading gap.
std::string SpaceMenuLabel(const core::Space& space) {
  return space.icon.empty() ? space.name : space.icon + " " + space.name;
}

// Region "JP", cleaned name "Osaka 1" and latency 85 give "[JP] Osaka 1  85 ms". A latency of zero
// or below adds nothing, so a missing measurement is not shown as a fast one.
std::string NodeMenuLabel(const core::ProxyNode& node) {
  std::string label = core::CleanNodeName(node.name);
  if (!node.region.empty()) label = "[" + node.region + "] " + label;
  if (node.latency_ms > 0) label += "  " + std::to_string(node.latency_ms) + " ms";
  return label;
}

// The route choices of a space or folder under `parent`: the three fixed
// routes, then the nodes by subscription, then the nodes of none.
void AddRouteItems(BrowserController* c, Menu& menu, Menu::Model* parent, const char* inherit_key,
                   const std::string& current, const std::function<void(const std::string&)>& set) {
  // Makes the click action of one route. The action holds its own copies of `set` and of the
  // route, because it runs after this function has returned and its references are gone.
  auto setter = [set](std::string route) { return [set, route] { set(route); }; };
  // The empty route means that the value is inherited. Checks are set by exact comparison with
  // `current`, so a stored route whose node no longer exists leaves every item unchecked.
  menu.AddCheckItemTo(parent, Text(inherit_key), current.empty(), setter(""));
  menu.AddCheckItemTo(parent, Text("proxy.direct"), current == "direct", setter("direct"));
  menu.AddCheckItemTo(parent, Text("proxy.auto"), current == "auto", setter("auto"));
  // Dereferences the manager without a test: callers must have checked that there is one. The node
  // pointers gathered below point into this data and serve only to build the menu, while the
  // actions get copied ids.
  const core::ProxyData& data = c->proxy_manager()->data();
  auto add_node = [&](Menu::Model* to, const core::ProxyNode& node) {
    menu.AddCheckItemTo(to, NodeMenuLabel(node), current == node.id, setter(node.id));
  };
  if (!data.nodes.empty()) {
    menu.AddSeparatorTo(parent);
    for (const core::ProxySubscription& subscription : data.subscriptions) {
      std::vector<const core::ProxyNode*> nodes;
      for (const core::ProxyNode& node : data.nodes) {
        if (node.subscription_id == subscription.id) nodes.push_back(&node);
      }
      // A subscription without nodes gets no submenu, since choosing "auto" inside it would have
      // nothing to pick from.
      if (nodes.empty()) continue;
      Menu::Model* sub =
          menu.AddSubmenuTo(parent, subscription.name + " (" + std::to_string(nodes.size()) + ")");
      // The route of a whole subscription: id "s1" gives "auto:sub:s1". It differs from the plain
      // "auto" above, so just one of the two can be checked.
      const std::string auto_route = "auto:sub:" + subscription.id;
      menu.AddCheckItemTo(sub, Text("proxy.auto"), current == auto_route, setter(auto_route));
      menu.AddSeparatorTo(sub);
      for (const core::ProxyNode* node : nodes) add_node(sub, *node);
    }
    std::vector<const core::ProxyNode*> standalone;
    for (const core::ProxyNode& node : data.nodes) {
      // A node is standalone when its subscription id matches no listed subscription. That covers
      // nodes that came without one and nodes whose subscription is gone, which can thus still be
      // chosen.
      bool known = false;
      for (const core::ProxySubscription& subscription : data.subscriptions) {
        known = known || subscription.id == node.subscription_id;
      }
      if (!known) standalone.push_back(&node);
    }
    if (!standalone.empty()) {
      // Without subscriptions there is nothing to keep these nodes apart from, so they go straight
      // into the parent menu rather than one level deeper.
      Menu::Model* to = data.subscriptions.empty() ? parent : menu.AddSubmenuTo(parent, Text("proxy.nodesTitle"));
      for (const core::ProxyNode* node : standalone) add_node(to, *node);
    }
  }
  menu.AddSeparatorTo(parent);
  menu.AddItemTo(parent, Text("proxy.manageMenu"), [c] { c->sheets().ShowSheet("settings", {{"section", "proxies"}}); });
}

}  // namespace

// The space's own session comes first, then its accounts in the order of AccountsOf. The first of
// each pair is a session id, comparable with SessionOf and accepted by OpenTabIn. An unknown space
// gives an empty list.
std::vector<std::pair<std::string, std::string>> ContextMenus::LoginTargets(const std::string& space_id) const {
  std::vector<std::pair<std::string, std::string>> targets;
  const core::Workspace& workspace = controller_.workspace();
  const core::Space* space = workspace.FindSpace(space_id);
  if (!space) return targets;
  targets.emplace_back(space->id, Text("login.defaultSuffix", {{"name", space->name}}));
  for (const core::Folder* folder : workspace.AccountsOf(space_id)) targets.emplace_back(folder->id, folder->name);
  return targets;
}

// Each kind fills the same menu and then falls through to the shared end, which marks the item and
// opens the menu. A return on the way, for a missing item or an unknown kind, shows nothing and
// sends no event. `x` and `y` are relative to the view of `surface`.
void ContextMenus::ShowItemMenu(UiSurface surface, const std::string& kind, const std::string& item_id, int32_t x,
                                int32_t y) {
  const core::Workspace& workspace = controller_.workspace();
  WebKitWebView* view = controller_.ui_browser(surface);
  if (!controller_.window() || !controller_.window()->window() || !view) return;
  auto menu = engine::NativeMenu::Create();
  Menu& m = *menu;
  // Makes an action that opens a sheet. The payload is built now and copied into the action, so
  // the sheet gets the ids of the moment the menu opened.
  auto sheet = [this](std::string mode, json::Value payload) {
    return [this, mode, payload] { controller_.sheets().ShowSheet(mode, payload); };
  };
  const bool several_spaces = workspace.data.spaces.size() > 1;
  // This menu has a builder of its own and concerns no single item, so `item_id` is not looked up.
  if (kind == "extensions") return ShowExtensionsMenu(x, y);

  if (kind == "tab" || kind == "login") {
    const core::Tab* found = workspace.FindTab(item_id);
    if (!found) return;
    // A copy, so that the rest of the build and the captures below do not depend on where the
    // workspace keeps the tab.
    const core::Tab tab = *found;
    const std::string session = workspace.SessionOf(tab);
    const auto targets = LoginTargets(tab.space_id);
    if (kind == "login") {
      // A disabled item without an action serves as the heading.
      m.AddItem(Text("account.openPageWith"), {}, false);
      for (const auto& [target, label] : targets) {
        // The session in use is checked and has an empty action, so picking it again does nothing.
        if (target == session) {
          m.AddCheckItem(label, true, {});
        } else {
          m.AddItem(label, [this, id = tab.id, target] { controller_.tabs().OpenTabIn(id, target); });
        }
      }
      m.AddSeparator();
      m.AddItem(Text("account.newMenu"), sheet("folder", {{"kind", "account"}, {"openTabId", tab.id}}));
      m.AddItem(Text("account.manageMenu"), sheet("settings", {{"section", "spaces"}}));
    } else {
      const TabRuntime* runtime = controller_.runtime(tab.id);
      // A tab can be in the workspace without a runtime, or have a runtime without a browser.
      // Reload and sleep are enabled only when there is a browser to act on.
      const bool live = runtime && runtime->browser;
      m.AddItem(Text("native.newTabBelow"), [this, tab] { controller_.NewTab(tab.space_id, "", true, tab.id, ""); });
      m.AddSeparator();
      m.AddItem(
          Text("nav.reload"),
          [this, id = tab.id] {
            // Looked up again at the click: the browser that made the item enabled may have gone
            // while the menu was open.
            if (TabRuntime* r = controller_.FindRuntime(id); r && r->browser) webkit_web_view_reload(r->browser.get());
          },
          live);
      m.AddItem(Text("tab.duplicate"), [this, id = tab.id] { controller_.tabs().DuplicateTab(id); });
      // Copies the address read when the menu opened, even if the tab has moved on since. An empty
      // address and the new tab page are of no use elsewhere, so the item is disabled for them.
      m.AddItem(Text("link.copy"), [url = tab.url] { platform::CopyText(url); },
                !tab.url.empty() && !newtab::IsNewTabUrl(tab.url));
      // Label and action derive from the same reading of `pinned`. The action sets a fixed value
      // instead of toggling, so it does what the label said even if the tab was pinned or unpinned
      // meanwhile.
      m.AddItem(Text(tab.pinned ? "tab.unpin" : "tab.pin"),
                [this, id = tab.id, pin = !tab.pinned] { controller_.tabs().SetTabPinned(id, pin); });
      m.AddSeparator();
      // Here the tab's present session is disabled, whereas the "login" menu shows it checked.
      Menu::Model* open_with = m.AddSubmenu(Text("account.openWith"));
      for (const auto& [target, label] : targets) {
        m.AddItemTo(open_with, label, [this, id = tab.id, target] { controller_.tabs().OpenTabIn(id, target); }, target != session);
      }
      m.AddSeparatorTo(open_with);
      m.AddItemTo(open_with, Text("account.newMenu"), sheet("folder", {{"kind", "account"}, {"openTabId", tab.id}}));
      Menu::Model* move_to = m.AddSubmenu(Text("group.moveTo"));
      for (const core::Folder* folder : workspace.FoldersOf(tab.space_id)) {
        // The folder the tab is in stays listed but disabled, which shows where the tab is now.
        m.AddItemTo(move_to, FolderMenuLabel(workspace, *folder),
                    [this, id = tab.id, folder_id = folder->id] { controller_.tabs().MoveTab(id, "", folder_id, ""); },
                    folder->id != tab.folder_id);
      }
      // Moves out by one level. With "Docs" inside "Work", a tab in "Docs" goes to "Work", and a
      // tab in "Work" is given the empty folder id, meaning no folder. A tab outside any folder
      // does not get the item.
      if (const core::Folder* own = workspace.FindFolder(tab.folder_id)) {
        m.AddItemTo(move_to, Text("group.moveOut"),
                    [this, id = tab.id, parent = own->parent_id] { controller_.tabs().MoveTab(id, "", parent, ""); });
      }
      m.AddSeparatorTo(move_to);
      m.AddItemTo(move_to, Text("group.newMenu"), sheet("folder", {{"tabId", tab.id}}));
      // The tab's own space is skipped below, so with a single space the submenu would be empty.
      if (several_spaces) {
        Menu::Model* spaces = m.AddSubmenu(Text("space.moveTo"));
        for (const core::Space& space : workspace.data.spaces) {
          if (space.id == tab.space_id) continue;
          m.AddItemTo(spaces, SpaceMenuLabel(space), [this, id = tab.id, space_id = space.id] {
            controller_.tabs().MoveTab(id, space_id, "", "");
          });
        }
      }
      // The tab on screen cannot be put to sleep from here; which tab is active is judged when the
      // menu opens.
      m.AddItem(Text("tab.sleep"), [this, id = tab.id] { controller_.tabs().SleepTab(id); },
                live && tab.id != workspace.active_tab_id());
      m.AddSeparator();
      // Collects the ids for the two bulk closes, leaving out pinned tabs. With tabs A, P
      // (pinned), B and C and the menu on B, `others` is A, C and `below` is C. The lists are
      // fixed now, so a tab opened while the menu is up is not closed.
      std::vector<std::string> others, below;
      bool after = false;
      for (const core::Tab* other : workspace.TabsOf(tab.space_id)) {
        // Tested before the pinned check, so that `after` is also set when the menu belongs to a
        // pinned tab. In the other order "close below" would stay empty for it.
        if (other->id == tab.id) {
          after = true;
          continue;
        }
        if (other->pinned) continue;
        others.push_back(other->id);
        if (after) below.push_back(other->id);
      }
      auto close_all = [this](std::vector<std::string> ids) {
        return [this, ids] {
          for (const std::string& id : ids) controller_.CloseTab(id, false);
        };
      };
      m.AddItem(Text("tab.close"), [this, id = tab.id] { controller_.CloseTab(id, true); });
      m.AddItem(Text("tab.closeOthers"), close_all(others), !others.empty());
      m.AddItem(Text("tab.closeBelow"), close_all(below), !below.empty());
    }
  } else if (kind == "space") {
    const core::Space* found = workspace.FindSpace(item_id);
    if (!found) return;
    const core::Space space = *found;
    m.AddItem(Text("space.editMenu"), sheet("space", {{"spaceId", space.id}}));
    m.AddItem(Text("tab.new"), [this, id = space.id] { controller_.NewTab(id, "", true, "", ""); });
    m.AddItem(Text("account.addMenu"), sheet("folder", {{"kind", "account"}, {"spaceId", space.id}}));
    // AddRouteItems needs the manager, so without one the route submenu is left out.
    if (controller_.proxy_manager()) {
      AddRouteItems(&controller_, m, m.AddSubmenu(Text("proxy.menu")), "proxy.inheritGlobal", space.proxy,
                    [this, id = space.id](const std::string& route) { controller_.proxy_routes().SetSpaceProxy(id, route); });
    }
    m.AddItem(Text("space.clearMenu"), sheet("settings", {{"section", "privacy"}, {"spaceId", space.id}}));
    m.AddSeparator();
    // Disabled for the last space, so that one remains. The item opens a confirmation and deletes
    // nothing itself.
    m.AddItem(Text("space.deleteMenu"), sheet("confirm", {{"action", "deleteSpace"}, {"spaceId", space.id}}),
              several_spaces);
  } else if (kind == "folder") {
    const core::Folder* found = workspace.FindFolder(item_id);
    if (!found) return;
    const core::Folder folder = *found;
    // An isolated folder is an account with its own session. It can open a tab directly inside
    // itself and uses the account wording; a plain folder offers just the rename sheet here.
    if (folder.isolated) {
      m.AddItem(Text("account.newTab"), [this, folder] { controller_.NewTab(folder.space_id, "", true, "", folder.id); });
      m.AddItem(Text("account.editMenu"), sheet("folder", {{"folderId", folder.id}}));
    } else {
      m.AddItem(Text("group.renameMenu"), sheet("folder", {{"folderId", folder.id}}));
    }
    if (controller_.proxy_manager()) {
      // The first choice reads differently from that of a space: a space falls back to the global
      // route, a folder to what it inherits.
      AddRouteItems(&controller_, m, m.AddSubmenu(Text("proxy.menu")), "proxy.inherit", folder.proxy,
                    [this, id = folder.id](const std::string& route) { controller_.folders().SetFolderProxy(id, route); });
    }
    if (workspace.CanAddFolderIn(folder.id, false)) {
      m.AddItem(Text("group.newInside"), sheet("folder", {{"parentId", folder.id}}));
    }
    std::vector<const core::Folder*> candidates;
    for (const core::Folder* candidate : workspace.FoldersOf(folder.space_id)) {
      // The present parent is left out because moving there changes nothing. CanMoveFolderInto
      // decides about the other folders, so the menu does not repeat the nesting rules.
      if (candidate->id != folder.parent_id && workspace.CanMoveFolderInto(folder.id, candidate->id)) {
        candidates.push_back(candidate);
      }
    }
    const core::Folder* parent = folder.parent_id.empty() ? nullptr : workspace.FindFolder(folder.parent_id);
    // The submenu is made only when it will hold something: a folder to move into, or a parent to
    // move out of.
    if (!candidates.empty() || parent) {
      Menu::Model* move_to = m.AddSubmenu(Text("group.moveTo"));
      for (const core::Folder* candidate : candidates) {
        m.AddItemTo(move_to, FolderMenuLabel(workspace, *candidate),
                    [this, id = folder.id, into = candidate->id] { controller_.folders().MoveFolder(id, "", "", into); });
      }
      if (parent) {
        m.AddSeparatorTo(move_to);
        // The new parent is the parent's own parent. For a folder in "Work", where "Work" is at
        // the top, `up` is empty and the folder lands at the top level.
        m.AddItemTo(move_to, Text("group.moveOut"),
                    [this, id = folder.id, up = parent->parent_id] { controller_.folders().MoveFolder(id, "", "", up); });
      }
    }
    if (several_spaces) {
      Menu::Model* spaces = m.AddSubmenu(Text("space.moveTo"));
      for (const core::Space& space : workspace.data.spaces) {
        if (space.id == folder.space_id) continue;
        m.AddItemTo(spaces, SpaceMenuLabel(space), [this, id = folder.id, space_id = space.id] {
          // No parent is named here, which is not the same value as the empty string "move out"
          // passes for the top level.
          controller_.folders().MoveFolder(id, space_id, "", std::nullopt);
        });
      }
    }
    m.AddSeparator();
    if (folder.isolated) {
      m.AddItem(Text("account.clearMenu"), sheet("confirm", {{"action", "clearAccount"}, {"folderId", folder.id}}));
      m.AddItem(Text("account.deleteMenu"), sheet("confirm", {{"action", "deleteAccount"}, {"folderId", folder.id}}));
    } else {
      // Looks through the whole subtree, since an account may sit several levels down. The folder
      // itself is not isolated in this branch, so a hit is an account inside it.
      bool holds_account = false;
      for (const std::string& id : workspace.FolderSubtree(folder.id)) {
        const core::Folder* inner = workspace.FindFolder(id);
        holds_account = holds_account || (inner && inner->isolated);
      }
      // False dissolves the folder and keeps its tabs; "close tabs" below passes true.
      m.AddItem(Text("group.ungroup"), [this, id = folder.id] { controller_.folders().DeleteFolder(id, false); });
      // With an account inside, closing goes through the confirmation sheet; otherwise it happens
      // at once.
      if (holds_account) {
        m.AddItem(Text("group.closeTabs"), sheet("confirm", {{"action", "deleteGroup"}, {"folderId", folder.id}}));
      } else {
        m.AddItem(Text("group.closeTabs"), [this, id = folder.id] { controller_.folders().DeleteFolder(id, true); });
      }
    }
  } else if (kind == "extension") {
    // A missing manager and an unknown id both leave `found` null and end in the same return.
    const core::ExtensionInfo* found =
        controller_.extensions_manager() ? controller_.extensions_manager()->registry().Find(item_id) : nullptr;
    if (!found) return;
    const core::ExtensionInfo extension = *found;
    m.AddItem(extension.name, {}, false);
    m.AddSeparator();
    if (!extension.options.empty()) {
      m.AddItem(Text("extensions.options"), [this, id = extension.id] { controller_.extension_installs().OpenExtensionOptions(id); });
    }
    m.AddItem(Text(extension.pinned ? "extensions.unpin" : "extensions.pin"),
              [this, id = extension.id, pin = !extension.pinned] {
                // The manager is tested again because the action runs later than the lookup above.
                if (controller_.extensions_manager()) controller_.extensions_manager()->SetPinned(id, pin);
              });
    m.AddItem(Text("extensions.manageMenu"), [this] { controller_.commands().Execute(Command::kExtensions); });
    // Built-in extensions can be unpinned but not removed, so the item is absent for them.
    if (extension.source != "builtin") {
      m.AddItem(Text("extensions.remove"), [this, id = extension.id] {
        if (controller_.extensions_manager()) controller_.extensions_manager()->Remove(id);
      });
    }
  } else {
    return;
  }
  // The row the menu belongs to stays marked while the menu is open, so the
  // user sees which tab "Close Other Tabs" keeps.
  controller_.SendUiEvent(surface, "menuFor", json::Value{{"kind", kind}, {"id", item_id}});
  // The empty object takes the mark away again. It is set before the menu runs, so that a quick
  // close is not missed.
  menu->SetOnClosed([this, surface] { controller_.SendUiEvent(surface, "menuFor", json::Value::object()); });
  // Shifts the point from view to window coordinates: a view at (240, 40) and a click at (12, 300)
  // open the menu at (252, 340).
  const Rect bounds = controller_.window()->BoundsInWindow(GTK_WIDGET(view));
  RunNativeMenu(menu, bounds.x + x, bounds.y + y, Menu::Anchor::kTopLeft);
}

}  // namespace zelto
