// What the MCP server needs from the browser controller that owns it, and how
// it reaches the UI thread. The controller implements McpController; the
// server holds a plain pointer to it and never outlives it.
#pragma once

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
};

}  // namespace zelto
