// What the MCP server needs from the browser controller that owns it, and how
// it reaches the UI thread. The controller implements McpController; the
// server holds a plain pointer to it and never outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/json.h"
#include "core/workspace.h"

namespace zelto {

// Runs a closure once on the UI thread, as soon as possible and in order.
// Callable from any thread; a closure that can no longer run is destroyed.
using UiTaskPoster = std::function<void(std::function<void()>)>;

// The live state of a tab beside its record, as far as the tools read it.
struct McpTabRuntime {
  bool has_browser_view = false;
  bool loading = false;
  bool waiting_for_context = false;
  // The engine has made the view's browser (and not closed it since).
  bool has_browser = false;
  // The browser is closing (the page may still keep it open).
  bool closing = false;
};

// One entry of the download list of this run, as the library tool reports it.
struct McpDownload {
  uint32_t id = 0;
  std::string name;
  std::string path;
  std::string url;
  int64_t received = 0;
  int64_t total = 0;
  int32_t percent = 0;
  std::string state;
  // Unix seconds; 0 while running.
  int64_t finished = 0;
};

// The controller operations the MCP server calls. Everything runs on the UI
// thread.
class McpController {
 public:
  virtual ~McpController() = default;

  // The controller's workspace, held by value in the controller.
  virtual const core::Workspace& workspace() const = 0;
  // The tab's runtime record, or nothing when the tab has none.
  virtual std::optional<McpTabRuntime> Runtime(const std::string& tab_id) const = 0;

  // The proxy manager's global default route selector (`default_proxy`).
  virtual std::string DefaultProxy() const = 0;
  // The proxy manager's status object, with share links and subscription URLs.
  virtual json::Value ProxyStatus() const = 0;
  // The proxy manager's description of a resolved route.
  virtual json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const = 0;

  // Spaces, folders and the library, for the state, space, folder and
  // library tools. Each change goes through the controller's own operation,
  // which saves and pushes the state as the same user action does; ids that
  // name nothing change nothing.
  virtual const core::History& history() const = 0;
  // Newest first, as the controller keeps them.
  virtual std::vector<McpDownload> Downloads() const = 0;
  // The folder that new tabs join: the selected folder, or empty.
  virtual std::string ActiveTargetFolder() const = 0;
  virtual std::string CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                                  const std::string& proxy) = 0;
  virtual void UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) = 0;
  virtual void ActivateSpace(const std::string& space_id) = 0;
  virtual void DeleteSpace(const std::string& space_id) = 0;
  virtual void SetSpaceProxy(const std::string& space_id, const std::string& proxy) = 0;
  virtual std::string CreateFolder(const std::string& space_id, const std::string& name, bool isolated,
                                   const std::string& color, const std::string& open_url,
                                   const std::string& parent_id, const std::string& proxy) = 0;
  virtual void SelectFolder(const std::string& folder_id) = 0;
  virtual void RenameFolder(const std::string& folder_id, const std::string& name) = 0;
  virtual void SetFolderColor(const std::string& folder_id, const std::string& color) = 0;
  virtual void SetFolderProxy(const std::string& folder_id, const std::string& proxy) = 0;
  virtual void SetFolderCollapsed(const std::string& folder_id, bool collapsed) = 0;
  virtual void DeleteFolder(const std::string& folder_id, bool close_tabs) = 0;
  virtual std::string AddBookmark(const std::string& url, const std::string& title) = 0;
  virtual void RemoveBookmark(const std::string& bookmark_id) = 0;
  virtual void RemoveHistory(const std::string& url, const std::string& space_id) = 0;
  // Clears the history of one space, or of all when `space_id` is empty.
  virtual void ClearHistory(const std::string& space_id) = 0;
  virtual void CancelDownload(uint32_t download_id) = 0;
  virtual void ClearDownloads() = 0;

  // The proxy manager's operations, for the proxy tools. Completions run
  // once on the UI thread, possibly before the call returns, and never after
  // the controller has gone. Without a proxy manager each answers {"ok": false}.
  using JsonCompletion = std::function<void(const json::Value&)>;
  virtual bool SetProxyConfig(const std::string& key, const json::Value& value) = 0;
  virtual json::Value ImportProxyNodes(const std::string& input, const std::string& group) = 0;
  // Subscriptions are fetched through the engine's global request context,
  // not through any space's route.
  virtual void AddProxySubscription(const std::string& url, const std::string& name,
                                    JsonCompletion completion) = 0;
  virtual void RefreshProxySubscription(const std::string& id, JsonCompletion completion) = 0;
  virtual bool RemoveProxySubscription(const std::string& id, bool delete_nodes) = 0;
  virtual bool RemoveProxyNode(const std::string& id) = 0;
  virtual void ClearProxyNodes(const std::string& subscription_id) = 0;
  virtual void TestProxyLatency(const std::string& selector, JsonCompletion completion) = 0;
  virtual void DetectLocalProxyClients(bool auto_add, JsonCompletion completion) = 0;
  virtual void CheckExitIp(const std::string& space_id, const std::string& folder_id,
                           JsonCompletion completion) = 0;

  // Whether the URL belongs to the new-tab page.
  virtual bool IsNewTabUrl(const std::string& url) const = 0;

  // Tabs and their pages, for the tab, page and cookie tools.

  // Runs `task` on the UI thread after `delay_ms`, never inline.
  virtual void PostUiTaskAfter(std::function<void()> task, int64_t delay_ms) = 0;
  // Creates the tab's browser view when it has none (the engine then makes
  // the browser asynchronously, or later when its network session is ready).
  virtual void EnsureTabView(const std::string& tab_id) = 0;
  // Sends one DevTools-protocol method to the tab's browser; nothing happens
  // when it has none. The completion runs at most once on the UI thread
  // with (ok, answer): the result object, or the protocol's error object.
  using DevToolsCompletion = std::function<void(bool ok, const json::Value& answer)>;
  virtual void DevToolsCall(const std::string& tab_id, const std::string& method, const json::Value& params,
                            DevToolsCompletion completion) = 0;
  // Deletes every cookie of one session (a space or an account folder),
  // in each of its network contexts, and no other session's; `done` runs
  // once the engine has finished, with whether every deletion succeeded.
  virtual void ClearSessionCookies(const std::string& session_id, std::function<void(bool ok)> done) = 0;

  // The search URL template ("%s" for the terms) of typed input.
  virtual std::string SearchTemplate() const = 0;
  // The controller's tab operations; each saves and pushes the state as a
  // user action does. Unknown ids change nothing.
  virtual std::string NewTab(const std::string& space_id, const std::string& url, bool activate,
                             const std::string& folder_id) = 0;
  virtual void Navigate(const std::string& tab_id, const std::string& input) = 0;
  // "back", "forward", "reload" or "stop" on the tab's browser; anything
  // else, or a tab without a browser, does nothing.
  virtual void HistoryAction(const std::string& tab_id, const std::string& action) = 0;
  virtual void ActivateTab(const std::string& tab_id) = 0;
  virtual void CloseTab(const std::string& tab_id) = 0;
  virtual void SetTabPinned(const std::string& tab_id, bool pinned) = 0;
  virtual void DuplicateTab(const std::string& tab_id) = 0;
  virtual void SleepTab(const std::string& tab_id) = 0;
  virtual void MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id) = 0;
  virtual void OpenTabIn(const std::string& tab_id, const std::string& target_id) = 0;
};

}  // namespace zelto
