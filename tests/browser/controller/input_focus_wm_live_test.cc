// Keys in the real window under a window manager (openbox), which moves the
// keyboard between top-level windows and closes the focused one on Alt+F4:
// fast typing across a sheet's fields, an address typed right after Ctrl+T,
// and Alt+F4 in the developer tools' window.
#include <gtest/gtest.h>

#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/typing_rounds.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::SpinUntil;

class InputFocusWmLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite(testing::PrivateDisplay::kWithWindowManager)) return;
    StartBrowser();
    // The display is open once the browser runs; the manager may still be
    // starting then.
    managed_ = display_->WaitForWindowManager();
  }
  void SetUp() override {
    LiveSuite::SetUp();
    if (!managed_) GTEST_SKIP() << "no window manager (openbox) to run under";
  }

  inline static bool managed_ = false;

  // The browser's top-level windows that are shown.
  static int ShownWindows() {
    int shown = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
      shown += gtk_widget_get_mapped(window);
      g_object_unref(window);
    }
    return shown;
  }
};

TEST_F(InputFocusWmLive, TypeClickTypeKeepsEveryLetterInItsField) {
  ASSERT_TRUE(testing::OpenNodeForm(c()));
  EXPECT_EQ(testing::MisplacedTypingRounds(c(), 50), 0);
  c().sheets().HideSheet(false);
  SheetHidden();
}

TEST_F(InputFocusWmLive, AddressTypedRightAfterCtrlTLoads) {
  c().window()->FocusContent();
  EXPECT_EQ(testing::WrongTypedAddressRounds(c(), *site_, 50), 0);
}

// Alt+F4 in the developer tools' window closes that window, and the browser
// stays.
TEST_F(InputFocusWmLive, AltF4InTheDeveloperToolsClosesOnlyThem) {
  WebKitWebView* page = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/tools"), "body");
  ASSERT_NE(page, nullptr);
  c().window()->FocusContent();
  ASSERT_EQ(ShownWindows(), 1);
  ASSERT_TRUE(testing::RunXdotoolLive({"key", "F12"}));
  ASSERT_TRUE(SpinUntil([] { return ShownWindows() == 2; }));
  // The tools' window has the keyboard, as the user sees it in front.
  ASSERT_TRUE(SpinUntil([] {
    return testing::RunCommand("xdotool getactivewindow getwindowname").find("127.0.0.1") != std::string::npos;
  })) << testing::RunCommand("xdotool getactivewindow getwindowname");
  ASSERT_TRUE(testing::RunXdotoolLive({"key", "alt+F4"}));
  EXPECT_TRUE(SpinUntil([] { return ShownWindows() == 1; }));
  ASSERT_NE(c().window(), nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(c().window()->window())));
  // The browser still answers keys: Ctrl+T opens a tab.
  const size_t tabs = c().workspace().data.tabs.size();
  c().window()->FocusContent();
  ASSERT_TRUE(testing::RunXdotoolLive({"key", "ctrl+t"}));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().data.tabs.size() == tabs + 1; }));
}

}  // namespace
}  // namespace zelto
