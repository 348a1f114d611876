// The state, space and folder tools: what an agent sees of the browser's
// identity structure, and how it changes spaces and folders. All three answer
// before they return; every change goes through the controller.
#include <optional>
#include <string>

#include "browser/mcp/tools.h"

namespace zelto {
namespace {

// A member that takes part in a partial update: present with any type, a
// value that is not a string counting as the empty string.
std::optional<std::string> PresentText(const json::Value& arguments, const char* key) {
  // An absent member gives nullopt, which is different from an empty string: {} yields no value,
  // while {"proxy": ""} and {"proxy": 5} both yield an engaged "". Callers can therefore tell
  // "leave it alone" from "set it to empty".
  if (json::Get(arguments, key) == nullptr) return std::nullopt;
  return json::Str(arguments, key, "");
}

// Shared by the state and the space list, so a field added here shows up in both. "proxy" is the
// setting stored on the space, while "resolvedProxy" is worked out by the call for the space with
// no folder given.
json::Value SpaceEntry(const McpToolCall& call, const core::Space& space) {
  const core::Workspace& workspace = call.controller->workspace();
  return json::Value{
      {"active", space.id == workspace.data.active_space_id},
      {"color", space.color},
      {"icon", space.icon},
      {"id", space.id},
      {"name", space.name},
      {"proxy", space.proxy},
      {"resolvedProxy", call.ResolvedRoute(space.id, "")},
      {"tabCount", workspace.TabsOf(space.id).size()},
  };
}

// Keeps the order in which the workspace stores its spaces; the active one is marked by its
// "active" member, not by its position.
json::Value SpaceList(const McpToolCall& call) {
  json::Value spaces = json::Value::array();
  for (const core::Space& space : call.controller->workspace().data.spaces) {
    spaces.push_back(SpaceEntry(call, space));
  }
  return spaces;
}

// The members both folder entries carry; the state adds "selected", the
// folder list "color".
json::Value FolderEntry(const McpToolCall& call, const core::Folder& folder) {
  const core::Workspace& workspace = call.controller->workspace();
  // "kind" is derived from the isolated flag and not stored: true gives "account", false gives
  // "group". The route is resolved for the folder within its own space, so both ids are passed.
  return json::Value{
      {"collapsed", folder.collapsed},
      {"id", folder.id},
      {"isolated", folder.isolated},
      {"kind", folder.isolated ? "account" : "group"},
      {"name", folder.name},
      {"parentId", folder.parent_id},
      {"proxy", folder.proxy},
      {"resolvedProxy", call.ResolvedRoute(folder.space_id, folder.id)},
      {"spaceId", folder.space_id},
      {"tabCount", workspace.TabsInFolderTree(folder.id).size()},
  };
}

}  // namespace

// Takes one snapshot of the workspace and replies once. Both flags default to true, so a call
// without arguments gets the tabs and the proxy status as well.
void RunGetStateTool(McpToolCall& call) {
  const bool include_tabs = json::Bool(call.arguments, "includeTabs", true);
  const bool include_proxy = json::Bool(call.arguments, "includeProxy", true);
  const core::Workspace& workspace = call.controller->workspace();
  // Read once, so that the "selected" mark on the entries and "selectedFolderId" in the reply come
  // from the same value.
  const std::string selected = call.controller->ActiveTargetFolder();

  json::Value folders = json::Value::array();
  // Folders are gathered space by space into one flat array; "spaceId" and "parentId" on each
  // entry let the agent rebuild the tree.
  for (const core::Space& space : workspace.data.spaces) {
    for (const core::Folder* folder : workspace.FoldersOf(space.id)) {
      json::Value entry = FolderEntry(call, *folder);
      entry["selected"] = folder->id == selected;
      folders.push_back(std::move(entry));
    }
  }
  // The state goes to agents and into resources, so it never carries the
  // access token that agents authenticate with.
  json::Value mcp = call.server ? call.server->ToJson() : json::Value::object();
  // This has to happen before the object is moved into the state below. Without a server the
  // object is simply empty, so "mcp" is present in either case.
  mcp.erase("token");

  // The folders and the server object are moved in here, so neither local may be read afterwards.
  json::Value state{
      {"ok", true},
      {"activeSpaceId", workspace.data.active_space_id},
      {"activeTabId", workspace.active_tab_id()},
      {"selectedFolderId", selected},
      {"spaces", SpaceList(call)},
      {"folders", std::move(folders)},
      {"mcp", std::move(mcp)},
  };
  // When tabs are not wanted the member is left out altogether, so an agent can tell "not asked
  // for" from an empty array, which means there are no tabs.
  if (include_tabs) {
    json::Value tabs = json::Value::array();
    for (const core::Tab& tab : workspace.data.tabs) tabs.push_back(call.TabSummary(tab));
    state["tabs"] = std::move(tabs);
  }
  if (include_proxy) state["proxy"] = call.AgentProxyStatus();
  call.reply(ToolResult(state, false));
}

// List and create return early because they need no existing space. The remaining actions share
// one lookup of the space, so a new action that works on an existing space belongs after that
// check.
void RunSpaceManageTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController& controller = *call.controller;
  // A missing action falls back to the one that changes nothing.
  const std::string action = json::Str(arguments, "action", "list");
  if (action == "list") {
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"activeSpaceId", controller.workspace().data.active_space_id},
                                      {"spaces", SpaceList(call)}},
                          false));
    return;
  }
  if (action == "create") {
    const std::string name = json::Str(arguments, "name", "New Workspace");
    const std::string color = json::Str(arguments, "color", "#4B7BEC");
    const std::string icon = json::Str(arguments, "icon", "i:briefcase");
    const std::string proxy = json::Str(arguments, "proxy", "");
    const std::string id = controller.CreateSpace(name, color, icon, proxy);
    // An empty id is how the controller reports failure. On success the reply repeats the name and
    // proxy that were requested, with defaults filled in; they are not read back from the
    // workspace.
    if (id.empty()) {
      call.reply(ToolError("Could not create workspace"));
      return;
    }
    call.reply(ToolResult(json::Value{{"ok", true}, {"spaceId", id}, {"name", name}, {"proxy", proxy}}, false));
    return;
  }

  // Without "spaceId" the action applies to the active space, delete included. The id is held as a
  // copy, so it can still be reported once the space is gone.
  const std::string space_id = json::Str(arguments, "spaceId", controller.workspace().data.active_space_id);
  if (!controller.workspace().FindSpace(space_id)) {
    call.reply(ToolError("Workspace not found: " + space_id));
    return;
  }
  if (action == "activate") {
    controller.ActivateSpace(space_id);
    // The active id is read back after the call, so the reply tells the resulting state and does
    // not just repeat the request.
    call.reply(ToolResult(
        json::Value{{"ok", true}, {"activeSpaceId", controller.workspace().data.active_space_id}}, false));
  } else if (action == "update") {
    // All four fields travel in one patch and one controller call; members missing from the
    // arguments stay nullopt.
    core::Workspace::SpacePatch patch;
    patch.name = PresentText(arguments, "name");
    patch.color = PresentText(arguments, "color");
    patch.icon = PresentText(arguments, "icon");
    patch.proxy = PresentText(arguments, "proxy");
    controller.UpdateSpace(space_id, patch);
    call.reply(ToolResult(json::Value{{"ok", true}, {"spaceId", space_id}}, false));
  } else if (action == "delete") {
    // The space is known to exist by now, so a count of 1 means it is the last one. With two
    // spaces the deletion goes ahead and one remains.
    if (controller.workspace().data.spaces.size() <= 1) {
      call.reply(ToolError("Cannot delete the last remaining workspace"));
      return;
    }
    controller.DeleteSpace(space_id);
    // Read after the deletion, since removing the active space can change which one is active.
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"deletedSpaceId", space_id},
                                      {"activeSpaceId", controller.workspace().data.active_space_id}},
                          false));
  } else {
    call.reply(ToolError("Unknown space action: " + action));
  }
}

void RunFolderManageTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController& controller = *call.controller;
  const core::Workspace& workspace = controller.workspace();
  const std::string action = json::Str(arguments, "action", "list");
  const std::string space_id = json::Str(arguments, "spaceId", workspace.data.active_space_id);

  if (action == "list") {
    // Read again with an empty default, because here a missing "spaceId" means every space, while
    // space_id above falls back to the active one. An id that matches no space gives an empty
    // list, not an error.
    const std::string filter = json::Str(arguments, "spaceId", "");
    json::Value folders = json::Value::array();
    for (const core::Space& space : workspace.data.spaces) {
      if (!filter.empty() && filter != space.id) continue;
      for (const core::Folder* folder : workspace.FoldersOf(space.id)) {
        json::Value entry = FolderEntry(call, *folder);
        entry["color"] = folder->color;
        folders.push_back(std::move(entry));
      }
    }
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"selectedFolderId", controller.ActiveTargetFolder()},
                                      {"folders", std::move(folders)}},
                          false));
    return;
  }
  if (action == "create") {
    // Read before the name because the default name depends on it: {"isolated": true} without a
    // name creates "Account", otherwise "Group".
    const bool isolated = json::Bool(arguments, "isolated", false);
    const std::string name = json::Str(arguments, "name", isolated ? "Account" : "Group");
    const std::string color = json::Str(arguments, "color", "#4B7BEC");
    const std::string open_url = json::Str(arguments, "openUrl", "");
    const std::string parent_id = json::Str(arguments, "parentId", "");
    const std::string proxy = json::Str(arguments, "proxy", "");
    // Neither the space nor the parent is looked up here; a refusal by the controller shows as an
    // empty id.
    const std::string id = controller.CreateFolder(space_id, name, isolated, color, open_url, parent_id, proxy);
    if (id.empty()) {
      call.reply(ToolError("Could not create folder/account"));
      return;
    }
    call.reply(ToolResult(json::Value{{"ok", true},
                                      {"folderId", id},
                                      {"spaceId", space_id},
                                      {"name", name},
                                      {"isolated", isolated},
                                      {"proxy", proxy}},
                          false));
    return;
  }

  const std::string folder_id = json::Str(arguments, "folderId", "");
  // Handled ahead of the folder lookup, so an empty or unknown id reaches the controller instead
  // of ending in "not found". The reply reads the selection back, which shows the agent what is in
  // effect.
  if (action == "select") {
    controller.SelectFolder(folder_id);
    call.reply(
        ToolResult(json::Value{{"ok", true}, {"selectedFolderId", controller.ActiveTargetFolder()}}, false));
    return;
  }
  if (!workspace.FindFolder(folder_id)) {
    call.reply(ToolError("Folder/Account not found: " + folder_id));
    return;
  }
  if (action == "update") {
    // Each member present leads to its own controller call, in the order name, color, proxy. The
    // test is for presence, not content, so {"name": ""} still calls RenameFolder with an empty
    // name.
    if (std::optional<std::string> name = PresentText(arguments, "name")) controller.RenameFolder(folder_id, *name);
    if (std::optional<std::string> color = PresentText(arguments, "color")) {
      controller.SetFolderColor(folder_id, *color);
    }
    if (std::optional<std::string> proxy = PresentText(arguments, "proxy")) {
      controller.SetFolderProxy(folder_id, *proxy);
    }
    call.reply(ToolResult(json::Value{{"ok", true}, {"folderId", folder_id}}, false));
  } else if (action == "collapse") {
    // Defaults to true, so expanding a folder takes an explicit "collapsed": false.
    const bool collapsed = json::Bool(arguments, "collapsed", true);
    controller.SetFolderCollapsed(folder_id, collapsed);
    call.reply(ToolResult(json::Value{{"ok", true}, {"folderId", folder_id}, {"collapsed", collapsed}}, false));
  } else if (action == "delete") {
    // Tabs are asked to be closed along with the folder unless the agent sends "closeTabs": false.
    controller.DeleteFolder(folder_id, json::Bool(arguments, "closeTabs", true));
    call.reply(ToolResult(json::Value{{"ok", true}, {"deletedFolderId", folder_id}}, false));
  } else {
    // Reached only when the folder exists; an unknown action with an unknown folder is answered
    // with the "not found" error above.
    call.reply(ToolError("Unknown folder action: " + action));
  }
}

}  // namespace zelto
