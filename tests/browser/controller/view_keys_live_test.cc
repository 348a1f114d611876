// F7 in every kind of view the browser shows, pressed for real (xdotool):
// a tab's page, a popup the page opened, an extension's page, the address
// bar, the sidebar and the settings sheet. WebKit's hidden text view in each
// of them binds F7 for itself; the key must reach the page and the
// browser's shortcuts, and the browser must stay up. The shortcut editor
// records F7 like any other key, and the recorded F7 runs its command.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/extensions/extensions_manager.h"
#include "core/shortcuts.h"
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

// Records the keys the page is given.
constexpr char kKeyLog[] = "window.keys=[];addEventListener('keydown',(e)=>keys.push(e.key),true);";

class ViewKeysLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/keys", "text/html",
                 std::string("<!doctype html><title>Keys</title><script>") + kKeyLog +
                     "</script><button id=open onclick=\"window.open('/keys?popup')\" "
                     "style='font-size:30px'>Open a popup</button><p style='height:2000px'>keys</p>");
    StartBrowser();
  }

  static std::string Url(const std::string& path) { return site_->Url("127.0.0.1", path); }

  // Clicks into `view` where it shows nothing to act on, once it has the
  // keyboard presses F7, and waits until the page heard it.
  static ::testing::AssertionResult F7ReachesPage(WebKitWebView* view) {
    if (!view) return ::testing::AssertionFailure() << "no view";
    if (!testing::ClickAt(GTK_WIDGET(view), 300, 200) ||
        !SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(view)); }, 5000)) {
      return ::testing::AssertionFailure() << "the view did not take the keyboard";
    }
    if (!testing::PressKeys("F7")) return ::testing::AssertionFailure() << "xdotool failed";
    if (!SpinUntil([&] { return RunScript(view, "return keys.includes('F7');") == "true"; })) {
      return ::testing::AssertionFailure() << "the page heard " << RunScript(view, "return keys;");
    }
    return ::testing::AssertionSuccess();
  }

  // Scrolls the first element `selector` matches in `page` into sight.
  static bool ScrolledTo(WebKitWebView* page, const std::string& selector) {
    return SpinUntil([&] {
      return RunScript(page, "const e=document.querySelector(" + Quoted(selector) +
                                 ");if(!e)return false;e.scrollIntoView({block:'nearest'});return true;") == "true";
    });
  }

  // Clicks `selector` in the page of `surface`, presses F7 once that page
  // has the keyboard, and waits until the page heard it.
  static ::testing::AssertionResult F7KeepsUiPageUp(UiSurface surface, const std::string& selector) {
    WebKitWebView* page = c().ui_browser(surface);
    if (!ScrolledTo(page, selector) || !testing::ClickElement(page, selector) ||
        !SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(page)); }, 5000)) {
      return ::testing::AssertionFailure() << "could not give the keyboard to " << selector;
    }
    RunScript(page, std::string(kKeyLog) + "return true;");
    if (!testing::PressKeys("F7")) return ::testing::AssertionFailure() << "xdotool failed";
    if (!SpinUntil([&] { return RunScript(page, "return keys.includes('F7');") == "true"; })) {
      return ::testing::AssertionFailure() << "the page heard " << RunScript(page, "return keys;");
    }
    return ::testing::AssertionSuccess();
  }

  // Adds a folder holding an extension with one page, as "Add unpacked
  // folder" does; its id, or empty.
  static std::string AddExtensionWithPage() {
    const std::string folder = dir_->Child("keys-extension");
    std::filesystem::create_directories(folder);
    testing::WriteFileForTest(folder + "/manifest.json", R"({"manifest_version":3,"name":"Keys","version":"1.0"})");
    testing::WriteFileForTest(folder + "/page.html",
                              "<!doctype html><title>Extension keys</title><p id=here>here</p><script src=page.js></script>");
    testing::WriteFileForTest(folder + "/page.js", kKeyLog);
    std::optional<bool> added;
    c().extensions_manager()->AddFolder(folder, [&](ExtensionsManager::Result result) { added = result.ok; });
    SpinUntil([&] { return added.has_value(); });
    for (const core::ExtensionInfo& entry : c().extensions_manager()->entries()) {
      if (std::filesystem::equivalent(entry.dir, folder)) return entry.id;
    }
    return "";
  }
};

TEST_F(ViewKeysLive, F7ReachesEveryViewAndTheBrowserStaysUp) {
  WebKitWebView* page = testing::OpenLivePage(c(), Url("/keys"), "#open");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(F7ReachesPage(page));

  // A popup the page opens on a click is a view of its own.
  const std::string opener = c().workspace().active_tab_id();
  ASSERT_TRUE(testing::ClickElement(page, "#open"));
  WebKitWebView* popup = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    const std::string active = c().workspace().active_tab_id();
    const TabRuntime* runtime = active == opener ? nullptr : c().runtime(active);
    popup = runtime ? runtime->browser.get() : nullptr;
    return popup && RunScript(popup, "return location.search==='?popup'&&document.readyState==='complete';") == "true";
  }));
  EXPECT_TRUE(F7ReachesPage(popup));

  const std::string extension = AddExtensionWithPage();
  ASSERT_FALSE(extension.empty());
  WebKitWebView* extension_page =
      testing::OpenLivePage(c(), "chrome-extension://" + extension + "/page.html", "#here");
  EXPECT_TRUE(F7ReachesPage(extension_page));

  EXPECT_TRUE(F7KeepsUiPageUp(UiSurface::kToolbar, "#omnibox input"));
  // Escape hands the keyboard back to the tab's page, by a message of the
  // toolbar's page that may come late: the sidebar is clicked only after.
  ASSERT_TRUE(testing::PressKeys("Escape"));
  ASSERT_TRUE(SpinUntil([&] {
    WebKitWebView* content = c().window()->VisibleContentView();
    return content && gtk_widget_has_focus(GTK_WIDGET(content));
  }));
  const std::string row = "[data-drag-kind=\"tab\"][data-id=\"" + c().workspace().active_tab_id() + "\"]";
  EXPECT_TRUE(F7KeepsUiPageUp(UiSurface::kSidebar, row));
  c().sheets().ShowSheet("settings", json::Value{{"section", "shortcuts"}});
  ASSERT_TRUE(SheetShows("settings"));
  EXPECT_TRUE(F7KeepsUiPageUp(UiSurface::kSheet, ".shortcut-row[data-id=\"history\"] .grow"));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());
}

// F7 is a key the editor takes alone; once recorded it opens the history.
TEST_F(ViewKeysLive, F7RecordedInTheShortcutEditorRunsItsCommand) {
  WebKitWebView* page = testing::OpenLivePage(c(), Url("/keys"), "#open");
  ASSERT_NE(page, nullptr);
  c().sheets().ShowSheet("settings", json::Value{{"section", "shortcuts"}});
  ASSERT_TRUE(SheetShows("settings"));
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  const std::string row = ".shortcut-row[data-id=\"history\"]";
  ASSERT_TRUE(ScrolledTo(sheet, row));
  ASSERT_TRUE(testing::ClickElement(sheet, row + " .shortcut-change"));
  ASSERT_TRUE(SpinUntil([&] { return RunScript(sheet, "return !!document.querySelector(" + Quoted(row + ".recording") + ");") == "true"; }));
  ASSERT_TRUE(testing::PressKeys("F7"));
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(sheet, "return document.querySelector(" + Quoted(row + " .shortcut-note") + ")?.textContent;") ==
           Quoted("F7 now runs History.");
  }));
  const core::ShortcutOverrides& overrides = c().workspace().data.settings.shortcuts;
  ASSERT_TRUE(SpinUntil([&] {
    auto it = overrides.find("history");
    return it != overrides.end() && it->second == std::vector<std::string>{"F7"};
  }));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());

  // In the page the key now opens the history instead of reaching the page.
  ASSERT_TRUE(testing::ClickAt(GTK_WIDGET(page), 300, 200));
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(page)); }, 5000));
  ASSERT_TRUE(testing::PressKeys("F7"));
  EXPECT_TRUE(SheetShows("library"));
  EXPECT_EQ(RunScript(page, "return keys.includes('F7');"), "false");
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SheetHidden());
  c().shortcut_settings().ResetShortcuts("");
}

}  // namespace
}  // namespace zelto
