// JSON-RPC dispatch of the MCP server: the MCP methods, the three resources
// and the two prompts. Runs on the UI thread; tools may answer later.
#include <string>

#include "browser/mcp/protocol.h"
#include "browser/mcp/server.h"

namespace zelto {
namespace {

// Turns one parsed JSON-RPC request into one answer passed to a completion callback.
// HandleRpcOnUiThread picks a branch by method name: handshake, list and prompt requests are
// answered before it returns, while resource reads and tool calls go through CallToolOnUiThread
// and are answered from its callback. The answer closures own copies of the request's id and of
// the completion, so a late answer needs nothing from the request itself. Nothing is remembered
// between requests, so no method here depends on "initialize" having come first.
constexpr char kInstructions[] =
    "TarvokBrowser MCP gives you full control over a multi-workspace, multi-account, multi-proxy "
    "browser. Use `tarvok_page_snapshot` to inspect any tab's readable content and interactive "
    "`[ref=N]` elements before calling `tarvok_page_click` or `tarvok_page_fill`. Use "
    "`tarvok_folder_manage` (isolated=true) to create isolated login sessions and "
    "`tarvok_proxy_route` to bind workspaces or accounts to independent proxy exits.";

// Used when the multi-account prompt is asked for without a site.
constexpr char kExampleSite[] = "https://example.com";

// Builds a prompts/get result. The explicit array keeps "messages" a list although it holds a
// single message, whereas a brace list made up of pairs that start with a string becomes an
// object, as the message and its content block do.
json::Value UserPrompt(const std::string& description, const std::string& text) {
  return json::Value{
      {"description", description},
      {"messages", json::Value::array({{{"content", {{"text", text}, {"type", "text"}}},
                                        {"role", "user"}}})}};
}

// The tool that a resource is read through, or nullptr for an unknown URI.
const char* ToolOfResource(const std::string& uri) {
  // The match is exact, and these URIs must stay in step with ResourceDefinitions: one that is
  // listed there but not mapped here is refused by resources/read as unknown.
  if (uri == "tarvok://state") return "tarvok_get_state";
  if (uri == "tarvok://proxy") return "tarvok_proxy_status";
  if (uri == "tarvok://active-page") return "tarvok_page_snapshot";
  return nullptr;
}

}  // namespace

json::Value McpServer::ResourceDefinitions() {
  auto entry = [](const char* uri, const char* name, const char* description) {
    // The MIME type is the same for every entry because resources/read returns the tool's
    // structured content as JSON text, even for the page snapshot.
    return json::Value{
        {"uri", uri}, {"name", name}, {"description", description}, {"mimeType", "application/json"}};
  };
  return json::Value::array({
      entry("tarvok://state", "TarvokBrowser Full State",
            "Workspaces, isolated accounts, tab groups, open tabs, and proxy routing state."),
      entry("tarvok://active-page", "Active Tab Semantic Snapshot",
            "Markdown text and interactive [ref] elements of the active browser tab."),
      entry("tarvok://proxy", "Proxy Nodes & Routing Table",
            "Configured proxy nodes, subscriptions, and per-workspace/account exit rules."),
  });
}

// The prompt names and the "siteUrl" key are repeated as literals in the prompts/get branch, so a
// rename has to be made in both places.
json::Value McpServer::PromptDefinitions() {
  return json::Value::array({
      {{"name", "multi_account_workflow"},
       {"description",
        "Guide for operating multiple isolated accounts on the same website simultaneously."},
       {"arguments", json::Value::array({{{"name", "siteUrl"},
                                          {"description", "Target website URL"},
                                          {"required", true}}})}},
      {{"name", "proxy_isolation_check"},
       {"description",
        "Verify outbound proxy routing and exit IP isolation across workspaces and accounts."}},
  });
}

// Every path must either call `completion` once or hand it to one CallToolOnUiThread callback,
// since a Reply is to be called exactly once.
void McpServer::HandleRpcOnUiThread(const json::Value& request, Reply completion) {
  // A batch, which is a JSON array, ends here too and gets a single error with a null id.
  if (!request.is_object()) {
    completion(mcp::RpcError(nullptr, mcp::kInvalidRequest, "Invalid Request"));
    return;
  }
  const json::Value* id_member = json::Get(request, "id");
  // The id is copied and echoed with its type unchanged, so 7 and "7" stay distinct; a request
  // without one is answered with a null id.
  const json::Value id = id_member ? *id_member : json::Value(nullptr);
  const std::string method = json::Str(request, "method", "");
  const json::Value& params = json::Obj(request, "params");

  // Both closures capture by value because a tool may finish after this function has returned and
  // its locals are gone.
  auto reply = [id, completion](json::Value result) {
    completion(mcp::RpcResult(id, std::move(result)));
  };
  auto reply_error = [id, completion](int code, const std::string& message) {
    completion(mcp::RpcError(id, code, message));
  };

  if (method == "initialize") {
    // A client that names no version is treated as asking for 2024-11-05, which is supported and
    // so is answered as asked.
    json::Value result =
        mcp::InitializeResult(mcp::NegotiateProtocolVersion(json::Str(params, "protocolVersion",
                                                                      mcp::kProtocolVersion2024)));
    result["instructions"] = kInstructions;
    reply(std::move(result));
  } else if (method == "ping" || method.rfind("notifications/", 0) == 0) {
    // Searching from position 0 makes this a prefix test, so "notifications/initialized" matches.
    // Notifications also get an empty result, which keeps the rule that each request is answered.
    reply(json::Value::object());
  } else if (method == "tools/list") {
    reply(json::Value{{"tools", ToolDefinitions()}});
  } else if (method == "resources/list") {
    reply(json::Value{{"resources", ResourceDefinitions()}});
  } else if (method == "resources/read") {
    const std::string uri = json::Str(params, "uri", "");
    const char* tool = ToolOfResource(uri);
    if (tool == nullptr) {
      reply_error(mcp::kInvalidParams, "Unknown resource URI: " + uri);
      // Leaving here prevents a second answer and keeps the null `tool` from being turned into a
      // string below.
      return;
    }
    // The resource is read by running its tool without arguments. The structured part of the
    // result is then wrapped as text under the requested URI, which is captured by copy for a late
    // answer.
    CallToolOnUiThread(tool, json::Value::object(), [uri, reply](const json::Value& tool_result) {
      const json::Value& content = json::Obj(tool_result, "structuredContent");
      reply(json::Value{
          {"contents", json::Value::array({{{"mimeType", "application/json"},
                                            {"text", mcp::DumpIndented(content)},
                                            {"uri", uri}}})}});
    });
  } else if (method == "prompts/list") {
    reply(json::Value{{"prompts", PromptDefinitions()}});
  } else if (method == "prompts/get") {
    const std::string name = json::Str(params, "name", "");
    const json::Value& arguments = json::Obj(params, "arguments");
    if (name == "multi_account_workflow") {
      // The prompt still works without "siteUrl": the example site then appears in both the
      // description and the text.
      const std::string site = json::Str(arguments, "siteUrl", kExampleSite);
      reply(UserPrompt(
          "Operate multiple isolated accounts on " + site,
          "Please create two isolated account groups (isolated=true) in TarvokBrowser using "
          "`tarvok_folder_manage`, open " +
              site +
              " in each account using `tarvok_tab_open` with their respective `folderId`, and "
              "verify via `tarvok_session_cookies` that their sessions are completely isolated."));
    } else if (name == "proxy_isolation_check") {
      reply(UserPrompt("Check proxy routing and exit IPs",
                       "Use `tarvok_proxy_status` and `tarvok_proxy_test` (action='latency' and "
                       "'check_ip') to verify the active proxy nodes and outbound exit IPs for "
                       "each workspace and account."));
    } else {
      reply_error(mcp::kInvalidParams, "Unknown prompt: " + name);
    }
  } else if (method == "tools/call") {
    const std::string name = json::Str(params, "name", "");
    if (name.empty()) {
      reply_error(mcp::kInvalidParams, "Missing tool name");
      return;
    }
    // The tool's result is passed on unchanged as the JSON-RPC result, so a failure that a tool
    // reports in its result does not become a JSON-RPC error here.
    CallToolOnUiThread(name, json::Obj(params, "arguments"),
                       [reply](const json::Value& tool_result) { reply(tool_result); });
  } else {
    reply_error(mcp::kMethodNotFound, "Method not found: " + method);
  }
}

}  // namespace zelto
