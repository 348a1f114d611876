// The agent server's view of the controller: the workspace, tab runtimes and
// the proxy state, read on the UI thread, and the tab operations the tools
// call.
#include "browser/controller/browser_controller.h"
#include "browser/mcp/mcp_controller.h"
#include "browser/mcp/server.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "engine/closure_task.h"
#include "engine/cookies.h"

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
    runtime.has_browser = static_cast<bool>(it->second.browser);
    runtime.closing = it->second.closing;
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

  void PostUiTaskAfter(std::function<void()> task, int64_t delay_ms) override {
    PostUiTask(std::move(task), delay_ms);
  }

  void EnsureTabView(const std::string& tab_id) override {
    if (TabRuntime* runtime = controller_.FindRuntime(tab_id)) controller_.EnsureView(*runtime);
  }

  void DevToolsCall(const std::string& tab_id, const std::string& method, const json::Value& params,
                    DevToolsCompletion completion) override {
    TabRuntime* runtime = controller_.FindRuntime(tab_id);
    if (!runtime || !runtime->browser) return;
    zelto::DevToolsCall(runtime->browser.get(), method, params, std::move(completion));
  }

  void ClearSessionCookies(const std::string& session_id, std::function<void(bool)> done) override {
    // Every context that carries the session's cookies: its own and those
    // of its routed folders, never those of other sessions.
    std::vector<engine::RequestContext> contexts;
    if (SpaceProfiles* profiles = controller_.space_profiles()) {
      for (const std::string& id : profiles->LiveIds()) {
        engine::RequestContext context = profiles->ExistingContextFor(id);
        if (context && profiles->SessionOf(context.get()) == session_id) contexts.push_back(std::move(context));
      }
    }
    if (contexts.empty()) {
      PostUiTask([done = std::move(done)] { done(false); }, 0);
      return;
    }
    struct Countdown {
      size_t remaining;
      bool ok = true;
      std::function<void(bool)> done;
    };
    auto countdown = std::make_shared<Countdown>(Countdown{contexts.size(), true, std::move(done)});
    for (const engine::RequestContext& context : contexts) {
      engine::ClearCookies(context.get(), [countdown](bool ok) {
        countdown->ok = countdown->ok && ok;
        if (--countdown->remaining == 0) countdown->done(countdown->ok);
      });
    }
  }

  std::string SearchTemplate() const override { return controller_.SearchTemplate(); }

  std::string NewTab(const std::string& space_id, const std::string& url, bool activate,
                     const std::string& folder_id) override {
    return controller_.NewTab(space_id, url, activate, "", folder_id);
  }
  void Navigate(const std::string& tab_id, const std::string& input) override {
    controller_.Navigate(tab_id, input);
  }
  void HistoryAction(const std::string& tab_id, const std::string& action) override {
    TabRuntime* runtime = controller_.FindRuntime(tab_id);
    WebKitWebView* browser = runtime ? runtime->browser.get() : nullptr;
    if (!browser) return;
    if (action == "back") webkit_web_view_go_back(browser);
    if (action == "forward") webkit_web_view_go_forward(browser);
    if (action == "reload") webkit_web_view_reload(browser);
    if (action == "stop") webkit_web_view_stop_loading(browser);
  }
  void ActivateTab(const std::string& tab_id) override { controller_.ActivateTab(tab_id, true); }
  void CloseTab(const std::string& tab_id) override { controller_.CloseTab(tab_id, false); }
  void SetTabPinned(const std::string& tab_id, bool pinned) override { controller_.SetTabPinned(tab_id, pinned); }
  void DuplicateTab(const std::string& tab_id) override { controller_.DuplicateTab(tab_id); }
  void SleepTab(const std::string& tab_id) override { controller_.SleepTab(tab_id); }
  void MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id) override {
    controller_.MoveTab(tab_id, space_id, folder_id, "");
  }
  void OpenTabIn(const std::string& tab_id, const std::string& target_id) override {
    controller_.OpenTabIn(tab_id, target_id);
  }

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
