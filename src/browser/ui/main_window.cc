/*
 * Builds the browser window and routes its events. A GtkOverlay holds a vertical chrome box (the
 * toolbar, then a body with the sidebar and a grid of tab views), and above it float the popup,
 * suggestions, sheet, peek, status bubble and toolbar tip. Show methods store a place and queue an
 * allocation; GTK then asks OnGetChildPosition, which hands that place back. Signal handlers are
 * static and receive the raw object, so connections are dropped before the object goes. Changes to
 * the chrome recompute the drag regions at once and again after the next paint, when the new
 * layout is known.
 */
#include "browser/ui/main_window.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "browser/platform/platform.h"
#include "browser/ui/chrome_tip.h"
#include "common/schemes.h"
#include "engine/closure_task.h"
#include "engine/drag_icons.h"
#include "engine/logging.h"
#include "engine/pointer.h"

namespace zelto {
namespace {

constexpr int kMaxInitialWidth = 1360;
constexpr int kMaxInitialHeight = 900;
constexpr int kSideMargin = 40;
constexpr int kTopMargin = 30;
// The surface values serve as plain integer keys into drag_regions_, so the setter and the readers
// must use the same two constants.
constexpr int kSidebarKey = static_cast<int>(UiSurface::kSidebar);
constexpr int kToolbarKey = static_cast<int>(UiSurface::kToolbar);

// Yields nothing without a display or a monitor, and GetInitialBounds then falls back to fixed
// numbers. The primary monitor is known on X11; elsewhere the first monitor in the list stands in
// for it.
std::optional<Rect> PrimaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  engine::GObjectPtr<GdkMonitor> monitor;
#ifdef GDK_WINDOWING_X11
  // This getter lends its result, so a reference is added. g_list_model_get_item below hands over
  // a reference of its own, which is adopted instead; swapping the two would leak a monitor or
  // release it too early.
  if (GDK_IS_X11_DISPLAY(display)) monitor = engine::Retain(gdk_x11_display_get_primary_monitor(display));
#endif
  GListModel* monitors = gdk_display_get_monitors(display);
  if (!monitor && g_list_model_get_n_items(monitors) > 0) {
    monitor = engine::Adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
  // X11 can report the area left free by panels and docks. Other backends give the full geometry
  // of the monitor, so the bounds there may include such panels.
  if (GDK_IS_X11_MONITOR(monitor.get())) {
    gdk_x11_monitor_get_workarea(monitor.get(), &area);
    return Rect{area.x, area.y, area.width, area.height};
  }
#endif
  gdk_monitor_get_geometry(monitor.get(), &area);
  return Rect{area.x, area.y, area.width, area.height};
}

// Removes a widget from the box that holds it.
void RemoveFromBox(GtkWidget* widget) {
  // Widgets with another kind of parent, or none, are left alone. The body panel still counts as a
  // GtkBox although its layout manager has been replaced.
  GtkWidget* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
  if (parent && GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), widget);
}

bool DebugViews() { return std::getenv("ZELTO_DEBUG_VIEWS") != nullptr; }

// The body lays the sidebar out at exactly its requested width and gives the
// content the rest. A box would widen the sidebar to its page's natural
// width, so a sidebar could grow but never narrow again.
int SidebarWidthOf(GtkWidget* sidebar) {
  // A hidden sidebar counts as zero wide, which lets the content start at the left edge of the
  // body.
  if (!sidebar || !gtk_widget_get_visible(sidebar)) return 0;
  int minimum = 0;
  gtk_widget_measure(sidebar, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
  return minimum;
}

void MeasureBodyPanel(GtkWidget* body, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                      int* minimum_baseline, int* natural_baseline) {
  *minimum = 0;
  *natural = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(body); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_get_visible(child)) continue;
    int child_minimum = 0;
    int child_natural = 0;
    // Children are measured with -1 for the other dimension, so neither width nor height is made
    // to depend on the other.
    gtk_widget_measure(child, orientation, -1, &child_minimum, &child_natural, nullptr, nullptr);
    // The first child is the sidebar only when something follows it; a lone child is the content.
    // With a sidebar of minimum 240 and natural 600 beside content of natural 800, the body's
    // natural width is 240 + 800 = 1040, not 1400.
    const bool sidebar = child == gtk_widget_get_first_child(body) && gtk_widget_get_next_sibling(child);
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
      *minimum += child_minimum;
      *natural += sidebar ? child_minimum : child_natural;
    } else {
      *minimum = std::max(*minimum, child_minimum);
      *natural = std::max(*natural, child_natural);
    }
  }
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

// Runs on each layout of the body in place of GtkBox's own allocation. It relies on the order in
// which OnWindowCreated appends the children: the sidebar if there is one, then the content.
void AllocateBodyPanel(GtkWidget* body, int width, int height, int) {
  GtkWidget* sidebar = gtk_widget_get_first_child(body);
  GtkWidget* content = sidebar ? gtk_widget_get_next_sibling(sidebar) : nullptr;
  // With a single child the variable named sidebar holds whatever that child is, and it gets the
  // whole area.
  if (!content) {
    const GtkAllocation whole{0, 0, width, height};
    if (sidebar && gtk_widget_get_visible(sidebar)) gtk_widget_size_allocate(sidebar, &whole, -1);
    return;
  }
  // Capping at the body's width keeps the content from getting a negative one: a sidebar asking
  // for 300 in a body of 200 gets 200 and leaves 0.
  const int sidebar_width = std::min(SidebarWidthOf(sidebar), width);
  if (sidebar_width > 0) {
    const GtkAllocation sidebar_box{0, 0, sidebar_width, height};
    gtk_widget_size_allocate(sidebar, &sidebar_box, -1);
  }
  const GtkAllocation content_box{sidebar_width, 0, width - sidebar_width, height};
  if (gtk_widget_get_visible(content)) gtk_widget_size_allocate(content, &content_box, -1);
}

}  // namespace

// One floating view and the place it was last given, in coordinates of the root overlay. The
// reference keeps the widget alive for as long as this record exists, even after it has been taken
// out of the window.
struct MainWindow::Overlay {
  engine::GObjectPtr<GtkWidget> widget;
  Rect bounds;
  // Shown and not yet laid out under the pointer (see OnOverlaysLaidOut).
  bool pick_pending = false;
  // The height of what the page draws from the top of `bounds`, which the
  // overlay then takes; 0 takes all of `bounds`.
  int drawn_height = 0;
  Rect Drawn() const {
    Rect rect = bounds;
    // The page's height can shorten the overlay but not stretch it: with bounds 400 high, a drawn
    // height of 180 gives 180 and one of 500 gives 400.
    if (drawn_height > 0) rect.height = std::min(rect.height, drawn_height);
    return rect;
  }
};

namespace {

// One axis of the initial bounds: the window's start and length within a
// work-area span, with at least `margin` left at either end.
std::pair<int, int> CentreInSpan(int start, int length, int max_length, int margin) {
  // When the span less its margins is below the maximum, the window fills it: a width of 1280
  // gives start + 40 and 1200. Otherwise the maximum is centred: 1920 gives start + (1920 - 1360)
  // / 2 = start + 280 and 1360.
  if (length - 2 * margin <= max_length - 1) return {start + margin, length - 2 * margin};
  return {start + (length - max_length) / 2, max_length};
}

}  // namespace

Rect GetInitialBounds(std::optional<Rect> work_area) {
  if (!work_area) return Rect{kSideMargin, kTopMargin, kMaxInitialWidth, 840};
  const auto [x, width] = CentreInSpan(work_area->x, work_area->width, kMaxInitialWidth, kSideMargin);
  // The same rule on the vertical axis: a work area 1080 high leaves 1020 after margins, which is
  // over 900, so the window starts 90 down and is 900 high.
  const auto [y, height] = CentreInSpan(work_area->y, work_area->height, kMaxInitialHeight, kTopMargin);
  return Rect{x, y, width, height};
}

// Shifts regions from each page's own coordinates into the window's. The order within a list is
// kept and the toolbar's regions follow the sidebar's, which matters because IsInDragArea lets
// later entries override earlier ones.
std::vector<DraggableRegion> WindowDragRegions(const Rect& sidebar_bounds,
                                               const std::vector<DraggableRegion>& sidebar_regions,
                                               const Rect& toolbar_bounds,
                                               const std::vector<DraggableRegion>& toolbar_regions) {
  std::vector<DraggableRegion> regions;
  auto add = [&regions](const Rect& bounds, const std::vector<DraggableRegion>& page_regions) {
    // A hidden view reports an empty rectangle, so its regions drop out here although its stored
    // list is kept for when it returns.
    if (bounds.IsEmpty()) return;
    for (DraggableRegion region : page_regions) {
      region.x += bounds.x;
      region.y += bounds.y;
      regions.push_back(region);
    }
  };
  add(sidebar_bounds, sidebar_regions);
  add(toolbar_bounds, toolbar_regions);
  return regions;
}

// The last region that contains the point decides, so a page can list a wide drag strip first and
// then its buttons as no-drag holes. With a drag strip 0,0 800x40 followed by a no-drag area 10,5
// 30x30, the point 20,10 is not draggable and 100,10 is. A point in no region is not draggable.
bool IsInDragArea(const std::vector<DraggableRegion>& regions, int x, int y) {
  bool draggable = false;
  for (const DraggableRegion& region : regions) {
    if (Rect{region.x, region.y, region.width, region.height}.Contains(x, y)) draggable = region.draggable;
  }
  return draggable;
}

std::string DragRegionLogLine(const DraggableRegion& region) {
  std::ostringstream line;
  line << "drag region " << (region.draggable ? "drag " : "no-drag ") << region.x << "," << region.y << " "
       << region.width << "x" << region.height;
  return line.str();
}

std::shared_ptr<MainWindow> MainWindow::Create(WindowDelegate* delegate, WebKitWebView* sidebar,
                                               WebKitWebView* toolbar, WebKitWebView* sheet, WebKitWebView* peek,
                                               WebKitWebView* suggest) {
  std::shared_ptr<MainWindow> window(new MainWindow(delegate, sidebar, toolbar, sheet, peek, suggest));
  // Kept out of the constructor because weak_from_this, used while the widgets are built, is empty
  // until a shared_ptr owns the object.
  window->OnWindowCreated();
  return window;
}

MainWindow::MainWindow(WindowDelegate* delegate, WebKitWebView* sidebar, WebKitWebView* toolbar, WebKitWebView* sheet,
                       WebKitWebView* peek, WebKitWebView* suggest)
    : delegate_(delegate),
      sidebar_view_(engine::Retain(GTK_WIDGET(sidebar))),
      toolbar_view_(engine::Retain(GTK_WIDGET(toolbar))),
      sheet_view_(engine::Retain(GTK_WIDGET(sheet))),
      peek_view_(engine::Retain(GTK_WIDGET(peek))),
      suggest_view_(engine::Retain(GTK_WIDGET(suggest))) {}

MainWindow::~MainWindow() {
  // Handlers go before the window is destroyed. Otherwise "destroy" would reach OnWindowDestroyed,
  // whose shared_from_this throws once the last owner is gone.
  connections_.clear();
  after_layout_.Disconnect();
  overlays_laid_out_.Disconnect();
  // The pointer is already null if the window was closed earlier, since OnWindowDestroyed clears
  // it.
  if (window_) gtk_window_destroy(window_);
}

// Builds the widget tree, connects the signals and only then presents the window. The order
// matters: handlers such as the one for "realize" have to be in place before GTK first shows it.
void MainWindow::OnWindowCreated() {
  GtkWidget* window = gtk_window_new();
  // GTK's list of windows owns the window; holding a reference of our own
  // would keep it from ever being disposed, so the pointer is a plain one
  // that "destroy" clears.
  window_ = GTK_WINDOW(window);
  const Rect initial = GetInitialBounds(PrimaryWorkArea());
  // Only the size of the initial bounds is used here. GTK 4 offers no call to position a toplevel,
  // so the window manager places it.
  gtk_window_set_default_size(window_, initial.width, initial.height);
  gtk_widget_set_size_request(window, kMinimumWindowWidth, kMinimumWindowHeight);
  gtk_window_set_decorated(window_, !IsFrameless());

  root_ = engine::Retain(gtk_overlay_new());
  gtk_window_set_child(window_, root_.get());
  // The box's callback holds a weak pointer, so it does not keep the window object alive. Once
  // that object is gone it answers false and GTK moves the focus itself.
  GtkWidget* chrome = NewFocusRingBox([weak = weak_from_this()](RingDirection direction) {
    auto self = weak.lock();
    return self && self->TabToNextRegion(direction);
  });
  gtk_overlay_set_child(GTK_OVERLAY(root_.get()), chrome);
  if (toolbar_view_) {
    gtk_box_append(GTK_BOX(chrome), toolbar_view_.get());
    // Where the keyboard was when the toolbar was clicked, so that a button
    // that opens nothing can give it back. The capture phase runs before the
    // view takes the focus.
    GtkEventController* press = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(press, GTK_PHASE_CAPTURE);
    connections_.push_back(
        engine::SignalConnection::Connect(press, "event", G_CALLBACK(&OnToolbarPointerEvent), this));
    gtk_widget_add_controller(toolbar_view_.get(), press);
  }

  body_panel_ = engine::Retain(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_set_vexpand(body_panel_.get(), TRUE);
  // Replaces the box's layout manager while gtk_box_append still does the parenting. The null
  // request mode means a constant size, in line with the measure function ignoring for_size.
  gtk_widget_set_layout_manager(body_panel_.get(),
                                gtk_custom_layout_new(nullptr, &MeasureBodyPanel, &AllocateBodyPanel));
  if (sidebar_view_) gtk_box_append(GTK_BOX(body_panel_.get()), sidebar_view_.get());
  // Every tab view lies in the one cell of this grid, so each keeps the
  // panel's size: a view the engine must lay out, read or capture while
  // another tab is in front needs a real viewport.
  content_panel_ = engine::Retain(gtk_grid_new());
  gtk_widget_set_hexpand(content_panel_.get(), TRUE);
  gtk_widget_set_vexpand(content_panel_.get(), TRUE);
  content_panel_delegate_ = std::make_unique<ColoredPanelDelegate>(content_panel_.get());
  // A colour set before the window existed was stored by SetContentBackground and is applied now;
  // 0 stands for none set.
  if (content_colour_ != 0) content_panel_delegate_->SetColor(content_colour_);
  gtk_box_append(GTK_BOX(body_panel_.get()), content_panel_.get());
  gtk_box_append(GTK_BOX(chrome), body_panel_.get());

  // Connected before overlays are added, so their first allocation already goes through the stored
  // bounds instead of GTK's alignment rules.
  connections_.push_back(engine::SignalConnection::Connect(root_.get(), "get-child-position",
                                                           G_CALLBACK(&OnGetChildPosition), this));
  // Later overlays are stacked above earlier ones, so this order puts the sheet over the peek and
  // the suggestions over both. A popup is added when it opens and therefore lies on top of them.
  if (peek_view_) peek_overlay_ = AddOverlay(peek_view_.get(), /*activatable=*/true);
  if (sheet_view_) sheet_overlay_ = AddOverlay(sheet_view_.get(), /*activatable=*/true);
  if (suggest_view_) suggest_overlay_ = AddOverlay(suggest_view_.get(), /*activatable=*/false);
  CreateStatusBubble();
  toolbar_tip_ = std::make_unique<ChromeTip>();
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), toolbar_tip_->widget());

  gtk_window_set_title(window_, kAppName);
  const std::filesystem::path icon = platform::AppIconPath();
  if (!icon.empty()) {
    GError* error = nullptr;
    // The texture is loaded just to learn whether the file is a readable image, then released. The
    // icon itself is found by name: for "/dir/app.png" the search path becomes "/dir" and the icon
    // name "app".
    GdkTexture* texture = gdk_texture_new_from_filename(icon.c_str(), &error);
    if (texture) {
      // GTK 4 takes window icons from the icon theme by name.
      GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(window));
      gtk_icon_theme_add_search_path(theme, icon.parent_path().c_str());
      gtk_window_set_icon_name(window_, icon.stem().c_str());
      g_object_unref(texture);
    }
    if (error) g_error_free(error);
  }

  connections_.push_back(
      engine::SignalConnection::Connect(window, "close-request", G_CALLBACK(&OnCloseRequest), this));
  connections_.push_back(engine::SignalConnection::Connect(window, "destroy", G_CALLBACK(&OnDestroy), this));
  connections_.push_back(
      engine::SignalConnection::Connect(window, "notify::is-active", G_CALLBACK(&OnActiveChanged), this));
  // The surface exists only from realization on, and presenting the window below triggers that, so
  // this has to be connected first.
  connections_.push_back(engine::SignalConnection::Connect(window, "realize", G_CALLBACK(&OnRealize), this));
  GtkSettings* settings = gtk_settings_get_default();
  connections_.push_back(
      engine::SignalConnection::Connect(settings, "notify::gtk-theme-name", G_CALLBACK(&OnThemeChanged), this));
  connections_.push_back(engine::SignalConnection::Connect(
      settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&OnThemeChanged), this));

  // A page tabbed past its end reports the Tab as not handled once the
  // focus has moved on, and WebKit then hands that same key press to the
  // window again, where it would reach the region it was moved to and skip
  // that region's first control. Tab presses are seen here first, so that
  // one is recognised and dropped.
  GtkEventController* tabs = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(tabs, GTK_PHASE_CAPTURE);
  connections_.push_back(engine::SignalConnection::Connect(tabs, "key-pressed", G_CALLBACK(&OnTabPressed), this));
  gtk_widget_add_controller(window, tabs);
  // Keys no view consumed are offered to the shortcuts last.
  GtkEventController* keys = gtk_event_controller_key_new();
  connections_.push_back(engine::SignalConnection::Connect(keys, "key-pressed", G_CALLBACK(&OnKeyPressed), this));
  gtk_widget_add_controller(window, keys);

  // Presses on a draggable area move the window; they are taken before the
  // page under them sees them.
  GtkGesture* drag = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
  connections_.push_back(engine::SignalConnection::Connect(drag, "pressed", G_CALLBACK(&OnDragPressed), this));
  gtk_widget_add_controller(root_.get(), GTK_EVENT_CONTROLLER(drag));
  GtkGesture* press = gtk_gesture_click_new();
  // Zero accepts any mouse button, so a right or middle press beside the suggestions closes them
  // as well.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  connections_.push_back(engine::SignalConnection::Connect(press, "pressed", G_CALLBACK(&OnPressed), this));
  gtk_widget_add_controller(root_.get(), GTK_EVENT_CONTROLLER(press));

  engine::HideStaleDragIcons();
  gtk_window_present(window_);
  platform::DecorateWindow(window);
  // Told last, so the delegate finds a window that is fully built and already presented.
  if (delegate_) delegate_->OnWindowReady(window_);
}

// Puts a view into the window hidden; ShowOverlay gives it bounds and makes it visible.
std::unique_ptr<MainWindow::Overlay> MainWindow::AddOverlay(GtkWidget* view, bool activatable) {
  auto overlay = std::make_unique<Overlay>();
  overlay->widget = engine::Retain(view);
  gtk_widget_set_visible(view, FALSE);
  // Neither the view nor anything inside it can then take the keyboard, so typing stays where it
  // was while the overlay is open.
  if (!activatable) gtk_widget_set_can_focus(view, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), view);
  return overlay;
}

// Called by GTK for each overlay child during layout. TRUE means the rectangle has been filled in;
// FALSE leaves the child to GTK's own alignment.
gboolean MainWindow::OnGetChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  for (const Overlay* overlay : self->Overlays()) {
    if (overlay && overlay->widget.get() == child) {
      // Uses the drawn part and not the full bounds, so the room below a short suggestion list
      // stays open to the page. Width and height are raised to at least 1.
      const Rect drawn = overlay->Drawn();
      *allocation = {drawn.x, drawn.y, std::max(drawn.width, 1), std::max(drawn.height, 1)};
      return TRUE;
    }
  }
  if (self->toolbar_tip_ && child == self->toolbar_tip_->widget()) {
    const Rect bounds = self->toolbar_tip_->Allocation(gtk_widget_get_width(self->root_.get()),
                                                       gtk_widget_get_height(self->root_.get()));
    *allocation = {bounds.x, bounds.y, bounds.width, bounds.height};
    return TRUE;
  }
  if (self->status_bubble_ && child == self->status_bubble_.get()) {
    const Rect bounds = self->StatusBubbleRect();
    *allocation = {bounds.x, bounds.y, bounds.width, bounds.height};
    return TRUE;
  }
  return FALSE;
}

gboolean MainWindow::OnCloseRequest(GtkWindow*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const bool may_close = self->delegate_ ? self->delegate_->OnWindowCloseRequested() : true;
  // TRUE marks the request as handled, which keeps the window open. Without a delegate nobody can
  // refuse, and the close goes ahead.
  if (!may_close) return TRUE;
  // GTK says "destroy" only when the window's last reference goes, and our
  // handle is one of them, so the window is taken down here; GTK then
  // destroys it once this returns.
  self->OnWindowDestroyed();
  // Nothing of self may be touched from here on: the delegate may have let go of the last
  // reference during the call above.
  return FALSE;
}

void MainWindow::OnDestroy(GtkWidget*, gpointer data) { static_cast<MainWindow*>(data)->OnWindowDestroyed(); }

void MainWindow::OnWindowDestroyed() {
  // Both a close request and "destroy" lead here; the cleared pointer makes the teardown run once.
  if (!window_) return;
  // The delegate may drop its reference to this object inside the callback below, so a local one
  // keeps it alive until the function returns.
  std::shared_ptr<MainWindow> keep = shared_from_this();
  DetachViews();
  connections_.clear();
  after_layout_.Disconnect();
  overlays_laid_out_.Disconnect();
  root_.reset();
  // Cleared before the delegate hears of it, so that calls it makes back into this object meet the
  // null checks and not a dying window.
  window_ = nullptr;
  if (delegate_) delegate_->OnWindowDestroyed();
}

void MainWindow::OnActiveChanged(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The property also changes when the window loses activation, which is not reported.
  if (gtk_window_is_active(GTK_WINDOW(window)) && self->delegate_) self->delegate_->OnWindowActivated();
}

void MainWindow::OnRealize(GtkWidget* window, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface) {
    self->connections_.push_back(
        engine::SignalConnection::Connect(surface, "layout", G_CALLBACK(&OnSurfaceLayout), self));
  }
}

void MainWindow::OnSurfaceLayout(GdkSurface*, int width, int height, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The surface can report a layout without a change of size; those are dropped so the delegate is
  // not told of a resize that did not happen.
  if (width == self->layout_width_ && height == self->layout_height_) return;
  self->layout_width_ = width;
  self->layout_height_ = height;
  // The window's widgets are laid out after the surface reports its size.
  PostUiTask([weak = self->weak_from_this()] {
    if (auto window = weak.lock()) window->OnWindowBoundsChanged();
  });
}

void MainWindow::OnWindowBoundsChanged() {
  if (!window_) return;
  // The regions are tied to the bounds of the sidebar and toolbar, so they are refreshed before
  // the delegate reacts to the new size.
  ApplyDragRegions();
  if (delegate_) delegate_->OnWindowResized();
}

gboolean MainWindow::OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                  GdkModifierType state, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->delegate_) return FALSE;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  // The delegate's answer goes back to GTK: true consumes the key, false lets it travel on.
  return self->delegate_->OnShortcut(engine::KeyEventFromGdk(
      gtk_widget_get_display(widget), engine::KeyEvent::Type::kRawKeyDown, keyval, keycode, state));
}

gboolean MainWindow::OnTabPressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType,
                                  gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Shift+Tab usually arrives as ISO_Left_Tab, so testing for Tab alone would miss backward moves.
  if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab) return FALSE;
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  const uint32_t time = event ? gdk_event_get_time(event) : 0;
  // The event time identifies a press. A Tab at time 5000 is stored in last_tab_at_; if it moves
  // the focus to another region, TabToNextRegion copies 5000 to tab_moved_regions_at_, and a
  // second delivery with time 5000 is swallowed here. A new press at 5200 does not match, clears
  // the mark and is remembered in turn. Time 0 means no usable timestamp and matches nothing.
  if (time != 0 && time == self->tab_moved_regions_at_) {
    self->tab_moved_regions_at_ = 0;
    return TRUE;
  }
  self->tab_moved_regions_at_ = 0;
  self->last_tab_at_ = time;
  return FALSE;
}

void MainWindow::OnDragPressed(GtkGestureClick* gesture, int presses, double x, double y, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Computed from the current bounds at the moment of the press, so a layout change that has not
  // yet refreshed the stored list cannot misplace the drag area.
  const std::vector<DraggableRegion> regions =
      WindowDragRegions(self->SidebarBounds(), self->drag_regions_[kSidebarKey], self->ToolbarBounds(),
                        self->drag_regions_[kToolbarKey]);
  if (!self->window_ || !IsInDragArea(regions, static_cast<int>(x), static_cast<int>(y))) {
    // Denying the sequence lets the press go on to the page as an ordinary click.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  // A double press on a title bar maximises or restores, as the desktop's
  // own title bars do.
  if (presses == 2) {
    self->WindowControl("maximize");
    return;
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  graphene_point_t in_window;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  // The press is relative to the root overlay, while the move needs surface coordinates, so it
  // goes through the window first. The surface transform then adds the offset between surface and
  // window: with the root at the window's origin and an offset of 20,16, a press at 100,12 becomes
  // 120,28.
  if (!gtk_widget_compute_point(self->root_.get(), GTK_WIDGET(self->window_), &point, &in_window)) return;
  double surface_x = 0;
  double surface_y = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(self->window_), &surface_x, &surface_y);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  // The window manager takes over the drag from here and needs the device, button and time of the
  // press that started it.
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gtk_gesture_get_device(GTK_GESTURE(gesture)), GDK_BUTTON_PRIMARY,
                          in_window.x + surface_x, in_window.y + surface_y,
                          event ? gdk_event_get_time(event) : GDK_CURRENT_TIME);
}

void MainWindow::OnThemeChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->content_panel_delegate_) self->content_panel_delegate_->OnThemeChanged();
}

// Tab content.

namespace {

// A view behind the front one stays mapped and sized but is not drawn, takes
// no pointer events and is never reached by keyboard focus.
void SetInFront(GtkWidget* widget, bool in_front) {
  // Opacity also serves as the record of which view is in front: ShowContentView and
  // VisibleContentView read it back, so nothing else should change it on a tab view.
  gtk_widget_set_opacity(widget, in_front ? 1.0 : 0.0);
  gtk_widget_set_can_target(widget, in_front);
  gtk_widget_set_can_focus(widget, in_front);
}

}  // namespace

void MainWindow::AddContentView(WebKitWebView* view) {
  if (!content_panel_ || !view) return;
  GtkWidget* widget = GTK_WIDGET(view);
  // A new view starts behind the others, so adding a tab in the background does not disturb the
  // one on show.
  SetInFront(widget, false);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  gtk_grid_attach(GTK_GRID(content_panel_.get()), widget, 0, 0, 1, 1);
}

// Brings one view to the front and puts the others behind it; a null view puts them all behind,
// leaving the bare panel.
void MainWindow::ShowContentView(WebKitWebView* view) {
  if (!content_panel_) return;
  for (GtkWidget* child = gtk_widget_get_first_child(content_panel_.get()); child;
       child = gtk_widget_get_next_sibling(child)) {
    const bool wanted = view && child == GTK_WIDGET(view);
    // Views already in the right state are skipped, so showing the front view again does not touch
    // its focus or pointer settings.
    if ((gtk_widget_get_opacity(child) > 0) != wanted) SetInFront(child, wanted);
  }
  gtk_widget_queue_draw(content_panel_.get());
}

void MainWindow::RemoveContentView(WebKitWebView* view) {
  if (!content_panel_ || !view) return;
  // The view may have been taken out or moved elsewhere before, and gtk_grid_remove accepts only a
  // child of the grid.
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == content_panel_.get()) {
    gtk_grid_remove(GTK_GRID(content_panel_.get()), GTK_WIDGET(view));
  }
}

WebKitWebView* MainWindow::VisibleContentView() const {
  if (!content_panel_) return nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(content_panel_.get()); child;
       child = gtk_widget_get_next_sibling(child)) {
    // Views are added at opacity 0 and ShowContentView raises at most one, so the first one found
    // above 0 is the front view.
    if (gtk_widget_get_opacity(child) > 0 && WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
  }
  return nullptr;
}

void MainWindow::SetContentBackground(uint32_t argb) {
  // Stored even when there is no panel yet, so that OnWindowCreated can apply it.
  content_colour_ = argb;
  if (content_panel_ && content_panel_delegate_) content_panel_delegate_->SetColor(argb);
}

// The panel's CSS node name becomes the selector of the generated rule. The provider is attached
// to this panel's style context alone, so other widgets with the same node name keep their
// background.
ColoredPanelDelegate::ColoredPanelDelegate(GtkWidget* panel)
    : style_(engine::Adopt(gtk_css_provider_new())), node_name_(gtk_widget_get_css_name(panel)) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(panel), GTK_STYLE_PROVIDER(style_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void ColoredPanelDelegate::SetColor(uint32_t argb) {
  color_ = argb;
  Apply();
}

void ColoredPanelDelegate::OnThemeChanged() {
  // Zero means no colour has been set, and the panel then keeps the look of the theme.
  if (color_ != 0) Apply();
}

void ColoredPanelDelegate::Apply() {
  std::ostringstream css;
  // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF1E1E20 becomes
  // rgba(30,30,32,1). Loading the new text replaces the provider's previous rule.
  css << node_name_ << " { background-color: rgba(" << ((color_ >> 16) & 0xFF) << "," << ((color_ >> 8) & 0xFF) << ","
      << (color_ & 0xFF) << "," << (((color_ >> 24) & 0xFF) / 255.0) << "); }";
  gtk_css_provider_load_from_data(style_.get(), css.str().c_str(), -1);
}

// Overlays.

std::array<MainWindow::Overlay*, 4> MainWindow::Overlays() const {
  // Listed from front to back. An entry is null when its view was not supplied or, for the popup,
  // when none is open, so callers check each one.
  return {popup_overlay_.get(), suggest_overlay_.get(), sheet_overlay_.get(), peek_overlay_.get()};
}

// Serves for moving and resizing as well as for opening. A hidden overlay is made visible and
// marked for a new pointer pick; one already on show just gets new bounds.
void MainWindow::ShowOverlay(Overlay* overlay, const Rect& bounds) {
  if (!overlay) return;
  overlay->bounds = bounds;
  if (!gtk_widget_get_visible(overlay->widget.get())) {
    gtk_widget_set_visible(overlay->widget.get(), TRUE);
    overlay->pick_pending = true;
  }
  // A move changes no widget property, so the root has to be told to allocate again before GTK
  // asks for the new position.
  gtk_widget_queue_allocate(root_.get());
  // The mark may still be set from an earlier call, when the overlay had not reached the pointer.
  // Each further step of a slide then arranges another try.
  if (overlay->pick_pending) AfterNextPaint(overlays_laid_out_, G_CALLBACK(&OnOverlaysLaidOut));
}

void MainWindow::HideOverlay(Overlay* overlay) {
  if (!overlay) return;
  // Cancels a pick that is still waiting, so a later paint does not act for an overlay that is
  // gone.
  overlay->pick_pending = false;
  if (gtk_widget_get_visible(overlay->widget.get())) gtk_widget_set_visible(overlay->widget.get(), FALSE);
}

// GTK picks the widget a press goes to when the pointer moves, not when a
// widget appears under it: an overlay that opens (or slides in, or grows)
// under a resting pointer would hand its first click to the view beneath,
// and a click there closes a sheet or the suggestions. GTK picks again when
// the widget it picked changes sensitivity, so once a shown overlay has its
// place under the pointer that widget is made insensitive and sensitive
// again within one turn, before anything is drawn; once per showing.
void MainWindow::OnOverlaysLaidOut(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Released before the loop because AfterNextPaint does nothing while the connection is live; a
  // later ShowOverlay must be able to arrange a new one.
  self->overlays_laid_out_.Disconnect();
  for (Overlay* overlay : self->Overlays()) {
    // If the pointer is not over the overlay yet, the mark stays set and the next ShowOverlay
    // tries again.
    if (overlay && overlay->pick_pending && self->IsOverlayVisible(overlay) &&
        self->RetargetPointer(overlay->widget.get())) {
      overlay->pick_pending = false;
    }
  }
}

bool MainWindow::IsOverlayVisible(const Overlay* overlay) const {
  return overlay && gtk_widget_get_visible(overlay->widget.get());
}

void MainWindow::RemoveOverlay(std::unique_ptr<Overlay>& overlay) {
  if (!overlay) return;
  // The widget is taken out only while it is still a child of the root, which
  // gtk_overlay_remove_overlay requires. The record and its reference are dropped in either case.
  if (root_ && gtk_widget_get_parent(overlay->widget.get()) == root_.get()) {
    gtk_overlay_remove_overlay(GTK_OVERLAY(root_.get()), overlay->widget.get());
  }
  overlay.reset();
}

void MainWindow::ShowSheet(const Rect& bounds, bool focus) {
  if (!sheet_overlay_) return;
  ShowOverlay(sheet_overlay_.get(), bounds);
  if (focus) gtk_widget_grab_focus(sheet_overlay_->widget.get());
}

// Returns true when the overlay needs no further attempt and false when the pointer is unknown or
// outside it, which tells OnOverlaysLaidOut to keep the mark.
bool MainWindow::RetargetPointer(GtkWidget* overlay) {
  GtkWidget* chrome = root_ ? gtk_overlay_get_child(GTK_OVERLAY(root_.get())) : nullptr;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkSeat* seat = surface ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0;
  int y = 0;
  if (!chrome || !pointer || !engine::PointerInWindow(window_, &x, &y)) return false;
  const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t in_overlay;
  if (!gtk_widget_compute_point(root_.get(), overlay, &at, &in_overlay) ||
      !gtk_widget_contains(overlay, in_overlay.x, in_overlay.y)) {
    return false;
  }
  // A held button keeps its press where it went, and GTK picks again when
  // it is let go.
  constexpr auto kButtons = GdkModifierType(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                            GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
  graphene_point_t in_chrome;
  if ((gdk_device_get_modifier_state(pointer) & kButtons) ||
      !gtk_widget_compute_point(root_.get(), chrome, &at, &in_chrome)) {
    return true;
  }
  // Picks inside the chrome and not from the root, because the overlay now lies on top there and
  // would be found in place of the widget under it.
  GtkWidget* beneath = gtk_widget_pick(chrome, in_chrome.x, in_chrome.y, GTK_PICK_DEFAULT);
  if (!beneath) return true;
  // A widget that holds the keyboard focus loses it while insensitive (the
  // page under a peek often does, after a click on a toolbar button gave
  // it back), so the focus is handed back once it is sensitive again.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
  const bool focus_inside = focus && (focus == beneath || gtk_widget_is_ancestor(focus, beneath));
  // Holds a reference across the sensitivity change, since handlers that run during it might
  // otherwise release the widget.
  engine::GObjectPtr<GtkWidget> held_focus = focus_inside ? engine::Retain(focus) : engine::GObjectPtr<GtkWidget>();
  gtk_widget_set_sensitive(beneath, FALSE);
  gtk_widget_set_sensitive(beneath, TRUE);
  // Focus is returned only if the widget is still in this window.
  if (held_focus && gtk_widget_get_root(held_focus.get()) == GTK_ROOT(window_)) gtk_widget_grab_focus(held_focus.get());
  return true;
}
void MainWindow::HideSheet() { HideOverlay(sheet_overlay_.get()); }
bool MainWindow::IsSheetVisible() const { return IsOverlayVisible(sheet_overlay_.get()); }
void MainWindow::ShowPeek(const Rect& bounds) { ShowOverlay(peek_overlay_.get(), bounds); }
void MainWindow::HidePeek() { HideOverlay(peek_overlay_.get()); }
bool MainWindow::IsPeekVisible() const { return IsOverlayVisible(peek_overlay_.get()); }
Rect MainWindow::PeekBounds() const { return IsPeekVisible() ? peek_overlay_->bounds : Rect{}; }
void MainWindow::ShowSuggest(const Rect& bounds) { ShowOverlay(suggest_overlay_.get(), bounds); }
void MainWindow::SetSuggestHeight(int height) {
  // Pages may report the same height repeatedly; an unchanged one causes no new layout.
  if (!suggest_overlay_ || suggest_overlay_->drawn_height == height) return;
  suggest_overlay_->drawn_height = height;
  // The new height takes effect only through an allocation, so the overlay is shown again with the
  // bounds it already has.
  if (IsSuggestVisible()) ShowOverlay(suggest_overlay_.get(), suggest_overlay_->bounds);
}
void MainWindow::HideSuggest() {
  HideOverlay(suggest_overlay_.get());
  // The next showing starts with all of its bounds until the page reports a height for its new
  // list.
  if (suggest_overlay_) suggest_overlay_->drawn_height = 0;
}

// The suggestion overlay once covered all of its room, and a press beside
// the list went to its page, which closed the list. Now that the overlay is
// only as tall as the list, the window closes it for a press in the room
// left below it.
void MainWindow::OnPressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const Overlay* suggest = self->suggest_overlay_.get();
  const int px = static_cast<int>(x);
  const int py = static_cast<int>(y);
  // Only the strip between the list's end and the end of its room counts. With bounds from y 50 to
  // 450 and a list 120 high, a press at 300 closes the suggestions, while one at 100 belongs to
  // the list and one at 500 is outside.
  if (!self->IsSuggestVisible() || !suggest->bounds.Contains(px, py) || suggest->Drawn().Contains(px, py)) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  // The press goes on to what lies there, which takes the focus from the
  // address field as a click into the page does in any browser.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
  if (self->delegate_) self->delegate_->OnPressBesideSuggestions();
}
bool MainWindow::IsSuggestVisible() const { return IsOverlayVisible(suggest_overlay_.get()); }

// Status bubble.

namespace {

// The bubble's look in light and dark appearance: the chrome's own colours,
// small type, a hairline border so it stands off any page.
constexpr char kStatusBubbleCss[] =
    "label.status-bubble { font: 12px system-ui, \"Noto Sans\", \"Noto Sans CJK SC\", sans-serif;"
    " padding: 3px 8px; border-radius: 6px; background-color: #f4f4f2; color: #2a2a2c;"
    " border: 1px solid rgba(0,0,0,0.14); }"
    "label.status-bubble.dark { background-color: #1e1e20; color: #e6e6e8; border-color: rgba(255,255,255,0.16); }";

}  // namespace

void MainWindow::CreateStatusBubble() {
  GtkWidget* label = gtk_label_new("");
  status_bubble_ = engine::Retain(label);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  // Long text loses its middle, so both its beginning and its end stay readable.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_add_css_class(label, "status-bubble");
  // Presses on the bubble go through to the page beneath it.
  gtk_widget_set_can_target(label, FALSE);
  gtk_widget_set_can_focus(label, FALSE);
  status_bubble_style_ = engine::Adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(status_bubble_style_.get(), kStatusBubbleCss, -1);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(status_bubble_style_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_visible(label, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), label);
}

void MainWindow::ShowStatusBubble(const std::string& text, int x, int bottom_margin, int max_width, bool dark) {
  if (!status_bubble_ || !root_) return;
  // The place is only stored here. StatusBubbleRect combines it with the measured text and the
  // window's height during layout, so the bubble also follows a resized window.
  status_bubble_x_ = x;
  status_bubble_bottom_ = bottom_margin;
  status_bubble_max_width_ = max_width;
  // The style class is touched only when the appearance flips, which assumes that the flag and the
  // label's class start out in agreement.
  if (dark != status_bubble_dark_) {
    status_bubble_dark_ = dark;
    if (dark) {
      gtk_widget_add_css_class(status_bubble_.get(), "dark");
    } else {
      gtk_widget_remove_css_class(status_bubble_.get(), "dark");
    }
  }
  gtk_label_set_text(GTK_LABEL(status_bubble_.get()), text.c_str());
  gtk_widget_set_visible(status_bubble_.get(), TRUE);
  // Text of equal size at a new place would not cause a layout by itself.
  gtk_widget_queue_allocate(root_.get());
}

void MainWindow::HideStatusBubble() {
  if (status_bubble_) gtk_widget_set_visible(status_bubble_.get(), FALSE);
}

std::string MainWindow::StatusBubbleText() const {
  if (!status_bubble_ || !gtk_widget_get_visible(status_bubble_.get())) return "";
  return gtk_label_get_text(GTK_LABEL(status_bubble_.get()));
}

Rect MainWindow::StatusBubbleBounds() const { return BoundsInWindow(status_bubble_.get()); }

Rect MainWindow::StatusBubbleRect() const {
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(status_bubble_.get(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  // The natural width is capped by the caller's limit but does not go below what the label needs:
  // natural 520 with a limit of 400 gives 400.
  const int width = std::max(minimum, std::min(natural, status_bubble_max_width_));
  int height = 0;
  gtk_widget_measure(status_bubble_.get(), GTK_ORIENTATION_VERTICAL, width, &minimum, &height, nullptr, nullptr);
  const int window_height = root_ ? gtk_widget_get_height(root_.get()) : 0;
  // The vertical place counts up from the bottom: a window 800 high, a margin of 8 and a bubble 22
  // high give y = 770.
  return {status_bubble_x_, window_height - status_bubble_bottom_ - height, std::max(width, 1), std::max(height, 1)};
}

void MainWindow::ShowToolbarTip(const std::string& text, const Rect& anchor, bool dark) {
  if (toolbar_tip_) toolbar_tip_->Show(text, anchor, dark);
}

void MainWindow::HideToolbarTip() {
  if (toolbar_tip_) toolbar_tip_->Hide();
}

std::string MainWindow::ToolbarTipText() const { return toolbar_tip_ ? toolbar_tip_->Text() : ""; }

Rect MainWindow::ToolbarTipBounds() const { return toolbar_tip_ ? BoundsInWindow(toolbar_tip_->widget()) : Rect{}; }

void MainWindow::ShowPopup(WebKitWebView* view, const Rect& bounds) {
  if (!root_ || !view) return;
  // There is one popup at a time; the old view leaves the overlay before the new one is added.
  ClosePopup();
  popup_overlay_ = AddOverlay(GTK_WIDGET(view), /*activatable=*/true);
  ShowOverlay(popup_overlay_.get(), bounds);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// With no popup open the pointer is null, and ShowOverlay ignores it.
void MainWindow::MovePopup(const Rect& bounds) { ShowOverlay(popup_overlay_.get(), bounds); }

void MainWindow::ClosePopup() { RemoveOverlay(popup_overlay_); }

// Bounds.

Rect MainWindow::WindowBounds() const {
  if (!window_ || !root_) return {};
  return {0, 0, gtk_widget_get_width(root_.get()), gtk_widget_get_height(root_.get())};
}

Rect MainWindow::ToolbarBounds() const { return BoundsInWindow(toolbar_view_.get()); }
Rect MainWindow::SidebarBounds() const { return BoundsInWindow(sidebar_view_.get()); }
Rect MainWindow::ContentBounds() const { return BoundsInWindow(content_panel_.get()); }

Rect MainWindow::BoundsInWindow(GtkWidget* widget) const {
  // gtk_widget_is_visible also looks at the ancestors, so a widget inside a hidden parent gives an
  // empty rectangle too. Callers read that as not on show.
  if (!widget || !root_ || !window_ || !gtk_widget_is_visible(widget)) return {};
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget, root_.get(), &bounds)) return {};
  return {static_cast<int>(std::lround(bounds.origin.x)), static_cast<int>(std::lround(bounds.origin.y)),
          static_cast<int>(std::lround(bounds.size.width)), static_cast<int>(std::lround(bounds.size.height))};
}

// Chrome.

void MainWindow::SetSidebarShown(bool shown) {
  // The wish is recorded even when it cannot take effect yet; SetChromeVisible reads it when the
  // chrome comes back.
  sidebar_shown_ = shown;
  if (!sidebar_view_ || !window_) return;
  // The sidebar needs both flags, so asking for it while the chrome is hidden does not bring it up
  // alone.
  const bool wanted = sidebar_shown_ && chrome_visible_;
  if (gtk_widget_get_visible(sidebar_view_.get()) != wanted) {
    gtk_widget_set_visible(sidebar_view_.get(), wanted);
    RelayoutChrome();
  }
}

void MainWindow::SetChromeVisible(bool visible) {
  if (!toolbar_view_ || visible == chrome_visible_) return;
  chrome_visible_ = visible;
  gtk_widget_set_visible(toolbar_view_.get(), visible);
  // A sidebar the user had closed stays closed when the chrome returns.
  if (sidebar_view_) gtk_widget_set_visible(sidebar_view_.get(), visible && sidebar_shown_);
  if (root_) gtk_widget_queue_resize(root_.get());
  // Applied now because a hidden view already reports empty bounds, and again after the layout
  // because the new positions are not known before it.
  ApplyDragRegions();
  ApplyDragRegionsAfterLayout();
}

void MainWindow::RelayoutChrome() {
  if (!window_) return;
  for (GtkWidget* view : {sidebar_view_.get(), toolbar_view_.get()}) {
    // The preferred size is refreshed before the resize is queued, so the layout that follows
    // measures the new value.
    if (UiClient* client = view ? UiClient::FromView(WEBKIT_WEB_VIEW(view)) : nullptr) client->UpdatePreferredSize();
    if (view) gtk_widget_queue_resize(view);
  }
  if (body_panel_) gtk_widget_queue_resize(body_panel_.get());
  ApplyDragRegions();
  ApplyDragRegionsAfterLayout();
}

void MainWindow::ApplyDragRegionsAfterLayout() { AfterNextPaint(after_layout_, G_CALLBACK(&OnAfterPaint)); }

void MainWindow::AfterNextPaint(engine::SignalConnection& connection, GCallback handler) {
  // While one handler is waiting, further requests are covered by it, so a burst of changes costs
  // a single run.
  if (!window_ || connection.connected()) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  // A window that is not realized has no frame clock, and the request is dropped.
  if (!clock) return;
  connection = engine::SignalConnection::Connect(clock, "after-paint", handler, this);
  // Asks for a frame, since "after-paint" would not come while nothing needs drawing.
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void MainWindow::OnAfterPaint(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Disconnecting inside the handler is safe: GLib holds the emission.
  self->after_layout_.Disconnect();
  self->ApplyDragRegions();
}

// Teardown.

void MainWindow::TearDownUiViews() {
  // Takes the browser's own pages out of a window that stays up. Each widget is removed from its
  // parent before the last reference here is dropped, so the views can go while the window and the
  // tab views remain.
  ClosePopup();
  RemoveOverlay(sheet_overlay_);
  RemoveOverlay(peek_overlay_);
  RemoveOverlay(suggest_overlay_);
  sheet_view_.reset();
  peek_view_.reset();
  suggest_view_.reset();
  RemoveFromBox(sidebar_view_.get());
  RemoveFromBox(toolbar_view_.get());
  sidebar_view_.reset();
  toolbar_view_.reset();
}

void MainWindow::DetachViews() {
  // Only drops references and leaves the widgets in their parents, since the window is about to be
  // destroyed with its whole tree. The null members afterwards turn later calls on the panels and
  // overlays into no-ops.
  popup_overlay_.reset();
  sheet_overlay_.reset();
  peek_overlay_.reset();
  suggest_overlay_.reset();
  status_bubble_.reset();
  toolbar_tip_.reset();
  suggest_view_.reset();
  sheet_view_.reset();
  peek_view_.reset();
  sidebar_view_.reset();
  toolbar_view_.reset();
  content_panel_.reset();
  content_panel_delegate_.reset();
  body_panel_.reset();
}

// Drag regions.

void MainWindow::SetDragRegions(WebKitWebView* view, std::vector<DraggableRegion> regions) {
  GtkWidget* widget = view ? GTK_WIDGET(view) : nullptr;
  // A list replaces the previous one for that surface. Regions from a view that is neither the
  // sidebar nor the toolbar are ignored.
  if (widget && widget == sidebar_view_.get()) {
    drag_regions_[kSidebarKey] = std::move(regions);
  } else if (widget && widget == toolbar_view_.get()) {
    drag_regions_[kToolbarKey] = std::move(regions);
  }
  ApplyDragRegions();
}

void MainWindow::ApplyDragRegions() {
  if (!window_) return;
  window_drag_regions_ = WindowDragRegions(SidebarBounds(), drag_regions_[kSidebarKey], ToolbarBounds(),
                                           drag_regions_[kToolbarKey]);
  if (DebugViews()) {
    for (const DraggableRegion& region : window_drag_regions_) LOG(WARNING) << DragRegionLogLine(region);
  }
}

// Title bar and window state.

bool MainWindow::GetTitlebarHeight(float* height) const {
  // When the answer is false the caller's value is left as it was; a null pointer is accepted and
  // asks just whether there is a height.
  if (std::string(platform::OsName()) != "mac") return false;
  if (height) *height = 44.0f;
  return true;
}

bool MainWindow::IsFrameless() const { return platform::UseCustomTitlebar(); }

void MainWindow::SetTitle(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

bool MainWindow::IsMaximized() const { return window_ && gtk_window_is_maximized(window_); }

bool MainWindow::IsFullscreen() const { return window_ && gtk_window_is_fullscreen(window_); }

void MainWindow::SetFullscreen(bool fullscreen) {
  // Asking for the state the window is already in sends no request to the window manager.
  if (!window_ || fullscreen == IsFullscreen()) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

// Takes the action by name and ignores names it does not know. "maximize" is a toggle, which the
// double press on a drag area relies on, while "restore" only leaves the maximised state.
void MainWindow::WindowControl(const std::string& action) {
  if (!window_) return;
  if (action == "minimize") {
    gtk_window_minimize(window_);
  } else if (action == "maximize") {
    if (IsMaximized()) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  } else if (action == "restore") {
    gtk_window_unmaximize(window_);
    gtk_window_present(window_);
  } else if (action == "close") {
    // This raises "close-request" like the desktop's own close button, so the delegate can still
    // refuse.
    gtk_window_close(window_);
  }
}

void MainWindow::FocusToolbar() {
  if (toolbar_view_) gtk_widget_grab_focus(toolbar_view_.get());
}

gboolean MainWindow::OnToolbarPointerEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The legacy controller sees motion, scrolling and releases too; only a press is of interest.
  // FALSE is returned throughout, so the toolbar page gets its events unchanged.
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS || !self->window_) return FALSE;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
  // A second click while the toolbar already has the focus keeps the widget remembered from the
  // first, since the toolbar itself would be no place to return to.
  if (!self->ToolbarHasFocus()) self->focus_before_toolbar_click_ = focus ? engine::Retain(focus) : nullptr;
  return FALSE;
}

void MainWindow::GiveFocusBackAfterToolbarClick() {
  GtkWidget* before = focus_before_toolbar_click_.get();
  // Focus goes back only if it still sits in the toolbar and the old widget can take it. A widget
  // may have left the window, been hidden, or be a tab view that SetInFront has since put behind
  // another. With no window, ToolbarHasFocus is false and ends the test before window_ is used.
  if (!before || !ToolbarHasFocus() || gtk_widget_get_root(before) != GTK_ROOT(window_) ||
      !gtk_widget_get_can_focus(before) || !gtk_widget_get_mapped(before)) {
    return;
  }
  gtk_widget_grab_focus(before);
}

bool MainWindow::ToolbarHasFocus() const {
  GtkWidget* focus = window_ ? gtk_root_get_focus(GTK_ROOT(window_)) : nullptr;
  return focus && toolbar_view_ && (focus == toolbar_view_.get() || gtk_widget_is_ancestor(focus, toolbar_view_.get()));
}

bool MainWindow::TabToNextRegion(RingDirection direction) {
  if (!window_) return false;
  // A sheet is modal: its page keeps Tab among its own controls, and a
  // keyboard found outside it goes back into it.
  if (IsSheetVisible()) {
    gtk_widget_grab_focus(sheet_view_.get());
    FocusEdgeControl(WEBKIT_WEB_VIEW(sheet_view_.get()), direction);
    // Marks this key press as used, so that OnTabPressed drops its second delivery.
    tab_moved_regions_at_ = last_tab_at_;
    return true;
  }
  std::vector<GtkWidget*> regions;
  // This order is the order of the ring. Hidden views and those that cannot take focus are left
  // out, so the ring shrinks: with the sidebar closed and the focus in the page, index 1 of 2, a
  // forward Tab gives (1 + 1) % 2 = 0, the toolbar.
  for (GtkWidget* view : {toolbar_view_.get(), sidebar_view_.get(), GTK_WIDGET(VisibleContentView())}) {
    if (view && gtk_widget_is_visible(view) && gtk_widget_get_can_focus(view)) regions.push_back(view);
  }
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
  std::optional<size_t> current;
  for (size_t i = 0; i < regions.size(); ++i) {
    // The focus may be on a widget inside a region's view, so ancestors are checked as well.
    if (focus && (focus == regions[i] || gtk_widget_is_ancestor(focus, regions[i]))) current = i;
  }
  const std::optional<size_t> next = NextRingRegion(regions.size(), current, direction);
  // With no region to go to, false hands the move back to GTK's box.
  if (!next) return false;
  // The view takes the keyboard first; the script then chooses the control within the page.
  gtk_widget_grab_focus(regions[*next]);
  FocusEdgeControl(WEBKIT_WEB_VIEW(regions[*next]), direction);
  tab_moved_regions_at_ = last_tab_at_;
  return true;
}

void MainWindow::FocusContent() {
  // Does nothing while no tab view is in front.
  if (WebKitWebView* view = VisibleContentView()) gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace zelto
