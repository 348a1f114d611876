// The tab tools: listing tabs, opening them in any space or account folder,
// navigating them and managing them. Every change goes through the
// controller's tab operations, so it is saved and shown as a user's would be.
// Answers report what became of the request, not only that it was made.
#include <set>

#include "browser/mcp/tools.h"
#include "core/url_input.h"

namespace zelto {
namespace {

// Runs the tab tools against the workspace held by the call's controller. A tool reads its
// arguments with defaults, checks the ids it was given, makes the change through the controller
// and then looks the tab up again, so the answer shows the state after the change. Listing and
// managing reply before they return. Opening and navigating with a wait pass a copy of the reply
// into callbacks, which keep only the server, its liveness flag and the tab id, and find the
// controller and the tab anew when they run.
constexpr int32_t kDefaultWaitMs = 10000;
// A navigation is given this long to start loading before the wait looks.
constexpr int64_t kNavigateWaitDelayMs = 60;

const core::Workspace& WorkspaceOf(const McpToolCall& call) { return call.controller->workspace(); }

// The controller of a server that may have gone while a wait ran.
McpController* LiveController(McpServer* server, const std::weak_ptr<bool>& alive) {
  // The flag is tested before the server pointer is touched, because that raw pointer may dangle
  // once the flag has expired. Callers must check the result for null.
  return alive.expired() ? nullptr : server->controller();
}

// A refusal in the destination: an unknown space or folder, or a folder of
// another space. Empty when the destination exists.
std::string DestinationProblem(const core::Workspace& workspace, const std::string& space_id,
                               const std::string& folder_id) {
  // An empty id means the caller named none and passes. With both given they must agree: folder f1
  // of space B is refused together with space A, but accepted alone, whatever its space.
  if (!space_id.empty() && !workspace.FindSpace(space_id)) return "Space not found: " + space_id;
  if (folder_id.empty()) return "";
  const core::Folder* folder = workspace.FindFolder(folder_id);
  if (!folder) return "Folder not found: " + folder_id;
  if (!space_id.empty() && folder->space_id != space_id) {
    return "Folder " + folder_id + " is not in space " + space_id;
  }
  return "";
}

// Runs `answer` once the page's own messages sent before now have arrived:
// the engine reports a new title only after the load has ended, and an
// answer that names the title must not come before it.
void AfterPageSettled(McpServer* server, const std::weak_ptr<bool>& alive, const std::string& tab_id,
                      std::function<void()> answer) {
  McpController* controller = LiveController(server, alive);
  std::optional<McpTabRuntime> runtime = controller ? controller->Runtime(tab_id) : std::nullopt;
  // A tab without a browser has no page to wait for, so the answer runs at once, before this
  // function returns.
  if (!runtime || !runtime->has_browser) {
    answer();
    return;
  }
  // Evaluating "0" changes nothing in the page; it serves as a marker whose reply comes back
  // behind the messages sent earlier. Both callback arguments are ignored, so the answer also runs
  // when the evaluation fails.
  controller->DevToolsCall(tab_id, "Runtime.evaluate", json::Value{{"expression", "0"}, {"returnByValue", true}},
                           [answer = std::move(answer)](bool, const json::Value&) { answer(); });
}

// What a waiting open answers: the tab as it is when the wait has ended.
json::Value OpenedTab(const McpController& controller, const std::string& tab_id) {
  const core::Workspace& workspace = controller.workspace();
  // The lookup is dereferenced unchecked: the caller must have found this tab just before, in the
  // same callback, as the waiting open does.
  const core::Tab& tab = *workspace.FindTab(tab_id);
  std::optional<McpTabRuntime> runtime = controller.Runtime(tab_id);
  // "loading" can still be true here, since a wait may end before the page has finished. A tab
  // without a runtime reports false.
  return json::Value{
      {"ok", true},
      {"tabId", tab_id},
      {"title", tab.title},
      {"url", tab.url},
      {"spaceId", tab.space_id},
      {"folderId", tab.folder_id},
      {"sessionId", workspace.SessionOf(tab)},
      {"loading", runtime ? runtime->loading : false},
      {"proxy", controller.DescribeResolved(
                    workspace.ResolveProxy(tab.space_id, tab.folder_id, controller.DefaultProxy()))},
  };
}

}  // namespace

// The filters narrow one another, and an empty one lets all tabs through. An unknown space or
// folder id gives an empty list, not an error.
void RunTabList(McpToolCall& call) {
  const std::string space_id = json::Str(call.arguments, "spaceId", "");
  const std::string folder_id = json::Str(call.arguments, "folderId", "");
  const std::string query = json::Str(call.arguments, "query", "");
  const core::Workspace& workspace = WorkspaceOf(call);
  json::Value tabs = json::Value::array();
  for (const core::Tab& tab : workspace.data.tabs) {
    if (!space_id.empty() && tab.space_id != space_id) continue;
    if (!folder_id.empty() && tab.folder_id != folder_id) continue;
    // A plain, case-sensitive substring search over title, a space and address together, so "Inbox
    // https" matches a tab titled "Inbox" at an https address.
    if (!query.empty() && (tab.title + " " + tab.url).find(query) == std::string::npos) continue;
    tabs.push_back(call.TabSummary(tab));
  }
  call.reply(ToolResult(json::Value{{"ok", true}, {"activeTabId", workspace.active_tab_id()}, {"tabs", tabs}}, false));
}

void RunTabOpen(McpToolCall& call) {
  McpController& controller = *call.controller;
  const core::Workspace& workspace = controller.workspace();
  const std::string input = json::Str(call.arguments, "url", "");
  // Empty input is not resolved and stays empty, which opens a tab without an address. It also
  // turns the wait off below, even when waitForLoad was given as true.
  const std::string url = input.empty() ? "" : core::ResolveUserInput(input, controller.SearchTemplate());
  const std::string space_arg = json::Str(call.arguments, "spaceId", "");
  const std::string folder_id = json::Str(call.arguments, "folderId", "");
  // The agent's work must land in the identity it named, never quietly in
  // another one.
  if (std::string problem = DestinationProblem(workspace, space_arg, folder_id); !problem.empty()) {
    call.reply(ToolError(problem));
    return;
  }
  std::string space_id = space_arg;
  // The space comes from the argument, else from the named folder, else from the active space. So
  // folder f1 of space B alone opens the tab in B, even while A is active.
  if (space_id.empty()) {
    const core::Folder* folder = workspace.FindFolder(folder_id);
    space_id = folder ? folder->space_id : workspace.data.active_space_id;
  }
  const bool foreground = json::Bool(call.arguments, "foreground", true);
  const bool wait_for_load = json::Bool(call.arguments, "waitForLoad", !url.empty());
  const int32_t timeout_ms = json::Int(call.arguments, "timeoutMs", kDefaultWaitMs);

  const std::string tab_id = controller.NewTab(space_id, url, foreground, folder_id);
  if (tab_id.empty()) {
    call.reply(ToolError("Failed to create tab"));
    return;
  }
  // Nothing will load or nobody wants to wait, so the tab is described as it stands right after
  // its creation.
  if (!wait_for_load || url.empty()) {
    const core::Tab* tab = workspace.FindTab(tab_id);
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"tabId", tab_id},
                                      {"tab", tab ? call.TabSummary(*tab) : json::Value(nullptr)}},
                          false));
    return;
  }
  McpServer* server = call.server;
  // The callback may run after this function has returned, when the call is no longer there to
  // refer to; therefore it captures copies of the id and the reply.
  server->EnsureTabBrowserReady(
      tab_id, timeout_ms,
      [server, alive = server->liveness(), tab_id, reply = call.reply](const std::string&, const std::string& error) {
        AfterPageSettled(server, alive, tab_id, [server, alive, tab_id, reply, error] {
          McpController* controller = LiveController(server, alive);
          // An error from the wait only matters when the tab is gone. If the tab is still there,
          // the answer is a success that describes it, with "loading" telling how far it came.
          if (!controller || !controller->workspace().FindTab(tab_id)) {
            reply(ToolError(error.empty() ? "Tab closed during load" : error));
            return;
          }
          reply(ToolResult(OpenedTab(*controller, tab_id), false));
        });
      });
}

void RunTabNavigate(McpToolCall& call) {
  McpController& controller = *call.controller;
  const std::string tab_id = json::Str(call.arguments, "tabId", controller.workspace().active_tab_id());
  const std::string action = json::Str(call.arguments, "action", "goto");
  const std::string url = json::Str(call.arguments, "url", "");
  const bool wait_for_load = json::Bool(call.arguments, "waitForLoad", true);
  const int32_t timeout_ms = json::Int(call.arguments, "timeoutMs", kDefaultWaitMs);
  // Checked before any action, so the controller is never asked to navigate a tab that the
  // workspace does not hold.
  if (!controller.workspace().FindTab(tab_id)) {
    call.reply(ToolError("Tab not found: " + tab_id));
    return;
  }
  if (action == "goto") {
    if (url.empty()) {
      call.reply(ToolError("Missing 'url' for goto navigation"));
      return;
    }
    // The address is passed on as given; unlike opening a tab, this does not resolve it as user
    // input first.
    controller.Navigate(tab_id, url);
  } else {
    // A sleeping tab gets its browser back first; one that is still being
    // made cannot go anywhere yet.
    std::optional<McpTabRuntime> runtime = controller.Runtime(tab_id);
    if (runtime && !runtime->has_browser) controller.EnsureTabView(tab_id);
    controller.HistoryAction(tab_id, action);
  }
  // Stopping ends a load, so there is none to wait for, whatever waitForLoad says.
  if (!wait_for_load || action == "stop") {
    call.reply(ToolResult(json::Value{{"ok", true}, {"tabId", tab_id}, {"action", action}}, false));
    return;
  }
  McpServer* server = call.server;
  // Without the delay the wait could find the previous page still in place and finished, and the
  // answer would name its title and address.
  controller.PostUiTaskAfter(
      [server, alive = server->liveness(), tab_id, timeout_ms, reply = call.reply] {
        // The server may have gone during the delay, so it is checked before the call on it below.
        if (!LiveController(server, alive)) {
          reply(ToolError("Tab closed"));
          return;
        }
        server->EnsureTabBrowserReady(
            tab_id, timeout_ms, [server, alive, tab_id, reply](const std::string&, const std::string&) {
              AfterPageSettled(server, alive, tab_id, [server, alive, tab_id, reply] {
                McpController* controller = LiveController(server, alive);
                const core::Tab* tab = controller ? controller->workspace().FindTab(tab_id) : nullptr;
                if (!tab) {
                  reply(ToolError("Tab closed"));
                  return;
                }
                // Title and address are read after the wait, so they tell where the tab ended up,
                // which after a redirect is not the address asked for. An error from the wait is
                // not reported.
                reply(ToolResult(
                    json::Value{{"ok", true}, {"tabId", tab_id}, {"title", tab->title}, {"url", tab->url}}, false));
              });
            });
      },
      kNavigateWaitDelayMs);
}

namespace {

// The tab that a move left: the tab that reopened the page in another
// network context (the old one goes once its browser has closed), else the
// same tab, moved in place.
std::string TabAfterMove(const core::Workspace& workspace, const std::string& tab_id,
                         const std::set<std::string>& before) {
  // A new id wins over the old one, which may still be listed: with t1 and t2 before and t1, t2
  // and t3 after, moving t1 gives t3. Without a new id it gives t1, or nothing if t1 has gone.
  for (const core::Tab& tab : workspace.data.tabs) {
    if (!before.count(tab.id)) return tab.id;
  }
  return workspace.FindTab(tab_id) ? tab_id : "";
}

void ManageMove(McpToolCall& call, const core::Tab& tab) {
  McpController& controller = *call.controller;
  const core::Workspace& workspace = controller.workspace();
  const std::string space_id = json::Str(call.arguments, "spaceId", tab.space_id);
  const std::string folder_id = json::Str(call.arguments, "folderId", "");
  // An explicitly empty spaceId is checked as the tab's own space, so a folder of another space is
  // refused then too.
  if (std::string problem = DestinationProblem(workspace, space_id.empty() ? tab.space_id : space_id, folder_id);
      !problem.empty()) {
    call.reply(ToolError(problem));
    return;
  }
  // Copied because the move may change the tab list, after which the reference to the tab must not
  // be used.
  const std::string tab_id = tab.id;
  std::set<std::string> before;
  // The ids must be collected before the move, since a reopened tab is recognised only by being
  // absent from this set.
  for (const core::Tab& each : workspace.data.tabs) before.insert(each.id);
  controller.MoveTab(tab_id, space_id, folder_id);
  const core::Tab* moved = workspace.FindTab(TabAfterMove(workspace, tab_id, before));
  if (!moved) {
    call.reply(ToolError("Tab could not be moved: " + tab_id));
    return;
  }
  // The id here can differ from the one in the request; later calls have to use this one.
  call.reply(ToolResult(json::Value{{"ok", true},
                                    {"tabId", moved->id},
                                    {"spaceId", moved->space_id},
                                    {"folderId", moved->folder_id}},
                        false));
}

void ManageOpenInAccount(McpToolCall& call, const std::string& tab_id) {
  McpController& controller = *call.controller;
  const core::Workspace& workspace = controller.workspace();
  std::string target;
  // The first member present decides, even when its value is empty: an empty targetSessionId
  // beside a valid spaceId is refused as missing.
  for (const char* member : {"targetSessionId", "folderId", "spaceId"}) {
    if (json::Get(call.arguments, member)) {
      target = json::Str(call.arguments, member, "");
      break;
    }
  }
  if (target.empty()) {
    call.reply(ToolError("Missing targetSessionId (workspace or account folder ID)"));
    return;
  }
  const core::Folder* folder = workspace.FindFolder(target);
  // A folder counts as a target only when it is isolated; an ordinary folder is refused although
  // its id exists.
  if (!workspace.FindSpace(target) && !(folder && folder->isolated)) {
    call.reply(ToolError("Unknown targetSessionId (not a workspace or account folder ID): " + target));
    return;
  }
  controller.OpenTabIn(tab_id, target);
  call.reply(ToolResult(
      json::Value{{"ok", true}, {"activeTabId", workspace.active_tab_id()}, {"targetSessionId", target}}, false));
}

}  // namespace

void RunTabManage(McpToolCall& call) {
  McpController& controller = *call.controller;
  const core::Workspace& workspace = controller.workspace();
  const std::string action = json::Str(call.arguments, "action", "");
  const std::string tab_id = json::Str(call.arguments, "tabId", workspace.active_tab_id());
  // This pointer is good only until the workspace changes, so the branches go by the id after
  // their change and look the tab up again.
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!tab) {
    call.reply(ToolError("Tab not found: " + tab_id));
    return;
  }
  auto answer = [&](json::Value value) {
    value["ok"] = true;
    call.reply(ToolResult(value, false));
  };
  if (action == "activate") {
    controller.ActivateTab(tab_id);
    answer({{"activeTabId", workspace.active_tab_id()}});
  } else if (action == "close") {
    controller.CloseTab(tab_id);
    std::optional<McpTabRuntime> runtime = controller.Runtime(tab_id);
    const bool gone = !workspace.FindTab(tab_id);
    // Three outcomes: a tab that has gone answers closing false, one still listed but closing
    // answers true, and one still listed and not closing is an error.
    if (!gone && !(runtime && runtime->closing)) {
      call.reply(ToolError("Tab was not closed: " + tab_id));
      return;
    }
    // A page may still be asked whether to leave; until it has gone the tab
    // stays in the workspace, closing.
    answer({{"closedTabId", tab_id}, {"closing", !gone}, {"activeTabId", workspace.active_tab_id()}});
  } else if (action == "pin" || action == "unpin") {
    controller.SetTabPinned(tab_id, action == "pin");
    // The state is read back rather than echoed from the request; a tab that has gone reports
    // false.
    const core::Tab* now = workspace.FindTab(tab_id);
    answer({{"tabId", tab_id}, {"pinned", now && now->pinned}});
  } else if (action == "duplicate") {
    controller.DuplicateTab(tab_id);
    answer({{"activeTabId", workspace.active_tab_id()}});
  } else if (action == "sleep") {
    // Refused before the controller is asked, so the active tab keeps its page.
    if (tab_id == workspace.active_tab_id()) {
      call.reply(ToolError("The active tab cannot be put to sleep: " + tab_id));
      return;
    }
    controller.SleepTab(tab_id);
    std::optional<McpTabRuntime> runtime = controller.Runtime(tab_id);
    // Either a browser or a view left over means the tab is still awake, unless it is closing. No
    // runtime at all counts as asleep.
    if (runtime && !runtime->closing && (runtime->has_browser || runtime->has_browser_view)) {
      call.reply(ToolError("Tab could not be put to sleep: " + tab_id));
      return;
    }
    answer({{"tabId", tab_id}, {"sleeping", true}});
  } else if (action == "move") {
    ManageMove(call, *tab);
  } else if (action == "open_in_account") {
    ManageOpenInAccount(call, tab_id);
  } else {
    // A missing action ends here too, as an empty name, but only after the tab itself was found.
    call.reply(ToolError("Unknown tab action: " + action));
  }
}

}  // namespace zelto
