/*
 * Builds one GTK widget tree in Build and then adjusts it in place: tab views join and leave the
 * content box, and pages and chrome are shown or hidden by visibility. GTK signals reach static
 * handlers that get the MainWindow as user data and pass the event to the delegate when one is
 * set. The UI pages are held through `views_`, while the window and its boxes are plain pointers
 * that GTK's tree owns. OnDestroy clears those pointers, so methods that can be called later test
 * them first.
 */
#include "browser/main_window.h"

#include "common/schemes.h"

namespace zelto {
namespace {

constexpr int kToolbarHeight = 44;
constexpr int kInitialWidth = 1280;
constexpr int kInitialHeight = 800;

}  // namespace

std::shared_ptr<MainWindow> MainWindow::Create(WindowDelegate* delegate, const UiViews& views) {
  // The constructor is private, so std::make_shared could not reach it. Build runs on the finished
  // heap object because it hands `this` to the signal handlers, and that address has to stay valid
  // until they are disconnected or the window is gone.
  std::shared_ptr<MainWindow> window(new MainWindow(delegate, views));
  window->Build();
  return window;
}

MainWindow::MainWindow(WindowDelegate* delegate, const UiViews& views) : delegate_(delegate) {
  for (size_t i = 0; i < kUiSurfaceCount; ++i) views_[i] = engine::Retain(views[i]);
}

MainWindow::~MainWindow() {
  // Still set only when GTK has not destroyed the window already. The handlers are disconnected
  // first, otherwise gtk_window_destroy would run OnDestroy on a half-destroyed object and call
  // the delegate.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
  }
}

void MainWindow::Build() {
  window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window_, kAppName);
  gtk_window_set_default_size(window_, kInitialWidth, kInitialHeight);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* toolbar = GTK_WIDGET(views_[static_cast<size_t>(UiSurface::kToolbar)].get());
  // -1 leaves the width to the layout; only the height gets a minimum.
  gtk_widget_set_size_request(toolbar, -1, kToolbarHeight);
  gtk_box_append(GTK_BOX(column), toolbar);

  body_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_vexpand(body_, TRUE);
  gtk_box_append(GTK_BOX(body_), GTK_WIDGET(views_[static_cast<size_t>(UiSurface::kSidebar)].get()));
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(content_, TRUE);
  gtk_widget_set_vexpand(content_, TRUE);
  gtk_box_append(GTK_BOX(body_), content_);
  gtk_box_append(GTK_BOX(column), body_);

  // The overlay pages sit above everything and stay hidden until shown.
  overlay_ = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), column);
  for (UiSurface surface : {UiSurface::kSheet, UiSurface::kPeek, UiSurface::kSuggest}) {
    GtkWidget* view = GTK_WIDGET(views_[static_cast<size_t>(surface)].get());
    gtk_widget_set_visible(view, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view);
  }
  gtk_window_set_child(window_, overlay_);
  ApplySidebar();

  // Connected before gtk_window_present, so the first "map" already reaches OnMap and the delegate
  // learns that the window is ready.
  g_signal_connect(window_, "close-request", G_CALLBACK(&MainWindow::OnCloseRequest), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::OnDestroy), this);
  g_signal_connect(window_, "map", G_CALLBACK(&MainWindow::OnMap), this);
  // GTK 4 has no resize signal for windows; it updates the default size as the user resizes, so
  // these two properties stand in for it. Maximizing is watched separately.
  g_signal_connect(window_, "notify::default-width", G_CALLBACK(&MainWindow::OnSizeChanged), this);
  g_signal_connect(window_, "notify::default-height", G_CALLBACK(&MainWindow::OnSizeChanged), this);
  g_signal_connect(window_, "notify::maximized", G_CALLBACK(&MainWindow::OnSizeChanged), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&MainWindow::OnActiveChanged), this);
  gtk_window_present(window_);
}

void MainWindow::ApplySidebar() {
  GtkWidget* sidebar = GTK_WIDGET(views_[static_cast<size_t>(UiSurface::kSidebar)].get());
  // The parent test skips a sidebar that is no longer in the body. A width of zero or less is
  // requested as 1, so 240 stays 240 and 0 becomes 1. The sidebar shows only while both its own
  // flag and the chrome flag are true, so bringing the chrome back does not reopen a sidebar that
  // was closed.
  if (!sidebar || gtk_widget_get_parent(sidebar) != body_) return;
  gtk_widget_set_size_request(sidebar, sidebar_width_ > 0 ? sidebar_width_ : 1, -1);
  gtk_widget_set_visible(sidebar, sidebar_shown_ && chrome_visible_);
}

void MainWindow::AddContentView(WebKitWebView* view) {
  if (!content_ || !view) return;
  GtkWidget* widget = GTK_WIDGET(view);
  // Hidden until ShowContentView picks it, otherwise the new view would share the box's height
  // with the tab on display.
  gtk_widget_set_visible(widget, FALSE);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  gtk_box_append(GTK_BOX(content_), widget);
}

void MainWindow::RemoveContentView(WebKitWebView* view) {
  if (!content_ || !view) return;
  // gtk_box_remove accepts only a direct child of the box, so a view that was never added or has
  // already been removed is ignored.
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == content_) gtk_box_remove(GTK_BOX(content_), GTK_WIDGET(view));
}

void MainWindow::ShowContentView(WebKitWebView* view) {
  if (!content_) return;
  // At most one child ends up visible. Null, or a view outside the box, hides them all. Children
  // already in the right state are left alone.
  for (GtkWidget* child = gtk_widget_get_first_child(content_); child; child = gtk_widget_get_next_sibling(child)) {
    const bool visible = view && child == GTK_WIDGET(view);
    if (gtk_widget_get_visible(child) != visible) gtk_widget_set_visible(child, visible);
  }
  gtk_widget_queue_resize(content_);
}

WebKitWebView* MainWindow::VisibleContentView() const {
  if (!content_) return nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(content_); child; child = gtk_widget_get_next_sibling(child)) {
    if (gtk_widget_get_visible(child) && WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
  }
  return nullptr;
}

void MainWindow::SetContentBackground(uint32_t argb) { content_background_ = argb; }

void MainWindow::SetDragRegions(WebKitWebView* view, const std::vector<DraggableRegion>& regions) {
  for (size_t i = 0; i < 2; ++i) {
    if (views_[i].get() == view) drag_regions_[static_cast<int>(i)] = regions;
  }
}

void MainWindow::SetSidebarShown(bool shown) {
  sidebar_shown_ = shown;
  ApplySidebar();
}

void MainWindow::SetSidebarWidth(int32_t width) {
  sidebar_width_ = width;
  ApplySidebar();
}

void MainWindow::SetChromeVisible(bool visible) {
  chrome_visible_ = visible;
  GtkWidget* toolbar = GTK_WIDGET(views_[static_cast<size_t>(UiSurface::kToolbar)].get());
  if (toolbar && gtk_widget_get_parent(toolbar)) gtk_widget_set_visible(toolbar, visible);
  ApplySidebar();
}

void MainWindow::SetFullscreen(bool fullscreen) {
  // Asking for the state the window already has does nothing.
  if (!window_ || static_cast<bool>(gtk_window_is_fullscreen(window_)) == fullscreen) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void MainWindow::SetTitle(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

bool MainWindow::IsMaximized() const { return window_ && gtk_window_is_maximized(window_); }

void MainWindow::TearDownUiViews() {
  sheet_visible_ = peek_visible_ = suggest_visible_ = false;
  for (auto& view : views_) {
    if (!view) continue;
    GtkWidget* widget = GTK_WIDGET(view.get());
    // Toolbar and sidebar sit in boxes, the other pages in the overlay, and each container has its
    // own removal call. The container drops its reference here; the one in `views_` keeps the view
    // alive for the close request below.
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
      if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), widget);
      } else if (GTK_IS_OVERLAY(parent)) {
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), widget);
      }
    }
    // The page's client hears the close and reports it.
    webkit_web_view_try_close(view.get());
  }
  for (auto& view : views_) view.reset();
}

gboolean MainWindow::OnCloseRequest(GtkWindow*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // GTK reads FALSE as "carry on" and destroys the window, TRUE as "handled" and keeps it. Without
  // a delegate the window closes.
  const bool may_close = !self->delegate_ || self->delegate_->OnWindowCloseRequested();
  return may_close ? FALSE : TRUE;
}

void MainWindow::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->content_ = nullptr;
  self->body_ = nullptr;
  self->overlay_ = nullptr;
  for (auto& view : self->views_) view.reset();
  // Comes last, so the delegate already sees window() as null, and nothing here touches `self`
  // afterwards should the delegate release it.
  if (self->delegate_) self->delegate_->OnWindowDestroyed();
}

void MainWindow::OnMap(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->delegate_) self->delegate_->OnWindowReady(GTK_WINDOW(widget));
}

void MainWindow::OnSizeChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->delegate_) self->delegate_->OnWindowResized();
}

void MainWindow::OnActiveChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The property changes on gaining and on losing focus; only the gain is reported.
  if (self->delegate_ && gtk_window_is_active(GTK_WINDOW(object))) self->delegate_->OnWindowActivated();
}

}  // namespace zelto
