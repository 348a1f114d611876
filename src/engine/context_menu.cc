/*
 * Rebuilds a WebKit context menu in place. The public constructor moves WebKit's items out of the
 * menu into a map keyed by stock action, and the Add methods then append to the emptied menu in
 * call order. A submenu gets a builder of its own that shares the handler but has no offered
 * items. Choosing a browser item activates its action, which reads the id stored on it and passes
 * that to the handler.
 */
#include "engine/context_menu.h"

#include <cstdlib>

namespace zelto::engine {
namespace {

constexpr char kIdKey[] = "zelto-menu-id";

void OnActivate(GSimpleAction* action, GVariant*, gpointer data) {
  auto* handler = static_cast<std::shared_ptr<ContextMenuBuilder::Handler>*>(data);
  const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), kIdKey));
  // Both the pointer and the function it holds may be empty; choosing an item then does nothing.
  if (*handler && **handler) (**handler)(id);
}

void DeleteHandler(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ContextMenuBuilder::Handler>*>(data); }

}  // namespace

ContextMenuBuilder::ContextMenuBuilder(WebKitContextMenu* menu, Handler handler)
    : ContextMenuBuilder(menu, std::make_shared<Handler>(std::move(handler))) {
  for (GList* it = webkit_context_menu_get_items(menu_); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    // This reference must be taken before remove_all below drops the menu's own; the destructor
    // gives it back.
    g_object_ref(item);
    offered_.emplace(static_cast<int>(webkit_context_menu_item_get_stock_action(item)), item);
  }
  webkit_context_menu_remove_all(menu_);
}

ContextMenuBuilder::ContextMenuBuilder(WebKitContextMenu* menu, std::shared_ptr<Handler> handler)
    : menu_(menu), handler_(std::move(handler)) {}

ContextMenuBuilder::~ContextMenuBuilder() {
  for (auto& [action, item] : offered_) g_object_unref(item);
}

bool ContextMenuBuilder::Offered(WebKitContextMenuAction action) const {
  return offered_.count(static_cast<int>(action)) > 0;
}

void ContextMenuBuilder::Append(WebKitContextMenuItem* item) { webkit_context_menu_append(menu_, item); }

void ContextMenuBuilder::AddEngineItem(WebKitContextMenuAction action, const std::string& label, bool enabled_if_new) {
  auto it = offered_.find(static_cast<int>(action));
  if (it != offered_.end()) {
    // WebKit's own item keeps its state; only the label is ours. A menu item
    // cannot be relabelled, so it is made anew when WebKit knows the action
    // as enabled.
    GAction* gaction = webkit_context_menu_item_get_gaction(it->second);
    const bool enabled = !gaction || g_action_get_enabled(gaction);
    WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(action, label.c_str());
    // Only a GSimpleAction lets its enabled state be set here; an item with another kind of
    // action, or none, is appended as WebKit made it.
    if (GAction* fresh = webkit_context_menu_item_get_gaction(item); fresh && G_IS_SIMPLE_ACTION(fresh)) {
      g_simple_action_set_enabled(G_SIMPLE_ACTION(fresh), enabled);
    }
    Append(item);
    return;
  }
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(action, label.c_str());
  if (GAction* gaction = webkit_context_menu_item_get_gaction(item); gaction && G_IS_SIMPLE_ACTION(gaction)) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(gaction), enabled_if_new);
  }
  Append(item);
}

int ContextMenuBuilder::AddEngineItems(WebKitContextMenuAction action, int limit) {
  int added = 0;
  // Equal keys in a multimap keep their insertion order, so items come out in WebKit's order: with
  // three offered and a limit of 2, the first two are added.
  auto [begin, end] = offered_.equal_range(static_cast<int>(action));
  for (auto it = begin; it != end && added < limit; ++it, ++added) Append(g_object_ref(it->second));
  return added;
}

void ContextMenuBuilder::AddItem(int id, const std::string& label, bool enabled) {
  const std::string name = "zelto-" + std::to_string(id);
  GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
  g_object_set_data(G_OBJECT(action), kIdKey, GINT_TO_POINTER(id));
  g_simple_action_set_enabled(action, enabled);
  // The signal owns a heap copy of the shared pointer, freed by DeleteHandler along with the
  // closure, so the handler outlives this builder for as long as the action can fire.
  g_signal_connect_data(action, "activate", G_CALLBACK(&OnActivate), new std::shared_ptr<Handler>(handler_),
                        &DeleteHandler, GConnectFlags(0));
  Append(webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr));
  g_object_unref(action);
}

ContextMenuBuilder& ContextMenuBuilder::AddSubmenu(const std::string& label) {
  WebKitContextMenu* submenu = webkit_context_menu_new();
  WebKitContextMenuItem* item = webkit_context_menu_item_new_with_submenu(label.c_str(), submenu);
  Append(item);
  // Held by unique_ptr so that the returned reference stays valid when the vector grows; it ends
  // with this builder.
  submenus_.push_back(std::unique_ptr<ContextMenuBuilder>(new ContextMenuBuilder(submenu, handler_)));
  return *submenus_.back();
}

void ContextMenuBuilder::AddSeparator() {
  const guint count = webkit_context_menu_get_n_items(menu_);
  // Leaving here also keeps the unsigned count - 1 below from wrapping around.
  if (count == 0) return;
  if (webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu_, count - 1))) return;
  AddSeparatorAlways();
}

void ContextMenuBuilder::AddSeparatorAlways() { Append(webkit_context_menu_item_new_separator()); }

}  // namespace zelto::engine
