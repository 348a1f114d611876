// The agent tools against the real browser: an agent drives the server with
// the official MCP client (over streamable HTTP, SSE and the stdio bridge)
// and the test checks what the browser does: the sidebar page, the workspace
// after a restart, the proxy a space's requests leave by. The tables of
// cases call the tool dispatcher directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/download_list.h"
#include "browser/controller/ui_bridge.h"
#include "browser/mcp/server.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/mcp_agent.h"
#include "support/mcp_test_support.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/window_input.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::ProxyServer;
using testing::RunScript;
using testing::SpinUntil;

// Runs a whole browser inside the test process, once per test, with its profile in a temporary
// directory, and checks it from the agent's side and from its own data and pages. Agent() sends
// calls through a client session and yields "isError" and "result" pairs, read with Error();
// Tool() skips the transport and yields the raw tool result, read with Value() and ErrorOf().
// Nearly every check on the browser's pages waits with SpinUntil, because the browser shares the
// test's thread and moves on while that loop runs. Stop() followed by Start() on the same
// directory stands for a restart, so what is found afterwards came from disk.
constexpr char kProxiedHost[] = "routed.test";

// One browser with the real UI pages, its agent server switched on at a free
// port, and the ways an agent reaches it.
class AgentBrowser {
 public:
  // Prepares the profile without starting anything. Both files have to be in place before Start(),
  // which is when the browser picks up the enabled server, its port and the finished onboarding.
  AgentBrowser() : port_(testing::FreePortRange(40)) {
    core::WriteFileAtomic(dir_.Child("data/mcp.json"),
                          json::Value{{"enabled", true}, {"port", port_}}.dump());
    core::Workspace workspace;
    workspace.data.settings.onboarded = true;
    core::WriteFileAtomic(dir_.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
  }
  // Stops the browser before the members go, so the profile directory still exists while the
  // browser shuts down. It does nothing more if the test already stopped it or SetUp failed before
  // Start().
  ~AgentBrowser() { Stop(); }

  // Can be called again after Stop(): the directory and so the files stay the same, and a new
  // controller loads them. The two variables are set before InitPaths() so that the paths point at
  // this profile and at the UI pages in the source tree.
  void Start() {
    setenv("ZELTO_USER_DATA_DIR", dir_.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", (testing::SourceDir() + "/ui").c_str(), 1);
    platform::InitPaths();
    testing::EnsureEngineStarted();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    // Waits for the sidebar's page as well as the window, since Sidebar() needs a loaded page to
    // run scripts in. The sheet's page is not waited for, so a test that uses Sheet() first waits
    // for it itself.
    SpinUntil([&] { return controller_->window() && controller_->ui_loaded(UiSurface::kSidebar); }, 20000);
  }

  // Quits through the close sequence and waits until the window is gone before destroying the
  // controller, so the browser shuts down as it does for a user. A second call returns at once.
  void Stop() {
    if (!controller_) return;
    controller_->close_sequence().RequestQuit();
    SpinUntil([&] { return controller_->window() == nullptr; }, 20000);
    controller_.reset();
  }

  // Valid between Start() and Stop(), as are ws() and server(): all three go through controller_,
  // which is null outside that time. References and pointers taken from them do not outlive a
  // Stop().
  BrowserController& c() { return *controller_; }
  const core::Workspace& ws() { return controller_->workspace(); }
  const testing::TempDir& dir() const { return dir_; }
  McpServer& server() { return *controller_->mcp_server(); }

  // One tool call through the dispatcher, waiting for a later answer.
  json::Value Tool(const std::string& name, const json::Value& arguments = json::Value::object()) {
    // The callback fills these two locals by reference, so an answer given during the call and one
    // given later are handled alike: the wait ends at its first check or keeps the browser running
    // for up to 20 seconds. On a timeout the result is still null and the failure names the tool.
    json::Value result;
    bool done = false;
    server().CallToolOnUiThread(name, arguments, [&](const json::Value& answer) {
      result = answer;
      done = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return done; }, 20000)) << name;
    return result;
  }

  // Tool calls made by the official client in one session; for each its
  // {"isError", "result"}.
  json::Value Agent(const std::string& transport, const std::vector<json::Value>& calls) {
    // The stdio bridge is a program that gets the profile's data directory, while the HTTP
    // transports get the server's address and token. An agent over stdio is therefore told neither
    // port nor token by the test.
    const bool stdio = transport == "stdio";
    testing::McpAgent agent(transport,
                            stdio ? std::string(ZELTO_BINARY_DIR) + "/tests/mcp_bridge_host"
                                  : "http://127.0.0.1:" + std::to_string(server().bound_port()),
                            stdio ? dir_.Child("data") : server().token());
    // A failed connection is recorded but does not end the method. The answers hold one entry per
    // call, in the order of the calls, and the tests index them by that position.
    EXPECT_TRUE(agent.connected()) << transport;
    json::Value answers = json::Value::array();
    for (const json::Value& call : calls) {
      answers.push_back(agent.Call(json::Str(call, "name"), json::Obj(call, "arguments")));
    }
    return answers;
  }

  // Runs a function body in the sheet's page and returns its result as text, where a boolean comes
  // back as the word true or false. The body needs its own return statement.
  std::string Sheet(const std::string& body) {
    return RunScript(controller_->ui_browser(UiSurface::kSheet), body);
  }
  // Repeats the script until it gives true or 10 seconds pass. Since it may run many times, the
  // script should only look; clicks and other changes go through Sheet() once.
  bool SheetShows(const std::string& body) {
    return SpinUntil([&] { return Sheet(body) == "true"; }, 10000);
  }

  // The same as Sheet(), for the sidebar's page.
  std::string Sidebar(const std::string& body) {
    return RunScript(controller_->ui_browser(UiSurface::kSidebar), body);
  }
  // Polls like SheetShows(), because the sidebar follows a change of the workspace a little later.
  bool SidebarShows(const std::string& body) {
    return SpinUntil([&] { return Sidebar(body) == "true"; }, 10000);
  }

 private:
  // Declared before the controller so that it is destroyed after it: members go in reverse order,
  // and the directory is removed last.
  testing::TempDir dir_;
  int port_;
  std::unique_ptr<BrowserController> controller_;
};

// Builds one entry for Agent(), which reads exactly these two keys.
json::Value Call(const std::string& name, const json::Value& arguments) {
  return json::Value{{"name", name}, {"arguments", arguments}};
}

// For the answers of Agent(), whose payload is under "result". Results of Tool() keep theirs under
// another key and need ErrorOf().
std::string Error(const json::Value& result) { return json::Str(json::Obj(result, "result"), "error"); }

// Writes the selector into the script as a JSON string, which is also a valid JavaScript literal,
// so selectors with single or double quotes need no escaping by the caller.
std::string SidebarHas(const std::string& selector) {
  return "return document.querySelector(" + json::Value(selector).dump() + ") !== null;";
}

// True once the element is gone, so polling it waits for a removal. Negating a poll for
// SidebarHas() would instead pass or fail on the time limit.
std::string SidebarLacks(const std::string& selector) {
  return "return document.querySelector(" + json::Value(selector).dump() + ") === null;";
}

// GoogleTest makes a new fixture for each test, so every test has its own browser and profile,
// while the display and the private network are set up once for the suite.
class McpToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the engine starts any thread or process, so the proxies and the
    // engine share one private loopback network.
    testing::TestDisplay();
    // Kept rather than checked here, so that SetUp can fail each test with the reason.
    network_error_ = new std::string(testing::PrivateNetworkNamespaceError());
  }

  // Checks what the machine must offer before the browser starts, so a missing display or client
  // is reported as such and not as a timeout. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_EQ(*network_error_, "") << "the tests need a private network namespace (run as root)";
    ASSERT_TRUE(std::filesystem::exists(testing::SourceDir() + "/tests/browser/mcp_sdk/node_modules"))
        << "run scripts/setup to install the MCP client";
    browser_.Start();
    ASSERT_NE(browser_.c().window(), nullptr);
    ASSERT_TRUE(browser_.server().running());
  }

  // A pointer, so the static itself needs no destructor at exit. SetUp dereferences it, which
  // relies on SetUpTestSuite having run first.
  static std::string* network_error_;
  AgentBrowser browser_;
};

std::string* McpToolsTest::network_error_ = nullptr;

// Each step uses another session, and mostly another transport, so what one agent made must be
// found by the next through the browser's own state and not through the session.
TEST_F(McpToolsTest, AgentShapesSpacesAndFoldersThatShowAtOnceAndSurviveARestart) {
  // Remembered because this space has to take over when the agent's space is deleted, and is then
  // the last one, which cannot be deleted.
  const std::string first_space = browser_.ws().data.active_space_id;
  json::Value created = browser_.Agent("http", {Call("tarvok_space_manage", {{"action", "create"},
                                                                             {"name", "Agent Space"},
                                                                             {"color", "#20BF6B"}})});
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["isError"], false);
  const std::string space = json::Str(created[0]["result"], "spaceId");
  ASSERT_NE(browser_.ws().FindSpace(space), nullptr);
  EXPECT_TRUE(browser_.SidebarShows(SidebarHas(".space-button[data-id='" + space + "'][data-label='Agent Space']")));

  // The order matters: the folder call names no space, so it lands in the active one, which the
  // call before it has just changed.
  json::Value made = browser_.Agent(
      "sse", {Call("tarvok_space_manage", {{"action", "activate"}, {"spaceId", space}}),
              Call("tarvok_folder_manage", {{"action", "create"}, {"isolated", true}, {"name", "Agent Account"}})});
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]["result"]["activeSpaceId"], space);
  const std::string account = json::Str(made[1]["result"], "folderId");
  EXPECT_EQ(made[1]["result"]["spaceId"], space);
  // Used only until the restart. Stop() destroys the workspace this points into, so later checks
  // look the folder up again by its id.
  const core::Folder* folder = browser_.ws().FindFolder(account);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isolated);
  EXPECT_EQ(folder->space_id, space);
  EXPECT_TRUE(browser_.SidebarShows(SidebarHas(".folder-row[data-id='" + account + "'][data-label='Agent Account']")));
  // The state document the pages render from has both too.
  const json::Value page_state = json::Parse(browser_.c().ui_bridge()->BuildState());
  EXPECT_NE(page_state.dump().find("Agent Account"), std::string::npos);

  browser_.Stop();
  browser_.Start();
  ASSERT_NE(browser_.ws().FindSpace(space), nullptr);
  ASSERT_NE(browser_.ws().FindFolder(account), nullptr);
  // The server came back on its own with its settings, and the agent sees
  // what it made; the state it gets carries no token.
  json::Value state = browser_.Agent("stdio", {Call("tarvok_get_state", json::Value::object())});
  ASSERT_EQ(state.size(), 1u);
  const json::Value& document = state[0]["result"];
  EXPECT_EQ(document["activeSpaceId"], space);
  EXPECT_NE(document.dump().find("Agent Account"), std::string::npos);
  EXPECT_FALSE(document["mcp"].contains("token"));
  // Searches the whole text, so the token would be found under any key and not just in the "mcp"
  // member.
  EXPECT_EQ(document.dump().find(browser_.server().token()), std::string::npos);

  json::Value changed = browser_.Agent(
      "http",
      {Call("tarvok_space_manage", {{"action", "update"}, {"spaceId", space}, {"name", "Renamed Space"}}),
       Call("tarvok_folder_manage", {{"action", "update"}, {"folderId", account}, {"name", "Renamed Account"}})});
  EXPECT_EQ(browser_.ws().FindSpace(space)->name, "Renamed Space");
  EXPECT_EQ(browser_.ws().FindFolder(account)->name, "Renamed Account");
  // First waits for the title element, then compares its text. The second script reads textContent
  // directly and would throw if the row were not there yet.
  EXPECT_TRUE(browser_.SidebarShows(SidebarHas(".folder-row[data-id='" + account + "'] .title")) &&
              browser_.SidebarShows("return document.querySelector(\".folder-row[data-id='" + account +
                                    "'] .title\").textContent === 'Renamed Account';"));

  // Each call depends on the one before. The folder goes while its space still exists; the agent's
  // space goes and the first one becomes active; the first is then the last and is refused; the
  // update names the folder deleted at the start and finds nothing.
  json::Value removed = browser_.Agent(
      "http", {Call("tarvok_folder_manage", {{"action", "delete"}, {"folderId", account}}),
               Call("tarvok_space_manage", {{"action", "delete"}, {"spaceId", space}}),
               Call("tarvok_space_manage", {{"action", "delete"}, {"spaceId", first_space}}),
               Call("tarvok_folder_manage", {{"action", "update"}, {"folderId", account}})});
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[0]["result"]["deletedFolderId"], account);
  EXPECT_EQ(removed[1]["result"]["activeSpaceId"], first_space);
  // Errors of the tools are tool results marked as errors, not protocol
  // errors: the client received them all.
  EXPECT_EQ(removed[2]["isError"], true);
  EXPECT_EQ(Error(removed[2]), "Cannot delete the last remaining workspace");
  EXPECT_EQ(Error(removed[3]), "Folder/Account not found: " + account);
  EXPECT_EQ(browser_.ws().FindSpace(space), nullptr);
  EXPECT_EQ(browser_.ws().data.spaces.size(), 1u);
  EXPECT_TRUE(browser_.SidebarShows(SidebarLacks(".space-button[data-id='" + space + "']")));
}

// Where a tool result lands in its structured content.
const json::Value& Value(const json::Value& result) { return json::Obj(result, "structuredContent"); }

// For results of Tool(), whose payload is the structured content.
std::string ErrorOf(const json::Value& result) { return json::Str(Value(result), "error"); }

TEST_F(McpToolsTest, SpaceAndFolderToolsFollowTheirDefaultsAndMessages) {
  const std::string first = browser_.ws().data.active_space_id;
  struct Case {
    const char* tool;
    json::Value arguments;
    const char* error;  // nullptr: a success
  } cases[] = {
      {"tarvok_space_manage", {{"action", "rename"}, {"spaceId", "nope"}}, "Workspace not found: nope"},
      {"tarvok_space_manage", {{"action", "rename"}}, "Unknown space action: rename"},
      {"tarvok_space_manage", {{"action", "delete"}}, "Cannot delete the last remaining workspace"},
      {"tarvok_folder_manage", {{"action", "collapse"}, {"folderId", "nope"}}, "Folder/Account not found: nope"},
      {"tarvok_folder_manage", {{"action", "fold"}}, "Folder/Account not found: "},
      {"tarvok_space_manage", json::Value::object(), nullptr},
      {"tarvok_folder_manage", {{"action", "select"}, {"folderId", ""}}, nullptr},
  };
  // The messages show the order of the checks. "rename" with space "nope" complains about the
  // space, so the id is looked up first; without an id the active space is used and the action is
  // what fails. Folders have no such fallback: "fold" without an id reports a folder with an empty
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    json::Value result = browser_.Tool(c.tool, c.arguments);
    // Holds both ways: a case without a message must also not be marked as an error.
    EXPECT_EQ(result["isError"], c.error != nullptr);
    if (c.error) {
      EXPECT_EQ(ErrorOf(result), c.error);
    }
  }
  // Without arguments the tool lists the spaces. One entry shows that none of the cases above made
  // or removed a space.
  EXPECT_EQ(Value(browser_.Tool("tarvok_space_manage"))["spaces"].size(), 1u);

  // A space without arguments takes the defaults; the answer names what was
  // asked for.
  json::Value made = Value(browser_.Tool("tarvok_space_manage", {{"action", "create"}}));
  const std::string second = json::Str(made, "spaceId");
  EXPECT_EQ(made["name"], "New Workspace");
  EXPECT_EQ(made["proxy"], "");
  const core::Space* space = browser_.ws().FindSpace(second);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->name, "New Workspace");
  EXPECT_EQ(space->icon, "i:briefcase");
  // An update with only a colour changes nothing else, and a colour the
  // workspace refuses still answers ok.
  EXPECT_EQ(Value(browser_.Tool("tarvok_space_manage", {{"action", "update"}, {"spaceId", second}, {"color", "#FA8231"}}))["ok"], true);
  EXPECT_EQ(browser_.ws().FindSpace(second)->color, "#FA8231");
  EXPECT_EQ(browser_.ws().FindSpace(second)->name, "New Workspace");
  EXPECT_EQ(Value(browser_.Tool("tarvok_space_manage", {{"action", "update"}, {"spaceId", second}, {"color", "red"}}))["ok"], true);
  EXPECT_EQ(browser_.ws().FindSpace(second)->color, "#FA8231");

  // Folders: "Account" and "Group" by default; the list covers every space
  // unless filtered.
  json::Value account = Value(browser_.Tool("tarvok_folder_manage", {{"action", "create"}, {"isolated", true}}));
  EXPECT_EQ(account["name"], "Account");
  EXPECT_EQ(browser_.ws().FindFolder(json::Str(account, "folderId"))->name, "Account");
  json::Value group = Value(browser_.Tool("tarvok_folder_manage", {{"action", "create"}, {"spaceId", second}}));
  EXPECT_EQ(group["name"], "Group");
  EXPECT_EQ(group["isolated"], false);
  const std::string group_id = json::Str(group, "folderId");
  // The account went to the active space and the group to the second one, so the unfiltered list
  // has two entries and the filter on the second space leaves one. An unknown space gives an empty
  // list, not an error.
  EXPECT_EQ(Value(browser_.Tool("tarvok_folder_manage"))["folders"].size(), 2u);
  json::Value listed = Value(browser_.Tool("tarvok_folder_manage", {{"spaceId", second}}));
  ASSERT_EQ(listed["folders"].size(), 1u);
  EXPECT_EQ(listed["folders"][0]["kind"], "group");
  EXPECT_EQ(listed["folders"][0]["color"], "#4B7BEC");
  EXPECT_EQ(Value(browser_.Tool("tarvok_folder_manage", {{"spaceId", "nope"}}))["folders"].size(), 0u);

  // A folder of another space cannot be selected: the answer shows what is.
  const std::string selected = browser_.c().folders().ActiveTargetFolder();
  // Creating the second space did not activate it, so the group lies outside the active space and
  // the selection stays as it was read above.
  EXPECT_EQ(Value(browser_.Tool("tarvok_folder_manage", {{"action", "select"}, {"folderId", group_id}}))["selectedFolderId"], selected);
  json::Value collapsed = Value(browser_.Tool("tarvok_folder_manage", {{"action", "collapse"}, {"folderId", group_id}}));
  EXPECT_EQ(collapsed["collapsed"], true);
  EXPECT_TRUE(browser_.ws().FindFolder(group_id)->collapsed);

  // A group deleted without its tabs leaves them in the space.
  const std::string tab = browser_.c().NewTab(second, "about:blank", false, "", group_id);
  ASSERT_EQ(browser_.ws().FindTab(tab)->folder_id, group_id);
  browser_.Tool("tarvok_folder_manage", {{"action", "delete"}, {"folderId", group_id}, {"closeTabs", false}});
  EXPECT_EQ(browser_.ws().FindFolder(group_id), nullptr);
  ASSERT_NE(browser_.ws().FindTab(tab), nullptr);
  EXPECT_EQ(browser_.ws().FindTab(tab)->folder_id, "");

  // Deleting the active space answers the space that took over.
  browser_.Tool("tarvok_space_manage", {{"action", "activate"}, {"spaceId", second}});
  // Without an id the active space is deleted, which is the second one after the call above. The
  // same call was refused in the table because there was just one space then.
  json::Value deleted = Value(browser_.Tool("tarvok_space_manage", {{"action", "delete"}}));
  EXPECT_EQ(deleted["deletedSpaceId"], second);
  EXPECT_EQ(deleted["activeSpaceId"], first);

  // The state without tabs and proxy has exactly its seven members.
  json::Value state = Value(browser_.Tool("tarvok_get_state", {{"includeTabs", false}, {"includeProxy", false}}));
  // Compares the full list of names in the order the document yields them, so a member added to or
  // dropped from the state fails here.
  std::vector<std::string> members;
  for (const auto& [key, value] : state.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"activeSpaceId", "activeTabId", "folders", "mcp", "ok",
                                                "selectedFolderId", "spaces"}));
  // The text "false" is not the boolean false, so the default applies and the tabs are included.
  EXPECT_EQ(Value(browser_.Tool("tarvok_get_state", {{"includeTabs", "false"}})).contains("tabs"), true);
}

TEST_F(McpToolsTest, ProxyToolsHideSecretsAndRouteASpaceThroughItsNode) {
  ProxyServer proxy(ProxyServer::Kind::kHttp, {kProxiedHost});
  ASSERT_TRUE(proxy.ok());
  testing::TestSite site;
  site.Serve("/routed", "text/html", "<!doctype html><title>Routed</title>");
  // The node gets a user name, a password and a uuid so that the searches below could find them;
  // with empty fields they would prove nothing.
  core::ProxyNode node = testing::MakeProxyNode("node-http", "http", "127.0.0.1", proxy.port());
  node.name = "Loopback";
  node.username = "agent-user";
  node.password = "agent-secret";
  node.uuid = "5f1c0e2a-0000-4000-8000-000000000001";
  // Replaces the manager's list directly, without an import, so the node's id is known and the
  // status has exactly one node.
  browser_.c().proxy_manager()->data().nodes = {node};

  json::Value status = browser_.Tool("tarvok_proxy_status");
  EXPECT_EQ(status["isError"], false);
  ASSERT_EQ(Value(status)["nodes"].size(), 1u);
  // Refers into status, which must therefore stay alive and unchanged while the fields are
  // checked.
  const json::Value& shown = Value(status)["nodes"][0];
  for (const char* hidden : {"uri", "username", "uuid"}) EXPECT_FALSE(shown.contains(hidden)) << hidden;
  EXPECT_EQ(shown["name"], "Loopback");
  for (const char* kept : {"cipher", "flag", "id", "latency", "localPort", "network", "port", "reality", "region",
                           "server", "sni", "subscriptionId", "testedAt", "tls", "type"}) {
    // Checks that the field is present and not what it holds, so the agent's view keeps the same
    // shape for fields a node leaves empty.
    EXPECT_TRUE(shown.contains(kept)) << kept;
  }
  // The text of the whole answer is searched too, which would catch a secret copied into another
  // field or a message.
  EXPECT_EQ(status.dump().find("agent-secret"), std::string::npos);
  EXPECT_EQ(status.dump().find("agent-user"), std::string::npos);
  ASSERT_EQ(Value(status)["routing"].size(), 1u);
  EXPECT_EQ(Value(status)["routing"][0]["folders"], json::Value::array());

  struct Case {
    const char* tool;
    json::Value arguments;
    const char* error;
  } refusals[] = {
      {"tarvok_proxy_route", {{"targetKind", "Space"}}, "Invalid targetKind: Space"},
      {"tarvok_proxy_route", json::Value::object(), "Invalid targetKind: "},
      {"tarvok_proxy_route", {{"targetKind", "folder"}, {"targetId", "nope"}}, "Folder/Account not found: nope"},
      {"tarvok_proxy_route", {{"targetKind", "space"}, {"targetId", "nope"}}, "Workspace not found: nope"},
      {"tarvok_proxy_test", {{"action", "ping"}}, "Unknown proxy test action: ping"},
      {"tarvok_proxy_import", {{"action", "import"}}, "Unknown proxy import action: import"},
  };
  // Every case here is a refusal, so the message is never null as it may be in the table for
  // spaces. "Space" with a capital letter fails because the kinds are matched exactly.
  for (const Case& c : refusals) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    json::Value result = browser_.Tool(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(ErrorOf(result), c.error);
  }

  // Bound without a target id: the active space; its next request leaves by
  // the node, the only way the site's name resolves.
  const std::string space = browser_.ws().data.active_space_id;
  json::Value routed = Value(browser_.Tool("tarvok_proxy_route", {{"targetKind", "space"}, {"proxy", "node-http"}}));
  EXPECT_EQ(routed["targetId"], space);
  EXPECT_EQ(routed["resolvedProxy"]["node"]["id"], "node-http");
  EXPECT_EQ(browser_.ws().FindSpace(space)->proxy, "node-http");
  // Opened after the space is bound, so its first request already has the route.
  const std::string tab = browser_.c().NewTab(space, site.Url(kProxiedHost, "/routed"), true, "", "");
  // The proxy's log shows that the request went out through the node; the title below shows that
  // the page came back the same way. The tab is looked up afresh in each round because its record
  // may change while the browser runs.
  EXPECT_TRUE(SpinUntil([&] { return proxy.CountInLog(kProxiedHost) > 0; }, 15000)) << proxy.Log();
  EXPECT_TRUE(SpinUntil([&] { return browser_.ws().FindTab(tab) && browser_.ws().FindTab(tab)->title == "Routed"; },
                        15000));
  // "inherit" is stored as the empty route, and the answer says what was sent.
  json::Value inherited = Value(browser_.Tool("tarvok_proxy_route", {{"targetKind", "space"}, {"proxy", "inherit"}}));
  EXPECT_EQ(inherited["proxy"], "inherit");
  EXPECT_EQ(browser_.ws().FindSpace(space)->proxy, "");
  EXPECT_EQ(inherited["resolvedProxy"]["inherited"], true);

  // The asynchronous tools answer through their completion, with the agent
  // view of the nodes.
  json::Value latency = browser_.Tool("tarvok_proxy_test");
  ASSERT_TRUE(Value(latency).contains("nodes"));
  EXPECT_EQ(Value(latency)["nodes"].dump().find("agent-user"), std::string::npos);
  json::Value imported = browser_.Tool("tarvok_proxy_import", {{"input", ""}});
  // The outcome of importing an empty input is left open. What must hold is that the error mark
  // and "ok" agree, whichever it is.
  EXPECT_EQ(imported["isError"], Value(imported)["ok"] != true);
  EXPECT_TRUE(Value(imported).contains("totalNodes"));
  EXPECT_EQ(Value(browser_.Tool("tarvok_proxy_import", {{"action", "remove_node"}, {"id", "nope"}}))["ok"], false);
}

TEST_F(McpToolsTest, LibraryToolClampsItsLimitAndSearchesAsEachListDoes) {
  core::Workspace& workspace = browser_.c().workspace();
  const std::string space = workspace.data.active_space_id;
  // More than the upper limit of 500, so that a request for 1000 entries shows the cut: 500 come
  // back out of 520.
  for (int i = 0; i < 520; ++i) {
    workspace.AddBookmark("https://bulk.test/" + std::to_string(i), "Bulk " + std::to_string(i), "", 1000 + i);
  }
  auto count = [&](const json::Value& arguments, const char* list) {
    return Value(browser_.Tool("tarvok_library", arguments))[list].size();
  };
  // Traces the clamp: 0 and -5 are raised to 1, 1000 is lowered to 500, 2.9 is cut to 2, and the
  // text "7" is no number and gives the default of 50. Null stands for an argument that is not
  // sent at all.
  struct Limit {
    json::Value limit;
    size_t entries;
  } limits[] = {{nullptr, 50u}, {0, 1u}, {-5, 1u}, {1000, 500u}, {2.9, 2u}, {"7", 50u}};
  for (const Limit& c : limits) {
    SCOPED_TRACE(c.limit.dump());
    json::Value arguments{{"section", "bookmarks"}};
    if (!c.limit.is_null()) arguments["limit"] = c.limit;
    EXPECT_EQ(count(arguments, "bookmarks"), c.entries);
  }

  json::Value added = browser_.Tool("tarvok_library", {{"section", "bookmarks"}, {"action", "add"},
                                                       {"url", "https://mail.test/inbox"}, {"title", "mail inbox"}});
  const std::string bookmark = json::Str(Value(added), "bookmarkId");
  ASSERT_NE(workspace.FindBookmark(bookmark), nullptr);
  json::Value again = browser_.Tool("tarvok_library", {{"section", "bookmarks"}, {"action", "add"},
                                                       {"url", "https://mail.test/inbox"}, {"title", "Other"}});
  // A URL that is already bookmarked gives back the existing id, and the title sent with the
  // second call is dropped.
  EXPECT_EQ(Value(again)["bookmarkId"], bookmark);
  EXPECT_EQ(workspace.FindBookmark(bookmark)->title, "mail inbox");
  // No section is given, so this also shows that bookmarks are the default.
  EXPECT_EQ(ErrorOf(browser_.Tool("tarvok_library", {{"action", "add"}})), "Missing bookmark 'url'");
  // Bookmarks match byte for byte, across the space between title and URL.
  EXPECT_EQ(count({{"query", "MAIL"}}, "bookmarks"), 0u);
  EXPECT_EQ(count({{"query", "inbox https://ma"}}, "bookmarks"), 1u);

  browser_.c().history().AddVisit("https://mail.test/inbox", "mail inbox", space, 2000);
  // Visited later and in a space id the workspace does not have, so it tells apart both the order
  // by time and the filter by space.
  browser_.c().history().AddVisit("https://news.test/", "News", "elsewhere", 3000);
  // The history matches without letter case, newest first.
  EXPECT_EQ(count({{"section", "history"}, {"query", "MAIL"}}, "history"), 1u);
  // The history has no "add": the call is not refused and answers the list, with the visit at 3000
  // before the one at 2000.
  json::Value history = Value(browser_.Tool("tarvok_library", {{"section", "history"}, {"action", "add"}}));
  ASSERT_EQ(history["history"].size(), 2u);
  EXPECT_EQ(history["history"][0]["url"], "https://news.test/");
  EXPECT_EQ(history["history"][0]["spaceId"], "elsewhere");
  EXPECT_EQ(history["history"][1]["visits"], 1);
  EXPECT_EQ(count({{"section", "history"}, {"spaceId", space}}, "history"), 1u);
  // With a space id just that space's visits go, leaving one; the call without an id then clears
  // the rest.
  browser_.Tool("tarvok_library", {{"section", "history"}, {"action", "clear"}, {"spaceId", "elsewhere"}});
  EXPECT_EQ(count({{"section", "history"}}, "history"), 1u);
  browser_.Tool("tarvok_library", {{"section", "history"}, {"action", "clear"}});
  EXPECT_EQ(Value(browser_.Tool("tarvok_library", {{"section", "history"}})), (json::Value{{"history", json::Value::array()}, {"ok", true}}));

  DownloadEntry running;
  running.id = 7;
  running.name = "big.iso";
  running.url = "https://files.test/big.iso";
  // A copy of the running entry, so the two differ just in id, state and finish time.
  DownloadEntry finished = running;
  finished.id = 6;
  finished.state = "complete";
  finished.finished = 4000;
  browser_.c().downloads().AddDownloadForTesting(running);
  browser_.c().downloads().AddDownloadForTesting(finished);
  json::Value downloads = Value(browser_.Tool("tarvok_library", {{"section", "downloads"}, {"limit", 1}}));
  // Both entries come back although the limit was 1: the limit does not apply to downloads.
  ASSERT_EQ(downloads["downloads"].size(), 2u);
  EXPECT_EQ(downloads["downloads"][0]["url"], "https://files.test/big.iso");
  EXPECT_EQ(downloads["downloads"][1]["finishedAt"], 4000);
  browser_.Tool("tarvok_library", {{"section", "downloads"}, {"action", "clear"}});
  // Clearing drops the finished download and keeps the one still running.
  EXPECT_EQ(count({{"section", "downloads"}}, "downloads"), 1u);
  EXPECT_EQ(ErrorOf(browser_.Tool("tarvok_library", {{"section", "Bookmarks"}})), "Unknown library section: Bookmarks");
}

// The access token as the discovery file holds it now.
std::string TokenOnDisk(const AgentBrowser& browser) {
  // Reads the file on each call, so it tells what was saved and not what the server holds in
  // memory.
  return json::Str(json::Parse(core::ReadFile(browser.dir().Child("data/mcp.json")).value_or("")), "token");
}

TEST_F(McpToolsTest, AgentsSettingsSwitchTheServerMoveItsPortAndSurviveARestart) {
  // Start() waits for the sidebar alone, and the scripts below need the sheet's page.
  ASSERT_TRUE(SpinUntil([&] { return browser_.c().ui_loaded(UiSurface::kSheet); }, 20000));
  browser_.c().sheets().ShowSheet("settings", json::Value{{"section", "agents"}});
  ASSERT_TRUE(browser_.SheetShows("return document.getElementById('agents-enabled')?.checked === true;"));
  EXPECT_TRUE(browser_.SheetShows("return document.getElementById('agents-status').textContent === "
                                  "'Listening on port " + std::to_string(browser_.server().bound_port()) + "';"));
  const std::string first_token = browser_.server().token();
  // Nothing of the page, nor the state it renders from, holds the token.
  EXPECT_EQ(browser_.Sheet("return document.body.innerText.includes(" + json::Value(first_token).dump() + ");"),
            "false");
  EXPECT_EQ(browser_.c().ui_bridge()->BuildState().find(first_token), std::string::npos);

  // Clicks in the page instead of calling the server, so the way from the control through the
  // bridge to the server is covered. The returned 1 merely gives the script a result.
  browser_.Sheet("document.getElementById('agents-enabled').click(); return 1;");
  ASSERT_TRUE(SpinUntil([&] { return !browser_.server().running(); }, 10000));
  EXPECT_TRUE(browser_.SheetShows("return document.getElementById('agents-status').textContent === 'Switched off';"));
  EXPECT_FALSE(browser_.server().enabled());

  // A port the server would refuse is not sent; a good one is.
  const int configured = browser_.server().configured_port();
  // Setting a value from a script fires no input event, so the script sends one itself for the
  // page to notice the new text. Port 80 must mark the field as invalid and leave the configured
  // port alone.
  browser_.Sheet("const f = document.getElementById('agents-port'); f.value = '80';"
                 "f.dispatchEvent(new Event('input')); document.getElementById('agents-port-apply').click(); return 1;");
  EXPECT_TRUE(browser_.SheetShows("return document.getElementById('agents-port').getAttribute('aria-invalid') === 'true';"));
  EXPECT_EQ(browser_.server().configured_port(), configured);
  // Sent with Enter this time, where the refused port went by the button. The server is off here,
  // so the move shows in the configured port now and in the bound port after it is switched on
  // again.
  const int moved = testing::FreePortRange(40);
  browser_.Sheet("const f = document.getElementById('agents-port'); f.value = '" + std::to_string(moved) +
                 "'; f.dispatchEvent(new Event('input'));"
                 "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return 1;");
  ASSERT_TRUE(SpinUntil([&] { return browser_.server().configured_port() == moved; }, 10000));

  browser_.Sheet("document.getElementById('agents-enabled').click(); return 1;");
  ASSERT_TRUE(SpinUntil([&] { return browser_.server().running(); }, 10000));
  EXPECT_EQ(browser_.server().bound_port(), moved);
  EXPECT_TRUE(browser_.SheetShows("return document.getElementById('agents-address').textContent === "
                                  "'http://127.0.0.1:" + std::to_string(moved) + "/mcp';"));

  browser_.Sheet("document.getElementById('agents-reset-token').click(); return 1;");
  ASSERT_TRUE(SpinUntil([&] { return browser_.server().token() != first_token; }, 10000));
  const std::string second_token = browser_.server().token();
  // The file has to hold the new token as soon as the server does, because agents are pointed to
  // the file for it.
  EXPECT_EQ(TokenOnDisk(browser_), second_token);
  // An agent with the old token is refused; one with the new is served.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(testing::HttpExchange(moved, testing::HttpRequestText("POST", "/mcp", moved, ping,
                                                                  {"Authorization: Bearer " + first_token}))
                .status,
            401);
  json::Value served;
  // The request waits for its answer, so it runs on its own thread while this one keeps the
  // browser's loop going. The refused request above could be made directly: it is answered without
  // that loop.
  std::thread agent([&] {
    served = json::Parse(testing::HttpExchange(moved, testing::HttpRequestText("POST", "/mcp", moved, ping,
                                                                               {"Authorization: Bearer " + second_token}))
                             .body);
  });
  SpinUntil([&] { return !served.is_null(); }, 10000);
  // A thread that is still joinable when it is destroyed ends the whole program, so the join has
  // to come before the end of the test.
  agent.join();
  EXPECT_EQ(served["result"], json::Value::object());

  browser_.Sheet("document.getElementById('agents-check').click(); return 1;");
  // The number is the count of tools the server offers, so adding or removing a tool means
  // changing this text.
  EXPECT_TRUE(browser_.SheetShows("return document.getElementById('agents-notice').textContent === '20 tools answer';"));

  // Switch, port and token were all changed through the page, so finding them after the restart
  // shows that each was saved.
  browser_.Stop();
  browser_.Start();
  EXPECT_TRUE(browser_.server().enabled());
  EXPECT_TRUE(browser_.server().running());
  EXPECT_EQ(browser_.server().bound_port(), moved);
  EXPECT_EQ(browser_.server().token(), second_token);
}

TEST_F(McpToolsTest, CopiedClientConfigurationStartsTheBridgeAndSaysWhereTheTokenIs) {
  ASSERT_TRUE(SpinUntil([&] { return browser_.c().ui_loaded(UiSurface::kSheet); }, 20000));
  browser_.c().sheets().ShowSheet("settings", json::Value{{"section", "agents"}});
  ASSERT_TRUE(browser_.SheetShows("return document.getElementById('agents-copy') !== null;"));
  browser_.Sheet("document.getElementById('agents-copy').click(); return 1;");
  // Declared outside the wait so that the last text read is still there for the failure messages.
  std::string copied;
  EXPECT_TRUE(SpinUntil(
      [&] {
        // Read anew in each round, as the clipboard may be empty or hold older text until the page
        // has copied. The "--mcp" argument marks the text as the expected configuration.
        copied = testing::RunCommand("xclip -selection clipboard -o 2>/dev/null");
        return copied.find("--mcp") != std::string::npos;
      },
      10000))
      << copied;
  // The search includes the space after the colon, so it depends on how the configuration is laid
  // out and not just on its content.
  EXPECT_NE(copied.find("\"command\": \"" + McpServer::CurrentExecutablePath() + "\""), std::string::npos) << copied;
  EXPECT_NE(copied.find("http://127.0.0.1:" + std::to_string(browser_.server().bound_port()) + "/mcp"),
            std::string::npos);
  EXPECT_NE(copied.find(browser_.dir().Child("data/mcp.json")), std::string::npos) << copied;
  // The text names the file that holds the token but not the token, so a configuration pasted
  // elsewhere does not give it away and stays usable after a token reset.
  EXPECT_EQ(copied.find(browser_.server().token()), std::string::npos);
}

}  // namespace
}  // namespace zelto
