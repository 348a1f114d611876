// The cookie tool: reads, sets and deletes the cookies a tab sees, through
// DevTools-protocol methods on the tab's own browser, and clears the cookies
// of the tab's session. Each space and each account folder is one session
// with a cookie jar of its own; the answers name it.
#include "browser/mcp/tools.h"

namespace zelto {
namespace {

// Longest wait for the tab's browser, in milliseconds: 6 seconds.
constexpr int32_t kCookieReadyLimitMs = 6000;

// Everything one call needs, held by value because the callbacks run after the McpToolCall
// reference may have ended. `server` is a plain pointer, so `alive` has to be checked before it is
// used.
struct CookieRequest {
  McpServer* server = nullptr;
  std::weak_ptr<bool> alive;
  std::string tab_id;
  std::string action;
  std::string url;
  std::string domain;
  std::string name;
  std::string value;
  json::Value arguments;
  McpServer::Reply reply;
};

json::Value Answer(const CookieRequest& request, const std::string& session_id, json::Value members) {
  // A caller that gives no "ok" gets true; SetCookie and DeleteCookie pass their own outcome, so
  // their failure comes back as an ordinary result with ok false and not as a tool error.
  members["ok"] = members.value("ok", true);
  members["tabId"] = request.tab_id;
  members["sessionId"] = session_id;
  return ToolResult(members, false);
}

void GetCookies(McpController& controller, const CookieRequest& request, const std::string& session_id) {
  json::Value params = json::Value::object();
  // The address narrows the query inside the engine; name and domain are filtered afterwards in
  // the callback, since they are not sent.
  if (!request.url.empty()) params["urls"] = json::Value::array({request.url});
  controller.DevToolsCall(request.tab_id, "Network.getCookies", params,
                          [request, session_id](bool ok, const json::Value& answer) {
                            if (!ok) {
                              request.reply(ToolError("Network.getCookies failed"));
                              return;
                            }
                            json::Value kept = json::Value::array();
                            for (const json::Value& cookie : json::Arr(answer, "cookies")) {
                              const json::Value* name = json::Get(cookie, "name");
                              const json::Value* domain = json::Get(cookie, "domain");
                              // An empty filter lets every cookie through. The name has to match
                              // exactly, while the domain may match anywhere in the cookie's
                              // domain: "example.com" keeps a cookie of ".shop.example.com". With
                              // a filter set, a cookie lacking that text field is dropped.
                              if (!request.name.empty() &&
                                  !(name && name->is_string() && name->get<std::string>() == request.name)) {
                                continue;
                              }
                              if (!request.domain.empty() &&
                                  !(domain && domain->is_string() &&
                                    domain->get<std::string>().find(request.domain) != std::string::npos)) {
                                continue;
                              }
                              kept.push_back(cookie);
                            }
                            request.reply(Answer(request, session_id, {{"cookies", kept}}));
                          });
}

// The address a cookie is set for or deleted from: the one given, or the
// tab's own page when neither an address nor a domain was given.
void AddAddress(const CookieRequest& request, const core::Tab& tab, json::Value& params) {
  // Address and domain are sent together when both are given. With a domain alone no address goes
  // along, so the tab's page does not come into it.
  if (!request.url.empty()) {
    params["url"] = request.url;
  } else if (request.domain.empty()) {
    params["url"] = tab.url;
  }
  if (!request.domain.empty()) params["domain"] = request.domain;
}

void SetCookie(McpController& controller, const CookieRequest& request, const core::Tab& tab,
               const std::string& session_id) {
  json::Value params{{"name", request.name}, {"value", request.value}};
  AddAddress(request, tab, params);
  params["path"] = json::Str(request.arguments, "path", "/");
  // Flags go out only when the caller named them, which leaves the engine's own defaults in force
  // for the rest. The same holds for sameSite below, but the path is always sent, as "/" by
  // default.
  for (const char* flag : {"secure", "httpOnly"}) {
    if (json::Get(request.arguments, flag)) params[flag] = json::Bool(request.arguments, flag, false);
  }
  if (json::Get(request.arguments, "sameSite")) params["sameSite"] = json::Str(request.arguments, "sameSite", "");
  controller.DevToolsCall(request.tab_id, "Network.setCookie", params,
                          [request, session_id](bool ok, const json::Value& answer) {
                            const json::Value* success = json::Get(answer, "success");
                            // The call can succeed while the cookie is refused: ok with
                            // {"success": false} gives false. An answer without a boolean
                            // "success" counts as done when the call itself was ok, so ok with {}
                            // gives true.
                            const bool done = ok && (success && success->is_boolean() ? success->get<bool>() : true);
                            request.reply(Answer(request, session_id, {{"ok", done}}));
                          });
}

void DeleteCookie(McpController& controller, const CookieRequest& request, const core::Tab& tab,
                  const std::string& session_id) {
  json::Value params{{"name", request.name}};
  AddAddress(request, tab, params);
  controller.DevToolsCall(request.tab_id, "Network.deleteCookies", params,
                          [request, session_id](bool ok, const json::Value&) {
                            // The answer's content is ignored: ok says that the call went through,
                            // not that a cookie matched.
                            request.reply(Answer(request, session_id, {{"ok", ok}}));
                          });
}

// Only the tab's own session is cleared, and the answer waits until it is,
// so a page loaded after it sees no old cookie and no other account is
// logged out.
void ClearCookies(McpController& controller, const CookieRequest& request, const std::string& session_id) {
  controller.ClearSessionCookies(session_id, [request, session_id](bool ok) {
    if (!ok) {
      request.reply(ToolError("Could not clear the cookies of session " + session_id));
      return;
    }
    request.reply(Answer(request, session_id, {{"cleared", true}}));
  });
}

void RunCookieAction(const CookieRequest& request, const std::string& error) {
  // A failed wait is reported with its own text before anything else is touched.
  if (!error.empty()) {
    request.reply(ToolError(error));
    return;
  }
  // Time has passed since the call came in, so the server may be gone and the tab closed; both are
  // looked up afresh. A browser is required because DevToolsCall does nothing without one, and
  // then no reply would ever be sent.
  McpController* controller = request.alive.expired() ? nullptr : request.server->controller();
  std::optional<McpTabRuntime> runtime = controller ? controller->Runtime(request.tab_id) : std::nullopt;
  const core::Tab* tab = controller ? controller->workspace().FindTab(request.tab_id) : nullptr;
  if (!runtime || !runtime->has_browser || !tab) {
    request.reply(ToolError("Tab browser not ready"));
    return;
  }
  // Taken as a string now, since the callbacks capture it and must not hold on to the `tab`
  // pointer.
  const std::string session_id = controller->workspace().SessionOf(*tab);
  if (request.action == "get") return GetCookies(*controller, request, session_id);
  // Tested before the name, so a mistyped action is reported as such and not as a missing name.
  // Reading and clearing need no name; clearing also disregards url and domain and covers the
  // whole session.
  if (request.action != "set" && request.action != "delete" && request.action != "clear") {
    request.reply(ToolError("Unknown cookie action: " + request.action));
    return;
  }
  if (request.action == "clear") return ClearCookies(*controller, request, session_id);
  if (request.name.empty()) {
    request.reply(ToolError("Missing cookie 'name'"));
    return;
  }
  if (request.action == "set") return SetCookie(*controller, request, *tab, session_id);
  // Only "delete" is left at this point.
  DeleteCookie(*controller, request, *tab, session_id);
}

}  // namespace

void RunSessionCookies(McpToolCall& call) {
  CookieRequest request;
  request.server = call.server;
  request.alive = call.server->liveness();
  // Without a tabId the active tab is meant, and without an action the cookies are read.
  request.tab_id = json::Str(call.arguments, "tabId", call.controller->workspace().active_tab_id());
  request.action = json::Str(call.arguments, "action", "get");
  request.url = json::Str(call.arguments, "url", "");
  request.domain = json::Str(call.arguments, "domain", "");
  request.name = json::Str(call.arguments, "name", "");
  request.value = json::Str(call.arguments, "value", "");
  // Kept whole because SetCookie later reads path, secure, httpOnly and sameSite from it and has
  // to know which were present.
  request.arguments = call.arguments;
  request.reply = call.reply;
  // Copied before the lambda moves `request`: the order in which arguments are evaluated is
  // unspecified, so request.tab_id could already be empty when passed directly.
  const std::string tab_id = request.tab_id;
  call.server->EnsureTabBrowserReady(tab_id, kCookieReadyLimitMs,
                                     [request = std::move(request)](const std::string&, const std::string& error) {
                                       RunCookieAction(request, error);
                                     });
}

}  // namespace zelto
