/*
 * Drives a real top-level window on a private X display and checks where its parts land, what they
 * report and in what order they go. The first two tests need no window and check the placement and
 * drag-region arithmetic alone. The others share one window, its UI pages and a fake controller
 * held in statics: pages report to the controller, the test calls the window, and results are read
 * back from GTK, from rendered pixels or from the X server. Layout and window manager answer late,
 * so such values are polled before they are judged. A case that changes the layout puts it back,
 * because the next one may get the same window.
 */
#include "browser/ui/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "browser/platform/platform.h"
#include "browser/ui/ui_scheme_handler.h"
#include "engine/closure_task.h"
#include "engine/logging.h"
#include "support/engine_test_support.h"
#include "support/fake_controller.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::FakeController;
using testing::SpinUntil;

TEST(MainWindowPlacement, InitialBoundsCentreTheWindowInTheWorkArea) {
  // The size is 1360 by 900, cut down to leave 40 free at each side and 30 above and below. On
  // 1280 by 800 that gives 1200 by 740 at (40, 30). The 1439 by 959 and 1440 by 960 rows sit on
  // either side of the point where the cut begins. The offset of the work area is added after
  // centring: 1920 + (2560 - 1360) / 2 = 2520. An odd remainder rounds down: 27 + (1053 - 900) / 2
  // gives 103. Without a work area the result is fixed, with a height of 840.
  struct Case {
    std::optional<Rect> work_area;
    Rect bounds;
  } cases[] = {
      {Rect{0, 0, 1920, 1080}, Rect{280, 90, 1360, 900}},
      {Rect{0, 0, 1280, 800}, Rect{40, 30, 1200, 740}},
      {Rect{0, 0, 1439, 959}, Rect{40, 30, 1359, 899}},
      {Rect{0, 0, 1440, 960}, Rect{40, 30, 1360, 900}},
      {Rect{1920, 0, 2560, 1400}, Rect{2520, 250, 1360, 900}},
      {Rect{0, 27, 1920, 1053}, Rect{280, 103, 1360, 900}},
      {std::nullopt, Rect{40, 30, 1360, 840}},
  };
  for (const Case& c : cases) {
    // -1 marks the case without a work area in a failure message.
    SCOPED_TRACE(c.work_area ? c.work_area->width : -1);
    EXPECT_EQ(GetInitialBounds(c.work_area), c.bounds);
  }
}

TEST(MainWindowDragRegions, PagesRegionsMoveIntoWindowCoordinatesSidebarFirst) {
  const std::vector<DraggableRegion> toolbar = {{0, 0, 300, 44, true}};
  const std::vector<DraggableRegion> sidebar = {{10, 10, 20, 20, false}};
  // Each page reports in its own coordinates, and the origin of its bounds is added: the sidebar's
  // (10, 10) with bounds starting at (0, 44) becomes (10, 54). The toolbar starts at (0, 0), so
  // its region stays as it was.
  EXPECT_EQ(WindowDragRegions({0, 44, 240, 700}, sidebar, {0, 0, 1200, 44}, toolbar),
            (std::vector<DraggableRegion>{{10, 54, 20, 20, false}, {0, 0, 300, 44, true}}));
  // A hidden page contributes nothing.
  EXPECT_EQ(WindowDragRegions({}, sidebar, {0, 0, 1200, 44}, toolbar), toolbar);
  EXPECT_TRUE(WindowDragRegions({}, sidebar, {}, toolbar).empty());

  // A no-drag region cuts a hole into the drag region it overlaps. x = 10 lies in the bar alone, x
  // = 120 falls into the hole from 100 to 150, and x = 310 is past the bar's end at 300.
  const std::vector<DraggableRegion> layered = {{0, 0, 300, 44, true}, {100, 0, 50, 44, false}};
  EXPECT_TRUE(IsInDragArea(layered, 10, 10));
  EXPECT_FALSE(IsInDragArea(layered, 120, 10));
  EXPECT_FALSE(IsInDragArea(layered, 310, 10));
  EXPECT_EQ(DragRegionLogLine({0, 0, 300, 44, true}), "drag region drag 0,0 300x44");
  EXPECT_EQ(DragRegionLogLine({10, 54, 20, 20, false}), "drag region no-drag 10,54 20x20");
}

// The log sink is a plain function without a context argument, so the list it fills has to be
// reachable from a global. Null means that lines are dropped.
std::vector<std::string>* captured_log = nullptr;

void CaptureLog(engine::LogSeverity, const std::string& line) {
  if (captured_log) captured_log->push_back(line);
}

std::string ArtifactDir() {
  const std::string dir = std::string(ZELTO_BINARY_DIR) + "/artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// The window's content drawn into a texture, as a person would see it.
engine::GObjectPtr<GdkTexture> Screenshot(GtkWindow* window) {
  // The content widget is recorded as a render node and drawn by the window's own renderer, so the
  // picture comes from GTK and not from the X server.
  GtkWidget* content = gtk_window_get_child(window);
  const int width = gtk_widget_get_width(content);
  const int height = gtk_widget_get_height(content);
  auto paintable = engine::Adopt(gtk_widget_paintable_new(content));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // The snapshot was used up by the call above, so nothing is left to release here. There is no
  // node when nothing has been drawn yet; callers get an empty pointer and try again.
  if (!node) return {};
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  auto texture = engine::Adopt(gsk_renderer_render_texture(renderer, node, &viewport));
  gsk_render_node_unref(node);
  return texture;
}

// The colour of one pixel as 0xRRGGBB.
uint32_t PixelAt(GdkTexture* texture, int x, int y) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  std::vector<guchar> data(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(texture, data.data(), static_cast<gsize>(width) * 4);
  // Rows are packed without padding, four bytes to a pixel. In a texture 1200 wide, pixel (10, 2)
  // starts at (2 * 1200 + 10) * 4 = 9640. The bytes CC 66 33 found there come back as 0x3366CC.
  const guchar* p = &data[(static_cast<size_t>(y) * width + x) * 4];
  // Downloads are in the machine's native ARGB order (B, G, R, A in memory).
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The display comes first because GTK connects to one when it is initialised, which is part of
    // starting the engine.
    display_ = testing::TestDisplay(testing::PrivateDisplay::kWithWindowManager);
    testing::UseFixtureUiDirectory();
    testing::EnsureEngineStarted();
    display_->WaitForWindowManager();
    // A static initialiser runs once per process, so the scheme is not registered again when the
    // suite is set up a second time, as happens with repeated runs.
    static const bool registered = [] {
      RegisterUiSchemeHandler(CreateUiSchemeHandlerFactory());
      return true;
    }();
    (void)registered;
  }

  // Every case starts with the window up and its pages loaded; the closing
  // case leaves none, so the next one (in any order) gets a new window.
  void SetUp() override {
    // After the closing case the MainWindow object still exists but its window() is null, so both
    // are checked.
    if (!window_ || !window_->window()) OpenWindow();
    ASSERT_TRUE(window_->window());
  }

  static void OpenWindow() {
    // The window and the clients were given the controller's pointer, so they go before the
    // controller is deleted.
    window_.reset();
    clients_.clear();
    delete controller_;
    controller_ = new FakeController();
    auto router = std::make_shared<engine::MessageRouter>();
    for (int i = 0; i < kUiSurfaceCount; ++i) {
      // Clients are stored in the order of the enum, which is what allows view() to use a surface
      // as an index. They all share one router.
      clients_.push_back(UiClient::Create(static_cast<UiSurface>(i), controller_, router));
      clients_.back()->CreateBrowserView();
    }
    // The window takes over finished views, so each client must have created its own before this
    // call.
    window_ = MainWindow::Create(controller_, view(UiSurface::kSidebar), view(UiSurface::kToolbar),
                                 view(UiSurface::kSheet), view(UiSurface::kPeek), view(UiSurface::kSuggest));
    controller_->window = window_.get();
    // Two things have to come true: each page has loaded at least once, and GTK has given the
    // toolbar a size. Bounds read before that would be empty.
    SpinUntil([] {
      for (int loads : controller_->loads) {
        if (loads == 0) return false;
      }
      return !window_->ToolbarBounds().IsEmpty();
    });
  }

  // The window and the pages go while the private display still runs: GTK
  // ends the process with a failure when a window outlives its X server.
  static void TearDownTestSuite() {
    window_.reset();
    clients_.clear();
  }

  // Waits until `actual` gives `expected`; returns the last value.
  template <typename T, typename F>
  static T Settle(F actual, const T& expected) {
    // The predicate stores what it read on each round, so after a time-out the caller compares the
    // last real value and the failure message shows it, instead of just reporting that time ran
    // out.
    T value = actual();
    SpinUntil([&] { return (value = actual()) == expected; }, 5000);
    return value;
  }

  // Becomes null once the client's page has been closed, which the closing case relies on.
  static WebKitWebView* view(UiSurface surface) { return clients_[static_cast<int>(surface)]->view(); }
  static GtkWidget* widget(UiSurface surface) { return GTK_WIDGET(view(surface)); }

  static inline testing::PrivateDisplay* display_ = nullptr;
  static inline FakeController* controller_ = nullptr;
  static inline std::vector<std::shared_ptr<UiClient>> clients_;
  static inline std::shared_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, BuildsToolbarAboveSidebarAndContentWithThePagesSizes) {
  // A window of its own, since the case looks at what a new window is built
  // with (its title, its first event) and other cases change the shared one.
  OpenWindow();
  ASSERT_TRUE(window_->window());
  EXPECT_EQ(controller_->events.front(), "ready");
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "Tarvok");
  for (int loads : controller_->loads) EXPECT_GE(loads, 1);
  int min_width = 0, min_height = 0;
  // The size request of a window is the least size it can be given.
  gtk_widget_get_size_request(GTK_WIDGET(window_->window()), &min_width, &min_height);
  EXPECT_EQ(min_width, 640);
  EXPECT_EQ(min_height, 420);

  const Rect window = window_->WindowBounds();
  ASSERT_FALSE(window.IsEmpty());
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
  // GTK assigns sizes some time after the window appears, so the toolbar is waited for before the
  // sidebar and the content are read.
  EXPECT_EQ(Settle([] { return window_->ToolbarBounds(); }, Rect{0, 0, window.width, 44}),
            (Rect{0, 0, window.width, 44}));
  // The toolbar takes the top 44 across the full width, the sidebar 240 below it, and the content
  // what remains. A window of 1360 by 900 would have its sidebar at (0, 44) with 240 by 856 and
  // its content at (240, 44) with 1120 by 856.
  EXPECT_EQ(window_->SidebarBounds(), (Rect{0, 44, 240, window.height - 44}));
  EXPECT_EQ(window_->ContentBounds(), (Rect{240, 44, window.width - 240, window.height - 44}));
  EXPECT_TRUE(window_->BoundsInWindow(widget(UiSurface::kSheet)).IsEmpty());

  // A wider sidebar after the page asks for one.
  controller_->sidebar_width = 300;
  // The width is not passed in: it is set on the controller, and the relayout makes the window
  // take it up.
  window_->RelayoutChrome();
  EXPECT_EQ(Settle([] { return window_->SidebarBounds(); }, Rect{0, 44, 300, window.height - 44}),
            (Rect{0, 44, 300, window.height - 44}));
  controller_->sidebar_width = 240;
  window_->RelayoutChrome();
  // Waits until the old width is back, since later cases expect 240 in the shared window.
  Settle([] { return window_->SidebarBounds().width; }, 240);
}

TEST_F(MainWindowTest, HandsTheSidebarAndToolbarRegionsToTheWindow) {
  const std::vector<DraggableRegion> expected = {{10, 54, 20, 20, false}, {0, 0, 300, 44, true}};
  // The pages report their areas some time after they loaded.
  const std::vector<DraggableRegion> toolbar = {{0, 0, 300, 44, true}};
  const std::vector<DraggableRegion> sidebar = {{10, 10, 20, 20, false}};
  // The waits follow the path of a report: from each page to the controller, then into the
  // window's merged list. Each step arrives on its own time.
  EXPECT_EQ(Settle([] { return controller_->regions[static_cast<int>(UiSurface::kToolbar)]; }, toolbar), toolbar);
  EXPECT_EQ(Settle([] { return controller_->regions[static_cast<int>(UiSurface::kSidebar)]; }, sidebar), sidebar);
  EXPECT_EQ(Settle([] { return window_->window_drag_regions(); }, expected), expected);

  // A report of another page is dropped; the stored lists stay.
  window_->SetDragRegions(view(UiSurface::kSheet), {{0, 0, 5, 5, true}});
  // Read at once, without waiting: the sheet's region must not enter the list even for a moment.
  EXPECT_EQ(window_->window_drag_regions(), expected);

  std::vector<std::string> lines;
  captured_log = &lines;
  engine::SetLogSinkForTesting(&CaptureLog);
  testing::ScopedEnv env;
  env.Set("ZELTO_DEBUG_VIEWS", "1");
  window_->ApplyDragRegions();
  // The sink is removed before the pointer is cleared, and both happen before the assertions,
  // which can leave the test while `lines` goes out of scope.
  engine::SetLogSinkForTesting(nullptr);
  captured_log = nullptr;
  // One line per region, in the order of the merged list, so the sidebar's comes first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("drag region no-drag 10,54 20x20"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("drag region drag 0,0 300x44"), std::string::npos) << lines[1];
}

TEST_F(MainWindowTest, OverlaysLandWhereAsked) {
  const Rect sheet{100, 80, 400, 300};
  const Rect peek{0, 44, 240, 400};
  const Rect suggest{300, 40, 500, 200};
  window_->ShowPeek(peek);
  window_->ShowSheet(sheet, /*focus=*/true);
  window_->ShowSuggest(suggest);
  EXPECT_TRUE(window_->IsSheetVisible());
  EXPECT_TRUE(window_->IsPeekVisible());
  EXPECT_TRUE(window_->IsSuggestVisible());
  EXPECT_EQ(Settle([] { return window_->BoundsInWindow(widget(UiSurface::kSheet)); }, sheet), sheet);
  EXPECT_EQ(Settle([] { return window_->BoundsInWindow(widget(UiSurface::kPeek)); }, peek), peek);
  EXPECT_EQ(Settle([] { return window_->BoundsInWindow(widget(UiSurface::kSuggest)); }, suggest), suggest);
  GtkWidget* focus = gtk_window_get_focus(window_->window());
  // The focus may sit on the web view itself or on a widget inside it, so both count.
  EXPECT_TRUE(focus && (focus == widget(UiSurface::kSheet) || gtk_widget_is_ancestor(focus, widget(UiSurface::kSheet))));
  // Suggestions are shown without being able to take the focus, so typing stays where it was.
  EXPECT_FALSE(gtk_widget_get_can_focus(widget(UiSurface::kSuggest)));

  // Moving is showing again with another rectangle.
  const Rect moved{120, 90, 380, 280};
  window_->ShowSheet(moved, /*focus=*/false);
  EXPECT_EQ(Settle([] { return window_->BoundsInWindow(widget(UiSurface::kSheet)); }, moved), moved);

  // The colour shows once GTK has drawn a frame with the new style.
  window_->SetContentBackground(0xFF3366CC);
  const Rect content = window_->ContentBounds();
  engine::GObjectPtr<GdkTexture> shot;
  // `shot` lives outside the lambda so that the picture that matched is the one saved below. An
  // empty shot reads as 0, which is not the wanted colour, so the polling goes on.
  auto content_colour = [&] {
    shot = Screenshot(window_->window());
    // The sample lies 20 in from the lower right corner. Even at the least window size of 640 by
    // 420 that is (620, 400), clear of the three overlays shown above.
    return shot ? PixelAt(shot.get(), content.x + content.width - 20, content.y + content.height - 20) : 0u;
  };
  EXPECT_EQ(Settle(content_colour, 0x3366CCu), 0x3366CCu);
  ASSERT_TRUE(shot);
  const std::string path = ArtifactDir() + "/main_window.png";
  EXPECT_TRUE(gdk_texture_save_to_png(shot.get(), path.c_str()));
  std::cout << "screenshot: " << path << std::endl;

  // The colour outlasts a change of theme.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // A shot taken while GTK restyles the window for the new theme can be empty
  // or show a colour in between, more so on a loaded machine; so the check
  // waits until the window has painted since the change and then for the
  // colour to come back. A colour the theme change threw away never does.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window()));
  ASSERT_TRUE(clock);
  const int64_t frames_before = gdk_frame_clock_get_frame_counter(clock);
  g_object_set(settings, "gtk-application-prefer-dark-theme", !dark, nullptr);
  EXPECT_TRUE(SpinUntil([&] { return gdk_frame_clock_get_frame_counter(clock) >= frames_before + 2; }, 5000));
  EXPECT_EQ(Settle(content_colour, 0x3366CCu), 0x3366CCu);
  // The setting belongs to the whole display, not to this window, so it is put back for the other
  // cases.
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);

  window_->HideSheet();
  window_->HidePeek();
  window_->HideSuggest();
  EXPECT_FALSE(window_->IsSheetVisible());
  EXPECT_FALSE(window_->IsPeekVisible());
  EXPECT_FALSE(window_->IsSuggestVisible());
  // A hidden overlay reports empty bounds, not the place where it was last shown.
  EXPECT_TRUE(window_->BoundsInWindow(widget(UiSurface::kSheet)).IsEmpty());
}

TEST_F(MainWindowTest, ASecondPopupReplacesTheFirst) {
  auto session = engine::Adopt(webkit_network_session_new_ephemeral());
  auto make_view = [&] {
    return engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                      engine::GetWebContext(engine::WebContextKind::kWeb),
                                                      "network-session", session.get(), nullptr)));
  };
  auto first = make_view();
  auto second = make_view();
  // With no popup open, a move has nothing to act on. The popup shown next lands on its own
  // rectangle, so the earlier one is not remembered.
  window_->MovePopup({1, 1, 10, 10});
  window_->ShowPopup(first.get(), {500, 44, 300, 200});
  EXPECT_EQ(Settle([&] { return window_->BoundsInWindow(GTK_WIDGET(first.get())); }, Rect{500, 44, 300, 200}),
            (Rect{500, 44, 300, 200}));
  window_->ShowPopup(second.get(), {520, 44, 200, 150});
  // The first view leaves the window as soon as the second is shown. It can still be asked for its
  // parent because `first` holds a reference of its own.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(first.get())), nullptr);
  window_->MovePopup({540, 50, 200, 150});
  EXPECT_EQ(Settle([&] { return window_->BoundsInWindow(GTK_WIDGET(second.get())); }, Rect{540, 50, 200, 150}),
            (Rect{540, 50, 200, 150}));
  window_->ClosePopup();
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(second.get())), nullptr);
}

TEST_F(MainWindowTest, ShowsExactlyOneTabView) {
  auto session = engine::Adopt(webkit_network_session_new_ephemeral());
  std::vector<engine::GObjectPtr<WebKitWebView>> tabs;
  for (int i = 0; i < 3; ++i) {
    tabs.push_back(engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                              engine::GetWebContext(engine::WebContextKind::kWeb),
                                                              "network-session", session.get(), nullptr))));
    window_->AddContentView(tabs.back().get());
  }
  // Adding a view does not show it, and asking for focus while none is visible has to be
  // tolerated.
  EXPECT_EQ(window_->VisibleContentView(), nullptr);
  window_->FocusContent();
  window_->ShowContentView(tabs[1].get());
  EXPECT_EQ(window_->VisibleContentView(), tabs[1].get());
  // The views behind it keep the panel's size, so their pages can be laid
  // out and read, but are neither drawn nor reached by the pointer or focus.
  const Rect content = window_->ContentBounds();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    GtkWidget* widget = GTK_WIDGET(tabs[i].get());
    // Bounds are waited for on hidden views as well, because a hidden view that lost its size
    // would lay out its page wrongly.
    EXPECT_EQ(Settle([&] { return window_->BoundsInWindow(widget); }, content), content);
    EXPECT_EQ(gtk_widget_get_opacity(widget) > 0, i == 1);
    EXPECT_EQ(gtk_widget_get_can_target(widget), i == 1);
    EXPECT_EQ(gtk_widget_get_can_focus(widget), i == 1);
  }
  const graphene_point_t middle = GRAPHENE_POINT_INIT(content.x + content.width / 2.0f, content.y + content.height / 2.0f);
  // The three views cover the same area, so the pick at its middle shows which one the pointer
  // really reaches. A hidden view that still accepted input could be found here instead.
  GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(window_->window()), middle.x, middle.y, GTK_PICK_DEFAULT);
  EXPECT_TRUE(picked && (picked == GTK_WIDGET(tabs[1].get()) || gtk_widget_is_ancestor(picked, GTK_WIDGET(tabs[1].get()))));
  window_->ShowContentView(tabs[2].get());
  EXPECT_EQ(window_->VisibleContentView(), tabs[2].get());
  window_->ShowContentView(nullptr);
  EXPECT_EQ(window_->VisibleContentView(), nullptr);
  for (auto& tab : tabs) window_->RemoveContentView(tab.get());
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(tabs[0].get())), nullptr);
}

TEST_F(MainWindowTest, PageFullScreenHidesTheChromeAndItsRegions) {
  const Rect window = window_->WindowBounds();
  window_->SetChromeVisible(false);
  // The chrome is gone as soon as the call returns, so these are read directly. The content grows
  // to the full window with a later layout and is waited for.
  EXPECT_TRUE(window_->ToolbarBounds().IsEmpty());
  EXPECT_TRUE(window_->SidebarBounds().IsEmpty());
  EXPECT_TRUE(window_->window_drag_regions().empty());
  EXPECT_EQ(Settle([] { return window_->ContentBounds(); }, window), window);
  // Hidden chrome outranks the sidebar's own switch: turning the sidebar on now must not bring it
  // into view.
  window_->SetSidebarShown(true);
  EXPECT_TRUE(window_->SidebarBounds().IsEmpty());

  window_->SetChromeVisible(true);
  const std::vector<DraggableRegion> expected = {{10, 54, 20, 20, false}, {0, 0, 300, 44, true}};
  EXPECT_EQ(Settle([] { return window_->window_drag_regions(); }, expected), expected);
  EXPECT_EQ(Settle([] { return window_->SidebarBounds(); }, Rect{0, 44, 240, window.height - 44}),
            (Rect{0, 44, 240, window.height - 44}));

  window_->SetSidebarShown(false);
  EXPECT_TRUE(window_->SidebarBounds().IsEmpty());
  EXPECT_EQ(Settle([] { return window_->ContentBounds(); }, Rect{0, 44, window.width, window.height - 44}),
            (Rect{0, 44, window.width, window.height - 44}));
  // With the sidebar hidden its no-drag region leaves the list, and the toolbar's region stays
  // unchanged.
  EXPECT_EQ(Settle([] { return window_->window_drag_regions(); }, std::vector<DraggableRegion>{{0, 0, 300, 44, true}}),
            (std::vector<DraggableRegion>{{0, 0, 300, 44, true}}));
  window_->SetSidebarShown(true);
  Settle([] { return window_->SidebarBounds().width; }, 240);
}

TEST_F(MainWindowTest, TitleAndWindowControls) {
  window_->SetTitle("Example — Work");
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "Example — Work");
  // An unknown command is ignored and leaves the window's state as it was.
  window_->WindowControl("wiggle");
  EXPECT_FALSE(window_->IsMaximized());
  float height = 0;
  EXPECT_FALSE(window_->GetTitlebarHeight(&height));
  EXPECT_TRUE(window_->WithStandardWindowButtons());
  EXPECT_FALSE(window_->IsFrameless());
  // The checks above need just the window itself. Those below depend on a window manager to carry
  // out the requests.
  if (!display_->has_window_manager()) GTEST_SKIP() << "no window manager to carry out maximise and full screen";

  const Rect before = window_->WindowBounds();
  window_->WindowControl("maximize");
  ASSERT_TRUE(SpinUntil([] { return window_->IsMaximized(); }, 5000));
  // The maximised state and the new size can arrive separately, so each is waited for.
  EXPECT_TRUE(SpinUntil([&] { return window_->WindowBounds().width > before.width; }, 5000));
  // The same command toggles, so sending it again restores the window to its former bounds.
  window_->WindowControl("maximize");
  ASSERT_TRUE(SpinUntil([] { return !window_->IsMaximized(); }, 5000));
  EXPECT_EQ(Settle([] { return window_->WindowBounds(); }, before), before);

  int changes = 0;
  gulong id = g_signal_connect(window_->window(), "notify::fullscreened",
                               G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }),
                               &changes);
  window_->SetFullscreen(true);
  ASSERT_TRUE(SpinUntil([] { return window_->IsFullscreen(); }, 5000));
  // Asking again for the current state must cause no second change. The 200 ms give a stray
  // notification time to arrive before the count is checked.
  window_->SetFullscreen(true);
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(changes, 1);
  window_->SetFullscreen(false);
  ASSERT_TRUE(SpinUntil([] { return !window_->IsFullscreen(); }, 5000));
  // The handler counts into a local variable, so it is removed before the test ends. The wait that
  // follows returns the shared window to its former size.
  g_signal_handler_disconnect(window_->window(), id);
  Settle([] { return window_->WindowBounds(); }, before);
}

// Where the desktop has put the window's frame, from the X server.
std::optional<std::pair<int, int>> ScreenPosition(GtkWindow* window) {
  const std::string text =
      testing::RunCommand("xdotool getwindowgeometry " + std::to_string(testing::XWindowOf(GTK_WIDGET(window))));
  int x = 0, y = 0;
  const size_t at = text.find("Position: ");
  // Both numbers must be read for a position to count: a line such as "Position: 40,30" gives (40,
  // 30), and missing or different text gives no value instead of (0, 0).
  if (at == std::string::npos || sscanf(text.c_str() + at, "Position: %d,%d", &x, &y) != 2) return std::nullopt;
  return std::make_pair(x, y);
}

TEST_F(MainWindowTest, DraggingADragAreaMovesTheWindowAndNoDragAreasStayClickable) {
  if (!display_->has_window_manager() || !testing::HaveXdotool()) GTEST_SKIP() << "needs a window manager and xdotool";
  GtkWidget* root = gtk_window_get_child(window_->window());
  const std::string xid = std::to_string(testing::XWindowOf(root));
  // One full drag with the real pointer: press at (x, y) of the content, move by 80 and 50 in two
  // steps, release. The pauses let the browser and the window manager handle each step before the
  // next one comes.
  auto drag_from = [&](int x, int y) {
    ASSERT_TRUE(testing::MovePointerTo(root, x, y));
    // The browser must see the press (and the desktop take the pointer)
    // before the pointer moves.
    testing::RunCommand("xdotool mousedown 1");
    SpinUntil([] { return false; }, 300);
    testing::RunCommand("xdotool mousemove_relative --sync 30 20");
    SpinUntil([] { return false; }, 100);
    testing::RunCommand("xdotool mousemove_relative --sync 50 30");
    SpinUntil([] { return false; }, 200);
    testing::RunCommand("xdotool mouseup 1");
    SpinUntil([] { return false; }, 300);
  };
  std::optional<std::pair<int, int>> start = ScreenPosition(window_->window());
  ASSERT_TRUE(start);

  // The sidebar's knob is no drag area, and the toolbar's button lies outside
  // its drag bar: neither moves the window.
  drag_from(20, 64);
  // The first press at (20, 64) hits the middle of the no-drag region, which spans 10 to 30 by 54
  // to 74 in the window. The second, at x = 330, is past the drag bar's end at 300.
  drag_from(330, 20);
  EXPECT_EQ(ScreenPosition(window_->window()), start);

  drag_from(150, 20);
  // The window manager moves the frame in its own time, so the new position is polled for.
  ASSERT_TRUE(SpinUntil([&] { return ScreenPosition(window_->window()) != start; }, 5000));
  std::optional<std::pair<int, int>> moved = ScreenPosition(window_->window());
  ASSERT_TRUE(moved);
  // Only the direction is checked, since part of the pointer's way may be spent on starting the
  // drag.
  EXPECT_GT(moved->first, start->first);
  EXPECT_GT(moved->second, start->second);
}

// The window closes; the next case opens a new one.
TEST_F(MainWindowTest, ClosesInOrderOnceTheControllerAgrees) {
  auto session = engine::Adopt(webkit_network_session_new_ephemeral());
  auto popup = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kWeb), "network-session",
      session.get(), nullptr)));
  window_->ShowPopup(popup.get(), {500, 44, 300, 200});

  std::vector<std::string>& events = controller_->events;
  // `events` refers to the controller's own list. Clearing it drops what building the window and
  // earlier cases recorded, so that the full sequence can be compared at the end.
  events.clear();
  struct Watch {
    std::vector<std::string>* events;
    std::string name;
  };
  std::vector<std::unique_ptr<Watch>> watches;
  auto watch = [&](GtkWidget* widget, const std::string& name) {
    // Each Watch is allocated on its own because the signal handlers keep its address, which must
    // stay valid while the vector grows.
    watches.push_back(std::make_unique<Watch>(Watch{&events, name}));
    g_signal_connect(widget, "notify::parent", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer data) {
                       auto* watch = static_cast<Watch*>(data);
                       // The parent changes on being added as well as on being removed. Only a
                       // parent that has become null is recorded.
                       if (!gtk_widget_get_parent(w)) watch->events->push_back("removed " + watch->name);
                     }),
                     watches.back().get());
  };
  watch(GTK_WIDGET(popup.get()), "popup");
  watch(widget(UiSurface::kSheet), "sheet");
  watch(widget(UiSurface::kPeek), "peek");
  watch(widget(UiSurface::kSuggest), "suggest");
  watch(widget(UiSurface::kSidebar), "sidebar");
  watch(widget(UiSurface::kToolbar), "toolbar");

  // The controller's part: refuse while UI pages live, tear the UI views
  // down, close the pages, then let the window go.
  bool torn_down = false;
  controller_->close_request = [&] {
    bool any_page = false;
    for (auto& client : clients_) any_page |= client->view() != nullptr;
    if (!any_page) return true;
    // Further close requests may come while the pages are still going, so the teardown is posted
    // just once.
    if (!torn_down) {
      torn_down = true;
      // Posted rather than run here, so the views are not taken down from within the window's
      // handling of the close request. By the time the task asks to close again, the pages are
      // gone and the controller agrees.
      PostUiTask([&] {
        window_->TearDownUiViews();
        for (auto& client : clients_) client->CloseBrowser();
        window_->WindowControl("close");
      });
    }
    return false;
  };
  window_->WindowControl("close");
  ASSERT_TRUE(SpinUntil([&] { return !window_->window(); })) << ::testing::PrintToString(events);
  // The first request is refused and starts the teardown. The popup leaves first, then the
  // overlays, the sidebar and the toolbar, and after that the five pages report that they closed.
  // The second request is accepted and the window is destroyed. Views must be out of the window
  // before their pages close, which is why the order is compared and not just the set.
  EXPECT_EQ(events, (std::vector<std::string>{"close-requested", "removed popup", "removed sheet", "removed peek",
                                              "removed suggest", "removed sidebar", "removed toolbar", "ui-closed",
                                              "ui-closed", "ui-closed", "ui-closed", "ui-closed", "close-requested",
                                              "destroyed"}));
  // Without a window every operation is harmless.
  window_->ShowSheet({0, 0, 10, 10}, true);
  // The MainWindow object outlives its GTK window, so a late call still reaches it. Showing has no
  // effect and bounds come back empty.
  EXPECT_FALSE(window_->IsSheetVisible());
  EXPECT_TRUE(window_->ContentBounds().IsEmpty());
  EXPECT_TRUE(window_->WindowBounds().IsEmpty());
  window_->SetFullscreen(true);
  window_->WindowControl("maximize");
  window_->FocusContent();
}

}  // namespace
}  // namespace zelto
