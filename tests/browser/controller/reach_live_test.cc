// The settings and library controls that reach the browser's remembered
// choices, and View Page Source, in the real window driven with real clicks
// and keys (xdotool): making Tarvok the desktop's default browser, where
// links from other applications open, forgetting a remembered site, revoking
// an application link, darkening a site again, removing every proxy node
// after the confirmation, renaming and adding bookmarks in the library, and
// the source of a page shown in a new tab without asking the server again.
// Each case checks what the control changed: the file on disk, the stored
// setting, the list it shows. Screenshots of the new controls in light and
// dark appearance and in both Chinese scripts are saved for a person.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "engine/native_menu.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;

// The page whose source is shown: markup that must come out as text, a
// script that must not run, and a line long enough to wrap.
const std::string kSourcePage = "<!doctype html>\n<title>Source page</title>\n<p id=x>a &amp; <b>b</b></p>\n"
                                "<script>document.title = 'ran'</script>\n<p>" +
                                std::string(600, 'w') + "</p>\n";

class ReachLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/source", "text/html; charset=utf-8", kSourcePage);
    site_->Serve("/typed", "text/html", "<!doctype html><p>typed source</p>");
    site_->Serve("/plain", "text/html", "<!doctype html><title>Plain</title><p id=plain>plain page</p>");
    MakeDesktop();
    std::filesystem::create_directories(dir_->Child("data"));
    StartBrowser();
  }

  // A desktop of its own: a home with the browser's desktop entry (so the
  // desktop's tool can make it the default) and no default browser yet.
  static void MakeDesktop() {
    testing::WriteFileForTest(MakePrivateHome() + "/tarvok.desktop",
                              "[Desktop Entry]\nType=Application\nName=Tarvok\nExec=/bin/true %u\n");
  }
  static std::string MimeApps() { return dir_->Child("home") + "/.config/mimeapps.list"; }
  static std::string DataFile(const std::string& name) { return dir_->Child("data") + "/" + name; }

  // Opens the settings sheet and picks `section` from its list by a click.
  static ::testing::AssertionResult OpenSettingsAt(const std::string& section) {
    c().sheets().ShowSheet("settings", json::Value{{"section", "appearance"}});
    if (!SheetShows("settings")) return ::testing::AssertionFailure() << "the settings sheet did not open";
    if (!ClickInSheet(".settings-tab[data-section=" + Quoted(section) + "]")) {
      return ::testing::AssertionFailure() << "no settings tab " << section;
    }
    return SheetGives("return document.querySelector('.settings-body').dataset.section;", Quoted(section));
  }
  static void CloseSheet() {
    c().sheets().HideSheet(false);
    ASSERT_TRUE(SheetHidden());
  }
  static void SetLook(const std::string& appearance, const std::string& language) {
    ASSERT_TRUE(c().settings().SetSetting("appearance", appearance));
    ASSERT_TRUE(c().settings().SetSetting("uiLanguage", language));
    ASSERT_TRUE(SpinUntil([&] {
      return Sheet("return document.documentElement.dataset.appearance + ' ' + document.documentElement.lang;") ==
             Quoted(appearance + " " + language);
    }));
  }
  // The window as it is now, in light and dark English and in light
  // simplified and dark traditional Chinese, saved as `name`-<look>.
  static void ScreenshotsInEveryLook(const std::string& name) {
    const std::pair<const char*, const char*> looks[] = {
        {"light", "en"}, {"dark", "en"}, {"light", "zh-Hans"}, {"dark", "zh-Hant"}};
    for (const auto& [appearance, language] : looks) {
      SetLook(appearance, language);
      EXPECT_EQ(Screenshot(name + "-" + appearance + "-" + language), "");
    }
    SetLook("light", "en");
  }
  static const core::Settings& Settings() { return c().workspace().data.settings; }
  static std::string ActiveSpace() { return c().workspace().data.active_space_id; }
};

// The links section says Tarvok is not the default browser, and its button
// makes it the default through the desktop's own tool, which writes the
// desktop's list of default applications; the section then says so.
TEST_F(ReachLive, MakeDefaultMakesTarvokTheDesktopsBrowser) {
  testing::WriteFileForTest(MimeApps(), "[Default Applications]\n");
  ASSERT_TRUE(OpenSettingsAt("links"));
  ASSERT_TRUE(SheetGives("return document.querySelector('#default-status').dataset.default;", "\"false\""));
  ASSERT_TRUE(ClickInSheet("button[name=makeDefault]"));
  EXPECT_TRUE(SheetGives("return document.querySelector('#default-status').dataset.default;", "\"true\""));
  // The desktop's tool writes one type after another; the browser's own
  // answer may come before it has written them all.
  EXPECT_TRUE(SpinUntil([] {
    const std::string list = core::ReadFile(MimeApps()).value_or("");
    return list.find("x-scheme-handler/http=tarvok.desktop") != std::string::npos &&
           list.find("x-scheme-handler/https=tarvok.desktop") != std::string::npos;
  })) << core::ReadFile(MimeApps()).value_or("");
  EXPECT_TRUE(SheetGives("return document.querySelector('button[name=makeDefault]').disabled;", "true"));
  CloseSheet();
}

// Where links from other applications open is chosen by a click; a site
// remembered to open in one place is listed with that place and forgotten
// by its own button, and both reach workspace.json.
TEST_F(ReachLive, LinkChoicesAreChosenAndForgotten) {
  ASSERT_TRUE(c().settings().SetSetting("externalOpen", "ask"));
  c().workspace().data.settings.site_sessions = {{"keep.example", ActiveSpace()}, {"forget.example", ActiveSpace()}};
  c().PushState();
  ASSERT_TRUE(OpenSettingsAt("links"));
  const std::string sites = "return [...document.querySelectorAll('.site-sessions .item-row')].map(e=>e.dataset.key).join('|');";
  ASSERT_TRUE(SheetGives(sites, "\"forget.example|keep.example\""));

  ASSERT_TRUE(ClickInSheet("[data-setting=externalOpen] [data-value=current]"));
  EXPECT_TRUE(SpinUntil([] { return Settings().external_open == "current"; }));
  EXPECT_TRUE(SheetGives("return document.querySelector('[data-setting=externalOpen] [aria-checked=true]').dataset.value;",
                         "\"current\""));

  ASSERT_TRUE(ClickInSheet(".site-sessions .item-row[data-key='forget.example'] button[name=forgetSite]"));
  EXPECT_TRUE(SheetGives(sites, "\"keep.example\""));
  EXPECT_EQ(Settings().site_sessions.count("forget.example"), 0u);
  EXPECT_EQ(Settings().site_sessions.count("keep.example"), 1u);
  EXPECT_TRUE(SpinUntil([] {
    const std::string saved = core::ReadFile(DataFile("workspace.json")).value_or("");
    return saved.find("keep.example") != std::string::npos && saved.find("forget.example") == std::string::npos &&
           saved.find("\"external_open\": \"current\"") != std::string::npos;
  })) << core::ReadFile(DataFile("workspace.json")).value_or("");
  CloseSheet();
}

// The application links allowed for good are listed; revoking one takes it
// out of app-links.json and the list, and keeps the others.
TEST_F(ReachLive, AnAllowedApplicationLinkIsRevoked) {
  // What an earlier run remembered; a browser reads the file once, at its
  // first use, so the next start sees it.
  testing::WriteFileForTest(DataFile("app-links.json"), "[\n \"slack https://chat.example\",\n \"zoommtg https://meet.example\"\n]");
  Restart();
  ASSERT_NE(controller_, nullptr);
  ASSERT_TRUE(OpenSettingsAt("links"));
  const std::string rows = "return [...document.querySelectorAll('.app-links .item-row')].map(e=>e.dataset.key).join('|');";
  ASSERT_TRUE(SheetGives(rows, "\"slack https://chat.example|zoommtg https://meet.example\""));
  c().workspace().data.settings.site_sessions = {{"mail.example", ActiveSpace()}};
  c().PushState();
  ASSERT_TRUE(SheetGives("return document.querySelectorAll('.site-sessions .item-row').length;", "1"));
  ScreenshotsInEveryLook("settings-links");
  ASSERT_TRUE(OpenSettingsAt("links"));
  ASSERT_TRUE(ClickInSheet(".app-links .item-row[data-key='zoommtg https://meet.example'] button[name=revokeAppLink]"));
  EXPECT_TRUE(SheetGives(rows, "\"slack https://chat.example\""));
  EXPECT_EQ(core::ReadFile(DataFile("app-links.json")).value_or(""), "[\n \"slack https://chat.example\"\n]");
  CloseSheet();
}

// A site kept out of forced dark mode is listed in the appearance section
// and darkened again by its button.
TEST_F(ReachLive, ASiteLeftLightIsDarkenedAgain) {
  c().workspace().data.settings.web_dark_exceptions = {"light.example", "other.example"};
  c().PushState();
  ASSERT_TRUE(OpenSettingsAt("appearance"));
  const std::string hosts = "return [...document.querySelectorAll('.webdark-exceptions .item-row')].map(e=>e.dataset.key).join('|');";
  ASSERT_TRUE(SheetGives(hosts, "\"light.example|other.example\""));
  ScreenshotsInEveryLook("settings-appearance-exceptions");
  ASSERT_TRUE(OpenSettingsAt("appearance"));
  ASSERT_TRUE(ClickInSheet(".webdark-exceptions .item-row[data-key='light.example'] button[name=removeWebDarkException]"));
  EXPECT_TRUE(SheetGives(hosts, "\"other.example\""));
  EXPECT_EQ(Settings().web_dark_exceptions, std::vector<std::string>{"other.example"});
  CloseSheet();
}

// Remove All asks first: Cancel keeps every node, the confirmation removes
// them all from proxy.json.
TEST_F(ReachLive, RemoveAllNodesAsksFirstThenEmptiesTheList) {
  ProxyManager* proxies = c().proxy_manager();
  ASSERT_NE(proxies, nullptr);
  proxies->ImportNodes("socks5://127.0.0.1:1#First\nsocks5://127.0.0.1:2#Second", "");
  ASSERT_EQ(proxies->data().nodes.size(), 2u);
  c().sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
  ASSERT_TRUE(SheetShows("settings"));
  ASSERT_TRUE(SheetGives("return document.querySelectorAll('#node-list .node-row').length;", "2"));
  ScreenshotsInEveryLook("settings-proxies-remove-all");
  c().sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
  ASSERT_TRUE(ClickInSheet("#node-remove-all"));
  ASSERT_TRUE(SheetShows("confirm"));
  EXPECT_TRUE(SheetGives("return document.querySelector('.panel-confirm h1').textContent;", "\"Remove all proxy nodes?\""));
  ScreenshotsInEveryLook("sheet-confirm-clear-nodes");
  ASSERT_TRUE(ClickInSheet(".panel-confirm .actions .button:not(.danger)"));
  ASSERT_TRUE(SheetHidden());
  EXPECT_EQ(proxies->data().nodes.size(), 2u);

  c().sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
  ASSERT_TRUE(ClickInSheet("#node-remove-all"));
  ASSERT_TRUE(SheetShows("confirm"));
  ASSERT_TRUE(ClickInSheet(".panel-confirm .button.danger"));
  ASSERT_TRUE(SheetHidden());
  EXPECT_TRUE(SpinUntil([&] { return proxies->data().nodes.empty(); }));
  EXPECT_TRUE(SpinUntil([] {
    const std::string saved = core::ReadFile(DataFile("proxy.json")).value_or("");
    return !saved.empty() && saved.find("First") == std::string::npos && saved.find("Second") == std::string::npos;
  })) << core::ReadFile(DataFile("proxy.json")).value_or("");
}

// A bookmark is renamed in the library by its rename button, typing and
// Enter; Escape leaves the title alone. Add Bookmark takes a typed address
// (given https:// when it has no scheme) and a title; a typed text that is
// no web address is refused with a hint.
TEST_F(ReachLive, BookmarksAreRenamedAndAddedInTheLibrary) {
  for (const core::Bookmark& b : std::vector<core::Bookmark>(c().workspace().data.bookmarks)) {
    c().library().RemoveBookmark(b.id);
  }
  const std::string id = c().library().AddBookmark(site_->Url("127.0.0.1", "/plain"), "Old title", "");
  ASSERT_TRUE(Keys("ctrl+shift+o"));
  ASSERT_TRUE(SheetShows("library"));
  const std::string row = ".library-row[data-url=" + Quoted(site_->Url("127.0.0.1", "/plain")) + "]";
  ASSERT_TRUE(ClickInSheet(row + " .library-rename-button"));
  ASSERT_TRUE(SheetGives("return document.activeElement?.className;", "\"text-input library-rename\""));
  ASSERT_TRUE(Keys("ctrl+a"));
  ASSERT_TRUE(Type("Reading list"));
  ASSERT_TRUE(Keys("Return"));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().FindBookmark(id) && c().workspace().FindBookmark(id)->title == "Reading list"; }));
  EXPECT_TRUE(SheetGives("return document.querySelector('" + row + " .library-title')?.textContent;", "\"Reading list\""));
  // Escape ends the rename and keeps the sheet open.
  ASSERT_TRUE(ClickInSheet(row + " .library-rename-button"));
  ASSERT_TRUE(SheetGives("return !!document.querySelector('.library-rename');", "true"));
  ASSERT_TRUE(Type("zzz"));
  ASSERT_TRUE(Keys("Escape"));
  EXPECT_TRUE(SheetGives("return !!document.querySelector('.library-rename');", "false"));
  EXPECT_EQ(c().sheets().sheet_mode(), "library");
  EXPECT_EQ(c().workspace().FindBookmark(id)->title, "Reading list");

  ASSERT_TRUE(ClickInSheet("button[name=addBookmark]"));
  ASSERT_TRUE(SheetGives("return document.activeElement?.name;", "\"bookmarkUrl\""));
  ASSERT_TRUE(Type("not an address"));
  ASSERT_TRUE(Keys("Return"));
  EXPECT_TRUE(SheetGives("return document.querySelector('.library-add-form [role=alert]')?.textContent;",
                         "\"Enter a web address, such as example.com.\""));
  ScreenshotsInEveryLook("sheet-library-add-bookmark");
  ASSERT_TRUE(ClickInSheet(".library-add-url"));
  ASSERT_TRUE(Keys("ctrl+a"));
  ASSERT_TRUE(Type("docs.example.org/guide"));
  ASSERT_TRUE(Keys("Tab"));
  ASSERT_TRUE(Type("The guide"));
  ASSERT_TRUE(Keys("Return"));
  EXPECT_TRUE(SheetGives("return [...document.querySelectorAll('.library-row .library-title')].map(e=>e.textContent).join('|');",
                         "\"Reading list|The guide\""));
  bool found = false;
  for (const core::Bookmark& b : c().workspace().data.bookmarks) {
    found = found || (b.url == "https://docs.example.org/guide" && b.title == "The guide");
  }
  EXPECT_TRUE(found);
  CloseSheet();
}

// View Page Source in the main menu's More Tools opens a tab beside the
// page, in its space, showing the bytes the page came with: the markup as
// text, numbered lines, a monospaced font, long lines wrapped, no script
// run, and no second request at the server. An address typed as
// "view-source:" asks the server once, in the tab's session.
TEST_F(ReachLive, ViewPageSourceShowsTheBytesTheTabAlreadyHas) {
  const std::string url = site_->Url("127.0.0.1", "/source");
  const std::string account = c().folders().CreateFolder(ActiveSpace(), "Work login", {}, true, "", "", "", "");
  WebKitWebView* page = testing::OpenLivePage(c(), url, "#x", account);
  ASSERT_NE(page, nullptr);
  const std::string page_tab = c().workspace().active_tab_id();
  const int requests = site_->Count("/source");
  ASSERT_GE(requests, 1);

  ASSERT_TRUE(testing::ClickElement(c().ui_browser(UiSurface::kToolbar), "button.menu-button"));
  GtkWidget* window = GTK_WIDGET(c().window()->window());
  ASSERT_TRUE(SpinUntil([&] { return testing::OpenPopoverMenu(window) != nullptr; }, 8000));
  auto menu = engine::NativeMenu::OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(menu->Describe().find("  View Page Source\n"), std::string::npos) << menu->Describe();
  for (const char* key : {"Up", "Up", "Up", "Right", "Down", "Return"}) {
    ASSERT_TRUE(testing::PressKeys(key));
    SpinUntil([] { return false; }, 40);
  }
  ASSERT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() != page_tab; }, 10000));
  const std::string source_tab = c().workspace().active_tab_id();
  const core::Tab* tab = c().workspace().FindTab(source_tab);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->space_id, c().workspace().FindTab(page_tab)->space_id);
  EXPECT_EQ(tab->folder_id, account);
  EXPECT_EQ(c().workspace().SessionOf(source_tab), account);
  const TabRuntime* runtime = c().runtime(source_tab);
  ASSERT_TRUE(SpinUntil([&] { return runtime && runtime->browser; }));
  WebKitWebView* source = runtime->browser.get();
  ASSERT_TRUE(SpinUntil([&] { return RunScript(source, "return document.querySelectorAll('#source li').length;") == "5"; }))
      << RunScript(source, "return document.body ? document.body.innerText : '';");
  const char* shown = webkit_web_view_get_uri(source);
  EXPECT_EQ(std::string(shown ? shown : ""), "view-source:" + url);
  EXPECT_EQ(RunScript(source, "return document.querySelectorAll('#source li')[2].textContent;"),
            Quoted("<p id=x>a &amp; <b>b</b></p>"));
  EXPECT_EQ(RunScript(source, "return document.querySelectorAll('b, script, p').length;"), "0");
  EXPECT_EQ(RunScript(source, "return getComputedStyle(document.querySelector('#source li')).whiteSpace;"), "\"pre-wrap\"");
  EXPECT_NE(RunScript(source, "return getComputedStyle(document.body).fontFamily;").find("monospace"), std::string::npos);
  // The long line wraps inside the window rather than running off its side.
  EXPECT_EQ(RunScript(source, "const li=document.querySelectorAll('#source li')[4];"
                              "return li.getBoundingClientRect().height > 40 && document.documentElement.scrollWidth <= innerWidth;"),
            "true");
  EXPECT_EQ(site_->Count("/source"), requests);
  ScreenshotsInEveryLook("view-source");
  // A reload shows the same source, still without a request.
  webkit_web_view_reload(source);
  ASSERT_TRUE(SpinUntil([&] { return !webkit_web_view_is_loading(source); }));
  EXPECT_EQ(RunScript(source, "return document.querySelectorAll('#source li').length;"), "5");
  EXPECT_EQ(site_->Count("/source"), requests);

  // Typed, with nothing at hand: one request, in the tab's session.
  const std::string typed = site_->Url("127.0.0.1", "/typed");
  // The page is read once its load has finished: a script sent while one
  // document replaces the other may never be answered.
  bool loaded = false;
  // Held, so that the watch can be taken off even if the tab changed views.
  const auto held = engine::GObjectPtr<WebKitWebView>::Retain(source);
  const gulong watch = g_signal_connect(
      source, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
      }),
      &loaded);
  c().Navigate(source_tab, "view-source:" + typed);
  // The tab may show it in a view of its own, so the view is asked for anew.
  EXPECT_TRUE(SpinUntil([&] {
    const TabRuntime* now = c().runtime(source_tab);
    return loaded || (now && now->browser && now->browser.get() != source);
  }));
  g_signal_handler_disconnect(source, watch);
  std::string first_line;
  EXPECT_TRUE(SpinUntil([&] {
    const TabRuntime* now = c().runtime(source_tab);
    if (!now || !now->browser) return false;
    first_line = RunScript(now->browser.get(), "return document.querySelector('#source li')?.textContent ?? '';");
    return first_line == Quoted("<!doctype html><p>typed source</p>");
  })) << first_line;
  EXPECT_EQ(site_->Count("/typed"), 1);
}

}  // namespace
}  // namespace zelto
