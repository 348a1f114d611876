// The tool layer of the MCP server: the result envelope every tool answers
// with, and what one tool call carries. Runs on the UI thread only.
#pragma once

#include <string>

#include "browser/mcp/mcp_controller.h"
#include "browser/mcp/server.h"
#include "core/json.h"

namespace zelto {

// {"content": [{"type": "text", "text": ...}], "isError", "structuredContent"}:
// a string value is its own text, any other value its indented JSON; the
// structured content is the value when it is an object, else {"result": value}.
json::Value ToolResult(const json::Value& value, bool is_error);
// The failure result {"error": message, "ok": false} with "isError" true.
json::Value ToolError(const std::string& message);

// One tool call: its arguments, the reply (called exactly once), and the
// global default route as copied when the call began, which every route
// description of the call resolves against.
struct McpToolCall {
  McpServer* server = nullptr;
  McpController* controller = nullptr;
  const json::Value& arguments;
  McpServer::Reply reply;
  std::string default_route;

  // The tab summary object of one tab.
  json::Value TabSummary(const core::Tab& tab) const;
  // The proxy status as agents see it: without node share links, user names
  // and UUIDs, and without subscription URLs.
  json::Value AgentProxyStatus() const;
  // The route description ("resolvedProxy") of a space, or of a folder in
  // it, against the call's copy of the global default route.
  json::Value ResolvedRoute(const std::string& space_id, const std::string& folder_id) const;
};

// The agent view of the proxy status, taken at the moment of the call; also
// for completions that run after their tool call has returned.
json::Value AgentProxyView(const McpController& controller);

using McpToolHandler = void (*)(McpToolCall& call);

// Bodies of the state, space, folder, proxy and library tools.
void RunGetStateTool(McpToolCall& call);
void RunSpaceManageTool(McpToolCall& call);
void RunFolderManageTool(McpToolCall& call);
void RunProxyStatusTool(McpToolCall& call);
void RunProxyRouteTool(McpToolCall& call);
void RunProxyTestTool(McpToolCall& call);
void RunProxyImportTool(McpToolCall& call);
void RunLibraryTool(McpToolCall& call);

// A text as a JSON string literal, for putting agent-supplied text into page
// scripts; bytes that are not UTF-8 become U+FFFD.
std::string JsQuote(const std::string& text);
// A number as a JavaScript literal, always with a decimal point whatever the
// process's locale; values that are not finite become 0.
std::string JsNumber(double value);

// The tab tools and the cookie tool.
void RunTabList(McpToolCall& call);
void RunTabOpen(McpToolCall& call);
void RunTabNavigate(McpToolCall& call);
void RunTabManage(McpToolCall& call);
void RunSessionCookies(McpToolCall& call);

// The page tools: reading a page, waiting for it, acting on it and
// capturing it.
// The tab a page tool acts on: "tabId" when it is a string (also the empty
// one), else the active tab at the time of the call.
std::string CallTabId(const McpToolCall& call);
void RunPageSnapshot(McpToolCall& call);
void RunPageEval(McpToolCall& call);
void RunPageWait(McpToolCall& call);
void RunPageClick(McpToolCall& call);
void RunPageFill(McpToolCall& call);
void RunPageAction(McpToolCall& call);
void RunPageScreenshot(McpToolCall& call);
// Lenient Base64: characters outside the standard alphabet (padding, line
// breaks, anything else) are skipped and leftover bits dropped.
std::string DecodeBase64(const std::string& text);

}  // namespace zelto
