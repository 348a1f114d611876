// What the MCP server needs from the browser controller that owns it, and how
// it reaches the UI thread. The controller implements McpController; the
// server holds a plain pointer to it and never outlives it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace zelto {

// Runs a closure once on the UI thread, as soon as possible and in order.
// Callable from any thread; a closure that can no longer run is destroyed.
using UiTaskPoster = std::function<void(std::function<void()>)>;

// One tab record as the tools report it.
struct McpTab {
  std::string id;
  std::string space_id;
  std::string folder_id;  // empty outside folders
  std::string url;
  std::string title;
  bool pinned = false;
};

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

  // The proxy manager's global default route selector (`default_proxy`).
  virtual std::string DefaultProxy() const = 0;
  // The proxy manager's status object, with share links and subscription URLs.
  virtual json::Value ProxyStatus() const = 0;
  // The route description of the route that the workspace resolves for the
  // space and folder (the folder may be empty) against `default_route`.
  virtual json::Value DescribeResolvedProxy(const std::string& space_id,
                                            const std::string& folder_id,
                                            const std::string& default_route) const = 0;

  // The active tab of the active space; empty when that space has none.
  virtual std::string ActiveTabId() const = 0;
  // The cookie jar a tab uses: its nearest isolated folder, else its space.
  virtual std::string SessionOf(const McpTab& tab) const = 0;
  // The request context and route owner a tab uses.
  virtual std::string NetworkContextOf(const McpTab& tab) const = 0;
  // The tab's runtime record, or nothing when the tab has none.
  virtual std::optional<McpTabRuntime> Runtime(const std::string& tab_id) const = 0;
  // Whether the URL belongs to the new-tab page.
  virtual bool IsNewTabUrl(const std::string& url) const = 0;
};

}  // namespace zelto
