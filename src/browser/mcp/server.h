// The browser's MCP server: AI agents drive the browser through it over
// JSON-RPC on the loopback interface (plain HTTP and Server-Sent Events), and
// the settings page reaches it through the UI bridge. It keeps its settings
// and access token in the discovery file "mcp.json" in the user data
// directory, from which local clients learn the port and the token.
//
// There is one instance, owned by the browser controller. Every public
// operation runs on the UI thread except where a comment says otherwise; the
// listener thread and one detached thread per connection serve the network
// side and reach the UI thread only through posted tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/mcp/mcp_controller.h"
#include "core/json.h"

namespace zelto {

// How the stdio bridge finds and starts the browser; the defaults are the
// platform's, and tests set their own.
struct StdioBridgeOptions {
  // Resolves the user data directory the way the browser does (and creates
  // it). Called once when the bridge starts.
  std::function<std::string()> user_data_dir;
  // The browser executable started when no browser answers; empty means
  // this process's own executable.
  std::string executable_path;
  // The executable the process named in mcp.json must run before the bridge
  // hands it the token; empty means this process's own executable, which is
  // the browser's.
  std::string browser_executable;
  int input_fd = 0;
  int output_fd = 1;
  int retries = 50;
  std::chrono::milliseconds retry_interval{150};
};

class McpServer {
 public:
  // Answer callback of one JSON-RPC request or one tool call. Called exactly
  // once, possibly after the call that was given it has returned.
  using Reply = std::function<void(const json::Value&)>;

  struct SseClient;
  struct WaitState;
  struct Connection;
  struct HttpRequest;
  struct HeadRead;
  class BodyReservation;

  static constexpr int32_t kDefaultPort = 19527;
  static constexpr int32_t kMinPort = 1025;
  static constexpr int32_t kMaxPort = 65534;

  // Loads the settings (environment and mcp.json) but writes no file and
  // opens no socket until Start.
  McpServer(McpController* controller, std::filesystem::path data_dir,
            std::function<void()> on_changed, UiTaskPoster post_ui_task);
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Listens when enabled, and writes mcp.json in either case.
  void Start();
  // Both answer whether the value was accepted; a call that changes nothing
  // writes nothing and does not call the change callback.
  bool SetEnabled(bool on);
  bool SetPort(int32_t port);
  // A new access token; open SSE streams end and must reconnect with it.
  void ResetToken();
  // Stops the listener and every connection (pending requests are answered
  // "Browser is shutting down") and returns when every connection thread has
  // finished. mcp.json is left as it was. A second call does nothing more.
  void Shutdown();

  // The status object of the server, with its access token.
  json::Value ToJson() const;
  // The status as the browser's own pages get it: without the token, which
  // no page needs, and with the path of the discovery file where clients
  // find it ("configPath").
  json::Value PageStatus() const;
  void SaveDiscoveryFile() const;

  // 64 lowercase hexadecimal digits from the system's random device.
  static std::string NewAccessToken();
  // The target of /proc/self/exe, or the product name when it is unreadable.
  static std::string CurrentExecutablePath();

  // JSON-RPC dispatch: answers one request through `completion`, at once or
  // later when a tool finishes.
  void HandleRpcOnUiThread(const json::Value& request, Reply completion);
  static json::Value ResourceDefinitions();
  static json::Value PromptDefinitions();

  // The tool catalogue, and one tool call by name.
  static json::Value ToolDefinitions();
  void CallToolOnUiThread(const std::string& name, const json::Value& arguments, Reply reply);

  // Waits until a tab has a browser that is not loading, creating its view
  // first when it has none. `done` gets (resolved tab id, "") or ("", error
  // text), exactly once: before this call returns when the answer is known
  // at once, else from a later UI task. An empty id means the active tab
  // (or the first stored tab); the limit is clamped to 100..20000 ms, and a
  // page still loading at the limit counts as ready.
  using ReadyCallback = std::function<void(const std::string& tab_id, const std::string& error)>;
  void EnsureTabBrowserReady(const std::string& tab_id, int32_t limit_ms, ReadyCallback done);
  // Waits for the tab (6000 ms) and evaluates one JavaScript expression (a
  // promise is awaited) or statement list (its completion value is the
  // value) in its page's main world. `done` gets (true, value,
  // "") or (false, null, error text), at most once.
  using EvalCallback = std::function<void(bool ok, const json::Value& value, const std::string& error)>;
  void EvalInTabMain(const std::string& tab_id, const std::string& expression, EvalCallback done);
  static constexpr int32_t kReadyPollIntervalMs = 80;
  static constexpr int32_t kEvalReadyLimitMs = 6000;

  // The `--mcp` mode of the executable: relays JSON-RPC between standard
  // input and output and the running browser, finding it through the
  // platform's user data directory. Returns the exit status (0 when the
  // input ends). The arguments are not otherwise used.
  static int RunStdioBridge(int argc, char** argv);
  static int RunStdioBridge(int argc, char** argv, const StdioBridgeOptions& options);

  McpController* controller() const { return controller_; }
  // The browser's user data directory, which holds mcp.json.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Expires when the server goes; work that outlives a call checks it
  // before it touches the server again.
  std::weak_ptr<bool> liveness() const { return alive_; }
  bool enabled() const { return enabled_; }
  int32_t configured_port() const { return configured_port_; }
  int32_t bound_port() const { return bound_port_; }
  bool running() const { return running_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& config_path() const { return config_path_; }

  // Limits that tests shorten. Set them before Start.
  void SetRpcWaitLimitForTesting(std::chrono::milliseconds limit) { rpc_wait_limit_ = limit; }
  void SetSseKeepAliveIntervalForTesting(std::chrono::milliseconds interval) {
    sse_keep_alive_interval_ = interval;
  }
  void SetRequestReadLimitForTesting(std::chrono::milliseconds limit) { request_read_limit_ = limit; }

 private:
  void LoadConfig();
  // The port reported to clients: the bound one while listening.
  int32_t ReportedPort() const;

  // Network side.
  void StartListener();
  void StopListener();
  void AcceptLoop(int listen_fd);
  // The listener thread's part of a connection whose head has come: the
  // checks of Host, Origin and the token, answers that need no thread, and
  // the hand-over of a request that passed them: whether the connection was
  // answered (and closed), refused (its reply out, the rest of its input to
  // be dropped briefly), or handed to a thread or to the queue of requests
  // waiting for a slot.
  enum class HeadOutcome { kAnswered, kRefused, kHandedOver };
  HeadOutcome DispatchHead(HeadRead& read, std::vector<std::unique_ptr<HttpRequest>>* waiting);
  // Starts the thread of a request that passed every check of its head.
  void StartConnectionThread(std::unique_ptr<HttpRequest> request, bool holds_slot);
  void HandleClientConnection(Connection* connection, std::unique_ptr<HttpRequest> request);
  // Wakes the listener thread, to look at the free request slots or to stop.
  void WakeListener();
  void ServeSseStream(int fd);
  void BroadcastSseMessage(const std::string& session_id, const std::string& message);
  json::Value WaitForRpcAnswer(Connection* connection, const json::Value& request);
  bool IsAuthorised(const std::string& presented_token);
  bool IsLiveSession(const std::string& session_id);
  void EndConnection(Connection* connection);
  void ReleaseRequestSlot(Connection* connection);
  // Answers an error before the body is read, then ends the connection.
  void RefuseAndEnd(Connection* connection, int status, const std::string& message);

  McpController* const controller_;
  const std::filesystem::path data_dir_;
  const std::filesystem::path config_path_;
  const std::function<void()> on_changed_;
  const UiTaskPoster post_ui_task_;

  bool enabled_ = false;
  std::string token_;
  int32_t configured_port_ = kDefaultPort;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<int32_t> bound_port_{0};
  int listen_fd_ = -1;
  // An event descriptor that wakes the listener thread. It lives as long as
  // the server, since connection threads still write to it as they end.
  int wake_fd_ = -1;
  std::thread listener_thread_;

  // Guards the SSE stream list, the replacement and copying of the token,
  // the record of live connections and the limits on requests and body
  // bytes. Never held across a socket write.
  std::mutex sse_mutex_;
  std::vector<std::shared_ptr<SseClient>> sse_clients_;
  std::vector<Connection*> connections_;
  size_t open_requests_ = 0;
  uint64_t body_bytes_held_ = 0;
  bool shutting_down_ = false;
  bool shut_down_ = false;
  std::condition_variable connections_done_;

  // Cleared when the server goes, so that request tasks still queued for the
  // UI thread answer "shutting down" instead of touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // One poll of a readiness wait with `budget_ms` left.
  struct ReadyWait;
  static void PollTabReady(std::shared_ptr<ReadyWait> wait, int32_t budget_ms);

  std::chrono::milliseconds rpc_wait_limit_{35000};
  std::chrono::milliseconds sse_keep_alive_interval_{15000};
  std::chrono::milliseconds request_read_limit_{30000};
};

}  // namespace zelto
