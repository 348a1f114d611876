// The browser's menus in its real window, used the way a user does: a right
// click on a link in a page, on a folder or a tab in the sidebar, a click on
// the toolbar's menu button, then the arrow keys and Enter in the menu. The
// browser runs in a private network namespace with tinyproxy in front of a
// loopback site whose name only the proxy resolves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/context_menus.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/proxied_live.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"
#include "support/workspace_builder.h"

namespace zelto {
namespace {

using testing::FolderKind;
using testing::RunScript;
using testing::SpinUntil;

struct Live : testing::ProxiedLive {
  Live() {
    if (!error.empty()) return;
    site->Serve("/links", "text/html",
                "<!doctype html><body style='margin:0'><a id='go' href='/linked' "
                "style='display:block;font-size:40px;padding:40px'>Linked page</a></body>");
    core::ProxyData proxies;
    core::ProxyNode office = OfficeNode();
    office.region = "DE";
    proxies.nodes.push_back(office);

    core::WorkspaceData doc = testing::MakeDocument({testing::MakeSpace("work", "Work"), testing::MakeSpace("home", "Home")});
    doc.folders.push_back(testing::MakeFolder("alice", "work", FolderKind::kAccount));
    doc.folders.back().name = "Alice";
    doc.folders.push_back(testing::MakeFolder("group", "work", FolderKind::kPlain));
    doc.folders.back().name = "Group";
    const auto tab = [&](const std::string& id, const std::string& folder, testing::Pin pin) {
      doc.tabs.push_back(testing::MakeTab(id, "work", folder, pin));
      doc.tabs.back().url = site->Url("127.0.0.1", "/page-" + id);
      doc.tabs.back().title = "Page " + id;
    };
    tab("pinned", "", testing::Pin::kYes);
    tab("first", "", testing::Pin::kNo);
    tab("second", "", testing::Pin::kNo);
    tab("third", "", testing::Pin::kNo);
    doc.spaces[0].active_tab_id = "first";
    doc.settings.onboarded = true;
    doc.settings.ui_language = "en";
    Start(proxies, doc);
  }

  GtkWidget* Window() const { return GTK_WIDGET(controller->window()->window()); }
  WebKitWebView* Sidebar() const { return controller->ui_browser(UiSurface::kSidebar); }
  WebKitWebView* Toolbar() const { return controller->ui_browser(UiSurface::kToolbar); }

  // Waits for a popover menu to be shown in the window, or to be gone.
  bool MenuShown(bool shown) const {
    return SpinUntil([&] { return (testing::OpenPopoverMenu(Window()) != nullptr) == shown; }, 8000);
  }

  // Presses `keys` one after another into the open menu.
  static bool Press(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      if (!testing::PressKeys(key)) return false;
      SpinUntil([] { return false; }, 40);
    }
    return true;
  }

  // The window with the menus open over it, saved to build/artifacts/
  // `name`.png for a person to look at. Menus are windows of their own with
  // an alpha channel, which a display without a compositor does not blend
  // into the screen, so each is captured by itself and laid over the window.
  std::string MenuScreenshot(const std::string& name) const {
    SpinUntil([] { return false; }, 300);
    const std::string png = std::string(ZELTO_BINARY_DIR) + "/artifacts/" + name + ".png";
    if (std::string error = testing::SaveWindowScreenshot(Window(), name); !error.empty()) return error;
    std::vector<GtkWidget*> menus;
    CollectMenus(Window(), menus);
    int index = 0;
    for (GtkWidget* menu : menus) {
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(menu));
      if (!surface || !GDK_IS_X11_SURFACE(surface)) continue;
      // A submenu is placed relative to the menu it opened from.
      int x = 0, y = 0;
      for (GdkSurface* at = surface; at && GDK_IS_POPUP(at); at = gdk_popup_get_parent(GDK_POPUP(at))) {
        x += gdk_popup_get_position_x(GDK_POPUP(at));
        y += gdk_popup_get_position_y(GDK_POPUP(at));
      }
      const std::string part = png + "." + std::to_string(index++) + ".png";
      int code = -1;
      const std::string output = testing::RunCommand(
          "xwd -silent -id " + std::to_string(gdk_x11_surface_get_xid(surface)) + " | convert xwd:- png:" + part +
              " && convert " + png + " " + part + " -geometry +" + std::to_string(x) + "+" + std::to_string(y) +
              " -composite " + png + " 2>&1; rm -f " + part,
          &code);
      if (code != 0) return output;
    }
    return menus.empty() ? "no menu is open" : "";
  }

  static void CollectMenus(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) out.push_back(child);
      CollectMenus(child, out);
    }
  }

  std::string SidebarRow(const std::string& kind, const std::string& id) const {
    return "[data-drag-kind=\"" + kind + "\"][data-id=\"" + id + "\"]";
  }
};

Live* live = nullptr;

class MenusLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!live) live = new Live();
  }
  static void TearDownTestSuite() {
    delete live;
    live = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_TRUE(testing::HaveXdotool());
    engine::NativeMenu::CancelOpenMenu();
    // A case that quit the browser or closed tabs of the document leaves the
    // next one a new browser over the whole document.
    BrowserController* controller = live->controller;
    if (controller && (!controller->window() || !controller->workspace().FindTab("first") ||
                       !controller->workspace().FindTab("second") || !controller->workspace().FindTab("third"))) {
      delete live;
      live = new Live();
    }
    ASSERT_EQ(live->error, "");
  }
  BrowserController& c() { return *live->controller; }
};

TEST_F(MenusLive, TheMainMenuRunsItsRowsAndEscClosesIt) {
  Live& b = *live;
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.menu-button"));
  ASSERT_TRUE(b.MenuShown(true));
  EXPECT_EQ(b.MenuScreenshot("menus-main-menu"), "");
  auto menu = engine::NativeMenu::OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Describe(),
            "New Tab\nNew Space…\n-\nBookmarks\nHistory\nDownloads\nExtensions\nProxies\n-\n"
            "Zoom >\n  Zoom In\n  Zoom Out\n  Actual Size\nFind in Page…\nPrint…\nMore Tools >\n"
            "  View Page Source\n  Developer Tools\n-\nSettings\nQuit Tarvok\n");
  // Esc closes it without running anything.
  ASSERT_TRUE(Live::Press({"Escape"}));
  ASSERT_TRUE(b.MenuShown(false));
  EXPECT_FALSE(c().window()->IsSheetVisible());

  // The second row opens the new-space sheet.
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.menu-button"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Down", "Return"}));
  EXPECT_TRUE(testing::SheetShowsMode(c(), "space"));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SpinUntil([&] { return !c().window()->IsSheetVisible(); }));

  // A submenu slides in; Esc closes the whole menu, and the window takes
  // the next click.
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.menu-button"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Up", "Up", "Up", "Right"}));
  EXPECT_EQ(b.MenuScreenshot("menus-main-more-tools"), "");
  ASSERT_TRUE(Live::Press({"Escape"}));
  ASSERT_TRUE(b.MenuShown(false));

  // Settings, the row before the last, from the bottom up.
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.menu-button"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Up", "Up", "Return"}));
  EXPECT_TRUE(testing::SheetShowsMode(c(), "settings"));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SpinUntil([&] { return !c().window()->IsSheetVisible(); }));
}

// A link opened in another account from the page's context menu loads with
// that account's cookies.
TEST_F(MenusLive, ALinkOpensInAnAccountFromThePageMenu) {
  Live& b = *live;
  const std::string login =
      c().NewTab("work", b.site->Url("127.0.0.1", "/set?c=who%3Dalice%3B%20Path%3D%2F%3B%20Max-Age%3D3600"), false, "",
                 "alice");
  ASSERT_TRUE(SpinUntil([&] { return b.site->Count("/set?c=who") == 1; }, 10000));
  WebKitWebView* page = testing::OpenLivePage(c(), b.site->Url("127.0.0.1", "/links"), "#go");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testing::ClickElement(page, "#go", 3));
  ASSERT_TRUE(b.MenuShown(true));
  EXPECT_EQ(b.MenuScreenshot("menus-page-link-menu"), "");
  // Open in new tab, in a background tab, then the account submenu, which
  // slides in with its heading focused; its first entry is the space's
  // account.
  ASSERT_TRUE(Live::Press({"Down", "Down", "Right"}));
  EXPECT_EQ(b.MenuScreenshot("menus-page-account-submenu"), "");
  ASSERT_TRUE(Live::Press({"Down", "Return"}));
  ASSERT_TRUE(b.MenuShown(false));
  std::string opened;
  ASSERT_TRUE(SpinUntil([&] {
    for (const core::Tab& tab : c().workspace().data.tabs) {
      if (tab.url.find("/linked") != std::string::npos) opened = tab.id;
    }
    return !opened.empty();
  }));
  EXPECT_EQ(c().workspace().FindTab(opened)->folder_id, "alice");
  ASSERT_TRUE(SpinUntil([&] { return b.site->Count("/linked") == 1; }, 10000));
  EXPECT_NE(b.site->Find("/linked")->cookie.find("who=alice"), std::string::npos);
  // The toolbar's account badge of the new tab offers the page's logins.
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == opened; }));
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.badge.login"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_NE(engine::NativeMenu::OpenMenu(), nullptr);
  EXPECT_EQ(engine::NativeMenu::OpenMenu()->Describe(),
            "Open This Page With (disabled)\nWork (default)\n[x] Alice\n-\nNew Account…\nManage Accounts…\n");
  ASSERT_TRUE(Live::Press({"Escape"}));
  ASSERT_TRUE(b.MenuShown(false));
  c().CloseTab(opened, false);
  c().CloseTab(login, false);
}

// "Manage Accounts…" in the account badge's menu opens the settings sheet at
// its spaces section, which lists the space's account and edits it in the
// account's own folder sheet.
TEST_F(MenusLive, ManageAccountsOpensTheSpacesSectionOfSettings) {
  Live& b = *live;
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  // The badge stands for the active tab's account.
  const std::string tab = c().NewTab("work", b.site->Url("127.0.0.1", "/page-account"), true, "", "alice");
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == tab; }));
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.badge.login"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Up", "Return"}));
  ASSERT_TRUE(b.MenuShown(false));
  ASSERT_TRUE(testing::SheetShowsMode(c(), "settings"));
  const std::string listed =
      "const body=document.querySelector('.settings-body');"
      "const rows=[...document.querySelectorAll('.space-entry')].map(e=>e.querySelector('.space-name').textContent+':'+"
      "[...e.querySelectorAll('.account-row[data-id] .grow')].map(a=>a.textContent).join(','));"
      "return (body&&body.dataset.section)+' '+rows.join(' ');";
  EXPECT_TRUE(SpinUntil([&] { return RunScript(sheet, listed) == "\"spaces Work:Alice Home:\""; }))
      << RunScript(sheet, listed);
  EXPECT_EQ(testing::LiveScreenshot(c(), "menus-settings-spaces"), "");
  ASSERT_TRUE(testing::ClickElement(sheet, ".account-row[data-id=\"alice\"] button[name=\"editAccount\"]"));
  ASSERT_TRUE(testing::SheetShowsMode(c(), "folder"));
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(sheet, "return document.querySelector('.panel-folder input.text-input')?.value||'';") == "\"Alice\"";
  }));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SpinUntil([&] { return !c().window()->IsSheetVisible(); }));
  c().CloseTab(tab, false);
}

// A folder routed through a node from its menu sends its next request
// through that node, and its row says so.
TEST_F(MenusLive, AFolderRoutedFromItsMenuLoadsThroughTheNode) {
  Live& b = *live;
  ASSERT_TRUE(testing::ClickElement(b.Sidebar(), ".folder-row[data-id=\"group\"]", 3));
  ASSERT_TRUE(b.MenuShown(true));
  auto menu = engine::NativeMenu::OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Describe(),
            "Rename Group…\nProxy >\n  [x] Same as Parent\n  [ ] Direct Connection\n  [ ] Automatic\n  -\n"
            "  [ ] [DE] Office\n  -\n  Manage Proxies…\nNew Group Inside…\nMove to Group >\n  Alice (account)\n"
            "Move to Space >\n  Home\n-\nUngroup\nClose Group and Its Tabs\n");
  // The submenu slides in with its heading focused.
  ASSERT_TRUE(Live::Press({"Down", "Right"}));
  EXPECT_EQ(b.MenuScreenshot("menus-folder-route"), "");
  ASSERT_TRUE(Live::Press({"Down", "Down", "Down", "Down", "Return"}));
  ASSERT_TRUE(b.MenuShown(false));
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().FindFolder("group")->proxy == "office"; }));
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(b.Sidebar(), "const e=document.querySelector('.folder-row[data-id=\"group\"] .badge.route');"
                                  "return e?e.textContent:'';") .find("Office") != std::string::npos;
  }));
  const int before = b.proxy->CountInLog("site.test");
  const std::string tab = c().NewTab("work", b.site->Url("site.test", "/routed"), true, "", "group");
  EXPECT_TRUE(SpinUntil([&] { return b.site->Count("/routed") == 1; }, 10000));
  EXPECT_GT(b.proxy->CountInLog("site.test"), before);
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(b.Toolbar(), "return document.querySelector('.badge.route')?.textContent||'';").find("Office") !=
           std::string::npos;
  }));
  c().CloseTab(tab, false);
}

// Each kind of item gets its rows, with what cannot be done disabled.
TEST_F(MenusLive, ItemMenusHoldTheRowsOfTheirItem) {
  Live& b = *live;
  c().ActivateTab("first", false);
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == "first"; }));
  struct Case {
    const char* kind;
    const char* id;
    const char* rows;
  };
  const Case cases[] = {
      // A sleeping tab that is not the active one, in the space's root.
      {"tab", "second", "New Tab Below\n-\nReload (disabled)\nDuplicate Tab\nCopy Link Address\nPin Tab\n-\n"
       "Open With Account >\n  Work (default) (disabled)\n  Alice\n  -\n  New Account…\n"
       "Move to Group >\n  Alice (account)\n  Group\n  -\n  New Group…\nMove to Space >\n  Home\n"
       "Put Tab to Sleep (disabled)\n-\nClose Tab\nClose Other Tabs\nClose Tabs Below\n"},
      {"login", "second", "Open This Page With (disabled)\n[x] Work (default)\nAlice\n-\nNew Account…\nManage Accounts…\n"},
      {"space", "home", "Edit Space…\nNew Tab\nAdd Account…\nProxy >\n  [x] Use Global Setting\n  [ ] Direct Connection\n"
       "  [ ] Automatic\n  -\n  [ ] [DE] Office\n  -\n  Manage Proxies…\nClear Browsing Data…\n-\nDelete Space…\n"},
      {"folder", "alice", "New Tab in Account\nEdit Account…\nProxy >\n  [x] Same as Parent\n  [ ] Direct Connection\n"
       "  [ ] Automatic\n  -\n  [ ] [DE] Office\n  -\n  Manage Proxies…\nNew Group Inside…\nMove to Group >\n"
       "  Group\nMove to Space >\n  Home\n-\nClear Account Data…\nDelete Account…\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.kind) + " " + item.id);
    c().menus().ShowItemMenu(UiSurface::kSidebar, item.kind, item.id, 20, 20);
    ASSERT_TRUE(b.MenuShown(true));
    auto menu = engine::NativeMenu::OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->Describe(), item.rows);
    engine::NativeMenu::CancelOpenMenu();
    ASSERT_TRUE(b.MenuShown(false));
  }
  // Nothing is shown for an unknown kind or item.
  for (const auto& [kind, id] : {std::pair{"window", "work"}, std::pair{"tab", "gone"}}) {
    c().menus().ShowItemMenu(UiSurface::kSidebar, kind, id, 20, 20);
    EXPECT_EQ(engine::NativeMenu::OpenMenu(), nullptr) << kind;
  }
}

// The menu key and Shift+F10 open the focused row's menu; closing the others
// from it keeps the pinned tab.
TEST_F(MenusLive, CloseOthersFromTheKeyboardKeepsThePinnedTab) {
  Live& b = *live;
  ASSERT_TRUE(testing::ClickElement(b.Sidebar(), b.SidebarRow("tab", "second")));
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == "second"; }));
  // Activating a tab hands the keyboard to its page; the sidebar takes it
  // back as the keyboard's tree navigation would.
  gtk_widget_grab_focus(GTK_WIDGET(b.Sidebar()));
  ASSERT_TRUE(SpinUntil([&] {
    return RunScript(b.Sidebar(), "document.querySelector(" + json::Value(b.SidebarRow("tab", "second")).dump() +
                                      ")?.focus();return document.activeElement?.getAttribute('data-id')===" + json::Value("second").dump() +
                                      ";") == "true";
  }));
  ASSERT_TRUE(Live::Press({"Menu"}));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Escape"}));
  ASSERT_TRUE(b.MenuShown(false));
  ASSERT_TRUE(Live::Press({"shift+F10"}));
  ASSERT_TRUE(b.MenuShown(true));
  auto menu = engine::NativeMenu::OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(b.MenuScreenshot("menus-tab-menu"), "");
  EXPECT_EQ(menu->Describe().substr(0, 15), "New Tab Below\n-");
  // The last two rows: close below, then close the others.
  ASSERT_TRUE(Live::Press({"Up", "Up", "Return"}));
  ASSERT_TRUE(SpinUntil([&] { return !c().workspace().FindTab("first") && !c().workspace().FindTab("third"); }));
  EXPECT_NE(c().workspace().FindTab("pinned"), nullptr);
  EXPECT_NE(c().workspace().FindTab("second"), nullptr);
}

// The main menu's quit row ends the browser.
TEST_F(MenusLive, QuitFromTheMainMenuClosesTheWindow) {
  Live& b = *live;
  ASSERT_TRUE(testing::ClickElement(b.Toolbar(), "button.menu-button"));
  ASSERT_TRUE(b.MenuShown(true));
  ASSERT_TRUE(Live::Press({"Up", "Return"}));
  EXPECT_TRUE(SpinUntil([&] { return c().window() == nullptr; }, 20000));
}

}  // namespace
}  // namespace zelto
