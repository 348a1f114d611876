// The library's bookmarks and history and the settings sheet's shortcut
// editor in the real window, driven with real keys and clicks (xdotool):
// searching, opening and removing entries, clearing history by time range,
// and recording a new key for a command, which runs it at once and after a
// restart. The cases share one profile, each starting without history or an
// open sheet, with screenshots in light and dark appearance for a person to
// look at.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/sheet_presenter.h"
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

class LibraryLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
      site_->Serve(std::string("/") + name, "text/html",
                   std::string("<!doctype html><meta charset=utf-8><title>") + name + " page</title><p>" + name);
    }
    StartBrowser();
  }

  // Every case starts with no sheet open and no history, so the rows it
  // counts are the ones it made.
  void SetUp() override {
    LiveSuite::SetUp();
    if (IsSkipped()) return;
    c().sheets().HideSheet(false);
    c().history().ClearSince(0);
    ASSERT_TRUE(SheetHidden());
  }

  static bool LibraryShows(const std::string& tab) {
    return SheetShows("library") &&
           SpinUntil([&] { return Sheet("return document.querySelector('.library-body')?.dataset.tab;") == Quoted(tab); });
  }
  // Opens the library by its shortcut and waits for `tab` with `rows` rows.
  static ::testing::AssertionResult OpenLibrary(const std::string& keys, const std::string& tab, int rows) {
    if (!Keys(keys) || !LibraryShows(tab)) return ::testing::AssertionFailure() << keys << " did not open " << tab;
    return SheetGives("return document.querySelectorAll('.library-row').length;", std::to_string(rows));
  }
  // Types `text` into the library's search field, which has the focus,
  // waits until the list holds only `title`, opens that row with Enter or a
  // click, and checks that its page (at `path`) loads in the active tab.
  enum class OpenWith { kEnter, kClick };
  static void SearchAndOpen(const std::string& text, const std::string& title, const std::string& path, OpenWith how) {
    ASSERT_TRUE(Type(text));
    ASSERT_TRUE(SheetGives(kRowTitles, Quoted(title)));
    const int seen = site_->Count(path);
    ASSERT_TRUE(how == OpenWith::kEnter ? Keys("Return") : ClickInSheet(".library-row .library-open"));
    ASSERT_TRUE(SheetHidden());
    EXPECT_TRUE(SpinUntil([&] { return site_->Count(path) > seen; }));
    EXPECT_EQ(testing::ActiveTabUrl(c()), Url(path));
  }
  // The titles of the rows the library lists, as "first|second".
  static constexpr char kRowTitles[] =
      "return [...document.querySelectorAll('.library-row .library-title')].map(e=>e.textContent).join('|');";
  static std::string Url(const std::string& path) { return site_->Url("127.0.0.1", path); }
  static void SetAppearance(const std::string& appearance) {
    ASSERT_TRUE(c().settings().SetSetting("appearance", appearance));
    ASSERT_TRUE(SpinUntil([&] {
      return Sheet("return document.documentElement.dataset.appearance;") == Quoted(appearance);
    }));
  }
  // The window in dark appearance as `name`-dark, then back in light as
  // `name`.
  static void ScreenshotsInBothLooks(const std::string& name) {
    SetAppearance("dark");
    EXPECT_EQ(Screenshot(name + "-dark"), "");
    SetAppearance("light");
    EXPECT_EQ(Screenshot(name), "");
  }
};

// History opens from its shortcut: a search narrows the list, a row opens
// its page in a tab, a row's remove button forgets it, and clearing the last
// day removes that day's visits and keeps older ones.
TEST_F(LibraryLive, HistorySearchOpenRemoveAndClearByRange) {
  const std::string space = c().workspace().data.active_space_id;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c().history().AddVisit(Url("/alpha"), "Alpha notes", space, now - 60);
  c().history().AddVisit(Url("/beta"), "Beta notes", space, now - 120);
  c().history().AddVisit("http://old.example/", "Old times", space, now - 3 * 86400);

  ASSERT_TRUE(OpenLibrary("ctrl+h", "history", 3));
  EXPECT_TRUE(SheetGives("return document.querySelector('.library-day-title').textContent;", "\"Today\""));
  ScreenshotsInBothLooks("sheet-library-history");
  SearchAndOpen("BETA", "Beta notes", "/beta", OpenWith::kClick);

  ASSERT_TRUE(OpenLibrary("ctrl+h", "history", 3));
  ASSERT_TRUE(ClickInSheet(".library-row[data-url=" + Quoted(Url("/alpha")) + "] .library-remove"));
  EXPECT_TRUE(SheetGives("return !!document.querySelector('.library-row[data-url=" + Quoted(Url("/alpha")) + "]');",
                         "false"));
  EXPECT_TRUE(c().history().Search("alpha", 10, space).empty());

  ASSERT_TRUE(ClickInSheet("[data-setting=clearRange] [data-value=day]"));
  ASSERT_TRUE(ClickInSheet("button[name=clearHistory]"));
  EXPECT_TRUE(SheetGives("return document.querySelector('.library-clear .clear-result').textContent;", "\"Cleared.\""));
  EXPECT_TRUE(SheetGives(kRowTitles, "\"Old times\""));
  EXPECT_TRUE(c().history().Search("beta", 10, space).empty());
  EXPECT_EQ(c().history().Search("old.example", 10, space).size(), 1u);
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
}

// Bookmarks: a search narrows the list, a row opens its page, a removed
// bookmark is gone from the list and stays gone after a restart.
TEST_F(LibraryLive, BookmarksSearchOpenAndRemoveSurvivingARestart) {
  c().library().AddBookmark(Url("/gamma"), "Gamma reading list", "");
  const std::string delta = c().library().AddBookmark(Url("/delta"), "Delta dashboard", "");
  c().library().AddBookmark(Url("/alpha"), "", "");

  ASSERT_TRUE(OpenLibrary("ctrl+shift+o", "bookmarks", 3));
  ScreenshotsInBothLooks("sheet-library-bookmarks");
  // Enter in the search field opens the first row.
  SearchAndOpen("gamma", "Gamma reading list", "/gamma", OpenWith::kEnter);

  ASSERT_TRUE(OpenLibrary("ctrl+shift+o", "bookmarks", 3));
  ASSERT_TRUE(ClickInSheet(".library-row[data-url=" + Quoted(Url("/delta")) + "] .library-remove"));
  EXPECT_TRUE(SheetGives(kRowTitles, Quoted("Gamma reading list|" + Url("/alpha"))));
  EXPECT_EQ(c().workspace().FindBookmark(delta), nullptr);
  // The tabs switch in place.
  ASSERT_TRUE(ClickInSheet("[data-tab=history]"));
  ASSERT_TRUE(LibraryShows("history"));
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());

  Restart();
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(c().window(), nullptr);
  EXPECT_EQ(c().workspace().FindBookmark(delta), nullptr);
  EXPECT_EQ(c().workspace().data.bookmarks.size(), 2u);
}

// The shortcut editor: a recorded key press becomes the command's key; keys
// the browser keeps for itself, keys without Ctrl or Alt and keys of other
// commands each say so; the new key runs the command at once and after a
// restart.
TEST_F(LibraryLive, RecordedShortcutRunsAtOnceAndAfterARestart) {
  auto open_shortcuts = [] {
    c().sheets().ShowSheet("settings", json::Value{{"section", "shortcuts"}});
    return testing::SheetShowsMode(c(), "settings") &&
           SpinUntil([] { return Sheet("return document.querySelector('.settings-body').dataset.section;") == "\"shortcuts\""; });
  };
  auto record = [](const std::string& command, const std::string& keys) {
    const std::string row = ".shortcut-row[data-id=" + Quoted(command) + "]";
    if (!ClickInSheet(row + " .shortcut-change")) return false;
    if (!SpinUntil([&] { return Sheet("return !!document.querySelector('" + row + ".recording');") == "true"; })) return false;
    return Keys(keys);
  };
  auto note = [](const std::string& command) {
    return "return document.querySelector('.shortcut-row[data-id=\"" + command + "\"] .shortcut-note')?.textContent ?? '';";
  };
  const core::ShortcutOverrides& overrides = c().workspace().data.settings.shortcuts;

  ASSERT_TRUE(open_shortcuts());
  ASSERT_TRUE(record("history", "ctrl+c"));
  EXPECT_TRUE(SheetGives(note("history"),
                         Quoted("Ctrl+C is kept for editing and the system (copy, paste, undo); choose other keys.")));
  ASSERT_TRUE(record("history", "k"));
  EXPECT_TRUE(SheetGives(note("history"), Quoted("K needs Ctrl or Alt with it; only F1 to F24 work alone.")));
  EXPECT_EQ(Screenshot("sheet-settings-shortcuts-refused"), "");
  EXPECT_TRUE(overrides.empty());
  EXPECT_EQ(c().sheets().sheet_mode(), "settings");

  // Ctrl+T is the new-tab key: while recording it opens no tab, and it moves
  // to the command, which the editor says.
  const size_t tabs = c().workspace().data.tabs.size();
  ASSERT_TRUE(record("history", "ctrl+t"));
  EXPECT_TRUE(SheetGives(note("history"), Quoted("Ctrl+T now runs History and no longer runs New tab.")));
  EXPECT_EQ(c().workspace().data.tabs.size(), tabs);
  EXPECT_TRUE(SheetGives("return document.querySelector('.shortcut-row[data-id=\"tab.new\"] .keys').textContent;",
                         "\"None\""));
  ASSERT_TRUE(ClickInSheet("button[name=resetShortcuts]"));
  ASSERT_TRUE(SpinUntil([&] { return overrides.empty(); }));
  EXPECT_TRUE(SheetGives("return document.querySelector('.shortcut-row[data-id=\"tab.new\"] kbd').textContent;",
                         "\"Ctrl+T\""));

  // Escape alone ends a recording without a change.
  ASSERT_TRUE(record("history", "Escape"));
  EXPECT_TRUE(SheetGives("return !!document.querySelector('.shortcut-row.recording');", "false"));
  EXPECT_EQ(c().sheets().sheet_mode(), "settings");
  EXPECT_TRUE(overrides.empty());

  ASSERT_TRUE(record("history", "ctrl+shift+y"));
  EXPECT_TRUE(SheetGives(note("history"), Quoted("Ctrl+Shift+Y now runs History.")));
  ASSERT_TRUE(SpinUntil([&] {
    auto it = overrides.find("history");
    return it != overrides.end() && it->second == std::vector<std::string>{"Ctrl+Shift+Y"};
  }));
  EXPECT_TRUE(SheetGives("return document.querySelector('.shortcut-row[data-id=\"history\"] kbd').textContent;",
                         "\"Ctrl+Shift+Y\""));
  ScreenshotsInBothLooks("sheet-settings-shortcuts");

  // The new key runs the command at once.
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(Keys("ctrl+shift+y"));
  ASSERT_TRUE(LibraryShows("history"));
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());

  Restart();
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(c().window(), nullptr);
  ASSERT_TRUE(Keys("ctrl+shift+y"));
  ASSERT_TRUE(LibraryShows("history"));
  EXPECT_TRUE(Keys("Escape"));
  ASSERT_TRUE(SheetHidden());
  // Its own reset gives the command its default key back.
  ASSERT_TRUE(open_shortcuts());
  ASSERT_TRUE(ClickInSheet(".shortcut-row[data-id=\"history\"] .shortcut-reset"));
  EXPECT_TRUE(SheetGives("return document.querySelector('.shortcut-row[data-id=\"history\"] kbd').textContent;",
                         "\"Ctrl+H\""));
  EXPECT_TRUE(c().workspace().data.settings.shortcuts.empty());
}

}  // namespace
}  // namespace zelto
