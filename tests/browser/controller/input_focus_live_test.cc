// Keys and focus in the real window, without a window manager: fast typing
// across the fields of a sheet, an address typed right after Ctrl+T, the
// keyboard focus after a click on a toolbar button, Tab through the window's
// regions, the tab row a context menu belongs to, the route picker behind the
// toolbar's badge, the menu of selected text, and keys typed right after a
// click into a page's field. Keys and clicks come from xdotool at its own
// speed while the browser runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/proxy/proxy_manager.h"
#include "engine/native_menu.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/typing_rounds.h"
#include "support/window_input.h"
#include "support/x11_windows.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

constexpr char kFormPage[] =
    "<!doctype html><meta charset=utf-8><title>Form</title>"
    "<input id=first><input id=last>";

// A page that takes 400 ms over every pointer move (until told it is quick
// again), with a field away from the place the pointer rests, and a field in
// a frame where no script may run.
constexpr char kSlowPointerPage[] =
    "<!doctype html><meta charset=utf-8><title>Slow pointer</title>"
    "<p id=rest style='margin:40px'>Rest here</p><input id=field>"
    "<iframe id=box sandbox=allow-same-origin style='width:300px;height:40px;border:0' srcdoc=\""
    "<style>*{margin:0}input{width:100%;height:100%;box-sizing:border-box}</style><input>\"></iframe>"
    "<script>window.moves=0;window.slow=true;addEventListener('pointermove',()=>{window.moves++;"
    "const end=performance.now()+(window.slow?400:0);while(performance.now()<end){}});</script>";

constexpr char kWordsPage[] =
    "<!doctype html><meta charset=utf-8><title>Words</title>"
    "<p style='font:24px sans-serif'>Select <span id=word>these</span> words, then "
    "<span id=aside>drag</span> them about</p>";

// Where the keyboard is: the region whose view holds it ("toolbar",
// "sidebar", "page", "sheet" or "elsewhere") and what that page has focused
// (its place among the document's elements, a description for messages);
// -1 when the page has focused nothing.
struct FocusStop {
  std::string region;
  int element = -1;
  std::string what;
  bool operator==(const FocusStop& other) const { return region == other.region && element == other.element; }
};

std::ostream& operator<<(std::ostream& out, const FocusStop& stop) {
  return out << stop.region << ":" << stop.what;
}

class InputFocusLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/form", "text/html", kFormPage);
    site_->Serve("/words", "text/html", kWordsPage);
    site_->Serve("/slow-pointer", "text/html", kSlowPointerPage);
    StartBrowser();
  }

  static FocusStop Stop() {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(c().window()->window()));
    FocusStop stop;
    stop.region = "elsewhere";
    WebKitWebView* view = nullptr;
    const std::pair<const char*, WebKitWebView*> regions[] = {
        {"toolbar", c().ui_browser(UiSurface::kToolbar)},
        {"sidebar", c().ui_browser(UiSurface::kSidebar)},
        {"sheet", c().ui_browser(UiSurface::kSheet)},
        {"page", c().window()->VisibleContentView()}};
    for (const auto& [name, region] : regions) {
      if (region && focus == GTK_WIDGET(region)) {
        stop.region = name;
        view = region;
      }
    }
    if (!view) return stop;
    const json::Value element = json::Value::parse(
        RunScript(view, "const e=document.activeElement;if(!e||e===document.body)return [-1,''];"
                        "return [[...document.querySelectorAll('*')].indexOf(e),"
                        "e.tagName+(e.id?'#'+e.id:'')+' '+(e.getAttribute('aria-label')||e.className||'')];"),
        nullptr, false);
    if (element.is_array() && element.size() == 2) {
      stop.element = element[0].get<int>();
      stop.what = element[1].get<std::string>();
    }
    return stop;
  }

  // Presses `key` and waits until the keyboard has moved on from `from` to
  // a control. On the way a page can show nothing focused for a moment (it
  // lets go of its control before the window moves the keyboard on), so a
  // stop on nothing counts only once it lasts.
  static FocusStop PressAndWait(const std::string& key, const FocusStop& from) {
    EXPECT_TRUE(Keys(key));
    FocusStop now = from;
    SpinUntil([&] { return !((now = Stop()) == from) && now.element != -1; }, 5000);
    return now;
  }
};

// Typing into one field, clicking the next and typing on puts every letter
// into the field it was typed in, however fast the hand.
TEST_F(InputFocusLive, TypeClickTypeKeepsEveryLetterInItsField) {
  ASSERT_TRUE(testing::OpenNodeForm(c()));
  EXPECT_EQ(testing::MisplacedTypingRounds(c(), 50), 0);
  c().sheets().HideSheet(false);
  SheetHidden();
}

// The same on a machine whose processors are all taken: the browser's
// processes get their turns late, which lets a click reach the page long
// before the keys typed ahead of it, and every letter still lands in the
// field it was typed in.
TEST_F(InputFocusLive, TypeClickTypeKeepsEveryLetterInItsFieldOnABusyMachine) {
  ASSERT_TRUE(testing::OpenNodeForm(c()));
  {
    testing::BusyMachine busy;
    EXPECT_EQ(testing::MisplacedTypingRounds(c(), 20), 0);
  }
  c().sheets().HideSheet(false);
  SheetHidden();
}

// Keys typed while no field of a UI page has the keyboard are left unhandled
// by the page, and WebKit sends them round the window once more; they still
// count once, so the next click does not wait for keys that never come and
// the letters typed right after it land in the field it focused.
TEST_F(InputFocusLive, KeysNoFieldTookDoNotHoldBackTheNextClick) {
  ASSERT_TRUE(testing::OpenNodeForm(c()));
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  const std::string name = "#node-form input[name=name]";
  const std::string server = "#node-form input[name=server]";
  const testing::WindowPoint first = testing::ElementInWindow(sheet, name);
  const testing::WindowPoint second = testing::ElementInWindow(sheet, server);
  ASSERT_TRUE(first.found && second.found);
  ASSERT_TRUE(testing::RunXdotoolLive(testing::ClickWords(GTK_WIDGET(sheet), first)));
  ASSERT_TRUE(SpinUntil([&] {
    return RunScript(sheet, "return document.activeElement?.matches('" + name + "') || false;") == "true";
  }));
  RunScript(sheet, "globalThis.__keys=0;addEventListener('keydown',()=>globalThis.__keys++,true);"
                   "document.activeElement.blur();return 1;");
  ASSERT_TRUE(testing::RunXdotoolLive({"type", "--args", "1", "abc"}));
  ASSERT_TRUE(SpinUntil([&] { return RunScript(sheet, "return globalThis.__keys;") == "3"; }));
  std::vector<std::string> words = testing::ClickWords(GTK_WIDGET(sheet), second);
  words.insert(words.end(), {"type", "--args", "1", "xyz"});
  ASSERT_TRUE(testing::RunXdotoolLive(words));
  const std::string value = "return document.querySelector('" + server + "').value;";
  EXPECT_TRUE(SpinUntil([&] { return RunScript(sheet, value) == "\"xyz\""; }, 5000)) << RunScript(sheet, value);
  c().sheets().HideSheet(false);
  SheetHidden();
}

// Ctrl+T and an address typed at once, then Enter, loads that address: no
// key typed before the address field took the focus is lost.
TEST_F(InputFocusLive, AddressTypedRightAfterCtrlTLoads) {
  c().window()->FocusContent();
  EXPECT_EQ(testing::WrongTypedAddressRounds(c(), *site_, 50), 0);
}

// A click on the star, which opens nothing that takes the keyboard, leaves
// the keyboard in the page field it was in.
TEST_F(InputFocusLive, AClickOnTheStarLeavesTheKeyboardInThePageField) {
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/form"), "#first");
  ASSERT_NE(page, nullptr);
  WebKitWebView* toolbar = c().ui_browser(UiSurface::kToolbar);
  ASSERT_TRUE(SpinUntil([&] { return testing::ElementInWindow(toolbar, ".star").found; }));
  const testing::WindowPoint field = testing::ElementInWindow(page, "#first");
  const testing::WindowPoint star = testing::ElementInWindow(toolbar, ".star");
  ASSERT_TRUE(field.found);
  std::vector<std::string> words = testing::ClickWords(GTK_WIDGET(page), field);
  words.insert(words.end(), {"type", "--args", "1", "abc"});
  for (std::string& word : testing::ClickWords(GTK_WIDGET(toolbar), star)) words.push_back(std::move(word));
  ASSERT_TRUE(testing::RunXdotoolLive(words));
  // The keyboard goes back to the page once the star has done its work.
  EXPECT_TRUE(SpinUntil([&] {
    return gtk_root_get_focus(GTK_ROOT(c().window()->window())) == GTK_WIDGET(page);
  }, 5000));
  ASSERT_TRUE(testing::RunXdotoolLive({"type", "--args", "1", "def"}));
  EXPECT_TRUE(SpinUntil([&] { return RunScript(page, "return document.querySelector('#first').value;") == "\"abcdef\""; }, 5000))
      << RunScript(page, "return document.querySelector('#first').value;");
  c().CloseTab(c().workspace().active_tab_id(), true);
}

// Keys typed right after a click into a field of a page that is slow with
// the pointer move before the press: WebKit sends the press only once the
// page has handled that move, the keys at once, and still every letter
// lands in the field the click focused. Keys typed after a click into a
// frame where no script may run reach its field too.
TEST_F(InputFocusLive, KeysTypedRightAfterAClickLandInTheFieldItFocused) {
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/slow-pointer"), "#field");
  ASSERT_NE(page, nullptr);
  const testing::WindowPoint rest = testing::ElementInWindow(page, "#rest");
  const testing::WindowPoint field = testing::ElementInWindow(page, "#field");
  ASSERT_TRUE(rest.found && field.found);
  const std::string window = std::to_string(testing::XWindowOf(GTK_WIDGET(page)));
  const std::string value = "return document.querySelector('#field').value;";
  std::vector<std::string> words;
  for (const char* text : {"abcdef", "ghijkl", "mnopqr"}) {
    SCOPED_TRACE(text);
    // The pointer rests on the page, away from the field, which has not
    // got the keyboard; the page has dealt with every move so far.
    RunScript(page, "document.activeElement?.blur();document.querySelector('#field').value='';return 1;");
    // The second move is a move even where the pointer already rested.
    ASSERT_TRUE(testing::RunXdotoolLive({"mousemove", "--window", window, std::to_string(rest.x),
                                         std::to_string(rest.y), "mousemove", "--window", window,
                                         std::to_string(rest.x + 2), std::to_string(rest.y)}));
    ASSERT_TRUE(SpinUntil([&] { return RunScript(page, "return window.moves > 0;") == "true"; }));
    RunScript(page, "window.moves=0;return 1;");
    words = testing::ClickWords(GTK_WIDGET(page), field);
    words.insert(words.end(), {"type", "--args", "1", text});
    ASSERT_TRUE(testing::RunXdotoolLive(words));
    EXPECT_TRUE(SpinUntil([&] { return RunScript(page, value) == testing::Quoted(text); }, 8000))
        << RunScript(page, value);
  }

  // A frame where no script may run, with the page quick again: a press in
  // it may never be reported, and the keys after it still reach its field.
  RunScript(page, "window.slow=false;document.activeElement?.blur();return 1;");
  const testing::WindowPoint inner = testing::ElementInWindow(page, "#box");
  ASSERT_TRUE(inner.found);
  words = testing::ClickWords(GTK_WIDGET(page), inner);
  words.insert(words.end(), {"type", "--args", "1", "stu"});
  ASSERT_TRUE(testing::RunXdotoolLive(words));
  const std::string inner_value = "return document.querySelector('#box').contentDocument.querySelector('input').value;";
  EXPECT_TRUE(SpinUntil([&] { return RunScript(page, inner_value) == "\"stu\""; }, 8000)) << RunScript(page, inner_value);
  c().CloseTab(c().workspace().active_tab_id(), true);
}

// Tab past a page's last field goes on to the toolbar, through the sidebar
// and back into the page, landing on a control at every stop; Shift+Tab
// walks the same stops the other way; and keys then reach the sidebar.
TEST_F(InputFocusLive, TabAndShiftTabRingThroughToolbarSidebarAndPage) {
  const std::string space = c().workspace().data.active_space_id;
  const std::string other = c().NewTab(space, site_->Url("127.0.0.1", "/other"), false, "", "");
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/form"), "#last");
  ASSERT_NE(page, nullptr);
  const std::string form_tab = c().workspace().active_tab_id();
  ASSERT_TRUE(testing::ClickElement(page, "#last"));
  ASSERT_TRUE(SpinUntil([&] { return Stop().region == "page" && Stop().what == "INPUT#last "; })) << Stop();
  const FocusStop start = Stop();

  std::vector<FocusStop> forward;
  FocusStop at = start;
  for (int i = 0; i < 80 && (forward.empty() || !(at == start)); ++i) {
    at = PressAndWait("Tab", at);
    forward.push_back(at);
  }
  ASSERT_EQ(forward.back(), start) << "Tab never came back to the last field";
  std::vector<std::string> regions;
  for (const FocusStop& stop : forward) {
    EXPECT_NE(stop.element, -1) << "a Tab left the keyboard on nothing in the " << stop.region;
    if (regions.empty() || regions.back() != stop.region) regions.push_back(stop.region);
  }
  EXPECT_EQ(regions, (std::vector<std::string>{"toolbar", "sidebar", "page"}));
  ASSERT_GE(forward.size(), 3u);
  EXPECT_EQ(forward[forward.size() - 2].what, "INPUT#first ");

  // Shift+Tab walks the same stops backwards.
  std::vector<FocusStop> backward;
  at = start;
  for (size_t i = 0; i < forward.size(); ++i) {
    at = PressAndWait("shift+Tab", at);
    backward.push_back(at);
  }
  std::vector<FocusStop> expected(forward.rbegin() + 1, forward.rend());
  expected.push_back(start);
  EXPECT_EQ(backward, expected);

  // Into the sidebar by keys, and onto the other tab's row: Enter there
  // opens that tab.
  at = start;
  for (int i = 0; i < 80 && at.region != "sidebar"; ++i) at = PressAndWait("Tab", at);
  const std::string row = "return document.activeElement?.closest('[data-row]')?.dataset.row ?? '';";
  WebKitWebView* sidebar = c().ui_browser(UiSurface::kSidebar);
  for (int i = 0; i < 20 && RunScript(sidebar, row) == "\"\""; ++i) at = PressAndWait("Tab", at);
  ASSERT_TRUE(Keys("Home"));
  ASSERT_TRUE(SpinUntil([&] { return RunScript(sidebar, row) != "\"\"" && Stop().region == "sidebar"; }));
  at = Stop();
  for (int i = 0; i < 20 && RunScript(sidebar, row) != testing::Quoted("tab:" + other); ++i) {
    at = PressAndWait("Down", at);
  }
  ASSERT_EQ(RunScript(sidebar, row), testing::Quoted("tab:" + other));
  ASSERT_TRUE(Keys("Return"));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == other; }));
  c().CloseTab(other, true);
  c().CloseTab(form_tab, true);
}

// Drags and right clicks of a page's selected text, made the ways a hand
// makes them, leave nothing shown above the window once their menus are
// gone: the selection dragged and let go over the page (a drag WebKit now
// and then leaves unfinished, whose picture then stayed on the screen as an
// empty box), the menu left with Escape, with a click elsewhere, with a
// second right click at once, and opened while the page reloads.
TEST_F(InputFocusLive, NothingStaysAboveTheWindowAfterMenusAndDragsOfSelectedText) {
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/words"), "#word");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(SpinUntil([] { return testing::ShownPopupWindows() == 0; }));
  const testing::WindowPoint word = testing::ElementInWindow(page, "#word");
  const testing::WindowPoint aside = testing::ElementInWindow(page, "#aside");
  ASSERT_TRUE(word.found && aside.found);
  const std::string window = std::to_string(testing::XWindowOf(GTK_WIDGET(page)));
  auto at = [&](const testing::WindowPoint& point, int dx = 0, int dy = 0) {
    return std::vector<std::string>{"mousemove", "--window", window, std::to_string(point.x + dx),
                                    std::to_string(point.y + dy)};
  };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> words;
    for (auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
  };
  // A double click selects the word; the hand then pauses before it clicks
  // again, so that the next press counts as a press of its own.
  const std::vector<std::string> select = join({at(word), {"click", "--repeat", "2", "1", "sleep", "0.6"}});
  // Selects the word and right-clicks it. A right click that follows the
  // end of the last menu closely is now and then taken by that menu's
  // leaving, as a person's would be; it is made again then.
  auto open_menu = [&] {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!testing::RunXdotoolLive(join({select, {"click", "3"}}))) return false;
      if (SpinUntil([&] { return testing::OpenPopoverMenu(GTK_WIDGET(page)) != nullptr; }, 4000)) return true;
    }
    return false;
  };
  auto nothing_left = [&](const std::string& name) {
    EXPECT_TRUE(SpinUntil([] { return testing::ShownPopupWindows() == 0; }, 5000))
        << name << ": " << testing::ShownPopupWindows() << " window(s) still shown above the window";
    EXPECT_EQ(testing::OpenPopoverMenu(GTK_WIDGET(c().window()->window())), nullptr) << name;
  };

  // The selection dragged over the page and let go there, at the pace of a
  // hand (a drag starts only once the pointer has moved on for a moment).
  ASSERT_TRUE(testing::RunXdotoolLive(join({select, {"mousedown", "1", "sleep", "0.1"}, at(word, 6, 4),
                                            {"sleep", "0.1"}, at(word, 40, 30), {"sleep", "0.1"}, at(word, 120, 60)})));
  ASSERT_TRUE(SpinUntil([] { return testing::ShownPopupWindows() > 0; })) << "the drag did not begin";
  // The hand rests a moment over the page before it lets go.
  ASSERT_TRUE(testing::RunXdotoolLive({"sleep", "1", "mouseup", "1"}));
  nothing_left("a drag let go over the page");
  EXPECT_EQ(Screenshot("selection-dragged"), "");

  struct Case {
    const char* name;
    std::vector<std::string> close;
  };
  const Case cases[] = {
      {"Escape", {"key", "Escape"}},
      {"a click elsewhere", join({at(aside, 0, 60), {"click", "1"}})},
      {"a second right click", {"click", "3"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(open_menu());
    ASSERT_TRUE(testing::RunXdotoolLive(test.close));
    if (testing::OpenPopoverMenu(GTK_WIDGET(page))) {
      ASSERT_TRUE(testing::RunXdotoolLive({"key", "Escape"}));
    }
    nothing_left(test.name);
  }

  // Twice at once, and while the page loads again.
  ASSERT_TRUE(testing::RunXdotoolLive(join({select, {"click", "--repeat", "2", "--delay", "60", "3"}})));
  SpinUntil([&] { return testing::OpenPopoverMenu(GTK_WIDGET(page)) != nullptr; }, 1000);
  ASSERT_TRUE(testing::RunXdotoolLive({"key", "Escape"}));
  nothing_left("two right clicks at once");
  ASSERT_TRUE(testing::RunXdotoolLive(join({select, {"key", "F5", "click", "3"}})));
  SpinUntil([&] { return testing::OpenPopoverMenu(GTK_WIDGET(page)) != nullptr; }, 1000);
  ASSERT_TRUE(testing::RunXdotoolLive({"key", "Escape"}));
  nothing_left("a right click while the page loads");
  EXPECT_EQ(Screenshot("selection-menus-closed"), "");
  c().CloseTab(c().workspace().active_tab_id(), true);
}

// The toolbar's route badge shows the route of the active tab's account
// folder; the picker it opens says it is that folder's, and the route picked
// there by clicks becomes the folder's while the space keeps its own.
TEST_F(InputFocusLive, TheRouteBadgePicksTheRouteOfTheFolderItShows) {
  ProxyManager* proxies = c().proxy_manager();
  ASSERT_NE(proxies, nullptr);
  proxies->ImportNodes("socks5://127.0.0.1:9#Bob node\nsocks5://127.0.0.1:10#Space node\n", "Routes");
  std::string bob_node, space_node;
  for (const core::ProxyNode& node : proxies->data().nodes) {
    if (node.name == "Bob node") bob_node = node.id;
    if (node.name == "Space node") space_node = node.id;
  }
  ASSERT_FALSE(bob_node.empty() || space_node.empty());
  const std::string space = c().workspace().data.active_space_id;
  c().proxy_routes().SetSpaceProxy(space, space_node);
  const std::string folder = c().folders().CreateFolder(space, "Bob", {}, true, "", "", "", bob_node);
  c().NewTab(space, "about:blank", true, "", folder);
  WebKitWebView* toolbar = c().ui_browser(UiSurface::kToolbar);
  const std::string badge = "button.badge.route";
  ASSERT_TRUE(SpinUntil([&] {
    return RunScript(toolbar, "return document.querySelector(" + testing::Quoted(badge + " .badge-text") + ")?.textContent ?? '';") ==
           testing::Quoted("Bob node");
  })) << RunScript(toolbar, "return document.querySelector(" + testing::Quoted(badge + " .badge-text") + ")?.textContent ?? '';");

  ASSERT_TRUE(testing::ClickElement(toolbar, badge));
  ASSERT_TRUE(SheetShows("proxy"));
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  EXPECT_EQ(RunScript(sheet, "return document.querySelector('.panel-proxy').getAttribute('aria-label');"),
            testing::Quoted("Route for folder \u201cBob\u201d"));
  EXPECT_EQ(RunScript(sheet, "return document.querySelector('.route-option[aria-checked=\"true\"]')?.dataset.route;"),
            testing::Quoted(bob_node));
  EXPECT_EQ(Screenshot("route-picker-folder"), "");
  ASSERT_TRUE(testing::ClickElement(sheet, ".route-option[data-route=\"direct\"]"));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().FindFolder(folder)->proxy == "direct"; }));
  EXPECT_EQ(c().workspace().FindSpace(space)->proxy, space_node);
  EXPECT_TRUE(SheetHidden());
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(toolbar, "return document.querySelector(" + testing::Quoted(badge + " .badge-text") + ")?.textContent ?? '';") ==
           testing::Quoted("Direct");
  }));

  c().folders().DeleteFolder(folder, true);
  c().proxy_routes().SetSpaceProxy(space, "");
}

// The tab row a context menu belongs to is marked while the menu is open,
// and "Close Other Tabs" keeps that tab.
TEST_F(InputFocusLive, TheRightClickedTabRowIsMarkedWhileItsMenuIsOpen) {
  const std::string space = c().workspace().data.active_space_id;
  const std::string keep = c().NewTab(space, site_->Url("127.0.0.1", "/keep"), false, "", "");
  const std::string other = c().NewTab(space, site_->Url("127.0.0.1", "/other"), true, "", "");
  WebKitWebView* sidebar = c().ui_browser(UiSurface::kSidebar);
  const std::string row = ".tab-row[data-id=\"" + keep + "\"]";
  const std::string marked = "return document.querySelector(" + testing::Quoted(row) + ")?.classList.contains('menu-open');";
  ASSERT_TRUE(testing::ClickElement(sidebar, row, 3));
  ASSERT_TRUE(SpinUntil([&] { return testing::OpenPopoverMenu(GTK_WIDGET(c().window()->window())) != nullptr; }));
  EXPECT_TRUE(SpinUntil([&] { return RunScript(sidebar, marked) == "true"; }));
  EXPECT_EQ(Screenshot("tab-menu-marked-row"), "");
  auto menu = engine::NativeMenu::OpenMenu();
  ASSERT_NE(menu, nullptr);
  const int close_others = menu->FindItem("Close Other Tabs");
  ASSERT_NE(close_others, 0);
  menu->ExecuteCommand(close_others);
  engine::NativeMenu::CancelOpenMenu();
  EXPECT_TRUE(SpinUntil([&] { return RunScript(sidebar, marked) == "false"; }));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().FindTab(other) == nullptr; }));
  EXPECT_NE(c().workspace().FindTab(keep), nullptr);
  EXPECT_EQ(Screenshot("tab-menu-result"), "");
}

}  // namespace
}  // namespace zelto
