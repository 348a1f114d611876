/*
 * Checks each query from a page, looks its command up in a table and sends the handler's JSON
 * answer back through the query's callback. The table is filled once, during construction, and
 * most of its handlers reach the controller through the bridge, so they must not run after either
 * is gone. The state document is built afresh from the workspace and the controller's runtimes on
 * each call, with nothing cached between calls.
 */
#include "browser/ui_bridge.h"

#include "browser/browser_controller.h"
#include "browser/localization.h"
#include "browser/newtab_scheme.h"
#include "common/schemes.h"
#include "core/workspace.h"

namespace zelto {

std::string UiJsonText(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

UiBridge::UiBridge(BrowserController* controller) : controller_(controller) { Register(); }

UiBridge::~UiBridge() = default;

void UiBridge::Register() {
  commands_["state.get"] = [this](const json::Value&, WebKitWebView*, UiReply reply) {
    // `BuildState` returns text but a reply takes a value, so the document is parsed here and
    // written out again when the reply is sent.
    reply(json::Parse(BuildState()));
  };
  commands_["localization.get"] = [](const json::Value&, WebKitWebView*, UiReply reply) {
    reply(l10n::Bootstrap());
  };
  commands_["app.quit"] = [this](const json::Value&, WebKitWebView*, UiReply reply) {
    controller_->RequestQuit();
    reply(nullptr);
  };
  commands_["app.restart"] = [this](const json::Value&, WebKitWebView*, UiReply reply) {
    controller_->RequestRestart();
    reply(nullptr);
  };
}

bool UiBridge::OnQuery(WebKitWebView* view, const engine::QueryFrame& frame, int64_t, const std::string& request,
                       bool, std::shared_ptr<engine::QueryCallback> callback) {
  // Subframes are refused even when their own URL is on the UI origin. Each refusal answers the
  // callback and returns true, which marks the query as handled.
  if (!frame.is_main || frame.url.rfind(kUiOrigin, 0) != 0) {
    callback->Failure(403, "forbidden");
    return true;
  }
  const json::Value parsed = json::Parse(request);
  // Valid JSON is not enough: a request such as `[1]` or `5` has no members to read a command from
  // and gets the 400 answer.
  if (!parsed.is_object()) {
    callback->Failure(400, "bad request");
    return true;
  }
  auto it = commands_.find(json::Str(parsed, "cmd"));
  if (it == commands_.end()) {
    callback->Failure(404, "unknown command");
    return true;
  }
  // The flag lives on the heap because a handler may copy its reply or keep it for later. All
  // copies share this one flag, so the first call through any of them answers and the rest do
  // nothing.
  auto answered = std::make_shared<bool>(false);
  it->second(parsed, view, [callback, answered](const json::Value& value) {
    if (*answered) return;
    *answered = true;
    callback->Success(UiJsonText(value));
  });
  return true;
}

std::string UiBridge::BuildState() const {
  const core::Workspace& workspace = controller_->workspace();
  const core::WorkspaceData& data = workspace.data;
  json::Value state = json::Value::object();
  state["activeSpaceId"] = data.active_space_id;
  state["activeTabId"] = workspace.active_tab_id();
  json::Value spaces = json::Value::array();
  for (const core::Space& space : data.spaces) {
    // Each inner pair starts with a string, so the JSON library makes the braces one object, not
    // an array of arrays.
    spaces.push_back({{"id", space.id},
                      {"name", space.name},
                      {"color", space.color},
                      {"icon", space.icon},
                      {"activeTabId", space.active_tab_id},
                      {"proxy", space.proxy}});
  }
  state["spaces"] = std::move(spaces);
  json::Value folders = json::Value::array();
  for (const core::Space& space : data.spaces) {
    // Folders go into one flat list, space by space in the order of `data.spaces`. The space and
    // parent ids in each entry are what lets a reader rebuild the tree.
    for (const core::Folder* folder : workspace.FoldersOf(space.id)) {
      folders.push_back({{"id", folder->id},
                         {"spaceId", folder->space_id},
                         {"parentId", folder->parent_id},
                         {"name", folder->name},
                         {"isolated", folder->isolated},
                         {"collapsed", folder->collapsed}});
    }
  }
  state["folders"] = std::move(folders);
  json::Value tabs = json::Value::array();
  for (const core::Space& space : data.spaces) {
    for (const core::Tab* tab : workspace.TabsOf(space.id)) {
      auto runtime = controller_->runtimes().find(tab->id);
      // A tab is asleep when it has no runtime, or has one with neither a view nor a wait for its
      // profile. A tab still waiting for its profile has no view yet but counts as awake.
      const bool asleep = runtime == controller_->runtimes().end() ||
                          (!runtime->second.view && !runtime->second.waiting_for_profile);
      tabs.push_back({{"id", tab->id},
                      {"spaceId", tab->space_id},
                      {"folderId", tab->folder_id},
                      {"url", tab->url},
                      {"title", tab->title},
                      {"pinned", tab->pinned},
                      {"asleep", asleep},
                      {"newTab", newtab::IsNewTabUrl(tab->url)}});
    }
  }
  state["tabs"] = std::move(tabs);
  json::Value bookmarks = json::Value::array();
  // Bookmarks are listed once for the whole workspace and, unlike tabs and folders, carry no space
  // id.
  for (const core::Bookmark& bookmark : data.bookmarks) {
    bookmarks.push_back({{"id", bookmark.id}, {"url", bookmark.url}, {"title", bookmark.title}});
  }
  state["bookmarks"] = std::move(bookmarks);
  state["palette"] = core::SpacePalette();
  state["folderDepthMax"] = 2;
  state["localization"] = l10n::Snapshot();
  return UiJsonText(state);
}

}  // namespace zelto
