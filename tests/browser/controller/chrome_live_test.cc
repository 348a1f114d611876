// The sidebar, the peek, the omnibox suggestions and the link bubble in the
// real window with the real pages, driven through the X server as a person
// drives them: pointer moves, clicks, drags and key presses from xdotool.
// What is checked is what the user sees: the window's panels and overlays,
// the pages' text, the bubble's text, the tab that opened; screenshots of
// each state go to the build's artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/window_chrome.h"
#include "core/files.h"
#include "core/history.h"
#include "core/store.h"
#include "support/browser_start.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/self_signed.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;

constexpr char kLinksPage[] =
    "<!doctype html><meta charset=utf-8><title>Links</title>"
    "<style>body{font:15px/1.6 system-ui,sans-serif;margin:40px;background:#fff;color:#222}"
    "a{display:inline-block;padding:6px 0}</style>"
    "<h1>Links</h1><p><a id=far href=/far-away>A page further away</a></p>"
    "<p style=height:600px>Nothing to point at here.</p>";
constexpr char kPageA[] = "<!doctype html><meta charset=utf-8><title>Page A</title><h1>Page A</h1>";
constexpr char kOther[] = "<!doctype html><meta charset=utf-8><title>Another visit</title><h1>Another</h1>";

// A rectangle a page reports for a selector: {x, y, w, h} in page
// coordinates, or nothing.
struct PageBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool found = false;
  double cx() const { return x + w / 2; }
  double cy() const { return y + h / 2; }
};

// The same for the element a script expression yields.
PageBox BoxOfElement(WebKitWebView* view, const std::string& expression) {
  const std::string text = RunScript(
      view, "const e=" + expression + ";if(!e)return null;const r=e.getBoundingClientRect();"
                                      "return [r.left,r.top,r.width,r.height];");
  json::Value value = json::Value::parse(text, nullptr, false);
  if (!value.is_array() || value.size() != 4) return {};
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>(), true};
}

PageBox BoxOf(WebKitWebView* view, const std::string& selector) {
  return BoxOfElement(view, "document.querySelector(" + Quoted(selector) + ")");
}

// A point of a page's view in window coordinates.
bool InWindow(GtkWidget* view, GtkWidget* root, double x, double y, graphene_point_t* at) {
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  return gtk_widget_compute_point(view, root, &point, at);
}

// Clicks where the pointer is, without moving it.
bool ClickAtRest() {
  int code = -1;
  testing::RunCommand("xdotool click 1", &code);
  return code == 0;
}

// One browser over a data directory: the first start writes the fixture
// profile (one space with the links page active, a plain tab, and "Page A"
// in the history); a later start over the same directory keeps what the
// earlier one saved.
struct LiveBrowser {
  std::unique_ptr<testing::StartedBrowser> started;
  BrowserController* controller = nullptr;
  std::string links_tab;
  std::string plain_tab;

  LiveBrowser(const testing::TempDir& dir, const testing::TestSite& site, bool write_profile) {
    if (write_profile) {
      core::Workspace workspace;
      const std::string space = workspace.data.active_space_id;
      const std::string home = workspace.AddSpace("Home", "", "", "");
      workspace.AddTab(home, site.Url("127.0.0.1", "/recipes"), "", "");
      plain_tab = workspace.AddTab(space, site.Url("127.0.0.1", "/plain"), "", "");
      workspace.UpdateTab(plain_tab, std::nullopt, std::string("Plain page"), std::nullopt);
      links_tab = workspace.AddTab(space, site.Url("127.0.0.1", "/links"), "", "");
      workspace.UpdateTab(links_tab, std::nullopt, std::string("Links"), std::nullopt);
      workspace.SetActiveTab(links_tab);
      workspace.data.settings.onboarded = true;
      workspace.data.settings.appearance = "light";
      workspace.data.settings.ui_language = "en";
      core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
      core::History history;
      history.AddVisit(site.Url("127.0.0.1", "/page-a"), "Page A", space, 1700000000);
      history.AddVisit(site.Url("127.0.0.1", "/other"), "Another visit", space, 1700000100);
      core::WriteFileAtomic(dir.Child("data/history.json"), history.Serialize());
    }
    started = std::make_unique<testing::StartedBrowser>(dir.Child("data"));
    controller = started->controller.get();
  }

  bool Ready() {
    return SpinUntil(
        [&] {
          if (!controller->window()) return false;
          for (UiSurface surface :
               {UiSurface::kSidebar, UiSurface::kToolbar, UiSurface::kPeek, UiSurface::kSuggest}) {
            if (!controller->ui_loaded(surface)) return false;
          }
          WebKitWebView* content = controller->window()->VisibleContentView();
          // A loaded page has not drawn the state it is sent next yet; the
          // cases look at the tab rows and the address field, and compare
          // pictures of the window with what it showed at their start.
          return content && !webkit_web_view_is_loading(content) &&
                 RunScript(page(UiSurface::kSidebar), "return document.querySelectorAll('.tab-row').length;") != "0" &&
                 RunScript(page(UiSurface::kToolbar), "return !!document.querySelector('#omnibox input');") == "true";
        },
        20000);
  }

  MainWindow& window() const { return *controller->window(); }
  // The id of the tab with `title`, also after a restart that read the profile.
  std::string TabTitled(const std::string& title) const {
    for (const auto& tab : controller->workspace().data.tabs) {
      if (tab.title == title) return tab.id;
    }
    return "";
  }
  // The sidebar shown, as most cases want it, whatever ran before.
  bool ShowSidebar() const {
    if (!settings().sidebar_visible) controller->chrome().SetSidebarVisible(true);
    return SpinUntil([&] { return window().SidebarBounds().width == settings().sidebar_width; });
  }
  WebKitWebView* page(UiSurface surface) const { return controller->ui_browser(surface); }
  GtkWidget* widget(UiSurface surface) const { return GTK_WIDGET(page(surface)); }
  GtkWidget* root() const { return gtk_window_get_child(window().window()); }
  const core::Settings& settings() const { return controller->workspace().data.settings; }

  // Moves the pointer to a page's element, or clicks it.
  bool PointAt(UiSurface surface, const std::string& selector) const {
    // A page that has just started may not have drawn the element yet.
    SpinUntil([&] { return BoxOf(page(surface), selector).found; }, 5000);
    const PageBox box = BoxOf(page(surface), selector);
    return box.found && testing::MovePointerTo(widget(surface), box.cx(), box.cy());
  }
  bool Click(UiSurface surface, const std::string& selector) const {
    if (!PointAt(surface, selector)) return false;
    return ClickAtRest();
  }

  // Clicks into the address field and waits until it has the focus with
  // its text selected, as a person waits to see the caret before typing.
  bool ClickIntoOmnibox() const {
    if (WebKitWebView* content = window().VisibleContentView()) {
      SpinUntil([&] { return !webkit_web_view_is_loading(content); });
      // A click into a field that has the focus already only places the
      // caret; from the page, it selects the whole address, as the test
      // needs whatever ran before.
      controller->chrome().FocusContent();
      SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(content)); });
    }
    if (!Click(UiSurface::kToolbar, "#omnibox input")) return false;
    return SpinUntil([&] {
      return RunScript(page(UiSurface::kToolbar),
                       "const i=document.querySelector('#omnibox input');return document.hasFocus()&&"
                       "document.activeElement===i&&i.selectionStart===0&&i.selectionEnd===i.value.length;") ==
             "true";
    });
  }

  // Drags with button 1 from one element of a page to another, resting
  // there for `rest_ms` before letting go.
  bool DragOnto(UiSurface surface, const std::string& from, const std::string& to, int rest_ms) const {
    const PageBox target = BoxOf(page(surface), to);
    if (!target.found || !PointAt(surface, from)) return false;
    int code = -1;
    testing::RunCommand("xdotool mousedown 1", &code);
    if (code != 0) return false;
    const PageBox source = BoxOf(page(surface), from);
    testing::MovePointerTo(widget(surface), source.cx() + 3, source.cy() + 8);
    testing::MovePointerTo(widget(surface), target.cx(), target.cy() - 2);
    testing::MovePointerTo(widget(surface), target.cx(), target.cy());
    SpinUntil([] { return false; }, rest_ms);
    testing::RunCommand("xdotool mouseup 1", &code);
    return code == 0;
  }

  // Drags with button 1 from a page's element to a point of the window.
  bool Drag(UiSurface surface, const std::string& selector, int to_x, int to_y) const {
    if (!PointAt(surface, selector)) return false;
    int code = -1;
    testing::RunCommand("xdotool mousedown 1", &code);
    if (code != 0) return false;
    const PageBox box = BoxOf(page(surface), selector);
    // Past the press in small steps first, as a hand moves, then to the end.
    testing::MovePointerTo(widget(surface), box.cx() + 6, box.cy());
    testing::MovePointerTo(root(), to_x, to_y);
    testing::MovePointerTo(root(), to_x + 1, to_y);
    // The page follows the pointer at its frames: let go once it has drawn
    // the last move, as a hand does that watches the edge arrive.
    WaitForFrames();
    testing::RunCommand("xdotool mouseup 1", &code);
    return code == 0;
  }

  void WaitForFrames() const {
    const char* frames = "await new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(r)));return 1;";
    // Hidden pages draw no frames.
    for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar, UiSurface::kPeek, UiSurface::kSuggest}) {
      if (gtk_widget_is_visible(widget(surface))) RunScript(page(surface), frames);
    }
    if (WebKitWebView* content = window().VisibleContentView()) RunScript(content, frames);
    SpinUntil([] { return false; }, 60);
  }

  // The window as the X server shows it, as build/artifacts/<name>.png;
  // what went wrong, or nothing.
  std::string Screenshot(const std::string& name) const {
    WaitForFrames();
    return testing::SaveWindowScreenshot(GTK_WIDGET(window().window()), name);
  }
};

class ChromeLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !testing::HaveXdotool()) return;
    display_ = testing::TestDisplay();
    site_ = new testing::TestSite();
    site_->Serve("/links", "text/html", kLinksPage);
    site_->Serve("/page-a", "text/html", kPageA);
    site_->Serve("/other", "text/html", kOther);
  }
  static void TearDownTestSuite() {
    CloseBrowser();
    delete site_;
    site_ = nullptr;
  }
  static void CloseBrowser() {
    delete browser_;
    browser_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // Every case gets a browser of its own over a new profile (two spaces, the
  // links page in front, two pages in the history), whatever ran before it,
  // with the pointer resting over the page.
  void SetUp() override {
    if (!site_) GTEST_SKIP() << "no display or no xdotool";
    CloseBrowser();
    dir_ = new testing::TempDir();
    browser_ = new LiveBrowser(*dir_, *site_, true);
    if (!browser_->Ready()) {
      CloseBrowser();
      GTEST_SKIP() << "the browser did not start";
    }
    const Rect content = browser_->window().ContentBounds();
    ASSERT_TRUE(testing::MovePointerTo(browser_->root(), content.x + content.width / 2, content.y + content.height / 2));
  }

  // Hides the sidebar with the toolbar's button, as the peek's cases need.
  static void HideSidebarByItsButton() {
    ASSERT_TRUE(browser_->Click(UiSurface::kToolbar, "button[aria-label='Hide sidebar']"));
    ASSERT_TRUE(SpinUntil(SidebarHidden)) << "sidebar " << browser_->window().SidebarBounds().width << " wide";
  }

  static std::string ActiveUrl() { return testing::ActiveTabUrl(*browser_->controller); }

  static bool SidebarHidden() {
    const MainWindow& window = browser_->window();
    return window.SidebarBounds().IsEmpty() && window.ContentBounds().x == 0 &&
           window.ContentBounds().width == window.WindowBounds().width;
  }

  static testing::PrivateDisplay* display_;
  static testing::TempDir* dir_;
  static testing::TestSite* site_;
  static LiveBrowser* browser_;
};

testing::PrivateDisplay* ChromeLive::display_ = nullptr;
testing::TempDir* ChromeLive::dir_ = nullptr;
testing::TestSite* ChromeLive::site_ = nullptr;
LiveBrowser* ChromeLive::browser_ = nullptr;

// The pointer over a link shows the link's address at the bottom left of
// the content; away from every link the bubble goes.
TEST_F(ChromeLive, HoveringALinkShowsItsAddressAndLeavingHidesIt) {
  LiveBrowser& b = *browser_;
  WebKitWebView* content = b.window().VisibleContentView();
  ASSERT_NE(content, nullptr);
  const PageBox link = BoxOf(content, "#far");
  ASSERT_TRUE(link.found);
  ASSERT_TRUE(testing::MovePointerTo(GTK_WIDGET(content), link.x + 8, link.cy()));
  const std::string address = site_->Url("127.0.0.1", "/far-away");
  ASSERT_TRUE(SpinUntil([&] { return b.window().StatusBubbleText() == address; }))
      << "bubble: \"" << b.window().StatusBubbleText() << "\"";
  // It sits inside the content, at its bottom left, once laid out.
  const Rect area = b.window().ContentBounds();
  EXPECT_TRUE(SpinUntil([&] { return b.window().StatusBubbleBounds().x == area.x + 8; }));
  const Rect bubble = b.window().StatusBubbleBounds();
  EXPECT_LE(bubble.y + bubble.height, area.y + area.height);
  EXPECT_GT(bubble.width, 40);
  EXPECT_EQ(b.Screenshot("chrome-status-bubble"), "");

  ASSERT_TRUE(testing::MovePointerTo(GTK_WIDGET(content), link.x + 8, link.cy() + 200));
  EXPECT_TRUE(SpinUntil([&] { return b.window().StatusBubbleText().empty(); }))
      << "bubble still shows \"" << b.window().StatusBubbleText() << "\"";
}

// Typing into the address field lists the visited page; Down and Enter open
// it; a second search is closed with Escape, which puts the address back.
TEST_F(ChromeLive, TypingListsAVisitedPageAndDownEnterOpensIt) {
  LiveBrowser& b = *browser_;
  const std::string links = ActiveUrl();
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("p a g"));
  const char* titles = "return [...document.querySelectorAll('.suggestion .text')].map(e=>e.textContent);";
  ASSERT_TRUE(SpinUntil([&] {
    return b.window().IsSuggestVisible() &&
           RunScript(b.page(UiSurface::kSuggest), titles).find("\"Page A\"") != std::string::npos;
  })) << RunScript(b.page(UiSurface::kSuggest), titles);
  // The list hangs under the address field (once GTK has laid out the
  // overlay, at the next frame).
  const Rect toolbar = b.window().ToolbarBounds();
  EXPECT_TRUE(SpinUntil([&] {
    return b.window().BoundsInWindow(b.widget(UiSurface::kSuggest)).y == toolbar.y + toolbar.height;
  })) << b.window().BoundsInWindow(b.widget(UiSurface::kSuggest)).y;
  EXPECT_EQ(b.Screenshot("chrome-suggestions"), "");

  const char* selected = "const e=document.querySelector('.suggestion[aria-selected=true] .text');return e?e.textContent:'';";
  for (int i = 0; i < 8 && RunScript(b.page(UiSurface::kSuggest), selected) != "\"Page A\""; ++i) {
    ASSERT_TRUE(testing::PressKeys("Down"));
    SpinUntil([] { return false; }, 60);
  }
  ASSERT_EQ(RunScript(b.page(UiSurface::kSuggest), selected), "\"Page A\"");
  EXPECT_EQ(b.Screenshot("chrome-suggestion-selected"), "");
  ASSERT_TRUE(testing::PressKeys("Return"));
  const std::string page_a = site_->Url("127.0.0.1", "/page-a");
  EXPECT_TRUE(SpinUntil([&] { return ActiveUrl() == page_a && site_->Count("/page-a") > 0; })) << ActiveUrl();
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));
  EXPECT_NE(ActiveUrl(), links);

  // Typing again and pressing Escape closes the list and shows the address
  // of the page again.
  const char* field = "return document.querySelector('#omnibox input').value;";
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("p a g"));
  ASSERT_TRUE(SpinUntil([&] { return b.window().IsSuggestVisible(); }));
  // The list opens on the first letter; the last ones may still be on their way.
  ASSERT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kToolbar), field) == "\"pag\""; }))
      << RunScript(b.page(UiSurface::kToolbar), field);
  // The plain http page's "Not secure" makes way while another address is typed.
  const char* security = "return document.querySelector('#omnibox .security').textContent;";
  EXPECT_EQ(RunScript(b.page(UiSurface::kToolbar), security), "\"\"");
  ASSERT_TRUE(testing::PressKeys("Escape"));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));
  EXPECT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kToolbar), field) == Quoted(page_a); }))
      << RunScript(b.page(UiSurface::kToolbar), field);
  EXPECT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kToolbar), security) == "\"Not secure\""; }));
}

// A window picture as saved by `LiveBrowser::Screenshot`, to compare pixels
// of two pictures at points of the window.
struct WindowPicture {
  std::vector<uint8_t> bytes;
  int width = 0, height = 0, stride = 0;
  // Where the window's root widget starts in the picture (the X window may
  // hold a frame around it).
  double origin_x = 0, origin_y = 0;

  static WindowPicture Load(const std::string& name, GtkWidget* root) {
    WindowPicture picture;
    const std::string path = std::string(ZELTO_BINARY_DIR) + "/artifacts/" + name + ".png";
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
    if (!texture) return picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    picture.stride = picture.width * 4;
    picture.bytes.resize(static_cast<size_t>(picture.stride) * picture.height);
    gdk_texture_download(texture, picture.bytes.data(), picture.stride);
    g_object_unref(texture);
    GtkNative* native = gtk_widget_get_native(root);
    graphene_point_t at;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    if (native && gtk_widget_compute_point(root, GTK_WIDGET(native), &zero, &at)) {
      double sx = 0, sy = 0;
      gtk_native_get_surface_transform(native, &sx, &sy);
      picture.origin_x = at.x + sx;
      picture.origin_y = at.y + sy;
    }
    return picture;
  }
  bool empty() const { return bytes.empty(); }
  // The pixel at a point of the window as 0xRRGGBB, or -1 outside.
  int64_t At(int x, int y) const {
    const int px = x + static_cast<int>(origin_x);
    const int py = y + static_cast<int>(origin_y);
    if (px < 0 || py < 0 || px >= width || py >= height) return -1;
    const uint8_t* p = bytes.data() + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4;
    return (int64_t{p[2]} << 16) | (int64_t{p[1]} << 8) | p[0];
  }
};

// How many points of `area` (window coordinates) differ between two pictures
// by more than a few levels in some channel: a row left behind differs by far
// more, while the faint tail of a shadow or the renderer's rounding at glyph
// edges may shift a point by one or two levels.
int DifferingPixels(const WindowPicture& a, const WindowPicture& b, const Rect& area) {
  constexpr int kTolerance = 8;
  const auto apart = [](int64_t p, int64_t q) {
    if (p < 0 || q < 0) return p != q;
    for (int shift = 0; shift <= 16; shift += 8) {
      if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > kTolerance) {
        return true;
      }
    }
    return false;
  };
  int differing = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) differing += apart(a.At(x, y), b.At(x, y)) ? 1 : 0;
  }
  return differing;
}

// A list that shrinks as the typing goes on leaves the page beneath as it
// was where its longer form was drawn, also after Escape and a new opening.
TEST_F(ChromeLive, AShrinkingSuggestionListLeavesNoRowsBehind) {
  LiveBrowser& b = *browser_;
  ASSERT_EQ(b.Screenshot("chrome-suggest-before"), "");
  const WindowPicture before = WindowPicture::Load("chrome-suggest-before", b.root());
  ASSERT_FALSE(before.empty());

  const char* rows = "return document.querySelectorAll('.suggestion').length;";
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("p a g"));
  ASSERT_TRUE(SpinUntil([&] {
    return b.window().IsSuggestVisible() && std::atoi(RunScript(b.page(UiSurface::kSuggest), rows).c_str()) >= 3;
  })) << RunScript(b.page(UiSurface::kSuggest), rows);
  // Where the long list lies in the window, once it has stopped growing.
  const auto settled_box = [&] {
    PageBox last, box;
    SpinUntil([&] {
      box = BoxOf(b.page(UiSurface::kSuggest), ".suggest");
      RunScript(b.page(UiSurface::kSuggest), "await new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(r)));return 1;");
      const bool same = box.found && last.found && box.h == last.h && box.y == last.y;
      last = box;
      return same;
    });
    return box;
  };
  const PageBox long_list = settled_box();
  ASSERT_TRUE(long_list.found);
  graphene_point_t top_left, bottom_right;
  ASSERT_TRUE(InWindow(b.widget(UiSurface::kSuggest), b.root(), long_list.x, long_list.y, &top_left));
  ASSERT_TRUE(InWindow(b.widget(UiSurface::kSuggest), b.root(), long_list.x + long_list.w,
                       long_list.y + long_list.h, &bottom_right));
  EXPECT_EQ(b.Screenshot("chrome-suggest-long"), "");

  ASSERT_TRUE(testing::PressKeys("z z z"));
  ASSERT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kSuggest), rows) == "1"; }))
      << RunScript(b.page(UiSurface::kSuggest), rows);
  const PageBox short_list = settled_box();
  graphene_point_t short_bottom;
  ASSERT_TRUE(InWindow(b.widget(UiSurface::kSuggest), b.root(), short_list.x, short_list.y + short_list.h,
                       &short_bottom));
  // The rows the long list had below the short one, clear of the short
  // list's shadow.
  const int left = static_cast<int>(top_left.x) + 4;
  const int top = static_cast<int>(short_bottom.y) + 28;
  const Rect left_behind{left, top, static_cast<int>(bottom_right.x) - 4 - left, static_cast<int>(bottom_right.y) - top};
  ASSERT_GT(left_behind.height, 8) << "the long list was no longer than the short one";
  const auto clean = [&](const std::string& name) {
    std::string differing;
    SpinUntil([&] {
      if (b.Screenshot(name) != "") return false;
      const WindowPicture now = WindowPicture::Load(name, b.root());
      const int count = DifferingPixels(before, now, left_behind);
      differing = std::to_string(count) + " of " + std::to_string(left_behind.width * left_behind.height);
      return count == 0;
    }, 3000);
    return differing;
  };
  const std::string differing = clean("chrome-suggest-shrunk");
  EXPECT_EQ(differing.substr(0, 2), "0 ") << "pixels left of the longer list: " << differing;

  ASSERT_TRUE(testing::PressKeys("Escape"));
  ASSERT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("z z z"));
  ASSERT_TRUE(SpinUntil([&] {
    return b.window().IsSuggestVisible() && RunScript(b.page(UiSurface::kSuggest), rows) == "1";
  }));
  const std::string reopened = clean("chrome-suggest-reopened");
  EXPECT_EQ(reopened.substr(0, 2), "0 ") << "pixels left after a new opening: " << reopened;
  ASSERT_TRUE(testing::PressKeys("Escape"));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));
}

// A press in the room below a short list closes it, and the page there takes
// the focus from the address field, which shows the page's address again.
TEST_F(ChromeLive, APressBelowTheSuggestionListClosesIt) {
  LiveBrowser& b = *browser_;
  const std::string before = ActiveUrl();
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("z z q"));
  const Rect toolbar = b.window().ToolbarBounds();
  const Rect window = b.window().WindowBounds();
  Rect list;
  // Once laid out, the overlay is as tall as the one row the list has.
  ASSERT_TRUE(SpinUntil([&] {
    list = b.window().BoundsInWindow(b.widget(UiSurface::kSuggest));
    return b.window().IsSuggestVisible() && list.y == toolbar.y + toolbar.height && list.height > 0 &&
           list.y + list.height + 40 < window.height;
  })) << "the overlay: " << list.y << " + " << list.height << " of " << window.height;
  ASSERT_TRUE(testing::ClickAt(b.root(), list.x + list.width / 2, list.y + list.height + 20));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));
  EXPECT_EQ(ActiveUrl(), before);
  EXPECT_TRUE(SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(b.window().VisibleContentView())); }));
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(b.page(UiSurface::kToolbar), "return document.querySelector('#omnibox input').value;") ==
           Quoted(before);
  }));
}

// The pointer resting on a toolbar button shows what the button is, in a
// tip the window draws whole below the toolbar, inside the window also for
// the button at its right edge; leaving the button hides it.
TEST_F(ChromeLive, AToolbarButtonsTipShowsWholeInsideTheWindow) {
  LiveBrowser& b = *browser_;
  const Rect window = b.window().WindowBounds();
  const Rect toolbar = b.window().ToolbarBounds();
  for (const auto& [selector, text] : std::vector<std::pair<std::string, std::string>>{
           {".menu-button", "Menu"}, {".star", "Bookmark this page"}}) {
    SCOPED_TRACE(selector);
    ASSERT_TRUE(b.PointAt(UiSurface::kToolbar, selector));
    ASSERT_TRUE(SpinUntil([&] { return b.window().ToolbarTipText() == text; }, 5000))
        << "tip: \"" << b.window().ToolbarTipText() << "\"";
    Rect tip;
    ASSERT_TRUE(SpinUntil([&] {
      tip = b.window().ToolbarTipBounds();
      return !tip.IsEmpty() && tip.height > 12;
    }));
    EXPECT_GE(tip.x, 0);
    EXPECT_LE(tip.x + tip.width, window.width);
    const PageBox button = BoxOf(b.page(UiSurface::kToolbar), selector);
    EXPECT_GE(tip.y, toolbar.y + static_cast<int>(button.y + button.h)) << "the tip covers its button";
    EXPECT_LE(tip.y + tip.height, window.height);
    EXPECT_EQ(b.Screenshot("chrome-toolbar-tip" + std::string(selector == ".star" ? "-star" : "-menu")), "");
  }
  ASSERT_TRUE(testing::MovePointerTo(b.root(), window.width / 2, toolbar.y + toolbar.height + 200));
  EXPECT_TRUE(SpinUntil([&] { return b.window().ToolbarTipText().empty(); }));
}

// A site whose certificate the engine refuses shows its error page at the
// site's address; the address field shows no padlock there but says the
// connection is not secure, and a plain page after it says the same.
TEST_F(ChromeLive, NoPadlockForASiteWhoseCertificateWasRefused) {
  LiveBrowser& b = *browser_;
  testing::SelfSignedSite tls("<!doctype html><title>Secret</title><h1>Secret</h1>");
  ASSERT_TRUE(tls.listening());
  const std::string previous = b.controller->workspace().active_tab_id();
  const std::string id =
      b.controller->NewTab(b.controller->workspace().data.active_space_id, tls.Url("/secret"), true, "", "");
  const char* security =
      "const e=document.querySelector('#omnibox .security');if(!e)return '';"
      "return e.className+' '+e.querySelector('use').getAttribute('href').split('#')[1]+' '+e.textContent;";
  ASSERT_TRUE(SpinUntil([&] {
    const TabRuntime* runtime = b.controller->runtime(id);
    return runtime && runtime->committed && !runtime->loading && ActiveUrl() == tls.Url("/secret");
  }, 20000)) << ActiveUrl();
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(b.page(UiSurface::kToolbar), security) == Quoted("security insecure warning Not secure");
  })) << RunScript(b.page(UiSurface::kToolbar), security);
  EXPECT_EQ(tls.requests(), 0) << "the page itself was never asked for";
  EXPECT_EQ(b.Screenshot("chrome-refused-certificate"), "");
  b.controller->CloseTab(id, false);
  b.controller->ActivateTab(previous, false);
  EXPECT_TRUE(SpinUntil([&] { return b.controller->workspace().active_tab_id() == previous; }));
}

// Starting to drag a tab in a space without pinned tabs shows where to pin
// it without moving the list under the pointer.
TEST_F(ChromeLive, StartingATabDragLeavesTheListInPlace) {
  LiveBrowser& b = *browser_;
  ASSERT_TRUE(b.ShowSidebar());
  const std::string plain = b.TabTitled("Plain page");
  const std::string links = b.TabTitled("Links");
  ASSERT_FALSE(plain.empty() || links.empty());
  const std::string row = ".tab-row[data-id=\"" + plain + "\"]";
  ASSERT_TRUE(b.PointAt(UiSurface::kSidebar, row));
  const PageBox before = BoxOf(b.page(UiSurface::kSidebar), row);
  ASSERT_TRUE(before.found);
  int code = -1;
  testing::RunCommand("xdotool mousedown 1", &code);
  ASSERT_EQ(code, 0);
  // Down onto the next row, as a hand moves.
  const std::string next = ".tab-row[data-id=\"" + links + "\"]";
  const PageBox next_before = BoxOf(b.page(UiSurface::kSidebar), next);
  ASSERT_TRUE(next_before.found);
  testing::MovePointerTo(b.widget(UiSurface::kSidebar), before.cx() + 4, before.cy() + 6);
  testing::MovePointerTo(b.widget(UiSurface::kSidebar), next_before.cx(), next_before.cy() - 4);
  testing::MovePointerTo(b.widget(UiSurface::kSidebar), next_before.cx(), next_before.cy());
  const bool zone = SpinUntil([&] { return BoxOf(b.page(UiSurface::kSidebar), ".pinned.empty").found; });
  const PageBox during = BoxOf(b.page(UiSurface::kSidebar), next);
  EXPECT_EQ(b.Screenshot("chrome-tab-drag-start"), "");
  testing::MovePointerTo(b.widget(UiSurface::kSidebar), before.cx(), before.cy());
  testing::RunCommand("xdotool mouseup 1", &code);
  EXPECT_TRUE(zone) << "no place to pin the tab appeared";
  EXPECT_EQ(during.y, next_before.y) << "the list moved as the drag started";
  EXPECT_TRUE(SpinUntil([&] { return !BoxOf(b.page(UiSurface::kSidebar), ".pinned.empty").found; }));
}

// A list that opens under a resting pointer takes that pointer's first
// click, though the address field keeps the keyboard focus meanwhile.
TEST_F(ChromeLive, ASuggestionTakesAClickOfAPointerAtRest) {
  LiveBrowser& b = *browser_;
  const std::string other = site_->Url("127.0.0.1", "/other");
  ASSERT_NE(ActiveUrl(), other);
  const char* row =
      "[...document.querySelectorAll('.suggestion')].find(e=>e.querySelector('.text').textContent==='Another visit')";
  const Rect toolbar = b.window().ToolbarBounds();
  // The list has heard every letter: its first row searches for all of
  // them. Before, the browser may still have a letter's request for the list
  // on its way, which would open the list again after it closed.
  const auto heard_all = [&] {
    return RunScript(b.page(UiSurface::kSuggest), "return document.querySelector('.suggestion .text')?.textContent;") ==
           Quoted("anoth");
  };
  PageBox box;
  const auto listed = [&] {
    return SpinUntil([&] {
      box = BoxOfElement(b.page(UiSurface::kSuggest), row);
      return box.found && b.window().IsSuggestVisible() &&
             b.window().BoundsInWindow(b.widget(UiSurface::kSuggest)).y == toolbar.y + toolbar.height && heard_all();
    });
  };
  // Where the row lies, taken from one opening.
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::PressKeys("a n o t h"));
  ASSERT_TRUE(listed()) << "row found " << box.found << ", list shown " << b.window().IsSuggestVisible() << " at "
                        << b.window().BoundsInWindow(b.widget(UiSurface::kSuggest)).y << ", field "
                        << RunScript(b.page(UiSurface::kToolbar), "return document.querySelector('#omnibox input').value;")
                        << RunScript(b.page(UiSurface::kSuggest), "return document.body.innerText;");
  graphene_point_t at;
  ASSERT_TRUE(InWindow(b.widget(UiSurface::kSuggest), b.root(), box.cx(), box.cy(), &at));
  ASSERT_GT(at.y, toolbar.y + toolbar.height);
  ASSERT_TRUE(testing::PressKeys("Escape"));
  ASSERT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }));

  // The pointer rests over the page there while the same letters are typed.
  // It clicks once the list has heard them all, with the row under the
  // pointer, and the window has laid the overlay out over the pointer: at
  // the end of that frame it hands the overlay the pointer's next press.
  // Before, a click would go to the page beneath, which closes the list.
  const std::string row_under_pointer =
      "const e=document.elementFromPoint(" + std::to_string(box.cx()) + "," + std::to_string(box.cy()) +
      ");const s=e&&e.closest('.suggestion');return s?s.querySelector('.text').textContent:null;";
  const auto overlay = [&] { return b.window().BoundsInWindow(b.widget(UiSurface::kSuggest)); };
  ASSERT_TRUE(b.ClickIntoOmnibox());
  ASSERT_TRUE(testing::MovePointerTo(b.root(), at.x, at.y));
  ASSERT_TRUE(testing::PressKeys("a n o t h"));
  ASSERT_TRUE(SpinUntil([&] {
    return b.window().IsSuggestVisible() && overlay().Contains(static_cast<int>(at.x), static_cast<int>(at.y)) &&
           heard_all() && RunScript(b.page(UiSurface::kSuggest), row_under_pointer) == Quoted("Another visit");
  })) << "list shown " << b.window().IsSuggestVisible() << ", overlay at " << overlay().y << "+" << overlay().height
      << " for the pointer at " << at.y << ", row there " << RunScript(b.page(UiSurface::kSuggest), row_under_pointer)
      << ", field "
      << RunScript(b.page(UiSurface::kToolbar), "return document.querySelector('#omnibox input').value;");
  ASSERT_TRUE(testing::WaitForWindowFrame(b.root()));
  ASSERT_TRUE(ClickAtRest());
  EXPECT_TRUE(SpinUntil([&] { return ActiveUrl() == other && site_->Count("/other") > 0; })) << ActiveUrl();
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsSuggestVisible(); }))
      << "the list stayed open: " << RunScript(b.page(UiSurface::kSuggest), "return document.body.innerText;")
      << b.Screenshot("chrome-suggest-after-click");
}

// A tab dropped on another space's button moves into that space, whether
// it is let go at once or after the space has opened under the pointer, and
// keeps its title on the way.
TEST_F(ChromeLive, ATabDroppedOnAnotherSpaceMovesThere) {
  LiveBrowser& b = *browser_;
  core::Workspace& workspace = b.controller->workspace();
  const std::string personal = workspace.data.active_space_id;
  const core::Space* home = nullptr;
  for (const core::Space& space : workspace.data.spaces) {
    if (space.id != personal) home = &space;
  }
  ASSERT_NE(home, nullptr);
  const std::string home_id = home->id;
  const auto tab_in = [&](const std::string& space_id, const std::string& path) -> const core::Tab* {
    for (const core::Tab* tab : workspace.TabsOf(space_id)) {
      if (tab->url == site_->Url("127.0.0.1", path)) return tab;
    }
    return nullptr;
  };
  // Drags the plain page's row onto the button of space `to`, resting there
  // for `rest_ms`, and tells whether the page moved over.
  const auto drop = [&](const std::string& from, const std::string& to, int rest_ms) {
    const core::Tab* tab = tab_in(from, "/plain");
    if (!tab) return false;
    const std::string row = ".tab-row[data-id=" + Quoted(tab->id) + "]";
    if (!SpinUntil([&] { return BoxOf(b.page(UiSurface::kSidebar), row).found; })) return false;
    if (!b.DragOnto(UiSurface::kSidebar, row, ".space-button[data-id=" + Quoted(to) + "]", rest_ms)) return false;
    return SpinUntil([&] { return tab_in(to, "/plain") != nullptr; }) && tab_in(from, "/plain") == nullptr;
  };
  ASSERT_TRUE(drop(personal, home_id, 100));
  EXPECT_EQ(tab_in(home_id, "/plain")->title, "Plain page");

  // Back, resting on the button until the other space shows.
  if (workspace.data.active_space_id != home_id) {
    ASSERT_TRUE(b.Click(UiSurface::kSidebar, ".space-button[data-id=" + Quoted(home_id) + "]"));
    ASSERT_TRUE(SpinUntil([&] { return workspace.data.active_space_id == home_id; }));
  }
  ASSERT_TRUE(drop(home_id, personal, 1000));
  EXPECT_EQ(workspace.data.active_space_id, personal);

}

// Resting on a space button shows its name in the page's own tooltip,
// which stays inside the sidebar although the button sits at its bottom.
TEST_F(ChromeLive, TheSpaceButtonsHintShowsInsideTheSidebar) {
  LiveBrowser& b = *browser_;
  ASSERT_TRUE(b.PointAt(UiSurface::kSidebar, ".space-button:not(.active)"));
  const char* shown =
      "const t=document.querySelector('.tooltip');if(!t||t.hidden)return null;const r=t.getBoundingClientRect();"
      "return t.textContent+(r.top>=0&&r.left>=0&&r.bottom<=innerHeight&&r.right<=innerWidth?' inside':' cut off');";
  ASSERT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kSidebar), shown) != "null"; }));
  EXPECT_EQ(RunScript(b.page(UiSurface::kSidebar), shown), "\"Home inside\"");
  // No control of the chrome asks the engine for a native tooltip.
  EXPECT_EQ(RunScript(b.page(UiSurface::kSidebar), "return document.querySelectorAll('[title]').length;"), "0");
  EXPECT_EQ(RunScript(b.page(UiSurface::kToolbar), "return document.querySelectorAll('[title]').length;"), "0");
  EXPECT_EQ(b.Screenshot("chrome-space-tooltip"), "");
  ASSERT_TRUE(testing::MovePointerTo(b.root(), 700, 400));
  EXPECT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kSidebar), shown) == "null"; }));
}

// A tab that becomes active far down a long list is scrolled into view.
TEST_F(ChromeLive, TheActiveTabIsScrolledIntoView) {
  LiveBrowser& b = *browser_;
  const std::string space = b.controller->workspace().data.active_space_id;
  const std::string back_to = b.controller->workspace().active_tab_id();
  std::vector<std::string> added;
  for (int i = 0; i < 40; ++i) added.push_back(b.controller->NewTab(space, "tarvok://newtab/", false, "", ""));
  b.controller->ActivateTab(added.back(), false);
  const std::string visible =
      "const row=document.querySelector('.tab-row.active');const tree=document.querySelector('.tree');"
      "if(!row||!tree)return false;const r=row.getBoundingClientRect(),t=tree.getBoundingClientRect();"
      "return row.dataset.id===" + Quoted(added.back()) + "&&r.top>=t.top&&r.bottom<=t.bottom;";
  EXPECT_TRUE(SpinUntil([&] { return RunScript(b.page(UiSurface::kSidebar), visible) == "true"; }));
  EXPECT_EQ(b.Screenshot("chrome-long-list"), "");
  b.controller->ActivateTab(back_to, false);
  for (const std::string& id : added) b.controller->CloseTab(id, false);
  ASSERT_TRUE(SpinUntil([&] { return b.window().VisibleContentView() && ActiveUrl() == site_->Url("127.0.0.1", "/links"); }));
}

// The toolbar's sidebar button hides the sidebar: the content takes the
// whole width once the sidebar has narrowed away.
TEST_F(ChromeLive, TheToggleHidesTheSidebarAndTheContentTakesTheWidth) {
  LiveBrowser& b = *browser_;
  ASSERT_TRUE(b.settings().sidebar_visible);
  const int shown = b.window().SidebarBounds().width;
  EXPECT_EQ(shown, b.settings().sidebar_width);
  ASSERT_TRUE(b.Click(UiSurface::kToolbar, "button[aria-pressed=true][aria-label='Hide sidebar']"));
  ASSERT_TRUE(SpinUntil(SidebarHidden)) << "sidebar " << b.window().SidebarBounds().width << " wide";
  EXPECT_FALSE(b.settings().sidebar_visible);
  EXPECT_EQ(b.Screenshot("chrome-sidebar-hidden"), "");
}

// With the sidebar hidden, resting the pointer at the window's left edge
// opens the peek over the content; Escape closes it. Opened again by the
// edge, it closes by itself once the pointer has gone far to the right.
TEST_F(ChromeLive, TheLeftEdgeOpensThePeekAndEscapeOrLeavingClosesIt) {
  LiveBrowser& b = *browser_;
  ASSERT_NO_FATAL_FAILURE(HideSidebarByItsButton());
  const Rect content = b.window().ContentBounds();
  ASSERT_TRUE(testing::MovePointerTo(b.root(), content.x + 400, content.y + 200));
  ASSERT_TRUE(testing::MovePointerTo(b.root(), 4, content.y + 200));
  const int width = b.settings().sidebar_width;
  ASSERT_TRUE(SpinUntil([&] { return b.window().IsPeekVisible() && b.controller->peek().current_width() == width; }));
  EXPECT_TRUE(SpinUntil([&] { return b.window().BoundsInWindow(b.widget(UiSurface::kPeek)).width == width; }));
  const Rect peek = b.window().BoundsInWindow(b.widget(UiSurface::kPeek));
  EXPECT_EQ(peek.x, 0);
  EXPECT_EQ(peek.y, b.window().ToolbarBounds().height);
  EXPECT_EQ(peek.width, width);
  // The peek draws the sidebar's tabs.
  const std::string tabs =
      std::to_string(b.controller->workspace().TabsOf(b.controller->workspace().data.active_space_id).size());
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(b.page(UiSurface::kPeek), "return document.querySelectorAll('.tab-row').length;") == tabs;
  })) << RunScript(b.page(UiSurface::kPeek), "return document.querySelectorAll('.tab-row').length;");
  EXPECT_EQ(b.Screenshot("chrome-peek"), "");
  // The pointer may wander over the peek without closing it.
  ASSERT_TRUE(testing::MovePointerTo(b.root(), width / 2, content.y + 100));
  SpinUntil([] { return false; }, 700);
  EXPECT_TRUE(b.window().IsPeekVisible());

  ASSERT_TRUE(testing::PressKeys("Escape"));
  ASSERT_TRUE(SpinUntil([&] { return !b.window().IsPeekVisible(); }));

  ASSERT_TRUE(testing::MovePointerTo(b.root(), content.x + 600, content.y + 200));
  ASSERT_TRUE(testing::MovePointerTo(b.root(), 4, content.y + 300));
  ASSERT_TRUE(SpinUntil([&] { return b.window().IsPeekVisible(); }));
  EXPECT_TRUE(b.controller->peek().opened_by_hover());
  ASSERT_TRUE(testing::MovePointerTo(b.root(), width + 300, content.y + 300));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsPeekVisible(); }));
}

// The toolbar's peek button opens the peek, which then stays while the
// pointer is elsewhere, and closes it again.
TEST_F(ChromeLive, ThePeekButtonOpensAndClosesThePeek) {
  LiveBrowser& b = *browser_;
  ASSERT_NO_FATAL_FAILURE(HideSidebarByItsButton());
  SpinUntil([] { return false; }, 250);
  const std::string button = "button[aria-label='Peek at the sidebar']";
  ASSERT_TRUE(b.Click(UiSurface::kToolbar, button));
  ASSERT_TRUE(SpinUntil([&] { return b.window().IsPeekVisible(); }));
  EXPECT_FALSE(b.controller->peek().opened_by_hover());
  SpinUntil([] { return false; }, 700);
  EXPECT_TRUE(b.window().IsPeekVisible()) << "a peek opened by the button closed by itself";
  SpinUntil([] { return false; }, 200);
  ASSERT_TRUE(b.Click(UiSurface::kToolbar, button));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsPeekVisible(); }));
}

// The peek slides in under the pointer resting at the left edge, and takes
// that pointer's first click: the tab row under it becomes the active tab.
TEST_F(ChromeLive, ThePeekTakesAClickOfAPointerAtRest) {
  LiveBrowser& b = *browser_;
  ASSERT_NO_FATAL_FAILURE(HideSidebarByItsButton());
  const Rect content = b.window().ContentBounds();
  const int width = b.settings().sidebar_width;
  const auto open_at = [&](double x, double y) {
    return testing::MovePointerTo(b.root(), content.x + 600, y) && testing::MovePointerTo(b.root(), x, y) &&
           SpinUntil([&] {
             return b.window().IsPeekVisible() && b.controller->peek().current_width() == width &&
                    b.window().BoundsInWindow(b.widget(UiSurface::kPeek)).width == width;
           });
  };
  // Where a point of the plain tab's row lies within the edge, taken from
  // one opening.
  const std::string plain = site_->Url("127.0.0.1", "/plain");
  std::string plain_tab;
  for (const core::Tab* tab : b.controller->workspace().TabsOf(b.controller->workspace().data.active_space_id)) {
    if (tab->url == plain) plain_tab = tab->id;
  }
  ASSERT_FALSE(plain_tab.empty());
  ASSERT_TRUE(open_at(4, content.y + 200));
  const std::string row = ".tab-row[data-id=" + Quoted(plain_tab) + "]";
  ASSERT_TRUE(SpinUntil([&] { return BoxOf(b.page(UiSurface::kPeek), row).found; }));
  const PageBox box = BoxOf(b.page(UiSurface::kPeek), row);
  graphene_point_t at;
  ASSERT_TRUE(InWindow(b.widget(UiSurface::kPeek), b.root(), box.x + std::min(6.0, box.w / 2), box.cy(), &at));
  ASSERT_LE(at.x, 16) << "the row starts outside the edge";
  ASSERT_TRUE(testing::PressKeys("Escape"));
  ASSERT_TRUE(SpinUntil([&] { return !b.window().IsPeekVisible(); }));

  ASSERT_TRUE(open_at(at.x, at.y));
  b.WaitForFrames();
  ASSERT_TRUE(testing::WaitForWindowFrame(b.root()));
  ASSERT_NE(ActiveUrl(), plain);
  ASSERT_TRUE(ClickAtRest());
  EXPECT_TRUE(SpinUntil([&] { return ActiveUrl() == plain; })) << ActiveUrl();
  ASSERT_TRUE(testing::PressKeys("Escape"));
  EXPECT_TRUE(SpinUntil([&] { return !b.window().IsPeekVisible(); }));
}

// Shown again, the sidebar's edge follows a drag and stops at 200 and 420
// pixels, however far the pointer goes.
TEST_F(ChromeLive, DraggingTheEdgeStopsAtTheLimits) {
  LiveBrowser& b = *browser_;
  SpinUntil([] { return false; }, 250);
  if (!b.settings().sidebar_visible) {
    ASSERT_TRUE(b.Click(UiSurface::kToolbar, "button[aria-label='Show sidebar']"));
  }
  ASSERT_TRUE(SpinUntil([&] { return b.window().SidebarBounds().width == b.settings().sidebar_width; }));
  ASSERT_TRUE(b.settings().sidebar_visible);
  const Rect content = b.window().ContentBounds();

  ASSERT_TRUE(b.Drag(UiSurface::kSidebar, ".resize-handle", 900, content.y + 200));
  EXPECT_TRUE(SpinUntil([&] { return b.window().SidebarBounds().width == 420; }))
      << b.window().SidebarBounds().width;
  EXPECT_EQ(b.settings().sidebar_width, 420);
  EXPECT_EQ(b.window().ContentBounds().x, 420);

  ASSERT_TRUE(b.Drag(UiSurface::kSidebar, ".resize-handle", 40, content.y + 200));
  EXPECT_TRUE(SpinUntil([&] { return b.window().SidebarBounds().width == 200; }))
      << b.window().SidebarBounds().width;
  EXPECT_EQ(b.settings().sidebar_width, 200);

  ASSERT_TRUE(b.Drag(UiSurface::kSidebar, ".resize-handle", 300, content.y + 200));
  EXPECT_TRUE(SpinUntil([&] { return b.window().SidebarBounds().width == b.settings().sidebar_width; }));
  EXPECT_GT(b.settings().sidebar_width, 250);
  EXPECT_LT(b.settings().sidebar_width, 350);
  EXPECT_EQ(b.Screenshot("chrome-sidebar-resized"), "");
}

// A hidden sidebar and its width are the same after the browser starts
// again over the same profile.
TEST_F(ChromeLive, TheSidebarsStateAndWidthSurviveARestart) {
  LiveBrowser& b = *browser_;
  // A width of its own, so that the default one cannot pass for it.
  if (b.settings().sidebar_width == 240) b.controller->chrome().SetSidebarWidth(300, true);
  ASSERT_TRUE(SpinUntil([&] { return b.window().SidebarBounds().width == b.settings().sidebar_width; }));
  const int width = b.settings().sidebar_width;
  ASSERT_NE(width, 240);
  SpinUntil([] { return false; }, 250);
  ASSERT_TRUE(b.Click(UiSurface::kToolbar, "button[aria-label='Hide sidebar']"));
  ASSERT_TRUE(SpinUntil(SidebarHidden));

  delete browser_;
  browser_ = new LiveBrowser(*dir_, *site_, false);
  ASSERT_TRUE(browser_->Ready());
  EXPECT_TRUE(SpinUntil(SidebarHidden));
  EXPECT_FALSE(browser_->settings().sidebar_visible);
  EXPECT_EQ(browser_->settings().sidebar_width, width);
  // Shown again, it comes back at the width it had.
  ASSERT_TRUE(browser_->Click(UiSurface::kToolbar, "button[aria-label='Show sidebar']"));
  EXPECT_TRUE(SpinUntil([&] { return browser_->window().SidebarBounds().width == width; }));
}

}  // namespace
}  // namespace zelto
