// What the MCP server needs from the browser controller that owns it, and how
// it reaches the UI thread. The controller implements McpController; the
// server holds a plain pointer to it and never outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
