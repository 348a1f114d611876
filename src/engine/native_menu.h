// A native menu built from labels and closures: a GMenu model shown as a
// GtkPopoverMenu, with one action per item in an action group of its own, so
// that callers never deal with action names or numeric ids. Item ids are
// handed out from 1 across the whole menu tree (submenus share the root's
// counter). A chosen item's closure is posted to the UI thread and so runs
// after the menu has closed, never inside GTK's activation.
//
// The menu is reference-counted: the builder holds it, and a shown menu holds
// itself until it has closed and its popover is gone. Separators are GMenu
// sections; a section is only attached once it has an item, so a menu never
// starts with a separator or shows two in a row.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gobject_ptr.h"

namespace zelto::engine {

class NativeMenu : public std::enable_shared_from_this<NativeMenu> {
 public:
  using Action = std::function<void()>;
  // One menu level: the root or a submenu. Owned by the menu.
  struct Model;

  // Which corner of the menu lies at the point it is shown at.
  enum class Anchor { kTopLeft, kTopRight };

  static std::shared_ptr<NativeMenu> Create();
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  Model* root() const { return root_; }

  // Each returns the new item's id. An empty action makes an item that does
  // nothing when chosen.
  int AddItem(const std::string& label, Action action, bool enabled = true);
  int AddItemTo(Model* model, const std::string& label, Action action, bool enabled = true);
  int AddCheckItem(const std::string& label, bool checked, Action action);
  int AddCheckItemTo(Model* model, const std::string& label, bool checked, Action action);
  Model* AddSubmenu(const std::string& label);
  Model* AddSubmenuTo(Model* model, const std::string& label);
  void AddSeparator();
  void AddSeparatorTo(Model* model);

  // Shows the menu over `parent` with its `anchor` corner at (x, y) in
  // `parent`'s coordinates. A menu shows once; while it is open it keeps
  // itself alive.
  void Show(GtkWidget* parent, int x, int y, Anchor anchor);
  // Runs `on_closed` once the menu has closed, chosen from or not (before the
  // chosen item's action).
  void SetOnClosed(Action on_closed) { on_closed_ = std::move(on_closed); }
  // Runs the item's action the way choosing it does (posted, after this
  // returns); an id without an action does nothing.
  void ExecuteCommand(int id);
  bool shown() const { return static_cast<bool>(popover_); }

  // The menu tree as text, one line per entry, indented by two blanks per
  // submenu level: "label", "-" for a separator, "[x] label" / "[ ] label"
  // for check items, "label >" for a submenu, and " (disabled)" after an
  // item that cannot be chosen. For logs and tests.
  std::string Describe() const;
  // The id of the first item labelled `label` anywhere in the tree, or 0.
  int FindItem(const std::string& label) const;

  // Closes the menu that is open now, if any, without running an action.
  static void CancelOpenMenu();
  // The menu that is open now, or null.
  static std::shared_ptr<NativeMenu> OpenMenu();

 private:
  NativeMenu();
  Model* NewModel();
  void Append(Model* model, GMenuItem* item);
  int AddActionItem(Model* model, const std::string& label, Action action, bool enabled, const bool* checked);
  void Closed();
  static void OnActivate(GSimpleAction* action, GVariant* parameter, gpointer data);
  static void OnClosed(GtkPopover* popover, gpointer data);
  void DescribeModel(const Model* model, int depth, std::string& out) const;

  int next_id_ = 1;
  std::vector<std::unique_ptr<Model>> models_;
  Model* root_ = nullptr;
  std::map<int, Action> actions_;
  GObjectPtr<GSimpleActionGroup> group_;
  GtkWidget* popover_ = nullptr;
  guint present_tick_ = 0;
  GObjectPtr<GtkWidget> focus_before_;
  Action on_closed_;
  // Held while the menu is open.
  std::shared_ptr<NativeMenu> self_;
};

}  // namespace zelto::engine
