// Test helpers for the MCP server: a fake controller, a stand-in UI thread
// and raw loopback HTTP exchanges.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/mcp/mcp_controller.h"
#include "support/test_support.h"

namespace zelto::testing {

// A controller whose answers the test sets directly.
class FakeMcpController : public McpController {
 public:
  const core::Workspace& workspace() const override { return workspace_model; }
  std::optional<McpTabRuntime> Runtime(const std::string& tab_id) const override {
    auto it = runtimes.find(tab_id);
    if (it == runtimes.end()) return std::nullopt;
    return it->second;
  }
  std::string DefaultProxy() const override { return default_proxy; }
  json::Value ProxyStatus() const override { return proxy_status; }
  // Reports the resolved route as it came, so tests see what was resolved.
  json::Value DescribeResolved(const core::Workspace::ResolvedProxy& resolved) const override {
    return json::Value{{"rule", resolved.proxy}, {"sourceKind", resolved.source},
                       {"sourceId", resolved.owner_id}, {"inherited", resolved.inherited}};
  }
  // The space, folder, library and proxy operations change nothing here;
  // their tools are tested against the real controller.
  const core::History& history() const override { return history_model; }
  std::vector<McpDownload> Downloads() const override { return {}; }
  std::string ActiveTargetFolder() const override { return {}; }
  std::string CreateSpace(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  void UpdateSpace(const std::string&, const core::Workspace::SpacePatch&) override {}
  void ActivateSpace(const std::string&) override {}
  void DeleteSpace(const std::string&) override {}
  void SetSpaceProxy(const std::string&, const std::string&) override {}
  std::string CreateFolder(const std::string&, const std::string&, bool, const std::string&, const std::string&,
                           const std::string&, const std::string&) override {
    return {};
  }
  void SelectFolder(const std::string&) override {}
  void RenameFolder(const std::string&, const std::string&) override {}
  void SetFolderColor(const std::string&, const std::string&) override {}
  void SetFolderProxy(const std::string&, const std::string&) override {}
  void SetFolderCollapsed(const std::string&, bool) override {}
  void DeleteFolder(const std::string&, bool) override {}
  std::string AddBookmark(const std::string&, const std::string&) override { return {}; }
  void RemoveBookmark(const std::string&) override {}
  void RemoveHistory(const std::string&, const std::string&) override {}
  void ClearHistory(const std::string&) override {}
  void CancelDownload(uint32_t) override {}
  void ClearDownloads() override {}
  bool SetProxyConfig(const std::string&, const json::Value&) override { return false; }
  json::Value ImportProxyNodes(const std::string&, const std::string&) override { return {{"ok", false}}; }
  void AddProxySubscription(const std::string&, const std::string&, JsonCompletion completion) override {
    completion({{"ok", false}});
  }
  void RefreshProxySubscription(const std::string&, JsonCompletion completion) override {
    completion({{"ok", false}});
  }
  bool RemoveProxySubscription(const std::string&, bool) override { return false; }
  bool RemoveProxyNode(const std::string&) override { return false; }
  void ClearProxyNodes(const std::string&) override {}
  void TestProxyLatency(const std::string&, JsonCompletion completion) override { completion({{"ok", false}}); }
  void DetectLocalProxyClients(bool, JsonCompletion completion) override { completion({{"ok", false}}); }
  void CheckExitIp(const std::string&, const std::string&, JsonCompletion completion) override {
    completion({{"ok", false}});
  }
  bool IsNewTabUrl(const std::string& url) const override {
    return url.rfind("tarvok://newtab", 0) == 0;
  }

  // Tab operations are recorded by name ("close tab-1"); delayed tasks wait
  // in `delayed` until the test runs them; DevTools calls go to `devtools`
  // when set, and are otherwise never answered.
  void PostUiTaskAfter(std::function<void()> task, int64_t) override { delayed.push_back(std::move(task)); }
  void EnsureTabView(const std::string& tab_id) override { calls.push_back("view " + tab_id); }
  void DevToolsCall(const std::string& tab_id, const std::string& method, const json::Value& params,
                    DevToolsCompletion completion) override {
    calls.push_back(method + " " + tab_id);
    if (devtools) devtools(method, params, std::move(completion));
  }
  void ClearSessionCookies(const std::string& session_id, std::function<void(bool)> done) override {
    calls.push_back("clear " + session_id);
    done(true);
  }
  std::string SearchTemplate() const override { return "https://search.test/?q=%s"; }
  std::string NewTab(const std::string& space_id, const std::string& url, bool, const std::string& folder_id) override {
    calls.push_back("new " + url);
    return workspace_model.AddTab(space_id, url, "", folder_id);
  }
  void Navigate(const std::string& tab_id, const std::string& input) override { calls.push_back("navigate " + tab_id + " " + input); }
  void HistoryAction(const std::string& tab_id, const std::string& action) override {
    calls.push_back(action + " " + tab_id);
  }
  void ActivateTab(const std::string& tab_id) override { workspace_model.SetActiveTab(tab_id); }
  void CloseTab(const std::string& tab_id) override { workspace_model.RemoveTab(tab_id); }
  void SetTabPinned(const std::string& tab_id, bool pinned) override { workspace_model.SetTabPinned(tab_id, pinned); }
  void DuplicateTab(const std::string& tab_id) override { calls.push_back("duplicate " + tab_id); }
  void SleepTab(const std::string& tab_id) override { calls.push_back("sleep " + tab_id); }
  void MoveTab(const std::string& tab_id, const std::string&, const std::string& folder_id) override {
    workspace_model.MoveTab(tab_id, folder_id, "");
  }
  void OpenTabIn(const std::string& tab_id, const std::string& target_id) override {
    calls.push_back("open " + tab_id + " in " + target_id);
  }

  std::vector<std::string> calls;
  std::vector<std::function<void()>> delayed;
  std::function<void(const std::string&, const json::Value&, DevToolsCompletion)> devtools;

  core::Workspace workspace_model;
  core::History history_model;
  std::map<std::string, McpTabRuntime> runtimes;
  std::string default_proxy = "direct";
  json::Value proxy_status = json::Value::object();
};

// One thread that runs posted closures in order, like the browser's UI
// thread. Destroying it runs what is still queued, then stops.
class UiTaskThread {
 public:
  UiTaskThread();
  ~UiTaskThread();
  UiTaskPoster Poster();
  // Runs `task` on the thread and waits for it.
  void RunAndWait(std::function<void()> task);
  // Closures posted from now on are held back (never run) until released.
  void Hold(bool hold);

 private:
  void Loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> held_;
  bool hold_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// A port range of `count` consecutive free loopback ports, found by binding.
int FreePortRange(int count);

// Holds a listening socket on 127.0.0.1:port until destroyed.
class PortBlocker {
 public:
  explicit PortBlocker(int port);
  ~PortBlocker();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A connected loopback client socket.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  void HalfClose();
  // Everything until the server closes, or until `timeout_ms` passes.
  std::string ReadAll(int timeout_ms = 10000);
  // Reads until `marker` has arrived (true) or the time is up (false);
  // `received` gathers everything read so far.
  bool ReadUntil(const std::string& marker, std::string* received, int timeout_ms = 10000);
  // Reads until the server closes the connection; false when it is still
  // open after `timeout_ms`.
  bool WaitForClose(std::string* received, int timeout_ms = 5000);
  void Close();

 private:
  int fd_ = -1;
  bool closed_by_peer_ = false;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};
// Parses a whole response as the server sends it (headers, then the body up
// to the close).
HttpReply ParseHttpReply(const std::string& raw);

// One request and its whole reply.
HttpReply HttpExchange(int port, const std::string& raw_request);
// A request with the usual headers for the server's bound port.
std::string HttpRequestText(const std::string& method, const std::string& target, int port,
                            const std::string& body = "",
                            const std::vector<std::string>& extra_headers = {});

// Keeps ZELTO_MCP_PORT unset for a test, so the machine's value cannot leak in.
struct NoPortVariable {
  NoPortVariable() { env.Unset("ZELTO_MCP_PORT"); }
  ScopedEnv env;
};

}  // namespace zelto::testing
