// The agent server's view of the controller: the workspace, tab runtimes and
// the proxy state, read on the UI thread, and the tab operations the tools
// call.
#include "browser/controller/browser_controller.h"
#include "browser/controller/data_clearing.h"
#include "browser/controller/download_list.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/space_operations.h"
#include "browser/mcp/mcp_controller.h"
#include "browser/mcp/server.h"
#include "browser/profiles/space_profiles.h"
#include "browser/controller/devtools_calls.h"
#include "browser/controller/settings_operations.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/proxy/proxy_manager.h"
#include "engine/closure_task.h"
#include "engine/cookies.h"

namespace zelto {
namespace {

// The shared answer of proxy operations when there is no proxy manager to carry them out.
json::Value NotOk() { return json::Value{{"ok", false}}; }

// A completion of a manager's operation that may end after the controller
// (and with it the agent server) has gone: then it answers nothing.
McpController::JsonCompletion WhileControllerLives(McpController::JsonCompletion completion) {
  // The test is made when the report arrives and not when the operation starts, since the
  // controller can go in between.
  return [completion = std::move(completion)](const json::Value& report) {
    if (BrowserController::Get()) completion(report);
  };
}

// Holds nothing but the controller reference. The proxy manager can be absent, so it is fetched
// and tested anew in each call that uses it instead of being kept here.
class ControllerMcpLink final : public McpController {
 public:
  explicit ControllerMcpLink(BrowserController& controller) : controller_(controller) {}

  const core::Workspace& workspace() const override { return controller_.workspace(); }

  // A snapshot by value, with views and browsers reduced to flags, so the server holds no pointer
  // into a runtime that may vanish. No value means that the tab has no runtime, which is not the
  // same as the tab not existing.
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
    // Without a manager there is no proxy to use, which is what "direct" says.
    return proxies ? proxies->data().default_proxy : std::string("direct");
  }

  json::Value ProxyStatus() const override {
    ProxyManager* proxies = controller_.proxy_manager();
    // An empty object keeps the type of the answer the same, so the caller can read fields without
    // first testing for null.
    return proxies ? proxies->ToJson() : json::Value::object();
  }

  json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies ? proxies->DescribeResolved(resolved) : json::Value::object();
  }

  const core::History& history() const override { return controller_.history(); }

  std::vector<McpDownload> Downloads() const override {
    std::vector<McpDownload> list;
    for (const DownloadEntry& entry : controller_.downloads().entries()) {
      // Filled by position: the order here must follow the field order of McpDownload. Swapping
      // two fields of the same type would compile and report wrong values.
      list.push_back(McpDownload{entry.id, entry.name, entry.path, entry.url, entry.received, entry.total,
                                 entry.percent, entry.state, entry.finished});
    }
    return list;
  }

  std::string ActiveTargetFolder() const override { return controller_.folders().ActiveTargetFolder(); }
  std::string CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                          const std::string& proxy) override {
    return controller_.spaces().CreateSpace(name, color, icon, proxy);
  }
  void UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) override {
    controller_.spaces().UpdateSpace(space_id, patch);
  }
  void ActivateSpace(const std::string& space_id) override { controller_.spaces().ActivateSpace(space_id); }
  void DeleteSpace(const std::string& space_id) override { controller_.spaces().DeleteSpace(space_id); }
  void SetSpaceProxy(const std::string& space_id, const std::string& proxy) override {
    // Routes of spaces are set through proxy_routes(), as in the space menu, while those of
    // folders go through folders().
    controller_.proxy_routes().SetSpaceProxy(space_id, proxy);
  }
  std::string CreateFolder(const std::string& space_id, const std::string& name, bool isolated,
                           const std::string& color, const std::string& open_url, const std::string& parent_id,
                           const std::string& proxy) override {
    return controller_.folders().CreateFolder(space_id, name, {}, isolated, color, open_url, parent_id, proxy);
  }
  void SelectFolder(const std::string& folder_id) override { controller_.folders().SelectFolder(folder_id); }
  void RenameFolder(const std::string& folder_id, const std::string& name) override {
    controller_.folders().RenameFolder(folder_id, name);
  }
  void SetFolderColor(const std::string& folder_id, const std::string& color) override {
    controller_.folders().SetFolderColor(folder_id, color);
  }
  void SetFolderProxy(const std::string& folder_id, const std::string& proxy) override {
    controller_.folders().SetFolderProxy(folder_id, proxy);
  }
  void SetFolderCollapsed(const std::string& folder_id, bool collapsed) override {
    controller_.folders().SetFolderCollapsed(folder_id, collapsed);
  }
  void DeleteFolder(const std::string& folder_id, bool close_tabs) override {
    controller_.folders().DeleteFolder(folder_id, close_tabs);
  }
  std::string AddBookmark(const std::string& url, const std::string& title) override {
    // Agents supply no icon, so the bookmark is stored with an empty favicon address.
    return controller_.library().AddBookmark(url, title, "");
  }
  void RemoveBookmark(const std::string& bookmark_id) override { controller_.library().RemoveBookmark(bookmark_id); }
  void RemoveHistory(const std::string& url, const std::string& space_id) override {
    controller_.library().RemoveHistory(url, space_id);
  }
  void ClearHistory(const std::string& space_id) override {
    // Uses the general clearing operation over the whole time range with just the first of its
    // three switches on, so the other kinds of data are kept.
    controller_.data_clearing().ClearBrowsingData(space_id, "all", true, false, false);
  }
  void CancelDownload(uint32_t download_id) override { controller_.downloads().CancelDownload(download_id); }
  void ClearDownloads() override { controller_.downloads().ClearDownloads(); }

  bool SetProxyConfig(const std::string& key, const json::Value& value) override {
    ProxyManager* proxies = controller_.proxy_manager();
    // False covers both a missing manager and a setting the manager refused; the caller cannot
    // tell them apart.
    return proxies && proxies->SetConfig(key, value);
  }
  json::Value ImportProxyNodes(const std::string& input, const std::string& group) override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies ? proxies->ImportNodes(input, group) : NotOk();
  }
  void AddProxySubscription(const std::string& url, const std::string& name, JsonCompletion completion) override {
    // Either branch hands the completion on exactly once. It is moved only in the first, so the
    // second still holds a usable one. Without a manager the answer comes before this call
    // returns, so the caller must be ready for that; the same holds for the other proxy operations
    // with a completion.
    if (ProxyManager* proxies = controller_.proxy_manager()) {
      proxies->AddSubscription(url, name, nullptr, WhileControllerLives(std::move(completion)));
    } else {
      completion(NotOk());
    }
  }
  void RefreshProxySubscription(const std::string& id, JsonCompletion completion) override {
    if (ProxyManager* proxies = controller_.proxy_manager()) {
      // The answer is wrapped because a refresh may outlive the controller.
      proxies->RefreshSubscription(id, nullptr, WhileControllerLives(std::move(completion)));
    } else {
      completion(NotOk());
    }
  }
  bool RemoveProxySubscription(const std::string& id, bool delete_nodes) override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies && proxies->RemoveSubscription(id, delete_nodes);
  }
  bool RemoveProxyNode(const std::string& id) override {
    ProxyManager* proxies = controller_.proxy_manager();
    return proxies && proxies->RemoveNode(id);
  }
  void ClearProxyNodes(const std::string& subscription_id) override {
    // There is no result to report, so without a manager the call simply does nothing.
    if (ProxyManager* proxies = controller_.proxy_manager()) proxies->ClearNodes(subscription_id);
  }
  void TestProxyLatency(const std::string& selector, JsonCompletion completion) override {
    if (ProxyManager* proxies = controller_.proxy_manager()) {
      proxies->TestLatency(selector, WhileControllerLives(std::move(completion)));
    } else {
      completion(NotOk());
    }
  }
  void DetectLocalProxyClients(bool auto_add, JsonCompletion completion) override {
    if (ProxyManager* proxies = controller_.proxy_manager()) {
      proxies->DetectLocalClients(auto_add, WhileControllerLives(std::move(completion)));
    } else {
      completion(NotOk());
    }
  }
  void CheckExitIp(const std::string& space_id, const std::string& folder_id, JsonCompletion completion) override {
    // No manager is tested here, because the request goes to proxy_routes() with the ids as they
    // came.
    controller_.proxy_routes().CheckExitIpForContext(space_id, folder_id, WhileControllerLives(std::move(completion)));
  }

  bool IsNewTabUrl(const std::string& url) const override { return newtab::IsNewTabUrl(url); }

  void PostUiTaskAfter(std::function<void()> task, int64_t delay_ms) override {
    PostUiTask(std::move(task), delay_ms);
  }

  void EnsureTabView(const std::string& tab_id) override {
    // Creates the view of a tab that already has a runtime. A tab without one is left as it is.
    if (TabRuntime* runtime = controller_.FindRuntime(tab_id)) controller_.EnsureView(*runtime);
  }

  void DevToolsCall(const std::string& tab_id, const std::string& method, const json::Value& params,
                    DevToolsCompletion completion) override {
    TabRuntime* runtime = controller_.FindRuntime(tab_id);
    if (!runtime || !runtime->browser) return;
    controller_.devtools().DevToolsCall(runtime->browser.get(), method, params, std::move(completion));
  }

  void ClearSessionCookies(const std::string& session_id, std::function<void(bool)> done) override {
    // Every context that carries the session's cookies: its own and those
    // of its routed folders, never those of other sessions.
    std::vector<engine::RequestContext> contexts;
    // Goes through the contexts alive now and creates none. A session without a live context
    // therefore ends in the empty case below.
    if (SpaceProfiles* profiles = controller_.space_profiles()) {
      for (const std::string& id : profiles->LiveIds()) {
        engine::RequestContext context = profiles->ExistingContextFor(id);
        // Matched by session and not by id, because a routed folder has its own context id but
        // shares the session's cookies. The list keeps its own handles to the contexts while they
        // are cleared.
        if (context && profiles->SessionOf(context.get()) == session_id) contexts.push_back(std::move(context));
      }
    }
    if (contexts.empty()) {
      // Posted instead of called, so that `done` does not run while the caller is still inside
      // this function. False says that nothing was cleared.
      PostUiTask([done = std::move(done)] { done(false); }, 0);
      return;
    }
    // Joins the separate clearings into one answer. With three contexts reporting true, false and
    // true, `remaining` goes 3, 2, 1, 0, `ok` stays false from the second on, and `done` runs once
    // with false.
    struct Countdown {
      size_t remaining;
      bool ok = true;
      std::function<void(bool)> done;
    };
    // The full count is set before the first clearing starts. Counting up inside the loop would
    // let a clearing that ends at once reach zero and answer too early. Shared ownership keeps the
    // counter alive after this function returns.
    auto countdown = std::make_shared<Countdown>(Countdown{contexts.size(), true, std::move(done)});
    for (const engine::RequestContext& context : contexts) {
      engine::ClearCookies(context.get(), [countdown](bool ok) {
        countdown->ok = countdown->ok && ok;
        if (--countdown->remaining == 0) countdown->done(countdown->ok);
      });
    }
  }

  std::string SearchTemplate() const override { return controller_.settings().SearchTemplate(); }

  std::string NewTab(const std::string& space_id, const std::string& url, bool activate,
                     const std::string& folder_id) override {
    // The empty argument is where the tab menu passes the tab to open below; agents name a space
    // and a folder but no neighbour.
    return controller_.NewTab(space_id, url, activate, "", folder_id);
  }
  void Navigate(const std::string& tab_id, const std::string& input) override {
    controller_.Navigate(tab_id, input);
  }
  void HistoryAction(const std::string& tab_id, const std::string& action) override {
    TabRuntime* runtime = controller_.FindRuntime(tab_id);
    WebKitWebView* browser = runtime ? runtime->browser.get() : nullptr;
    // A sleeping or not yet loaded tab has no browser to steer, so the action is dropped instead
    // of waking it.
    if (!browser) return;
    // The words exclude one another, so at most one call is made; an unknown word does nothing.
    if (action == "back") webkit_web_view_go_back(browser);
    if (action == "forward") webkit_web_view_go_forward(browser);
    if (action == "reload") webkit_web_view_reload(browser);
    if (action == "stop") webkit_web_view_stop_loading(browser);
  }
  void ActivateTab(const std::string& tab_id) override { controller_.ActivateTab(tab_id, true); }
  // Passes false like the bulk closes of the tab menu, whereas its single "Close" passes true.
  void CloseTab(const std::string& tab_id) override { controller_.CloseTab(tab_id, false); }
  void SetTabPinned(const std::string& tab_id, bool pinned) override { controller_.tabs().SetTabPinned(tab_id, pinned); }
  void DuplicateTab(const std::string& tab_id) override { controller_.tabs().DuplicateTab(tab_id); }
  void SleepTab(const std::string& tab_id) override { controller_.tabs().SleepTab(tab_id); }
  void MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id) override {
    // The last argument stays empty as in the menus, so no position among the tabs is asked for.
    controller_.tabs().MoveTab(tab_id, space_id, folder_id, "");
  }
  void OpenTabIn(const std::string& tab_id, const std::string& target_id) override {
    controller_.tabs().OpenTabIn(tab_id, target_id);
  }

 private:
  BrowserController& controller_;
};

}  // namespace

void BrowserController::StartAgentServer() {
  // The link comes first because the server receives a bare pointer to it. The controller keeps
  // the link in a member, and it has to stay there for as long as the server may call it.
  mcp_link_ = std::make_shared<ControllerMcpLink>(*this);
  mcp_server_ = std::make_shared<McpServer>(
      mcp_link_.get(), data_dir_,
      [] {
        // Finds the controller at the time of the call instead of capturing it, so a notice that
        // arrives after its end does nothing.
        if (BrowserController* controller = BrowserController::Get()) controller->PushState();
      },
      [](std::function<void()> task) { PostUiTask(std::move(task), 0); });
  // Started after the server is stored in its member, so the controller already owns it when work
  // begins.
  mcp_server_->Start();
}

}  // namespace zelto
