// The tool catalogue and the tool dispatcher of the MCP server.
#include "browser/mcp/tools.h"

#include <initializer_list>
#include <vector>

#include "browser/mcp/protocol.h"

namespace zelto {
namespace {

// One argument schema: a type, for closed sets the allowed values, and
// usually a description.
struct Arg {
  // Becomes the key under "properties". When two arguments of one tool share a name, the later one
  // replaces the earlier, because Definition assigns by key.
  const char* name;
  // A JSON Schema type name, passed through unchecked. The catalogue uses "string", "boolean",
  // "integer" and "number".
  const char* type;
  // Null leaves the "description" member out of the schema. The catalogue does this where the
  // allowed values speak for themselves, as with "button" of the click tool, and must then write
  // nullptr to reach the fourth member.
  const char* description = nullptr;
  // Empty means an open set, and no "enum" is written. The vector holds bare pointers and owns no
  // text, so the values have to outlive it; string literals do. The default lets an entry stop
  // after two or three members.
  std::vector<const char*> allowed = {};
};

// Turns one catalogue entry into its JSON form. The initializer lists live only for the duration
// of the call, so their content is put into JSON values here and no list is kept. For example,
// {"query", "string", "Filter by title or URL substring"} ends up as "query": {"type": "string",
// "description": "Filter by title or URL substring"}. The names in the required list are not
// compared with the arguments, so a misspelt one would demand a member that the schema does not
// describe.
json::Value Definition(const char* name, const char* description, std::initializer_list<Arg> args,
                       std::initializer_list<const char*> required = {}) {
  // Created as an object from the start, so a tool without arguments, such as tarvok_proxy_status,
  // still publishes "properties" as {} and not as null.
  json::Value properties = json::Value::object();
  for (const Arg& arg : args) {
    // The inner braces form one key and value pair, which makes the schema an object that further
    // members can be added to.
    json::Value schema{{"type", arg.type}};
    // The test is needed because a null pointer cannot be turned into a JSON string.
    if (arg.description) schema["description"] = arg.description;
    // The array is made only when there is a value to put in it, since an empty "enum" would match
    // no value at all. For "button" the result is "enum": ["left", "right", "middle"], in the
    // order written in the catalogue.
    if (!arg.allowed.empty()) {
      schema["enum"] = json::Value::array();
      for (const char* value : arg.allowed) schema["enum"].push_back(value);
    }
    // The schema can be moved from because each pass of the loop builds a new one.
    properties[arg.name] = std::move(schema);
  }
  json::Value input_schema{{"type", "object"}, {"properties", std::move(properties)}};
  // Without mandatory arguments the member is left out altogether, so tools such as
  // tarvok_tab_list accept an empty arguments object.
  if (required.size() > 0) {
    input_schema["required"] = json::Value::array();
    // These strings have to match the argument names letter for letter. For the route tool the
    // result is "required": ["targetKind"].
    for (const char* member : required) input_schema["required"].push_back(member);
  }
  // The three keys are the ones MCP prescribes for a tool in a listing, including the capital S in
  // "inputSchema", so they cannot be renamed to suit local style.
  return json::Value{
      {"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

// Shared wording for the tools that fall back to the active tab. The cookie tool describes its
// "tabId" in its own words and does not use this text.
constexpr char kTabIdDescription[] = "Target tab ID (defaults to active tab)";

// Ties a public tool name to the function that runs it. Both members are plain pointers, which is
// what allows the whole table to be constexpr.
struct ToolEntry {
  // Has to equal the name given to Definition in ToolDefinitions, as the two lists are kept by
  // hand. A tool present only there would be listed but answered with "Unknown MCP tool", and one
  // present only here could be called without being listed.
  const char* name;
  // Gets the call by reference and has to answer through its reply, either before returning or
  // later from a completion. The dispatcher does not check that an answer was given.
  McpToolHandler handler;
};

// In catalogue order, which is also the order names are compared in.
constexpr ToolEntry kTools[] = {
    {"tarvok_get_state", RunGetStateTool},
    {"tarvok_space_manage", RunSpaceManageTool},
    {"tarvok_folder_manage", RunFolderManageTool},
    {"tarvok_proxy_status", RunProxyStatusTool},
    {"tarvok_proxy_route", RunProxyRouteTool},
    {"tarvok_proxy_test", RunProxyTestTool},
    {"tarvok_proxy_import", RunProxyImportTool},
    {"tarvok_tab_list", RunTabList},
    {"tarvok_tab_open", RunTabOpen},
    {"tarvok_tab_navigate", RunTabNavigate},
    {"tarvok_tab_manage", RunTabManage},
    {"tarvok_page_snapshot", RunPageSnapshot},
    {"tarvok_page_click", RunPageClick},
    {"tarvok_page_fill", RunPageFill},
    {"tarvok_page_action", RunPageAction},
    {"tarvok_page_wait", RunPageWait},
    {"tarvok_page_eval", RunPageEval},
    {"tarvok_page_screenshot", RunPageScreenshot},
    {"tarvok_session_cookies", RunSessionCookies},
    {"tarvok_library", RunLibraryTool},
};

}  // namespace

// Puts the same value into the envelope twice, once as text for a model to read and once as data
// for a program. The array [1, 2], for example, gives its indented JSON as the text and {"result":
// [1, 2]} as the structured content. The error flag is set by the caller alone: a value containing
// "ok": false is still sent as a success when is_error is false.
json::Value ToolResult(const json::Value& value, bool is_error) {
  // A string is taken out raw, because dumping it as JSON would add quotes and escape its line
  // breaks.
  std::string text = value.is_string() ? value.get<std::string>() : mcp::DumpIndented(value);
  // MCP requires structured content to be an object, which is why arrays, strings, numbers and
  // null are wrapped under "result".
  json::Value structured = value.is_object() ? value : json::Value{{"result", value}};
  // The nested braces matter here: the outer pair is the list of content blocks, the next is the
  // single block, and the innermost ones are its members. With one level fewer, the two pairs
  // would become separate elements of the array.
  return json::Value{{"content", json::Value::array({{{"type", "text"}, {"text", std::move(text)}}})},
                     {"isError", is_error},
                     {"structuredContent", std::move(structured)}};
}

// The message goes in as an object, so the text block shows indented JSON and the structured
// content is that same object without a "result" wrapper. A client can therefore read "ok" and
// "error" from a refusal in the same place where successful answers carry "ok".
json::Value ToolError(const std::string& message) {
  return ToolResult(json::Value{{"error", message}, {"ok", false}}, true);
}

// Joins the stored tab record with its live state. Title, pin state, space and folder come from
// the record; the network context, the session and the proxy are worked out from the workspace at
// this moment; loading and sleeping depend on the runtime. The proxy is resolved against the
// call's own default route, so all tabs summarised within one call agree on the global default.
json::Value McpToolCall::TabSummary(const core::Tab& tab) const {
  const core::Workspace& workspace = controller->workspace();
  // Empty when the controller has no live state for the tab. The summary is still complete then,
  // with "loading" false and "sleeping" true.
  std::optional<McpTabRuntime> runtime = controller->Runtime(tab.id);
  // The starting value covers a tab without runtime state, which counts as asleep.
  bool sleeping = true;
  // A tab with a browser view is awake. Without a view it is awake only while it waits for its
  // context, as it is then on its way to being loaded. So no view and not waiting gives true, no
  // view but waiting gives false, and a view gives false whatever the waiting flag says.
  if (runtime) sleeping = runtime->has_browser_view ? false : !runtime->waiting_for_context;
  // The "url" member shows a single fixed address for any URL the controller recognises as the new
  // tab page, so agents need not know the stored form. Other URLs are passed on as they are.
  return json::Value{
      {"active", tab.id == workspace.active_tab_id()},
      {"folderId", tab.folder_id},
      {"id", tab.id},
      {"loading", runtime ? runtime->loading : false},
      {"networkContextId", workspace.NetworkContextOf(tab)},
      {"pinned", tab.pinned},
      {"proxy", controller->DescribeResolved(
                    workspace.ResolveProxy(tab.space_id, tab.folder_id, default_route))},
      {"sessionId", workspace.SessionOf(tab)},
      {"sleeping", sleeping},
      {"spaceId", tab.space_id},
      {"title", tab.title},
      {"url", controller->IsNewTabUrl(tab.url) ? std::string("tarvok://newtab/") : tab.url},
  };
}

// Asks the controller anew each time, so when it is used after a change within the same call, as
// the security branch of the route tool does, the status is read after that change.
json::Value McpToolCall::AgentProxyStatus() const { return AgentProxyView(*controller); }

// An empty folder id asks for the route of the space itself. The workspace is read now, while the
// global default dates from the start of the call: after SetSpaceProxy the new binding is taken
// into account, but a default changed during the call is not.
json::Value McpToolCall::ResolvedRoute(const std::string& space_id, const std::string& folder_id) const {
  return controller->DescribeResolved(
      controller->workspace().ResolveProxy(space_id, folder_id, default_route));
}

// Strips a local copy, so the controller's own data keeps the removed members. Removal goes by
// member name, and whatever else the status contains passes through unchanged; a new member that
// agents must not see therefore needs its own erase here. Tool answers that contain nodes or
// subscriptions should get them from this function and not from ProxyStatus directly.
json::Value AgentProxyView(const McpController& controller) {
  json::Value status = controller.ProxyStatus();
  // The order of the tests matters. Asking for a member makes sense only on an object, and
  // "contains" comes before the subscript because subscripting a missing key would insert a null
  // "nodes" into the answer.
  if (json::Value* nodes = status.is_object() && status.contains("nodes") ? &status["nodes"] : nullptr;
      nodes && nodes->is_array()) {
    for (json::Value& node : *nodes) {
      // Erasing by key needs an object, so an entry of another kind is left as it is. Erasing a
      // key that is absent does nothing, so nodes without a user name or UUID need no test of
      // their own.
      if (!node.is_object()) continue;
      node.erase("uri");
      node.erase("username");
      node.erase("uuid");
    }
  }
  // The same guarded lookup as for the nodes, done separately so that a status lacking one of the
  // lists still has the other one stripped.
  if (json::Value* subscriptions =
          status.is_object() && status.contains("subscriptions") ? &status["subscriptions"] : nullptr;
      subscriptions && subscriptions->is_array()) {
    for (json::Value& subscription : *subscriptions) {
      // Only the address is dropped; the remaining members stay, so an agent can still refer to a
      // subscription by them.
      if (subscription.is_object()) subscription.erase("url");
    }
  }
  // A status that is not an object arrives here untouched. Callers that add members first pass it
  // through ReportObject for that reason.
  return status;
}

// Finds the handler by exact, case-sensitive name and runs it on the calling thread. Every path
// either answers itself or hands the reply to exactly one handler. Arguments are not checked
// against the published schemas, so each handler has to cope with missing members and does so by
// reading them with defaults.
void McpServer::CallToolOnUiThread(const std::string& name, const json::Value& arguments, Reply reply) {
  // This has to come first, because building the call below already asks the controller for the
  // default proxy.
  if (controller_ == nullptr) {
    reply(ToolError("Browser controller is not running"));
    return;
  }
  // The values follow the member order of McpToolCall, so reordering that struct breaks this line.
  // The call lives on this stack frame and refers to the caller's arguments without copying them.
  // A handler that answers later must copy the reply and any argument it still needs before it
  // returns, as RunProxyTestTool does with the reply.
  McpToolCall call{this, controller_, arguments, std::move(reply), controller_->DefaultProxy()};
  for (const ToolEntry& tool : kTools) {
    // Compares the characters of the two names, not pointers, since the left side is a
    // std::string. The table is short enough for a linear scan.
    if (name == tool.name) {
      // On return the answer may still be outstanding, because a handler can leave its reply with
      // a completion. Nothing may be sent after this point.
      tool.handler(call);
      return;
    }
  }
  // Goes through call.reply because the reply parameter was moved into the call above and can no
  // longer be used.
  call.reply(ToolError("Unknown MCP tool: " + name));
}

// Builds the whole catalogue anew on each call, in the same order as kTools. The schemas only
// inform the client. Defaults named in the descriptions are therefore repeated in the handlers and
// have to be changed in both places: "default 50" for the library's "limit" is kDefaultLimit, for
// example. The same holds for allowed values, which the handlers compare as plain strings.
json::Value McpServer::ToolDefinitions() {
  // One shared argument, copied into the list of each tool that names it, so the wording stays the
  // same across the tab and page tools.
  const Arg tab_id{"tabId", "string", kTabIdDescription};
  // The long descriptions are adjacent literals that the compiler joins without a separator, so
  // each piece has to carry its own space at the break. Within an argument the order is name,
  // type, description, allowed values; the last list of a definition, where there is one, holds
  // the required names.
  return json::Value::array({
      Definition("tarvok_get_state",
                 "Get the complete state of TarvokBrowser: active workspace, active tab, all "
                 "workspaces, isolated account groups (isolated=true), regular tab groups "
                 "(isolated=false), open tabs, proxy exit routing summary, and active downloads.",
                 {{"includeTabs", "boolean", "Include full tab list (default true)"},
                  {"includeProxy", "boolean", "Include proxy nodes & routing (default true)"}}),
      Definition("tarvok_space_manage",
                 "Manage workspaces in TarvokBrowser. Each workspace has its own default cookie "
                 "jar/login and can bind to an independent outbound proxy node.",
                 {{"action", "string", "Operation to perform on workspaces",
                   {"list", "create", "update", "activate", "delete"}},
                  {"spaceId", "string", "Target workspace ID (for update/activate/delete)"},
                  {"name", "string", "Workspace name (for create/update)"},
                  {"color", "string", "Hex color like #4B7BEC (optional)"},
                  {"icon", "string", "Icon identifier like i:briefcase (optional)"},
                  {"proxy", "string",
                   "Proxy rule: '' (follow global), 'direct', 'auto', 'auto:sub:<id>', or node ID"}},
                 {"action"}),
      Definition(
          "tarvok_folder_manage",
          "Manage account groups and regular tab groups inside a workspace. Set isolated=true to "
          "create an independent Account Group with its own isolated cookies/storage (for logging "
          "into multiple accounts on the same website simultaneously). Set isolated=false to "
          "create a regular Tab Group that shares workspace cookies while supporting an "
          "independent proxy exit.",
          {{"action", "string", "Operation to perform on folders/accounts",
            {"list", "create", "update", "select", "collapse", "delete"}},
           {"folderId", "string", "Target folder/account ID"},
           {"spaceId", "string", "Workspace ID (defaults to active workspace)"},
           {"name", "string", "Account or group name"},
           {"isolated", "boolean",
            "true = isolated Account session (independent cookies); false = regular Tab Group"},
           {"color", "string", "Hex color for account avatar"},
           {"proxy", "string",
            "Proxy rule: '' (inherit parent/space), 'direct', 'auto', 'auto:sub:<id>', or node ID"},
           {"parentId", "string", "Optional parent group ID for nested groups"},
           {"openUrl", "string", "Optional URL to immediately open inside the new folder"},
           {"collapsed", "boolean", "Collapse state (for action=collapse)"},
           {"closeTabs", "boolean", "Whether to close tabs when deleting a regular group"}},
          {"action"}),
      Definition("tarvok_proxy_status",
                 "Inspect all proxy nodes, subscriptions, sing-box core status, global default "
                 "exit, and resolved outbound proxy for every workspace and account/folder.",
                 {}),
      Definition("tarvok_proxy_route",
                 "Bind a workspace, account/folder, or global default to a specific proxy exit "
                 "rule, or configure WebRTC leak protection, Kill Switch, and bypass rules.",
                 {{"targetKind", "string", "Which scope to configure",
                   {"space", "folder", "global", "security"}},
                  {"targetId", "string", "Workspace ID or Folder ID (when targetKind is space/folder)"},
                  {"proxy", "string",
                   "Proxy value: '' (inherit), 'direct', 'auto', 'auto:sub:<id>', or a specific "
                   "node ID"},
                  {"webrtcProtect", "boolean", "Enable WebRTC UDP leak protection"},
                  {"killSwitch", "boolean", "Block traffic if bound proxy is unreachable"},
                  {"bypass", "string", "Comma-separated bypass hosts/subnets"}},
                 {"targetKind"}),
      Definition("tarvok_proxy_test",
                 "Test latency (ms) of proxy nodes, check the real outbound exit IP & "
                 "geo-location of a workspace/account, or auto-detect local Clash/V2Ray/Surge "
                 "proxy ports.",
                 {{"action", "string", "Test action to run", {"latency", "check_ip", "detect_local"}},
                  {"nodeId", "string",
                   "Optional node ID or 'sub:<subscriptionId>' for latency test (empty tests all "
                   "nodes)"},
                  {"spaceId", "string", "Workspace ID for check_ip"},
                  {"folderId", "string", "Folder/Account ID for check_ip"},
                  {"autoAdd", "boolean", "Auto-import detected local ports (default true)"}},
                 {"action"}),
      Definition("tarvok_proxy_import",
                 "Import proxy nodes (vless://, vmess://, ss://, trojan://, anytls://, hy2://, "
                 "hysteria://, tuic://, socks5://, http://, or Clash YAML), add/refresh "
                 "subscription URLs, or remove nodes.",
                 {{"action", "string", nullptr,
                   {"import_nodes", "add_subscription", "refresh_subscription",
                    "remove_subscription", "remove_node", "clear_nodes"}},
                  {"input", "string", "Share URIs or Clash YAML text (for import_nodes)"},
                  {"group", "string", "Group/subscription name for imported nodes"},
                  {"url", "string", "Subscription URL (for add_subscription)"},
                  {"name", "string", "Subscription remark name"},
                  {"id", "string", "Subscription ID or Node ID"}},
                 {"action"}),
      Definition("tarvok_tab_list",
                 "List open tabs across TarvokBrowser, including their workspace, folder/account, "
                 "isolated session ID, resolved proxy exit, loading state, title, and URL.",
                 {{"spaceId", "string", "Filter by workspace ID"},
                  {"folderId", "string", "Filter by folder/account ID"},
                  {"query", "string", "Filter by title or URL substring"}}),
      Definition("tarvok_tab_open",
                 "Open a new tab in a specified workspace and/or account/group folder, optionally "
                 "in the background without disturbing the user's active tab, and optionally wait "
                 "until the page finishes loading.",
                 {{"url", "string", "URL or search query to open"},
                  {"spaceId", "string", "Workspace ID (defaults to active workspace)"},
                  {"folderId", "string",
                   "Folder or Account ID to place the tab in (inherits that account's login & "
                   "proxy)"},
                  {"foreground", "boolean", "Activate the new tab immediately (default true)"},
                  {"waitForLoad", "boolean", "Wait for initial page load (default true)"},
                  {"timeoutMs", "integer", "Max wait time in ms (default 10000)"}}),
      Definition("tarvok_tab_navigate",
                 "Navigate an existing tab to a new URL, or perform browser navigation (back, "
                 "forward, reload, stop).",
                 {tab_id,
                  {"url", "string", "Destination URL (when action is 'goto')"},
                  {"action", "string", "Navigation action (default 'goto')",
                   {"goto", "back", "forward", "reload", "stop"}},
                  {"waitForLoad", "boolean", "Wait for navigation to finish (default true)"},
                  {"timeoutMs", "integer", "Max wait time in ms (default 10000)"}}),
      Definition("tarvok_tab_manage",
                 "Manage a tab: activate (bring to front), close, pin/unpin, duplicate, put to "
                 "sleep, move to another workspace/folder, or re-open a copy under another "
                 "isolated account ('open_in_account').",
                 {{"action", "string", nullptr,
                   {"activate", "close", "pin", "unpin", "duplicate", "sleep", "move",
                    "open_in_account"}},
                  tab_id,
                  {"spaceId", "string", "Destination workspace ID (for move)"},
                  {"folderId", "string", "Destination folder/account ID (for move)"},
                  {"targetSessionId", "string",
                   "Target workspace or account folder ID (for open_in_account)"}},
                 {"action"}),
      Definition("tarvok_page_snapshot",
                 "Read a structured semantic snapshot of a tab's web page: returns page title, "
                 "URL, scroll position, clean Markdown/text content, and a numbered list of "
                 "visible interactive elements with `[ref=N]` IDs. Pass `ref` to "
                 "`tarvok_page_click`, `tarvok_page_fill`, or `tarvok_page_action` for reliable "
                 "interaction.",
                 {tab_id,
                  {"selector", "string", "Optional CSS selector to scope the snapshot"},
                  {"maxElements", "integer", "Max interactive elements to index (default 120)"},
                  {"maxLength", "integer", "Max text characters to return (default 8000)"}}),
      Definition("tarvok_page_click",
                 "Click an element on a page by its `ref` ID (from `tarvok_page_snapshot`), CSS "
                 "`selector`, visible `text`/`aria-label`, or viewport `(x, y)` coordinates. "
                 "Automatically scrolls the element into view. Input is made inside the page, so "
                 "its events carry isTrusted false, which pages can check.",
                 {tab_id,
                  {"ref", "integer", "Element ref number from tarvok_page_snapshot"},
                  {"selector", "string", "CSS selector to click"},
                  {"text", "string", "Visible text, aria-label, or title to match"},
                  {"x", "number", "Viewport X coordinate (if clicking by coordinates)"},
                  {"y", "number", "Viewport Y coordinate (if clicking by coordinates)"},
                  {"button", "string", nullptr, {"left", "right", "middle"}},
                  {"doubleClick", "boolean", "Double-click the target"}}),
      Definition("tarvok_page_fill",
                 "Fill or type text into an `<input>`, `<textarea>`, or `[contenteditable]` "
                 "element identified by `ref` (from `tarvok_page_snapshot`), CSS `selector`, or "
                 "`text` (matching placeholder/label). Synchronizes React/Vue/Next.js controlled "
                 "state and optionally presses Enter to submit. Input is made inside the page, so its "
                 "events carry isTrusted false, which pages can check.",
                 {tab_id,
                  {"ref", "integer", "Element ref number from tarvok_page_snapshot"},
                  {"selector", "string", "CSS selector of the input"},
                  {"text", "string", "Placeholder, aria-label, or label text of the input"},
                  {"value", "string", "Text value to fill into the field"},
                  {"clear", "boolean", "Clear existing value first (default true)"},
                  {"pressEnter", "boolean", "Press Enter / submit after filling (default false)"}},
                 {"value"}),
      Definition("tarvok_page_action",
                 "Perform rich interactions on a page: press keyboard keys (`press_key`), scroll "
                 "(`scroll`), choose a `<select>` option (`select_option`), hover over an element "
                 "(`hover`), or focus (`focus`). Input is made inside the page, so its events carry "
                 "isTrusted false, which pages can check.",
                 {tab_id,
                  {"action", "string", nullptr,
                   {"press_key", "scroll", "select_option", "hover", "focus"}},
                  {"ref", "integer", "Target element ref from tarvok_page_snapshot"},
                  {"selector", "string", "Target CSS selector"},
                  {"text", "string", "Target visible text or option label"},
                  {"key", "string", "Key name for press_key (e.g. Enter, Escape, Tab, ArrowDown)"},
                  {"value", "string", "Option value or label for select_option"},
                  {"direction", "string", "Scroll direction (default 'down')",
                   {"down", "up", "top", "bottom"}},
                  {"amount", "integer", "Scroll distance in pixels (default 550)"}},
                 {"action"}),
      Definition("tarvok_page_wait",
                 "Wait until a page condition is met: a CSS `selector` becomes visible, specific "
                 "`text` appears on the page, the URL contains `urlIncludes`, or document loading "
                 "completes.",
                 {tab_id,
                  {"selector", "string", "Wait for this CSS selector to appear"},
                  {"text", "string", "Wait for this text to appear in the page"},
                  {"urlIncludes", "string", "Wait for location.href to include this substring"},
                  {"timeoutMs", "integer", "Maximum time to wait in ms (default 8000)"}}),
      Definition("tarvok_page_eval",
                 "Execute custom JavaScript in the page's main world (supports async/Promises) and "
                 "return the serialized JSON result.",
                 {tab_id, {"expression", "string", "JavaScript expression or IIFE to evaluate"}},
                 {"expression"}),
      Definition("tarvok_page_screenshot",
                 "Capture a visual screenshot of any tab (even background tabs) and return it as "
                 "an MCP image content block, optionally saving it to `savePath` on disk.",
                 {tab_id,
                  {"format", "string", "Image format (default jpeg)", {"jpeg", "png"}},
                  {"quality", "integer", "JPEG quality 1-100 (default 82)"},
                  {"savePath", "string", "Optional file path to save the screenshot to"}}),
      Definition("tarvok_session_cookies",
                 "Inspect, set, delete, or clear cookies inside a specific tab's isolated session "
                 "(workspace or account).",
                 {{"tabId", "string", "Target tab ID whose isolated session cookies to access"},
                  {"action", "string", nullptr, {"get", "set", "delete", "clear"}},
                  {"url", "string", "Optional URL filter for get/set/delete"},
                  {"domain", "string", "Cookie domain"},
                  {"name", "string", "Cookie name (for get/set/delete)"},
                  {"value", "string", "Cookie value (for set)"},
                  {"path", "string", "Cookie path (default '/')"},
                  {"secure", "boolean", "Secure attribute"},
                  {"httpOnly", "boolean", "HttpOnly attribute"},
                  {"sameSite", "string", nullptr, {"Lax", "Strict", "None"}}},
                 {"action"}),
      Definition("tarvok_library",
                 "Query and manage TarvokBrowser's bookmarks, per-workspace browsing history, and "
                 "file downloads.",
                 {{"section", "string", nullptr, {"bookmarks", "history", "downloads"}},
                  {"action", "string", "Operation to perform (default 'list')",
                   {"list", "search", "add", "remove", "cancel", "clear"}},
                  {"query", "string", "Search query for history/bookmarks"},
                  {"spaceId", "string", "Optional workspace filter for history"},
                  {"url", "string", "URL for adding bookmark or removing history entry"},
                  {"title", "string", "Title for adding/renaming bookmark"},
                  {"id", "string", "Bookmark ID or Download ID"},
                  {"limit", "integer", "Max entries to return (default 50)"}},
                 {"section"}),
  });
}

}  // namespace zelto
