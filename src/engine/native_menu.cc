/*
 * Builds a GMenu tree and an action group side by side, with a plain entry list beside each level
 * that the text dump and label lookup read instead of the GMenu. A choice travels from GTK's
 * "activate" signal through OnActivate to ExecuteCommand, which posts the closure stored under the
 * item's id. Show records the menu in one process-wide weak slot and makes it hold itself. Closed
 * undoes both, then posts the popover's removal, so the menu outlives the GTK signal that closed
 * it.
 */
#include "engine/native_menu.h"

#include "engine/closure_task.h"

namespace zelto::engine {
namespace {

constexpr char kGroupName[] = "menu";

// OnActivate turns this name back into the id by skipping the five characters of "item-", so the
// prefix and that offset must change together.
std::string ActionName(int id) { return "item-" + std::to_string(id); }

// Weak, so the slot never keeps a menu alive: the open menu's own self_ does that, and a lock on
// the slot yields null once the menu is gone.
std::weak_ptr<NativeMenu>& OpenMenuSlot() {
  static std::weak_ptr<NativeMenu> open;
  return open;
}

}  // namespace

// `entries` mirrors what was added to `menu`; GTK draws only from `menu`, so an item has to be put
// in both.
struct NativeMenu::Model {
  struct Entry {
    enum Kind { kItem, kCheck, kSubmenu, kSeparator } kind = kItem;
    std::string label;
    int id = 0;
    bool enabled = true;
    bool checked = false;
    // Set for kSubmenu entries only; points to a Model owned by models_.
    Model* submenu = nullptr;
  };
  GObjectPtr<GMenu> menu;
  // The section new items go into; attached to `menu` with its first item.
  GObjectPtr<GMenu> section;
  bool section_attached = false;
  std::vector<Entry> entries;
};

std::shared_ptr<NativeMenu> NativeMenu::Create() { return std::shared_ptr<NativeMenu>(new NativeMenu()); }

NativeMenu::NativeMenu() : group_(Adopt(g_simple_action_group_new())) { root_ = NewModel(); }

NativeMenu::~NativeMenu() {
  // Only reached once the popover is gone (a shown menu holds itself).
  if (popover_) {
    // The tick callback belongs to the parent and carries a raw pointer to this menu, so it has to
    // go before the menu does.
    if (GtkWidget* parent = gtk_widget_get_parent(popover_); parent && present_tick_) {
      gtk_widget_remove_tick_callback(parent, present_tick_);
    }
    gtk_widget_unparent(popover_);
  }
}

// Each level sits behind a unique_ptr, so the Model pointers given to callers and stored in
// entries stay valid when models_ grows.
NativeMenu::Model* NativeMenu::NewModel() {
  auto model = std::make_unique<Model>();
  model->menu = Adopt(g_menu_new());
  model->section = Adopt(g_menu_new());
  models_.push_back(std::move(model));
  return models_.back().get();
}

// Takes over the caller's reference to `item`: GMenu copies the item's attributes and links, so
// the item can be released right after.
void NativeMenu::Append(Model* model, GMenuItem* item) {
  if (!model->section_attached) {
    g_menu_append_section(model->menu.get(), nullptr, G_MENU_MODEL(model->section.get()));
    model->section_attached = true;
  }
  g_menu_append_item(model->section.get(), item);
  g_object_unref(item);
}

// A null `checked` makes a plain item. Otherwise the action gets a boolean state, which is what
// makes GTK draw a check mark.
int NativeMenu::AddActionItem(Model* model, const std::string& label, Action action, bool enabled,
                              const bool* checked) {
  const int id = next_id_++;
  const std::string name = ActionName(id);
  GSimpleAction* gaction = checked ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*checked))
                                   : g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(gaction, enabled);
  // With a handler connected, GSimpleAction no longer toggles a boolean state by itself, so a
  // check mark keeps the value it was built with.
  g_signal_connect(gaction, "activate", G_CALLBACK(&NativeMenu::OnActivate), this);
  g_action_map_add_action(G_ACTION_MAP(group_.get()), G_ACTION(gaction));
  g_object_unref(gaction);
  // For id 3 this gives "menu.item-3", which resolves only because Show inserts the group on the
  // popover under the same "menu" prefix.
  const std::string detailed = std::string(kGroupName) + "." + name;
  Append(model, g_menu_item_new(label.c_str(), detailed.c_str()));
  actions_[id] = std::move(action);
  Model::Entry entry;
  entry.kind = checked ? Model::Entry::kCheck : Model::Entry::kItem;
  entry.label = label;
  entry.id = id;
  entry.enabled = enabled;
  entry.checked = checked && *checked;
  model->entries.push_back(std::move(entry));
  return id;
}

int NativeMenu::AddItem(const std::string& label, Action action, bool enabled) {
  return AddItemTo(root_, label, std::move(action), enabled);
}

int NativeMenu::AddItemTo(Model* model, const std::string& label, Action action, bool enabled) {
  return AddActionItem(model, label, std::move(action), enabled, nullptr);
}

int NativeMenu::AddCheckItem(const std::string& label, bool checked, Action action) {
  return AddCheckItemTo(root_, label, checked, std::move(action));
}

int NativeMenu::AddCheckItemTo(Model* model, const std::string& label, bool checked, Action action) {
  return AddActionItem(model, label, std::move(action), true, &checked);
}

NativeMenu::Model* NativeMenu::AddSubmenu(const std::string& label) { return AddSubmenuTo(root_, label); }

// A submenu uses up an id but has no entry in actions_, so executing that id does nothing. The
// link is to the live GMenu, so items added to the returned model later still appear.
NativeMenu::Model* NativeMenu::AddSubmenuTo(Model* model, const std::string& label) {
  const int id = next_id_++;
  Model* submenu = NewModel();
  Append(model, g_menu_item_new_submenu(label.c_str(), G_MENU_MODEL(submenu->menu.get())));
  Model::Entry entry;
  entry.kind = Model::Entry::kSubmenu;
  entry.label = label;
  entry.id = id;
  entry.submenu = submenu;
  model->entries.push_back(std::move(entry));
  return submenu;
}

void NativeMenu::AddSeparator() { AddSeparatorTo(root_); }

void NativeMenu::AddSeparatorTo(Model* model) {
  // An empty section would draw nothing, so a separator only counts after an
  // item and never twice in a row.
  if (!model->section_attached) return;
  // The finished section lives on through `menu`. The new one waits for an item: after "A",
  // separator, separator, "B", the second separator returns early and B opens the second section.
  model->section = Adopt(g_menu_new());
  model->section_attached = false;
  Model::Entry entry;
  entry.kind = Model::Entry::kSeparator;
  model->entries.push_back(std::move(entry));
}

void NativeMenu::Show(GtkWidget* parent, int x, int y, Anchor anchor) {
  if (popover_ || !parent) return;
  // Has to come before the slot is overwritten below, since CancelOpenMenu finds the menu to close
  // through that slot.
  if (auto open = OpenMenuSlot().lock()) open->CancelOpenMenu();
  // Submenus slide in over the root menu, as in WebKit's page menus: GTK's
  // nested submenus close the menu they open from.
  popover_ = gtk_popover_menu_new_from_model(G_MENU_MODEL(root_->menu.get()));
  gtk_widget_insert_action_group(popover_, kGroupName, G_ACTION_GROUP(group_.get()));
  gtk_widget_set_parent(popover_, parent);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
  gtk_widget_set_halign(popover_, anchor == Anchor::kTopRight ? GTK_ALIGN_END : GTK_ALIGN_START);
  const GdkRectangle point = {x, y, 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &point);
  g_signal_connect(popover_, "closed", G_CALLBACK(&NativeMenu::OnClosed), this);
  // A deliberate reference cycle: the signal handler and tick callback hold only raw pointers, so
  // the menu must survive its builder letting go. Closed breaks the cycle.
  self_ = shared_from_this();
  OpenMenuSlot() = self_;
  // Read before the popup, which moves the focus into the menu.
  if (GtkRoot* root = gtk_widget_get_root(parent)) {
    if (GtkWidget* focus = gtk_root_get_focus(root)) focus_before_ = Retain(focus);
  }
  gtk_popover_popup(GTK_POPOVER(popover_));
  // A popover is sized and placed by its parent's allocation, which only
  // widgets made to hold popovers do; every frame of the window does it
  // here while the menu is open.
  present_tick_ = gtk_widget_add_tick_callback(
      parent,
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* self = static_cast<NativeMenu*>(data);
        if (self->popover_ && gtk_widget_get_visible(self->popover_)) gtk_popover_present(GTK_POPOVER(self->popover_));
        // Keeps ticking until the callback is removed by the task Closed posts, or by the
        // destructor.
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  if (gtk_widget_get_visible(popover_)) gtk_popover_present(GTK_POPOVER(popover_));
}

void NativeMenu::ExecuteCommand(int id) {
  auto it = actions_.find(id);
  if (it == actions_.end() || !it->second) return;
  // Copied rather than moved out, so the same id can be executed again and the posted task does
  // not depend on the menu staying alive.
  Action action = it->second;
  PostUiTask(std::move(action));
}

void NativeMenu::OnActivate(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<NativeMenu*>(data);
  const std::string name = g_action_get_name(G_ACTION(action));
  self->ExecuteCommand(std::atoi(name.c_str() + 5));
}

void NativeMenu::OnClosed(GtkPopover*, gpointer data) { static_cast<NativeMenu*>(data)->Closed(); }

void NativeMenu::Closed() {
  // The keyboard goes back to where it was, so that Esc leaves the user in
  // the list the menu came from.
  if (GtkWidget* focus = focus_before_.get(); focus && gtk_widget_get_root(focus)) gtk_widget_grab_focus(focus);
  focus_before_.reset();
  // Moved to a local first, so the callback runs from its own storage even if it sets a new one on
  // this menu.
  if (Action on_closed = std::move(on_closed_)) on_closed();
  // The popover is taken down after GTK has finished with it; the actions
  // posted by a choice were queued before and run first.
  std::shared_ptr<NativeMenu> held = std::move(self_);
  // The callback above may already have shown another menu, which then owns the slot; clearing it
  // without the comparison would make that menu unreachable to CancelOpenMenu.
  if (OpenMenuSlot().lock() == held) OpenMenuSlot().reset();
  // The captured pointer may be the last reference, in which case the menu is destroyed with this
  // task, after its popover is gone.
  PostUiTask([held] {
    if (held->popover_) {
      if (GtkWidget* parent = gtk_widget_get_parent(held->popover_); parent && held->present_tick_) {
        gtk_widget_remove_tick_callback(parent, held->present_tick_);
      }
      held->present_tick_ = 0;
      // Disconnected before unparenting, so that taking the popover down cannot call OnClosed
      // again.
      g_signal_handlers_disconnect_by_data(held->popover_, held.get());
      gtk_widget_unparent(held->popover_);
      held->popover_ = nullptr;
    }
  });
}

// Only starts the closing; the popover's "closed" signal then leads to Closed, which does the
// cleanup. The local reference keeps the menu alive during the call.
void NativeMenu::CancelOpenMenu() {
  if (auto open = OpenMenuSlot().lock()) {
    if (open->popover_) gtk_popover_popdown(GTK_POPOVER(open->popover_));
  }
}

std::shared_ptr<NativeMenu> NativeMenu::OpenMenu() { return OpenMenuSlot().lock(); }

std::string NativeMenu::Describe() const {
  std::string out;
  DescribeModel(root_, 0, out);
  return out;
}

// Walks depth first, so a submenu's lines follow its own line directly; an entry at depth 2 is
// indented by four blanks.
void NativeMenu::DescribeModel(const Model* model, int depth, std::string& out) const {
  for (const Model::Entry& entry : model->entries) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    switch (entry.kind) {
      case Model::Entry::kSeparator:
        out += "-";
        break;
      case Model::Entry::kCheck:
        out += (entry.checked ? "[x] " : "[ ] ") + entry.label;
        break;
      case Model::Entry::kSubmenu:
        out += entry.label + " >";
        break;
      case Model::Entry::kItem:
        out += entry.label;
        break;
    }
    if (!entry.enabled) out += " (disabled)";
    out += "\n";
    if (entry.submenu) DescribeModel(entry.submenu, depth + 1, out);
  }
}

// Searches levels in the order they were created, not as displayed: with "Copy" both in a submenu
// and further down the root, the root's id is returned. Ids start at 1, so 0 cannot be an item.
int NativeMenu::FindItem(const std::string& label) const {
  for (const auto& model : models_) {
    for (const Model::Entry& entry : model->entries) {
      if (entry.label == label && entry.kind != Model::Entry::kSubmenu && entry.kind != Model::Entry::kSeparator) {
        return entry.id;
      }
    }
  }
  return 0;
}

}  // namespace zelto::engine
