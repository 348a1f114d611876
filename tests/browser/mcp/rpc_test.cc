// JSON-RPC dispatch, resources, prompts, the tool catalogue and the tool
// result envelope, called as the UI thread calls them.
#include <gtest/gtest.h>

#include <set>

#include "browser/mcp/server.h"
#include "browser/mcp/tools.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"
#include "support/workspace_builder.h"

namespace zelto {
namespace {

using testing::FakeMcpController;
using testing::TempDir;

// Sends JSON-RPC requests straight into McpServer's dispatch and compares the answers with exact
// expected JSON. Request builds the envelope, Call passes it to HandleRpcOnUiThread and hands back
// the captured answer, and the tests pick members out of it. The fixture server is never started
// or enabled, so no listener is involved. The plain tests at the end leave out the server and call
// ToolResult and McpToolCall directly, with a FakeMcpController whose fields supply the workspace,
// tab runtimes and proxy status.
class McpRpcTest : public ::testing::Test {
 protected:
  // The poster runs a task at once on the calling thread, so nothing posted can still be pending
  // when a call returns. The null argument stands where other tests pass a change callback.
  McpRpcTest() : server_(&controller_, dir_.path(), nullptr, [](std::function<void()> f) { f(); }) {}

  // Dispatches and returns the one answer, failing when there is not exactly one.
  json::Value Call(const json::Value& request) {
    // The lambda writes to these locals by reference, so the answer has to arrive before
    // HandleRpcOnUiThread returns. Counting catches a dropped answer as well as a second one,
    // which would otherwise silently overwrite the first.
    int answers = 0;
    json::Value answer;
    server_.HandleRpcOnUiThread(request, [&](const json::Value& response) {
      ++answers;
      answer = response;
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a missing answer the caller goes on with a null value.
    EXPECT_EQ(answers, 1);
    return answer;
  }
  // Sends params even when the caller gives none, as an empty object. Tests that need a request
  // without params or with another id write the JSON themselves.
  json::Value Request(const std::string& method, json::Value params = json::Value::object()) {
    return json::Value{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}};
  }

  testing::NoPortVariable no_port_variable_;
  TempDir dir_;
  FakeMcpController controller_;
  // Declared last, so it is built after the controller and directory it is given and destroyed
  // before them.
  McpServer server_;
};

// A request that is not an object gets -32600 with a null id, even if an entry inside the batch
// carries one. An object keeps its own id in the error. A missing or non-string method counts as
// an empty name, which is why that message ends after the colon.
TEST_F(McpRpcTest, MalformedRequestsAreAnsweredWithTheirErrors) {
  struct Case {
    const char* name;
    json::Value request;
    json::Value expected;
  };
  auto error = [](json::Value id, int code, const char* message) {
    return json::Value{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
  };
  // Params of the wrong type read as absent: with params [1], tools/call finds no name and answers
  // just as it does for an empty one. URIs are matched case-sensitively and repeated in the
  // message as sent.
  const Case cases[] = {
      {"batch", json::Value::array({{{"id", 1}, {"method", "ping"}}}),
       error(nullptr, -32600, "Invalid Request")},
      {"bare string", "ping", error(nullptr, -32600, "Invalid Request")},
      {"no method", {{"id", 3}}, error(3, -32601, "Method not found: ")},
      {"notifications without slash", {{"id", 3}, {"method", "notifications"}},
       error(3, -32601, "Method not found: notifications")},
      {"method not a string", {{"id", "a"}, {"method", 5}}, error("a", -32601, "Method not found: ")},
      {"tool without name", {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", ""}}}},
       error(1, -32602, "Missing tool name")},
      {"params an array", {{"id", 1}, {"method", "tools/call"}, {"params", json::Value::array({1})}},
       error(1, -32602, "Missing tool name")},
      {"resource in capitals", {{"id", 1}, {"method", "resources/read"}, {"params", {{"uri", "TARVOK://state"}}}},
       error(1, -32602, "Unknown resource URI: TARVOK://state")},
      {"resource without uri", {{"id", 1}, {"method", "resources/read"}},
       error(1, -32602, "Unknown resource URI: ")},
      {"prompt without name", {{"id", 1}, {"method", "prompts/get"}}, error(1, -32602, "Unknown prompt: ")},
      {"unknown prompt", {{"id", 1}, {"method", "prompts/get"}, {"params", {{"name", "x"}}}},
       error(1, -32602, "Unknown prompt: x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.request), c.expected);
  }
}

// The id comes back with its JSON type kept, even for an object, which JSON-RPC itself does not
// allow as an id.
TEST_F(McpRpcTest, IdsOfEveryKindAreEchoed) {
  for (const json::Value& id : {json::Value(nullptr), json::Value("x"), json::Value(1.5),
                                json::Value{{"nested", json::Value::array({1})}}}) {
    json::Value answer = Call({{"id", id}, {"method", "ping"}});
    EXPECT_EQ(answer, json::Value({{"id", id}, {"jsonrpc", "2.0"}, {"result", json::Value::object()}}));
  }
  // A notification carries no id, yet dispatch still answers it once. The id then reads as null
  // and the result is an empty object, as for ping.
  EXPECT_EQ(Call({{"method", "notifications/initialized"}})["id"], nullptr);
  EXPECT_EQ(Call({{"method", "notifications/initialized"}})["result"], json::Value::object());
}

// A known version is echoed, a later date gets 2025-03-26, and anything else gets 2024-11-05. As
// text, "latest" sorts after every date here and still gets the older version, so a plain string
// comparison would not pass. The number 20250326 is not read as a date either.
TEST_F(McpRpcTest, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    json::Value params;
    const char* expected;
  };
  const Case cases[] = {
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      // A client newer than the server gets the newest version it knows.
      {{{"protocolVersion", "2025-11-25"}}, "2025-03-26"},
      {{{"protocolVersion", "2024-10-07"}}, "2024-11-05"},
      {{{"protocolVersion", "latest"}}, "2024-11-05"},
      {{{"protocolVersion", ""}}, "2024-11-05"},
      {{{"protocolVersion", 20250326}}, "2024-11-05"},
      {json::Value::object(), "2024-11-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    json::Value result = Call(Request("initialize", c.params))["result"];
    EXPECT_EQ(result["protocolVersion"], c.expected);
  }
  json::Value result = Call(Request("initialize"))["result"];
  EXPECT_EQ(result["serverInfo"], json::Value({{"name", "tarvok-browser-mcp"}, {"version", "0.3.8"}}));
  EXPECT_EQ(result["capabilities"],
            json::Value::parse(R"({"prompts":{"listChanged":false},)"
                               R"("resources":{"listChanged":false,"subscribe":false},)"
                               R"("tools":{"listChanged":false}})"));
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(result["instructions"].get<std::string>().rfind("TarvokBrowser MCP gives you full control", 0), 0u);
  // Both requests use id 7, so equal answers show that a repeated handshake changes nothing in the
  // result.
  EXPECT_EQ(Call(Request("initialize")), Call(Request("initialize")));
}

TEST_F(McpRpcTest, ListsHoldTheCatalogueResourcesAndPrompts) {
  json::Value tools = Call(Request("tools/list"))["result"]["tools"];
  // ASSERT, because the loop below indexes order, which has 20 entries, by the position in tools.
  // A longer list would read past its end.
  ASSERT_EQ(tools.size(), 20u);
  const char* order[] = {"tarvok_get_state",       "tarvok_space_manage",  "tarvok_folder_manage",
                         "tarvok_proxy_status",    "tarvok_proxy_route",   "tarvok_proxy_test",
                         "tarvok_proxy_import",    "tarvok_tab_list",      "tarvok_tab_open",
                         "tarvok_tab_navigate",    "tarvok_tab_manage",    "tarvok_page_snapshot",
                         "tarvok_page_click",      "tarvok_page_fill",     "tarvok_page_action",
                         "tarvok_page_wait",       "tarvok_page_eval",     "tarvok_page_screenshot",
                         "tarvok_session_cookies", "tarvok_library"};
  int with_required = 0;
  int without_description = 0;
  for (size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const json::Value& tool = tools[i];
    EXPECT_EQ(tool["name"], order[i]);
    // The three members are name, description and inputSchema, so any further one fails here.
    EXPECT_EQ(tool.size(), 3u);
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_TRUE(tool["inputSchema"]["properties"].is_object());
    // tool is a const reference, and indexing a const JSON object by an absent key is not allowed,
    // hence the check with contains first.
    if (tool["inputSchema"].contains("required")) {
      ++with_required;
      // A required name without a matching property would demand an argument that the schema does
      // not describe.
      for (const json::Value& name : tool["inputSchema"]["required"]) {
        EXPECT_TRUE(tool["inputSchema"]["properties"].contains(name.get<std::string>()));
      }
    }
    for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) {
      // Arguments are flat: a property of type array or object fails here. A new type or schema
      // keyword has to be added to these checks on purpose.
      static const std::set<std::string> types = {"string", "boolean", "integer", "number"};
      EXPECT_TRUE(types.count(schema["type"].get<std::string>())) << name;
      if (!schema.contains("description")) ++without_description;
      for (const auto& [key, unused] : schema.items()) {
        EXPECT_TRUE(key == "type" || key == "description" || key == "enum") << name << "." << key;
      }
    }
  }
  // Totals over the whole catalogue, so they change when a tool gains its first required argument
  // or a property gains or loses its description.
  EXPECT_EQ(with_required, 11);
  EXPECT_EQ(without_description, 7);
  // Index 3 is tarvok_proxy_status in the order above. A tool without arguments still has a
  // properties object, which is empty.
  EXPECT_EQ(tools[3]["inputSchema"]["properties"], json::Value::object());
  // Index 12 is tarvok_page_click. Its button has no description and so is one of the seven
  // counted above.
  EXPECT_EQ(tools[12]["inputSchema"]["properties"]["button"],
            json::Value::parse(R"({"enum":["left","right","middle"],"type":"string"})"));

  json::Value resources = Call(Request("resources/list"))["result"]["resources"];
  ASSERT_EQ(resources.size(), 3u);
  EXPECT_EQ(resources[0]["uri"], "tarvok://state");
  EXPECT_EQ(resources[1]["uri"], "tarvok://active-page");
  EXPECT_EQ(resources[2]["uri"], "tarvok://proxy");
  // One entry is compared whole, which pins its wording and shows that a resource has just these
  // four members.
  EXPECT_EQ(resources[2], json::Value({{"description", "Configured proxy nodes, subscriptions, and "
                                                       "per-workspace/account exit rules."},
                                       {"mimeType", "application/json"},
                                       {"name", "Proxy Nodes & Routing Table"},
                                       {"uri", "tarvok://proxy"}}));

  json::Value prompts = Call(Request("prompts/list"))["result"]["prompts"];
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["arguments"],
            json::Value::parse(R"([{"description":"Target website URL","name":"siteUrl","required":true}])"));
  // A prompt that takes no arguments leaves the member out instead of sending an empty list.
  EXPECT_FALSE(prompts[1].contains("arguments"));
}

TEST_F(McpRpcTest, PromptsFillInTheSite) {
  // Takes arguments as raw JSON so that siteUrl can also be given with the wrong type.
  auto get = [&](json::Value arguments) {
    return Call(Request("prompts/get", {{"name", "multi_account_workflow"}, {"arguments", arguments}}))["result"];
  };
  json::Value given = get({{"siteUrl", "https://mail.test"}});
  EXPECT_EQ(given["description"], "Operate multiple isolated accounts on https://mail.test");
  ASSERT_EQ(given["messages"].size(), 1u);
  EXPECT_EQ(given["messages"][0]["role"], "user");
  EXPECT_EQ(given["messages"][0]["content"]["type"], "text");
  const std::string text = given["messages"][0]["content"]["text"];
  EXPECT_NE(text.find("`tarvok_folder_manage`, open https://mail.test in each account using "),
            std::string::npos);

  json::Value fallback = get({{"siteUrl", 42}});
  EXPECT_EQ(fallback["description"], "Operate multiple isolated accounts on https://example.com");
  json::Value empty = get({{"siteUrl", ""}});
  EXPECT_EQ(empty["description"], "Operate multiple isolated accounts on ");
  EXPECT_NE(empty["messages"][0]["content"]["text"].get<std::string>().find("open  in each"),
            std::string::npos);

  // This prompt is requested without an arguments member, which is not an error.
  json::Value check = Call(Request("prompts/get", {{"name", "proxy_isolation_check"}}))["result"];
  EXPECT_EQ(check["description"], "Check proxy routing and exit IPs");
}

// Once a tool name is present, a failure travels inside result with isError set, so the client
// sees it as the tool's output. An empty name, by contrast, is the RPC error -32602 tested above.
// Tool names are case-sensitive.
TEST_F(McpRpcTest, ToolCallsAnswerWithToolResultsNotRpcErrors) {
  json::Value unknown = Call(Request("tools/call", {{"name", "TARVOK_GET_STATE"}}));
  ASSERT_TRUE(unknown.contains("result"));
  EXPECT_EQ(unknown["result"]["isError"], true);
  EXPECT_EQ(unknown["result"]["structuredContent"],
            json::Value({{"error", "Unknown MCP tool: TARVOK_GET_STATE"}, {"ok", false}}));
  // The text is the structured content again, printed with two-space indentation and sorted
  // members.
  EXPECT_EQ(unknown["result"]["content"][0]["text"],
            "{\n  \"error\": \"Unknown MCP tool: TARVOK_GET_STATE\",\n  \"ok\": false\n}");

  // Arguments that are not an object read as all absent, and the tool
  // itself refuses them.
  json::Value listed = Call(Request("tools/call", {{"name", "tarvok_page_eval"}, {"arguments", "x"}}));
  EXPECT_EQ(listed["result"]["isError"], true);
  EXPECT_EQ(listed["result"]["structuredContent"]["error"], "Missing 'expression'");

  // Neither controller nor poster is set. The request still gets a tool result with an error, and
  // it arrives before the call returns, since answer is checked right after it.
  McpServer without_controller(nullptr, dir_.path(), nullptr, nullptr);
  json::Value answer;
  without_controller.HandleRpcOnUiThread(Request("tools/call", {{"name", "tarvok_get_state"}}),
                                         [&](const json::Value& a) { answer = a; });
  EXPECT_EQ(answer["result"]["structuredContent"]["error"], "Browser controller is not running");
}

// The failure of the underlying read stays inside the text as ok false; the RPC answer itself is
// still a result with one contents entry.
TEST_F(McpRpcTest, ResourceReadsWrapTheToolsStructuredContent) {
  json::Value read = Call(Request("resources/read", {{"uri", "tarvok://active-page"}}));
  ASSERT_EQ(read["result"]["contents"].size(), 1u);
  const json::Value& content = read["result"]["contents"][0];
  EXPECT_EQ(content["uri"], "tarvok://active-page");
  EXPECT_EQ(content["mimeType"], "application/json");
  json::Value text = json::Parse(content["text"].get<std::string>());
  EXPECT_EQ(text["ok"], false);
  // The line break directly after false means that no comma follows, so ok is the last member of
  // the indented object.
  EXPECT_NE(content["text"].get<std::string>().find("\n  \"ok\": false\n"), std::string::npos);
}

// Text is passed through without quotes, while arrays and objects are printed as indented JSON.
// Since structuredContent is an object, a string or an array is wrapped in it under "result".
TEST(McpToolResultTest, WrapsValuesByKind) {
  json::Value text = ToolResult("plain words", false);
  EXPECT_EQ(text["content"], json::Value::parse(R"([{"text":"plain words","type":"text"}])"));
  EXPECT_EQ(text["structuredContent"], json::Value({{"result", "plain words"}}));
  EXPECT_EQ(text["isError"], false);

  json::Value list = ToolResult(json::Value::array({1, "ü"}), false);
  EXPECT_EQ(list["content"][0]["text"], "[\n  1,\n  \"ü\"\n]");
  EXPECT_EQ(list["structuredContent"], json::Value({{"result", json::Value::array({1, "ü"})}}));

  // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The literals are
  // split before b because b is a hex digit and would otherwise be taken into the escape.
  json::Value broken = ToolResult(json::Value{{"title", std::string("a\xff" "b")}}, false);
  EXPECT_EQ(broken["content"][0]["text"], "{\n  \"title\": \"a\xEF\xBF\xBD" "b\"\n}");
}

// Covers a tab with no runtime entry (t1), one in an account folder (t2), one remembered by an
// inactive space (t3) and one whose runtime flags are all false (t4).
TEST(McpToolCallTest, TabSummaryReportsRuntimeAndRoute) {
  using testing::FolderKind;
  using testing::MakeFolder;
  using testing::MakeSpace;
  using testing::MakeTab;
  core::WorkspaceData data;
  data.spaces = {MakeSpace("s1"), MakeSpace("s2")};
  data.spaces[0].active_tab_id = "t1";
  data.spaces[1].active_tab_id = "t3";  // remembered, but its space is not the active one
  data.active_space_id = "s1";
  data.folders = {MakeFolder("f1", "s1", FolderKind::kAccount, "", "node-b")};
  data.tabs = {MakeTab("t1", "s1", "", testing::Pin::kYes), MakeTab("t2", "s1", "f1"),
               MakeTab("t3", "s2"), MakeTab("t4", "s2")};
  data.tabs[1].url = "tarvok://newtab/?space=s1";
  data.tabs[2].title = "Third";

  FakeMcpController controller;
  controller.workspace_model = core::Workspace(data);
  // The third flag alone keeps t2 from counting as sleeping, and the first two do so for t3. With
  // no entry, or with all three flags false, a tab is reported as sleeping.
  controller.runtimes["t2"] = McpTabRuntime{false, false, true};
  controller.runtimes["t3"] = McpTabRuntime{true, true, false};
  controller.runtimes["t4"] = McpTabRuntime{false, false, false};
  json::Value arguments = json::Value::object();
  McpToolCall call{nullptr, &controller, arguments, nullptr, "node-a"};

  struct Case {
    const char* id;
    bool active, sleeping, loading;
    const char* url;
    const char* session;
    json::Value proxy;
  };
  // Expected for tabs with no rule of their own: the route is the "node-a" handed to McpToolCall,
  // marked as inherited and without a source id. t2 instead takes node-b from its folder f1, which
  // also supplies its session id. The other tabs use their space's id.
  const json::Value global{{"inherited", true}, {"rule", "node-a"}, {"sourceId", ""}, {"sourceKind", "global"}};
  const Case cases[] = {
      {"t1", true, true, false, "https://example.com/t1", "s1", global},
      {"t2", false, false, false, "tarvok://newtab/", "f1",
       {{"inherited", false}, {"rule", "node-b"}, {"sourceId", "f1"}, {"sourceKind", "account"}}},
      {"t3", false, false, true, "https://example.com/t3", "s2", global},
      {"t4", false, true, false, "https://example.com/t4", "s2", global},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const core::Tab* tab = controller.workspace().FindTab(c.id);
    ASSERT_NE(tab, nullptr);
    json::Value summary = call.TabSummary(*tab);
    // The checks below cover twelve members, so this count rules out an unexpected one.
    EXPECT_EQ(summary.size(), 12u);
    EXPECT_EQ(summary["id"], c.id);
    EXPECT_EQ(summary["active"], c.active);
    EXPECT_EQ(summary["sleeping"], c.sleeping);
    EXPECT_EQ(summary["loading"], c.loading);
    EXPECT_EQ(summary["url"], c.url);
    EXPECT_EQ(summary["sessionId"], c.session);
    EXPECT_EQ(summary["networkContextId"], c.session);
    EXPECT_EQ(summary["proxy"], c.proxy);
    EXPECT_EQ(summary["pinned"], tab->pinned);
    EXPECT_EQ(summary["folderId"], tab->folder_id);
    EXPECT_EQ(summary["spaceId"], tab->space_id);
    EXPECT_EQ(summary["title"], tab->title);
  }
}

// The nodes lose uri, username and uuid, and the subscriptions lose url. Entries are compared
// whole, so a secret that slips through fails the test even under a member name not thought of
// here.
TEST(McpToolCallTest, AgentProxyStatusDropsSecrets) {
  FakeMcpController controller;
  controller.proxy_status = json::Value::parse(R"({
    "bypass": "", "defaultProxy": "direct", "killSwitch": false,
    "nodes": [{"id": "n1", "name": "A", "uri": "vless://secret", "username": "u", "uuid": "x", "port": 1}],
    "subscriptions": [{"id": "s1", "url": "https://sub.test/token", "nodeCount": 1}]})");
  json::Value arguments = json::Value::object();
  McpToolCall call{nullptr, &controller, arguments, nullptr, "direct"};
  json::Value status = call.AgentProxyStatus();
  EXPECT_EQ(status["nodes"][0], json::Value({{"id", "n1"}, {"name", "A"}, {"port", 1}}));
  EXPECT_EQ(status["subscriptions"][0], json::Value({{"id", "s1"}, {"nodeCount", 1}}));
  EXPECT_EQ(status["defaultProxy"], "direct");
}

}  // namespace
}  // namespace zelto
