// Keys and focus in the real window, without a window manager: fast typing
// across the fields of a sheet, an address typed right after Ctrl+T, the
// keyboard focus after a click on a toolbar button, Tab through the window's
// regions, the tab row a context menu belongs to, the route picker behind the
// toolbar's badge, and the menu of selected text. Keys and clicks come from
// xdotool at its own speed while the browser runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "engine/native_menu.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/typing_rounds.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

constexpr char kFormPage[] =
    "<!doctype html><meta charset=utf-8><title>Form</title>"
    "<input id=first><input id=last>";

class InputFocusLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/form", "text/html", kFormPage);
    StartBrowser();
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
