// The agent server's view of the controller: the workspace, tab runtimes and
// the proxy state, read on the UI thread.
#include "browser/controller/browser_controller.h"
#include "browser/mcp/mcp_controller.h"
#include "browser/mcp/server.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

class ControllerMcpLink final : public McpController {
 public:
  explicit ControllerMcpLink(BrowserController& controller) : controller_(controller) {}

  const core::Workspace& workspace() const override { return controller_.workspace(); }

  std::optional<McpTabRuntime> Runtime(const std::string& tab_id) const override {
    auto it = controller_.runtimes().find(tab_id);
    if (it == controller_.runtimes().end()) return std::nullopt;
    McpTabRuntime runtime;
    runtime.has_browser_view = static_cast<bool>(it->second.view);
    runtime.loading = it->second.loading;
    runtime.waiting_for_context = it->second.waiting_for_profile;
    return runtime;
  }

  std::string DefaultProxy() const override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies ? proxies->data().default_proxy : std::string("direct");
  }

  json::Value ProxyStatus() const override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies ? proxies->ToJson() : json::Value::object();
  }

  json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies ? proxies->DescribeResolved(resolved) : json::Value::object();
  }

  bool IsNewTabUrl(const std::string& url) const override { return newtab::IsNewTabUrl(url); }

 private:
  BrowserController& controller_;
};

}  // namespace

void BrowserController::StartAgentServer() {
  mcp_link_ = std::make_shared<ControllerMcpLink>(*this);
  mcp_server_ = std::make_shared<McpServer>(
      mcp_link_.get(), data_dir_,
      [] {
        if (BrowserController* controller = BrowserController::Get()) controller->PushState();
      },
      [](std::function<void()> task) { PostUiTask(std::move(task), 0); });
  mcp_server_->Start();
}

}  // namespace zelto
