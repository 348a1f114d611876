// The UI command bridge: the origin and request checks with their failures,
// the kind and single answer of every command, the state document, and the
// same checks through the real message router from a UI page.
#include "browser/controller/ui_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "browser/controller/browser_controller.h"
#include "browser/controller/document_writer.h"
#include "browser/controller/session_store.h"
#include "browser/controller/download_list.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "core/crx.h"
#include "core/files.h"
#include "core/extensions.h"
#include "core/search_engines.h"
#include "core/workspace.h"
#include "engine/version.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "support/workspace_builder.h"

namespace zelto {
namespace {

using testing::SpinUntil;

const engine::QueryFrame kUiMain{true, "tarvok://ui/sidebar.html"};

// The defaults tell silence from success: answers stays 0 when no callback ran, and code stays 0
// unless the failure callback set it. A null value alone proves nothing, since a void command
// answers null too, so tests look at answers as well.
struct Outcome {
  int answers = 0;
  json::Value value;
  int code = 0;
  std::string message;
};

class UiBridgeTest : public ::testing::Test {
 protected:
  // controller_ is already constructed when this runs, so the temporary directory and the writer
  // are put in place before the first command rather than at construction. The stub writer reports
  // success without touching the disk, so workspace changes made by commands leave no session file
  // through it.
  void SetUp() override {
    testing::EnsureEngineStarted();
    controller_.SetDataDirForTesting(dir_.path());
    controller_.session_store().document_writer().SetFileWriterForTesting([](const std::string&, const std::string&) { return true; });
  }

  // Sends one request through Dispatch and returns what the callbacks had recorded by the time
  // Dispatch came back. Nothing waits here, so a test that expects one answer also demands that
  // the command answers before Dispatch returns.
  Outcome Ask(const std::string& request, const engine::QueryFrame& frame = kUiMain) {
    // Both callbacks hold a share of the outcome. One that the bridge keeps and runs after Ask has
    // returned still writes to live memory instead of a dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    bridge_.Dispatch(
        nullptr, frame, request,
        [outcome](const json::Value& value) {
          // Success and failure raise the same counter, so a command that calls both shows up as 2
          // and not as one of each.
          ++outcome->answers;
          outcome->value = value;
        },
        [outcome](int code, const std::string& message) {
          ++outcome->answers;
          outcome->code = code;
          outcome->message = message;
        });
    // The caller gets a copy, a snapshot of this moment; an answer that comes later changes the
    // shared outcome but not the returned one.
    return *outcome;
  }

  // The declaration order matters: members are destroyed in reverse, so the bridge goes before the
  // controller it points to, and the directory goes last, after the controller that was given its
  // path.
  testing::TempDir dir_;
  BrowserController controller_;
  UiBridge bridge_{&controller_};
};

// Checks the three refusals in the order the bridge makes them: frame first (403), then the shape
// of the text (400), then the command name (404). Each refusal must come as exactly one failure
// answer with its exact message.
TEST_F(UiBridgeTest, ForeignFramesBadRequestsAndUnknownNamesFail) {
  struct Case {
    engine::QueryFrame frame;
    std::string request;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{false, "tarvok://ui/sidebar.html"}, R"({"cmd":"state.get"})", 403, "forbidden"},
      {{true, "https://example.com/"}, R"({"cmd":"state.get"})", 403, "forbidden"},
      {{false, "tarvok://ui/sidebar.html"}, "{", 403, "forbidden"},  // before the text is read
      {{true, "tarvok://ui"}, R"({"cmd":"state.get"})", 403, "forbidden"},
      {{true, "TARVOK://ui/sidebar.html"}, R"({"cmd":"state.get"})", 403, "forbidden"},
      {kUiMain, "[]", 400, "bad request"},
      {kUiMain, "null", 400, "bad request"},
      {kUiMain, "42", 400, "bad request"},
      {kUiMain, "{", 400, "bad request"},
      {kUiMain, "{}", 404, "unknown command: "},
      {kUiMain, R"({"cmd":7})", 404, "unknown command: "},
      {kUiMain, R"({"cmd":"Tab.New"})", 404, "unknown command: Tab.New"},
      // Nesting deep enough to overflow a stack when copied is no request.
      {kUiMain, R"({"cmd":"tab.new","url":)" + std::string(150000, '[') + std::string(150000, ']') + "}", 400,
       "bad request"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Ask(c.request, c.frame);
    // The request is cut to 60 characters for the message because the nested case is over 300,000
    // characters long and would flood the log.
    EXPECT_EQ(outcome.answers, 1) << c.request.substr(0, 60);
    EXPECT_EQ(outcome.code, c.code) << c.frame.url << " " << c.request.substr(0, 60);
    EXPECT_EQ(outcome.message, c.message) << c.frame.url << " " << c.request.substr(0, 60);
  }
}

// Every command of the pages, with the kind of its answer.
const std::pair<const char*, UiCommandKind> kCommands[] = {
    // Bridge and state.
    {"localization.get", UiCommandKind::kJson}, {"state.get", UiCommandKind::kDirect},
    {"state.resync", UiCommandKind::kDirect},
    // Tabs and navigation.
    {"tab.new", UiCommandKind::kJson}, {"tab.activate", UiCommandKind::kVoid}, {"tab.close", UiCommandKind::kVoid},
    {"tab.navigate", UiCommandKind::kVoid}, {"tab.move", UiCommandKind::kVoid}, {"tab.pin", UiCommandKind::kVoid},
    {"tab.duplicate", UiCommandKind::kVoid}, {"tab.sleep", UiCommandKind::kVoid}, {"tab.openIn", UiCommandKind::kVoid},
    {"tab.reopen", UiCommandKind::kVoid}, {"omnibox.open", UiCommandKind::kVoid}, {"nav.back", UiCommandKind::kVoid},
    {"nav.forward", UiCommandKind::kVoid}, {"nav.reload", UiCommandKind::kVoid}, {"nav.stop", UiCommandKind::kVoid},
    {"page.zoom", UiCommandKind::kVoid}, {"command", UiCommandKind::kVoid},
    // Spaces, folders, bookmarks, history.
    {"space.create", UiCommandKind::kJson}, {"space.update", UiCommandKind::kVoid},
    {"space.delete", UiCommandKind::kVoid}, {"space.activate", UiCommandKind::kVoid},
    {"space.move", UiCommandKind::kVoid}, {"folder.create", UiCommandKind::kJson},
    {"folder.rename", UiCommandKind::kVoid}, {"folder.update", UiCommandKind::kVoid},
    {"folder.move", UiCommandKind::kVoid}, {"folder.collapse", UiCommandKind::kVoid},
    {"folder.select", UiCommandKind::kVoid}, {"folder.delete", UiCommandKind::kVoid},
    {"bookmark.toggle", UiCommandKind::kVoid}, {"bookmark.add", UiCommandKind::kJson},
    {"bookmark.remove", UiCommandKind::kVoid}, {"bookmark.rename", UiCommandKind::kVoid},
    {"history.search", UiCommandKind::kJson}, {"history.remove", UiCommandKind::kVoid},
    {"data.clear", UiCommandKind::kDirect},
    // Proxy and agent server.
    {"proxy.setTarget", UiCommandKind::kVoid}, {"proxy.import", UiCommandKind::kJson},
    {"proxy.nodeUpsert", UiCommandKind::kJson}, {"proxy.nodeRemove", UiCommandKind::kJson},
    {"proxy.copyNodeLink", UiCommandKind::kJson},
    {"proxy.nodeClear", UiCommandKind::kVoid}, {"proxy.subAdd", UiCommandKind::kDirect},
    {"proxy.subRefresh", UiCommandKind::kDirect}, {"proxy.subRemove", UiCommandKind::kJson},
    {"proxy.setConfig", UiCommandKind::kJson}, {"proxy.test", UiCommandKind::kDirect},
    {"proxy.detectLocal", UiCommandKind::kDirect}, {"proxy.checkIp", UiCommandKind::kDirect},
    {"proxy.setCorePath", UiCommandKind::kJson},
    {"mcp.setConfig", UiCommandKind::kJson}, {"mcp.call", UiCommandKind::kDirect},
    // Extensions, updates, downloads.
    {"ext.install", UiCommandKind::kDirect}, {"ext.installFile", UiCommandKind::kDirect},
    {"ext.pick", UiCommandKind::kDirect}, {"ext.remove", UiCommandKind::kVoid}, {"ext.enable", UiCommandKind::kVoid},
    {"ext.pin", UiCommandKind::kVoid}, {"ext.options", UiCommandKind::kVoid}, {"ext.popup", UiCommandKind::kVoid},
    {"ext.click", UiCommandKind::kDirect}, {"update.check", UiCommandKind::kVoid},
    {"update.download", UiCommandKind::kVoid}, {"update.cancel", UiCommandKind::kVoid},
    {"update.install", UiCommandKind::kVoid}, {"update.openPage", UiCommandKind::kVoid},
    {"download.open", UiCommandKind::kVoid}, {"download.reveal", UiCommandKind::kVoid},
    {"download.cancel", UiCommandKind::kVoid}, {"download.clear", UiCommandKind::kVoid},
    {"download.openFolder", UiCommandKind::kVoid},
    // Shortcuts, settings, application and links.
    {"shortcuts.set", UiCommandKind::kDirect}, {"shortcuts.reset", UiCommandKind::kVoid},
    {"shortcuts.record", UiCommandKind::kVoid}, {"settings.set", UiCommandKind::kJson},
    {"webdark.toggleSite", UiCommandKind::kVoid}, {"webdark.removeException", UiCommandKind::kVoid},
    {"ui.systemAppearance", UiCommandKind::kVoid}, {"onboarding.finish", UiCommandKind::kVoid},
    {"app.quit", UiCommandKind::kVoid}, {"app.restart", UiCommandKind::kVoid},
    {"app.defaultBrowser", UiCommandKind::kJson}, {"app.makeDefault", UiCommandKind::kVoid},
    {"app.copyText", UiCommandKind::kVoid}, {"external.open", UiCommandKind::kVoid},
    {"external.launch", UiCommandKind::kVoid}, {"site.forget", UiCommandKind::kVoid},
    {"external.allowed", UiCommandKind::kJson}, {"external.revoke", UiCommandKind::kJson},
    // Window chrome.
    {"sheet.show", UiCommandKind::kVoid}, {"sheet.close", UiCommandKind::kVoid}, {"sheet.ready", UiCommandKind::kVoid},
    {"sheet.painted", UiCommandKind::kVoid}, {"sheet.prepare", UiCommandKind::kVoid},
    {"ui.omniboxRect", UiCommandKind::kVoid}, {"omnibox.suggest", UiCommandKind::kVoid},
    {"omnibox.key", UiCommandKind::kVoid}, {"omnibox.ready", UiCommandKind::kVoid},
    {"suggest.ready", UiCommandKind::kVoid}, {"suggest.close", UiCommandKind::kVoid},
    {"suggest.size", UiCommandKind::kVoid}, {"ui.tooltip", UiCommandKind::kVoid},
    {"ui.sidebarWidth", UiCommandKind::kVoid},
    {"ui.sidebarVisible", UiCommandKind::kVoid}, {"ui.peek", UiCommandKind::kVoid},
    {"peek.ready", UiCommandKind::kVoid}, {"find.query", UiCommandKind::kVoid}, {"find.stop", UiCommandKind::kVoid},
    {"ui.menu", UiCommandKind::kVoid}, {"ui.mainMenu", UiCommandKind::kVoid},
    {"ui.focusContent", UiCommandKind::kVoid}, {"ui.focusBack", UiCommandKind::kVoid},
    {"window.control", UiCommandKind::kVoid},
};

// Compares the bridge's table with the list above in both directions, then runs the commands with
// nothing but their name. Every command that runs must therefore cope with all its members missing
// and still answer once, without a failure code.
TEST_F(UiBridgeTest, EveryCommandIsRegisteredWithItsKindAndAnswersOnce) {
  // Equal sizes together with the lookup of each listed name below show that the bridge has no
  // command missing from the list. A new command needs a row above and new numbers here and in the
  // totals at the end.
  EXPECT_EQ(std::size(kCommands), 116u);
  EXPECT_EQ(bridge_.commands().entries().size(), 116u);
  // Commands that would end the test process or reach the desktop are only
  // checked for their kind.
  const std::set<std::string> not_run = {"app.quit", "app.restart", "app.makeDefault", "app.defaultBrowser",
                                         "app.copyText", "download.openFolder"};
  // Indexed by the integer value of the kind, so the three kinds have to be 0, 1 and 2; a further
  // kind needs a larger array.
  size_t counts[3] = {};
  for (const auto& [name, kind] : kCommands) {
    const UiCommandTable::Entry* entry = bridge_.commands().Find(name);
    // A fatal check, because the next line dereferences the entry.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, kind) << name;
    // Counted before the skip below, so commands that are not run still enter the totals.
    ++counts[static_cast<int>(kind)];
    if (not_run.count(name)) continue;
    const Outcome outcome = Ask(json::Value{{"cmd", name}}.dump());
    EXPECT_EQ(outcome.answers, 1) << name;
    EXPECT_EQ(outcome.code, 0) << name;
    // A void command answers null on success, and a JSON command must answer something else, even
    // when it is refused or finds nothing, for example false or an empty array. Direct commands
    // are held to neither rule, just to one answer without a code.
    if (kind == UiCommandKind::kVoid) {
      EXPECT_TRUE(outcome.value.is_null()) << name;
    }
    if (kind == UiCommandKind::kJson) {
      EXPECT_FALSE(outcome.value.is_null()) << name;
    }
  }
  // The three totals add up to the table: 84 + 18 + 14 = 116. Moving a command to another kind
  // changes two of them.
  EXPECT_EQ(counts[static_cast<int>(UiCommandKind::kVoid)], 84u);
  EXPECT_EQ(counts[static_cast<int>(UiCommandKind::kJson)], 18u);
  EXPECT_EQ(counts[static_cast<int>(UiCommandKind::kDirect)], 14u);
}

// Every command of the table is sent by a control of a page (its name
// stands quoted in the pages' scripts), or its operation is reached by the
// native menus, the keys or the browser itself, as listed here with where.
// A command that nothing sends is a feature no user has.
TEST_F(UiBridgeTest, EveryCommandHasAControlThatSendsIt) {
  // Keys are command names; the texts tell the reader where the operation is reached and are not
  // checked by the code. The list is enforced the other way round too: a command named here fails
  // the test once a page sends it.
  const std::map<std::string, std::string> reached_otherwise = {
      {"tab.navigate", "the address bar's Enter (omnibox.open) and agents' navigation"},
      {"tab.duplicate", "the tab's item menu and its shortcut"},
      {"tab.sleep", "the tab's item menu"},
      {"tab.openIn", "the tab's item menu (Open in another space or account)"},
      {"tab.reopen", "the main menu's and the keys' Reopen Closed Tab"},
      {"folder.rename", "the folder's item menu opens the folder sheet, which sends folder.update"},
      {"find.stop", "the browser stops finding when the find bar's sheet closes"},
      {"app.quit", "the main menu's Quit and its shortcut"},
      {"app.restart", "the browser restarts itself to install a staged update"},
      {"window.control", "the desktop's own window buttons"},
  };
  // All page sources are joined into one string, so it does not matter which page sends a command,
  // just that one of them does.
  std::string scripts;
  // The pages are read from the source tree given at compile time, so the test needs that tree to
  // be present where it runs.
  const std::filesystem::path ui = std::filesystem::path(ZELTO_SOURCE_DIR) / "ui";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    const std::filesystem::path& path = entry.path();
    // The extension shim talks to the extension bridge, and the message
    // tables hold texts, not commands.
    if (path.string().find("extension-shim") != std::string::npos || path.filename() == "messages_en.js") continue;
    // The iterator yields directories too; they drop out here along with styles and images, having
    // neither extension.
    if (path.extension() != ".js" && path.extension() != ".html") continue;
    // A file that cannot be read adds nothing, and any command that just this file sends is then
    // reported as sent by no page.
    scripts += core::ReadFile(path.string()).value_or("");
  }
  // Without page text the commands on the list above would pass their "not sent" check for no
  // reason, and the others would each fail with a misleading message.
  ASSERT_FALSE(scripts.empty());
  for (const auto& [name, entry] : bridge_.commands().entries()) {
    // The quotes are part of the search, so 'ext.install' is not found inside 'ext.installFile'. A
    // page has to write the name whole in one of the three quote styles; a name put together from
    // pieces at run time would count as not sent.
    const bool sent = scripts.find("'" + name + "'") != std::string::npos ||
                      scripts.find("\"" + name + "\"") != std::string::npos ||
                      scripts.find("`" + name + "`") != std::string::npos;
    if (reached_otherwise.count(name)) {
      EXPECT_FALSE(sent) << name << " is sent by a page now; take it off the list of commands reached otherwise";
      continue;
    }
    EXPECT_TRUE(sent) << name << " is sent by no page";
  }
}

// Members that are missing, null or of the wrong type are treated as not given. The command then
// falls back, leaves the stored value alone or answers with a refusal value, but it does not fail
// with a code.
TEST_F(UiBridgeTest, CommandsReadTheirMembersTolerantly) {
  // A text as "limit" is ignored instead of failing the command; the answer is an empty array
  // because this controller has no history yet.
  EXPECT_EQ(Ask(R"({"cmd":"history.search","limit":"x"})").value, json::Value::array());
  const std::string id = Ask(R"({"cmd":"space.create","name":"Work"})").value.get<std::string>();
  ASSERT_NE(controller_.workspace().FindSpace(id), nullptr);
  EXPECT_EQ(controller_.workspace().FindSpace(id)->name, "Work");
  // A null name leaves the name alone; a present string changes it.
  Ask(R"({"cmd":"space.update","id":")" + id + R"(","name":null,"icon":"star"})");
  EXPECT_EQ(controller_.workspace().FindSpace(id)->name, "Work");
  EXPECT_EQ(controller_.workspace().FindSpace(id)->icon, "star");
  // An absent value is refused without asking the operation.
  EXPECT_EQ(Ask(R"({"cmd":"settings.set","key":"theme"})").value, json::Value(false));
  EXPECT_EQ(Ask(R"({"cmd":"proxy.setConfig","key":"killSwitch"})").value, json::Value(false));
  // The same URL twice gives the same bookmark.
  const json::Value first = Ask(R"({"cmd":"bookmark.add","url":"https://a.example/","title":"A"})").value;
  EXPECT_EQ(Ask(R"({"cmd":"bookmark.add","url":"https://a.example/"})").value, first);
  // An unknown extension is an ordinary answer and no failure. The parentheses around the expected
  // value are needed because the preprocessor does not treat braces as grouping and would split
  // the macro's arguments at the comma.
  EXPECT_EQ(Ask(R"({"cmd":"ext.click","id":"x"})").value, (json::Value{{"delivered", false}}));
  EXPECT_EQ(Ask(R"({"cmd":"shortcuts.set","id":"no.such"})").value,
            (json::Value{{"ok", false}, {"problem", "unknown"}}));
}

// The limit is cut to a whole number and held between 1 and 1000, and the newest visit comes
// first.
TEST_F(UiBridgeTest, HistorySearchClampsItsLimitAndGivesSixMembers) {
  // Five visits more than the cap, each to its own URL so that none merge. The times run from 1000
  // to 2004, which makes number 1004 the newest.
  for (int i = 0; i < 1005; ++i) {
    controller_.history().AddVisit("https://www.site.example/" + std::to_string(i), "Page", "", 1000 + i);
  }
  // 5000 is lowered to 1000 although 1005 entries exist. Below, -3 is raised to 1, and 2.9 loses
  // its fraction and gives 2.
  EXPECT_EQ(Ask(R"({"cmd":"history.search","limit":5000})").value.size(), 1000u);
  EXPECT_EQ(Ask(R"({"cmd":"history.search","limit":-3})").value.size(), 1u);
  EXPECT_EQ(Ask(R"({"cmd":"history.search","limit":2.9})").value.size(), 2u);
  const json::Value newest = Ask(R"({"cmd":"history.search","limit":1})").value[0];
  EXPECT_EQ(newest, (json::Value{{"url", "https://www.site.example/1004"},
                                 {"title", "Page"},
                                 {"spaceId", ""},
                                 {"time", 2004},
                                 {"visits", 1},
                                 {"host", "site.example"}}));

  Ask(R"({"cmd":"data.clear"})");  // no kinds flagged: nothing goes
  // A request without flags must not be read as "clear everything": all 1005 entries are still
  // there.
  EXPECT_EQ(controller_.history().entries.size(), 1005u);
  Ask(R"({"cmd":"data.clear","history":true})");
  EXPECT_TRUE(controller_.history().entries.empty());
}

// Follows one tab and two spaces through the commands and checks the workspace after each step.
// The steps build on each other: the folder takes the tab made first, and deleting the folder must
// leave that tab alive.
TEST_F(UiBridgeTest, TabAndFolderCommandsPassTheirMembersOn) {
  const std::string space = controller_.workspace().data.active_space_id;
  // Without "spaceId" the new tab goes to the active space, and the answer is its id, which the
  // later requests carry.
  const std::string tab = Ask(R"({"cmd":"tab.new"})").value.get<std::string>();
  // This pointer is used just for the next checks. Later steps look the tab up again by id, since
  // commands may change the tabs in between.
  const core::Tab* made = controller_.workspace().FindTab(tab);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->space_id, space);
  // In front by default; without a window there is nothing to show it in,
  // so the tab gets its runtime and stays behind.
  EXPECT_NE(controller_.runtime(tab), nullptr);

  // Only the string elements of "tabIds" move into the new folder.
  const std::string folder =
      Ask(R"({"cmd":"folder.create","name":"Group","tabIds":[7,")" + tab + R"(",null]})").value.get<std::string>();
  ASSERT_NE(controller_.workspace().FindFolder(folder), nullptr);
  EXPECT_EQ(controller_.workspace().FindTab(tab)->folder_id, folder);

  // "folder.update" with only a route leaves the name and colour alone.
  const core::Folder before = *controller_.workspace().FindFolder(folder);
  // The 7 is no string, so the name counts as not given, while the valid "proxy" in the same
  // request still takes effect.
  Ask(R"({"cmd":"folder.update","id":")" + folder + R"(","proxy":"direct","name":7})");
  const core::Folder* after = controller_.workspace().FindFolder(folder);
  EXPECT_EQ(after->proxy, "direct");
  EXPECT_EQ(after->name, before.name);
  EXPECT_EQ(after->color, before.color);

  // Leaving "value" out leaves the folder open; it takes an explicit true to collapse it.
  Ask(R"({"cmd":"folder.collapse","id":")" + folder + R"("})");
  EXPECT_FALSE(controller_.workspace().FindFolder(folder)->collapsed);
  Ask(R"({"cmd":"folder.collapse","id":")" + folder + R"(","value":true})");
  EXPECT_TRUE(controller_.workspace().FindFolder(folder)->collapsed);
  Ask(R"({"cmd":"folder.delete","id":")" + folder + R"("})");
  EXPECT_EQ(controller_.workspace().FindFolder(folder), nullptr);
  EXPECT_NE(controller_.workspace().FindTab(tab), nullptr);  // kept without "closeTabs"

  const std::string other = Ask(R"({"cmd":"space.create","name":"Other"})").value.get<std::string>();
  // Read after the second space was made, so the comparison below shows the effect of "tab.new"
  // alone.
  const std::string active_space = controller_.workspace().data.active_space_id;
  // With "foreground" false the tab is filed in the named space and the active space stays as it
  // was.
  const std::string behind =
      Ask(R"({"cmd":"tab.new","spaceId":")" + other + R"(","foreground":false})").value.get<std::string>();
  EXPECT_EQ(controller_.workspace().FindTab(behind)->space_id, other);
  EXPECT_EQ(controller_.workspace().data.active_space_id, active_space);
  // Unlike a deleted folder, whose tab was kept, a deleted space leaves no tab filed under its id.
  Ask(R"({"cmd":"space.delete","id":")" + other + R"("})");
  EXPECT_EQ(controller_.workspace().FindSpace(other), nullptr);
  EXPECT_TRUE(controller_.workspace().TabsOf(other).empty());
}

// A workspace with two spaces, a nested folder, an account, a new-tab page
// and a page whose title carries a stray byte.
class UiStateTest : public UiBridgeTest {
 protected:
  // A sidebar page made for the controller, every script sent to it kept in
  // `scripts`.
  engine::GObjectPtr<WebKitWebView> SidebarPage(std::vector<std::string>& scripts) {
    // The controller gets a bridge of its own, separate from the fixture's bridge_ that Ask uses.
    // Both work on the same controller, so their documents can be compared.
    controller_.SetUiBridgeForTesting(std::make_unique<UiBridge>(&controller_));
    // The sink holds a reference to the caller's vector, which must live for as long as the
    // controller may send scripts. The surface argument is dropped, so scripts for other surfaces
    // would land in the same list.
    controller_.SetScriptSinkForTesting([&scripts](UiSurface, const std::string& script) { scripts.push_back(script); });
    // Nothing is loaded into this view. The tests call OnUiLoadEnd themselves to say that the page
    // is ready, and they must keep the returned pointer, because they name the page by its view.
    auto view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kUi), nullptr)));
    controller_.OnUiBrowserCreated(UiSurface::kSidebar, view.get());
    return view;
  }

  // The base set-up runs first for the engine and the directory. The data is then built so that
  // each rule of the document shows: folders stored out of space order, a route on a parent folder
  // alone, an active tab that is a new-tab page, and a bookmark for a page that is not active.
  void SetUp() override {
    UiBridgeTest::SetUp();
    using testing::FolderKind;
    core::WorkspaceData data = testing::MakeDocument({testing::MakeSpace("s1", "One"), testing::MakeSpace("s2", "Two")});
    // f2 of the second space is stored first on purpose, so grouping by space gives a different
    // order from the stored one. f1 names node "n1" as its route, and f1b lies inside it without a
    // route of its own.
    data.folders = {testing::MakeFolder("f2", "s2", FolderKind::kPlain),
                    testing::MakeFolder("f1", "s1", FolderKind::kPlain, "", "n1"),
                    testing::MakeFolder("f1b", "s1", FolderKind::kPlain, "f1"),
                    testing::MakeFolder("acc", "s1", FolderKind::kAccount)};
    core::Tab page = testing::MakeTab("t1", "s1", "f1b");
    page.url = "HTTPS://Example.com/x";
    page.title = std::string("bad \xff title \xe4\xb8\xad");
    core::Tab newtab = testing::MakeTab("t2", "s1", "acc");
    // The address is an internal one and the title is a stored text; the tests expect the address
    // to be hidden, and the title to differ between the tab list and the active page.
    newtab.url = "tarvok://newtab/acc/";
    newtab.title = "stored";
    core::Tab other = testing::MakeTab("t3", "s2", "f2");
    other.url = "https://www.other.example/page";
    data.tabs = {page, newtab, other};
    data.spaces[0].active_tab_id = "t2";
    core::Bookmark bookmark;
    bookmark.id = "b1";
    bookmark.url = "https://www.other.example/page";
    bookmark.title = "Other";
    data.bookmarks = {bookmark};
    // The whole workspace is replaced at once, and data is moved from, so every change to it has
    // to come before this line.
    controller_.workspace() = core::Workspace(std::move(data));

    auto proxies = std::make_unique<ProxyManager>(dir_.path(), nullptr);
    core::ProxyNode node;
    // The id must be the one f1 carries as its route, or the folder would not resolve to this
    // node.
    node.id = "n1";
    node.name = "Tokyo";
    node.server = "127.0.0.1";
    node.port = 1080;
    node.region = "JP";
    // Filled in before the hand-over below, after which the controller owns the manager and this
    // pointer is empty.
    proxies->data().nodes = {node};
    controller_.SetManagersForTesting(std::move(proxies),
                                      std::make_unique<ExtensionsManager>(dir_.Child("Extensions"), nullptr),
                                      std::make_unique<UpdateManager>(dir_.path(), nullptr));
    DownloadEntry download;
    download.id = 4;
    download.name = "a.zip";
    controller_.downloads().AddDownloadForTesting(download);
    controller_.SetStatusForTesting("https://hover.example/", true);
  }

  // Builds the document anew on each call, so a change made between two calls shows in the second.
  json::Value State() { return json::Parse(bridge_.BuildState()); }

  // Gives the member names in the order the parsed object yields them, so the lists they are
  // compared with are written alphabetically.
  static std::vector<std::string> Keys(const json::Value& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
  }
};

// Pins the names, shape and values of the state document for the set-up data. Adding, renaming or
// dropping a member means changing the lists and counts here along with the code that writes it.
TEST_F(UiStateTest, DocumentHasEveryMemberInShapeAndOrder) {
  const std::string text = bridge_.BuildState();
  const json::Value state = json::Parse(text);
  using Names = std::vector<std::string>;
  EXPECT_EQ(Keys(state), (Names{"active", "activeSpaceId", "activeTabId", "bookmarks", "downloads", "env",
                                "extensions", "extensionsRestart", "folderDepthMax", "folders", "localization", "mcp",
                                "palette", "proxy", "searchEngines", "selectedFolderId", "settings", "shortcuts",
                                "spaces", "tabs", "update"}));
  EXPECT_EQ(Keys(state["spaces"][0]), (Names{"color", "icon", "id", "name", "proxy", "resolvedProxy", "tabCount"}));
  EXPECT_EQ(json::Arr(state, "spaces").size(), 2u);
  // t1 and t2 both belong to s1, so tabs that lie in folders count for the space as well.
  EXPECT_EQ(state["spaces"][0]["tabCount"], 2);
  // Folders come grouped by space in space order, not in stored order.
  std::vector<std::string> folder_ids;
  for (const json::Value& folder : state["folders"]) folder_ids.push_back(folder["id"]);
  // f2 was stored first but comes last, since s2 is the second space; within s1 the stored order
  // f1, f1b, acc is kept.
  EXPECT_EQ(folder_ids, (Names{"f1", "f1b", "acc", "f2"}));
  EXPECT_EQ(Keys(state["folders"][0]), (Names{"collapsed", "color", "depth", "id", "isolated", "name", "parentId",
                                              "proxy", "resolvedProxy", "spaceId", "tabCount"}));
  // Depth counts from 1 for a folder directly in its space, so f1b inside f1 has 2, which equals
  // "folderDepthMax" below.
  EXPECT_EQ(state["folders"][0]["depth"], 1);
  EXPECT_EQ(state["folders"][1]["depth"], 2);
  EXPECT_EQ(state["folders"][0]["tabCount"], 1);  // its child's tab
  // The folder's own route picks the node; its child inherits it.
  EXPECT_EQ(state["folders"][0]["resolvedProxy"]["mode"], "node");
  EXPECT_EQ(state["folders"][0]["resolvedProxy"]["node"]["id"], "n1");
  EXPECT_EQ(state["folders"][1]["resolvedProxy"]["inherited"], true);
  // The space has no route of its own and falls through to the global one.
  EXPECT_EQ(state["spaces"][0]["resolvedProxy"]["sourceKind"], "global");

  EXPECT_EQ(Keys(state["tabs"][0]), (Names{"favicon", "folderId", "host", "id", "loading", "newtab", "pinned",
                                           "session", "sleeping", "spaceId", "title", "url"}));
  std::vector<std::string> tab_ids;
  for (const json::Value& tab : state["tabs"]) tab_ids.push_back(tab["id"]);
  EXPECT_EQ(tab_ids, (Names{"t1", "t2", "t3"}));
  const json::Value& newtab = state["tabs"][1];
  EXPECT_EQ(newtab["url"], "");
  EXPECT_EQ(newtab["host"], "");
  EXPECT_EQ(newtab["newtab"], true);
  // The tab list replaces the stored title of a new-tab page by its localized one, while "active"
  // below still gives "stored" for the same tab.
  EXPECT_EQ(newtab["title"], "tab.newTitle");  // no language files here: the key itself
  EXPECT_EQ(newtab["session"], "acc");
  // No runtime has been set for any tab in this test, so the tab counts as asleep.
  EXPECT_EQ(newtab["sleeping"], true);
  // Bad bytes become U+FFFD; Chinese text stays unescaped.
  EXPECT_NE(text.find("bad \xef\xbf\xbd title \xe4\xb8\xad"), std::string::npos);
  // The text is written directly, not dumped from a document: it must be
  // byte for byte what the document library would write for the same value.
  EXPECT_EQ(text, UiJsonText(state));

  const json::Value& active = state["active"];
  EXPECT_EQ(Keys(active).size(), 21u);
  EXPECT_EQ(active["id"], "t2");
  EXPECT_EQ(active["title"], "stored");
  EXPECT_EQ(active["url"], "");
  // The bookmark belongs to the page of t3, and the active tab is t2.
  EXPECT_EQ(active["bookmarkId"], "");
  EXPECT_EQ(active["secure"], false);
  // Without a runtime the active page reports resting values: zoom 100 and a progress of 1.0,
  // meaning nothing is loading.
  EXPECT_EQ(active["zoom"], 100);
  EXPECT_EQ(active["progress"], 1.0);
  EXPECT_EQ(active["canBack"], false);
  EXPECT_EQ(active["networkContext"], "acc");
  EXPECT_EQ(active["statusUrl"], "https://hover.example/");

  EXPECT_EQ(Keys(state["bookmarks"][0]), (Names{"favicon", "host", "id", "title", "url"}));
  EXPECT_EQ(state["bookmarks"][0]["host"], "other.example");
  EXPECT_EQ(Keys(state["downloads"][0]),
            (Names{"finished", "id", "name", "path", "percent", "received", "speed", "state", "total"}));
  EXPECT_EQ(Keys(state["settings"]).size(), 24u);
  // These two are kept out of "settings"; the shortcuts have a top-level member of their own.
  EXPECT_FALSE(state["settings"].contains("shortcuts"));
  EXPECT_FALSE(state["settings"].contains("onboardingVersion"));
  // The members "chromium" and "cef" carry the WebKit and GTK versions here. They are compared
  // with what the engine reports at run time, so a system with other library versions still
  // passes.
  EXPECT_EQ(state["env"], (json::Value{{"os", "linux"},
                                       {"customTitlebar", false},
                                       {"maximized", true},
                                       {"app", "Tarvok"},
                                       {"version", "0.3.8"},
                                       {"chromium", engine::WebKitVersion()},
                                       {"cef", engine::GtkVersion()}}));
  EXPECT_EQ(state["palette"], json::Value(core::SpacePalette()));
  EXPECT_EQ(state["folderDepthMax"], 2);
  EXPECT_EQ(Keys(state["proxy"]).size(), 11u);
  // The flag is made from the region "JP" as two regional indicator symbols, U+1F1E6 plus the
  // letter's distance from A: J is 9 further, U+1F1EF, and P is 15 further, U+1F1F5.
  EXPECT_EQ(state["proxy"]["nodes"][0]["flag"], "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5");
  EXPECT_EQ(json::Arr(state, "searchEngines").size(), core::SearchEngines().size());
  EXPECT_EQ(json::Arr(state, "shortcuts").size(), 48u);
}

// An extension's permissions come from its manifest as it is now: read
// once, and again after the file changed (an update in place).
TEST_F(UiStateTest, ExtensionPermissionsFollowTheManifest) {
  const std::string folder = dir_.Child("ext");
  std::filesystem::create_directories(folder);
  testing::WriteFileForTest(folder + "/manifest.json", R"({"name": "E", "version": "1", "permissions": ["tabs"]})");
  // The optional is dereferenced unchecked, so the manifest written just above has to be readable.
  core::ExtensionInfo entry = *core::ReadExtensionManifest(folder, {"en"});
  entry.id = core::UnpackedExtensionId(folder);
  entry.source = "folder";
  controller_.extensions_manager()->registry().Upsert(entry);
  // Each call builds a whole new document and takes the first extension, so it shows what a page
  // would get at that moment.
  const auto permissions = [&] { return json::Value(json::Arr(json::Arr(State(), "extensions").at(0), "permissions")); };
  EXPECT_EQ(permissions(), json::Parse(R"(["tabs"])"));
  EXPECT_EQ(permissions(), json::Parse(R"(["tabs"])"));
  // The registry entry is left as it was, with version 1, so the new permissions can come from
  // nowhere but the file.
  testing::WriteFileForTest(folder + "/manifest.json",
                            R"({"name": "E", "version": "2", "permissions": ["tabs", "storage"],
                                "host_permissions": ["https://*.example/*"]})");
  // The host patterns follow the named permissions in one list.
  EXPECT_EQ(permissions(), json::Parse(R"(["tabs", "storage", "https://*.example/*"])"));
  std::filesystem::remove(folder + "/manifest.json");
  // A manifest that has gone gives an empty list, not the last one read.
  EXPECT_EQ(permissions(), json::Value::array());
}

// A tab counts as awake when its runtime has a view or waits for its context; a runtime alone is
// not enough. The active page's members come from the runtime of the active tab.
TEST_F(UiStateTest, RuntimesDecideSleepingAndTheActivePageMembers) {
  TabRuntime waiting;
  waiting.waiting_for_profile = true;
  controller_.SetRuntimeForTesting("t1", waiting);
  TabRuntime loading;
  loading.loading = true;
  loading.progress = 0.25;
  loading.can_go_back = true;
  controller_.SetRuntimeForTesting("t2", loading);
  const json::Value state = State();
  EXPECT_EQ(state["tabs"][0]["sleeping"], false);  // waiting for its context counts as awake
  EXPECT_EQ(state["tabs"][1]["sleeping"], true);   // a runtime without view or wait
  // Loading is taken from the runtime on its own, so it can be true for a tab that is listed as
  // sleeping.
  EXPECT_EQ(state["tabs"][1]["loading"], true);
  EXPECT_EQ(state["active"]["progress"], 0.25);
  EXPECT_EQ(state["active"]["canBack"], true);

  // Without an active tab, "active" is empty and every member is still there.
  controller_.workspace().data.spaces[0].active_tab_id = "";
  // Removes t1 and t2, all tabs of the first space, and leaves t3 in the second, so there is no
  // other tab in the space to take over as active.
  controller_.workspace().data.tabs.erase(controller_.workspace().data.tabs.begin(),
                                          controller_.workspace().data.tabs.begin() + 2);
  const json::Value empty = State();
  EXPECT_EQ(empty["active"], json::Value::object());
  EXPECT_EQ(Keys(empty).size(), 21u);
}

// The document travels inside a script, so it passes through a layer of quoting on the way. The
// text taken back out is compared byte for byte, because comparing parsed values would let a
// changed escape slip through.
TEST(StatePushScriptTest, PagesGetTheDocumentWithEveryCharacterIntact) {
  // Documents as JSON.stringify would write them, so the text that comes
  // back must be the same bytes.
  for (const std::string& document : {
           // The cases go from an empty object over quotes, backslashes and control characters to
           // U+2028 and U+2029, which are plain characters in JSON but line separators to
           // JavaScript, and a backslash right before the closing quote. The split literals keep
           // the following b and c from being read as further hex digits.
           std::string(R"({})"),
           std::string(R"({"title":"it's a 'quoted' title"})"),
           std::string(R"({"path":"C:\\dir\\file","say":"\"hi\"","lines":"one\ntwo\r\tthree\u0001"})"),
           std::string("{\"seps\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\",\"text\":\"\xC3\xA9\xE5\xB7\xA5\xF0\x9F\x98\x80\"}"),
           std::string(R"({"end":"\\"})"),
       }) {
    const std::string script = StatePushScript(document, 7);
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
    // The guard in the script makes it do nothing on a page that has no zelto object.
    EXPECT_EQ(script.rfind("window.zelto&&zelto._state(", 0), 0u) << script;
    EXPECT_EQ(testing::DocumentPushedBy(script), document) << script;
  }
}

// The answer to "state.get", the first push after a load and a freshly built document must all
// hold the same value, as nothing changes between the three.
TEST_F(UiStateTest, StateGetEqualsThePushedDocument) {
  std::vector<std::string> scripts;
  const auto view = SidebarPage(scripts);
  const json::Value answered = Ask(R"({"cmd":"state.get"})").value;
  // The end of the load is what triggers the first push, and it has to be exactly one script.
  controller_.OnUiLoadEnd(UiSurface::kSidebar, view.get());
  ASSERT_EQ(scripts.size(), 1u);
  const std::string document = bridge_.BuildState();
  EXPECT_EQ(json::Parse(testing::DocumentPushedBy(scripts[0])), json::Parse(document));
  EXPECT_EQ(answered, json::Parse(document));
  EXPECT_TRUE(answered.is_object());
}

// Pushes after the first carry only what changed; the page, running its own
// script, ends up with the document the browser holds after every kind of
// change, and asks for the whole document when it missed a push.
TEST_F(UiStateTest, PatchedPagesHoldTheBrowsersDocument) {
  std::vector<std::string> scripts;
  const auto view = SidebarPage(scripts);
  // The first script carries the whole document; it is the base that the later patches are applied
  // to, so the page must run it first.
  controller_.OnUiLoadEnd(UiSurface::kSidebar, view.get());
  testing::PushedPage page;
  ASSERT_EQ(scripts.size(), 1u);
  page.Run(scripts[0]);

  core::Workspace& workspace = controller_.workspace();
  // The changes run in this order and build on one another: "move" takes the last tab, the one
  // "add" has just made. t1 has to survive them all, because the lost patch below renames it
  // again.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"rename", [&] { workspace.UpdateTab("t1", std::nullopt, "it's \"new\"\n\xe2\x80\xa8", std::nullopt); }},
      {"add", [&] { workspace.AddTab("s1", "https://example.com/a", "", ""); }},
      {"move", [&] { ASSERT_TRUE(workspace.MoveTab(workspace.data.tabs.back().id, "f1b", "t1")); }},
      {"remove", [&] { workspace.data.tabs.erase(workspace.data.tabs.begin()); }},
      {"space", [&] { workspace.data.active_space_id = "s2"; }},
      {"bookmark", [&] { workspace.data.bookmarks.clear(); }},
      {"download", [&] { controller_.downloads().ClearForTesting(); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    const size_t sent = scripts.size();
    controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll);
    // One change gives one script, and by its prefix it must be a patch and not the whole document
    // again.
    ASSERT_EQ(scripts.size(), sent + 1) << name;
    EXPECT_EQ(scripts.back().rfind("window.zelto&&zelto._patch(", 0), 0u) << name;
    page.Run(scripts.back());
    // Compared after each change, so the first kind of change that a patch gets wrong is named,
    // rather than a difference at the end.
    EXPECT_EQ(json::Parse(page.Document()), json::Parse(bridge_.BuildState())) << name;
  }
  EXPECT_EQ(page.resyncs(), 0);
  // Nothing changed: nothing is sent.
  controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  // One whole document and seven patches make eight scripts, so the flush just above added none.
  EXPECT_EQ(scripts.size(), changes.size() + 1);

  // A patch lost on the way: the page keeps what it has and asks again, and
  // the browser's answer is the whole document.
  workspace.UpdateTab("t1", std::nullopt, "lost", std::nullopt);
  // This script is deliberately not run on the page. The second rename gets a flush of its own,
  // since a single flush would put both into one patch and leave no gap to notice.
  controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  workspace.UpdateTab("t1", std::nullopt, "after", std::nullopt);
  controller_.state_pusher().FlushState(BrowserController::PushMode::kForceAll);
  // Kept to show that the page does not apply a patch whose predecessor it missed; it asks once
  // for a resync and its document stays the same.
  const std::string held = page.Document();
  page.Run(scripts.back());
  EXPECT_EQ(page.resyncs(), 1);
  EXPECT_EQ(page.Document(), held);
  // Stands for the browser receiving the page's request. The reply goes to the page shown in this
  // view and starts again from a whole document.
  controller_.ResyncUiState(view.get());
  EXPECT_EQ(scripts.back().rfind("window.zelto&&zelto._state(", 0), 0u);
  page.Run(scripts.back());
  EXPECT_EQ(json::Parse(page.Document()), json::Parse(bridge_.BuildState()));
}

// The bridge behind the real router, asked from a UI page.
class UiBridgePageTest : public UiBridgeTest {
 protected:
  // Puts the fixture's bridge behind a real router and a real view. The pages are served and the
  // router attached before the load, so the page is asked with everything in place. A fatal
  // failure here, such as no display, keeps the test body from running.
  void SetUp() override {
    UiBridgeTest::SetUp();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    testing::ServePages(engine::WebContextKind::kUi,
                        {{"/main.html", "<!doctype html><title>ui</title><iframe src='tarvok://ui/frame.html'></iframe>"},
                         {"/frame.html", "<!doctype html><title>frame</title>"}});
    // The router gets a plain pointer to a bridge it does not own, which is why TearDown takes it
    // out again.
    router_.AddHandler(&bridge_, false);
    view_ = std::make_unique<testing::TestView>(engine::WebContextKind::kUi, engine::UiNetworkSession());
    ASSERT_TRUE(router_.AttachView(view_->get()));
    ASSERT_TRUE(view_->Load("tarvok://ui/main.html"));
  }
  // Done while the bridge still exists, so the router is left with no pointer to it when the
  // members are destroyed.
  void TearDown() override { router_.RemoveHandler(&bridge_); }

  // Runs the query in the page and waits for its promise. Success comes back as {"ok": value} and
  // failure as [code, message], so the two cannot be confused in the returned JSON text.
  // JSON.parse also requires every successful answer to be valid JSON.
  std::string AskFromPage(const std::string& request) {
    // The dump turns the request into a quoted script literal: {"cmd":"tab.new"} becomes
    // "{\"cmd\":\"tab.new\"}". Without it the request would be read as script instead of text.
    return view_->Run("return await new Promise((resolve) => zeltoQuery({request: " + json::Value(request).dump() +
                      ", onSuccess: (r) => resolve({ok: JSON.parse(r)}),"
                      " onFailure: (code, message) => resolve([code, message])}));");
  }

  // Declared before the view, so the view is destroyed first, while the router it is attached to
  // still exists.
  engine::MessageRouter router_;
  std::unique_ptr<testing::TestView> view_;
};

// The same refusals as in the direct test, now seen from the page's side, with code and message
// intact after the way through the router.
TEST_F(UiBridgePageTest, PageQueriesGetTheirAnswersAndFailures) {
  EXPECT_EQ(AskFromPage("[]"), R"([400,"bad request"])");
  EXPECT_EQ(AskFromPage("{"), R"([400,"bad request"])");
  EXPECT_EQ(AskFromPage("{}"), R"([404,"unknown command: "])");
  EXPECT_EQ(AskFromPage(R"({"cmd":"Tab.New"})"), R"([404,"unknown command: Tab.New"])");
  // A void command reaches the page as null, and an unknown folder id is no failure.
  EXPECT_EQ(AskFromPage(R"({"cmd":"folder.select","id":"nothing"})"), R"({"ok":null})");
  const json::Value state = json::Parse(AskFromPage(R"({"cmd":"state.get"})"));
  EXPECT_EQ(json::Str(state["ok"], "activeSpaceId"), controller_.workspace().data.active_space_id);
  // The subframe has no query function; the bridge refuses it as well when
  // the router hands it a query of a frame that is not the main one.
  EXPECT_EQ(view_->RunUntil("return !!frames[0] && typeof frames[0].zeltoQuery;", R"("undefined")"),
            R"("undefined")");
  // Every query above has been answered, so the router must hold none back.
  EXPECT_EQ(router_.GetPendingCount(), 0u);
}

TEST_F(UiBridgePageTest, OnlyTheUiPageCanRunCommands) {
  // Off the UI origin the page has no query function at all, so nothing it
  // does reaches a command; back under the origin it runs them again.
  testing::LoopbackServer server("<!doctype html><title>web</title>");
  // The same view with the same router still attached goes to a web page, so the missing function
  // depends on the page's origin and not on the view.
  ASSERT_TRUE(view_->Load(server.url()));
  EXPECT_EQ(view_->Run("return typeof zeltoQuery;"), R"("undefined")");
  const size_t tabs = controller_.workspace().data.tabs.size();
  ASSERT_TRUE(view_->Load("tarvok://ui/main.html"));
  // A successful answer starts with {"ok":" and so matches at position 1, right after the brace; a
  // failure is an array and would not match. The opening quote also shows that the value is a
  // text, the new tab's id.
  EXPECT_EQ(AskFromPage(R"({"cmd":"tab.new"})").find("\"ok\":\""), 1u);
  // Exactly one tab more than before the return, so the command ran once.
  EXPECT_EQ(controller_.workspace().data.tabs.size(), tabs + 1);
}

}  // namespace
}  // namespace zelto
