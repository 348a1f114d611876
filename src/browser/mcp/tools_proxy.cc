// The proxy tools: the proxy configuration with the effective route of every
// space and folder, route binding and the global security settings, the
// three diagnostics, and node and subscription import. Proxy data reaches
// agents only in the agent view, without share links, user names, UUIDs or
// subscription URLs.
#include <string>

#include "browser/mcp/tools.h"

namespace zelto {
namespace {

// A report counts as a success only when its "ok" is the boolean true.
bool ReportSucceeded(const json::Value& report) {
  // The type is tested before the value is read, because reading a bool from another JSON type
  // fails. A report with "ok": 1 or "ok": "true" therefore counts as failed, as does one without
  // the member.
  const json::Value* ok = json::Get(report, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// The report as an object a member can be added to.
json::Value ReportObject(const json::Value& report) {
  return report.is_object() ? report : json::Value{{"ok", false}};
}

// A completion for a report that fails the tool unless it succeeded.
McpController::JsonCompletion FailUnlessOk(McpServer::Reply reply) {
  // The completion owns its reply, since the tool call it came from may be gone when the report
  // arrives. The report itself is sent unchanged in both cases; only the error flag depends on its
  // "ok".
  return [reply = std::move(reply)](const json::Value& report) {
    reply(ToolResult(report, !ReportSucceeded(report)));
  };
}

}  // namespace

// Lists for each space and folder both the rule stored on it ("proxy") and the route that results
// from it ("resolvedProxy"). The two differ when a rule is inherited: an empty stored rule still
// has a resolved route.
void RunProxyStatusTool(McpToolCall& call) {
  const core::Workspace& workspace = call.controller->workspace();
  json::Value routing = json::Value::array();
  for (const core::Space& space : workspace.data.spaces) {
    json::Value folders = json::Value::array();
    for (const core::Folder* folder : workspace.FoldersOf(space.id)) {
      folders.push_back({{"folderId", folder->id},
                         {"isolated", folder->isolated},
                         {"name", folder->name},
                         {"proxy", folder->proxy},
                         {"resolvedProxy", call.ResolvedRoute(space.id, folder->id)}});
    }
    // The empty folder id asks for the route of the space itself.
    routing.push_back({{"folders", std::move(folders)},
                       {"name", space.name},
                       {"proxy", space.proxy},
                       {"resolvedProxy", call.ResolvedRoute(space.id, "")},
                       {"spaceId", space.id}});
  }
  json::Value status = ReportObject(call.AgentProxyStatus());
  // Set after ReportObject, so it also replaces the "ok": false of the substitute object. This
  // tool only reads and does not report failure.
  status["ok"] = true;
  status["routing"] = std::move(routing);
  call.reply(ToolResult(status, false));
}

// Each branch checks its target, applies the change and only then describes the result, so the
// answer reflects the new binding. An omitted "proxy" reads as the empty string, which is the rule
// for inheriting: leaving it out for a space or folder clears the binding.
void RunProxyRouteTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController& controller = *call.controller;
  const std::string kind = json::Str(arguments, "targetKind", "");
  const std::string target = json::Str(arguments, "targetId", "");
  const std::string proxy = json::Str(arguments, "proxy", "");

  if (kind == "space") {
    // Only a space has this fallback. A folder call without "targetId" looks up the empty id and,
    // when no folder has it, ends with an error.
    const std::string space_id = target.empty() ? controller.workspace().data.active_space_id : target;
    if (!controller.workspace().FindSpace(space_id)) {
      call.reply(ToolError("Workspace not found: " + space_id));
      return;
    }
    controller.SetSpaceProxy(space_id, proxy);
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"proxy", proxy},
                                      {"resolvedProxy", call.ResolvedRoute(space_id, "")},
                                      {"targetId", space_id},
                                      {"targetKind", "space"}},
                          false));
  } else if (kind == "folder") {
    if (!controller.workspace().FindFolder(target)) {
      call.reply(ToolError("Folder/Account not found: " + target));
      return;
    }
    controller.SetFolderProxy(target, proxy);
    // The folder record is looked up again: the change may have moved the
    // workspace's lists.
    const std::string space_id = controller.workspace().FindFolder(target)->space_id;
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"proxy", proxy},
                                      {"resolvedProxy", call.ResolvedRoute(space_id, target)},
                                      {"targetId", target},
                                      {"targetKind", "folder"}},
                          false));
  } else if (kind == "global") {
    // The answer repeats the rule and has no "resolvedProxy", because the call still holds the
    // default route from before this change and would resolve against the old value.
    controller.SetProxyConfig("defaultProxy", json::Value(proxy));
    call.reply(ToolResult(json::Value{{"defaultProxy", proxy}, {"ok", true}, {"targetKind", "global"}}, false));
  } else if (kind == "security") {
    // Presence is tested before the value, so a setting that is not mentioned stays as it was,
    // while "webrtcProtect": false does switch it off. The three settings are independent and may
    // come in one call.
    if (json::Get(arguments, "webrtcProtect")) {
      controller.SetProxyConfig("webrtcProtect", json::Value(json::Bool(arguments, "webrtcProtect", false)));
    }
    if (json::Get(arguments, "killSwitch")) {
      controller.SetProxyConfig("killSwitch", json::Value(json::Bool(arguments, "killSwitch", false)));
    }
    if (json::Get(arguments, "bypass")) {
      controller.SetProxyConfig("bypass", json::Value(json::Str(arguments, "bypass", "")));
    }
    call.reply(ToolResult(json::Value{{"ok", true}, {"proxy", call.AgentProxyStatus()}}, false));
  } else {
    call.reply(ToolError("Invalid targetKind: " + kind));
  }
}

// The three tests answer through completions, so these capture copies of the reply and, where
// needed, the controller pointer, but never the call itself, which ends when the dispatcher
// returns.
void RunProxyTestTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController* controller = call.controller;
  const std::string action = json::Str(arguments, "action", "latency");
  McpServer::Reply reply = call.reply;

  if (action == "latency") {
    // The nodes are taken when the test has ended, so the new latencies show.
    controller->TestProxyLatency(json::Str(arguments, "nodeId", ""),
                                 [controller, reply](const json::Value& report) {
                                   // A report that is not an object is replaced first, so that
                                   // "nodes" can be added to it. The nodes come from the agent
                                   // view and not from the raw status.
                                   json::Value answer = ReportObject(report);
                                   answer["nodes"] = json::Arr(AgentProxyView(*controller), "nodes");
                                   reply(ToolResult(answer, false));
                                 });
  } else if (action == "check_ip") {
    // The active space stands in when "spaceId" is missing, and it is read now, not when the check
    // ends. A failed check is not flagged as a tool error; the agent has to look into the report.
    controller->CheckExitIp(json::Str(arguments, "spaceId", controller->workspace().data.active_space_id),
                            json::Str(arguments, "folderId", ""),
                            [reply](const json::Value& report) { reply(ToolResult(report, false)); });
  } else if (action == "detect_local") {
    controller->DetectLocalProxyClients(json::Bool(arguments, "autoAdd", true),
                                        [reply](const json::Value& report) { reply(ToolResult(report, false)); });
  } else {
    reply(ToolError("Unknown proxy test action: " + action));
  }
}

// Failures show up in two ways. Importing nodes and adding or refreshing a subscription set the
// error flag unless the report says "ok": true. The removals answer "ok": false when nothing was
// removed but leave the flag unset.
void RunProxyImportTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController& controller = *call.controller;
  const std::string action = json::Str(arguments, "action", "import_nodes");

  if (action == "import_nodes") {
    json::Value report = ReportObject(
        controller.ImportProxyNodes(json::Str(arguments, "input", ""), json::Str(arguments, "group", "")));
    // Counted after the import, so it covers the nodes that were there before as well as the new
    // ones. The raw status is enough here because only the number leaves this function.
    report["totalNodes"] = json::Arr(controller.ProxyStatus(), "nodes").size();
    call.reply(ToolResult(report, !ReportSucceeded(report)));
  } else if (action == "add_subscription") {
    controller.AddProxySubscription(json::Str(arguments, "url", ""), json::Str(arguments, "name", ""),
                                    FailUnlessOk(call.reply));
  } else if (action == "refresh_subscription") {
    controller.RefreshProxySubscription(json::Str(arguments, "id", ""), FailUnlessOk(call.reply));
  } else if (action == "remove_subscription") {
    const bool removed = controller.RemoveProxySubscription(json::Str(arguments, "id", ""), true);
    call.reply(ToolResult(json::Value{{"ok", removed}}, false));
  } else if (action == "remove_node") {
    const bool removed = controller.RemoveProxyNode(json::Str(arguments, "id", ""));
    call.reply(ToolResult(json::Value{{"ok", removed}}, false));
  } else if (action == "clear_nodes") {
    // The "id" is passed on even when empty, and the answer is "ok" in either case, since no
    // outcome is read.
    controller.ClearProxyNodes(json::Str(arguments, "id", ""));
    call.reply(ToolResult(json::Value{{"ok", true}}, false));
  } else {
    call.reply(ToolError("Unknown proxy import action: " + action));
  }
}

}  // namespace zelto
