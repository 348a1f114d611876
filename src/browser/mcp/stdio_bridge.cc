// The `--mcp` mode of the executable: a single-threaded relay between an
// agent's standard input and output and the MCP server of the running
// browser, which it starts when none answers.
#include "browser/mcp/stdio_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "browser/platform/child_process.h"
#include "browser/mcp/internal.h"
#include "browser/mcp/protocol.h"
#include "browser/mcp/server.h"
#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/json.h"

namespace zelto {
namespace {

// The same limit as the server's body limit: a larger message could not be
// delivered anyway.
constexpr size_t kMaxMessageBytes = 8388608;

constexpr char kNotRunningMessage[] = "TarvokBrowser is not running or MCP server is disabled";
constexpr char kDisabledMessage[] =
    "The MCP server of TarvokBrowser is switched off; switch it on under Settings, Agents";

// Buffered reading of lines and counted blocks from a file descriptor.
class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd) {}

  // One line without its line feed; false at the end of input with nothing
  // left. A last line without a line feed is still returned.
  bool ReadLine(std::string* line) {
    line->clear();
    for (;;) {
      size_t newline = buffer_.find('\n', position_);
      if (newline != std::string::npos) {
        line->assign(buffer_, position_, newline - position_);
        position_ = newline + 1;
        return true;
      }
      if (!Fill()) {
        if (position_ >= buffer_.size()) return false;
        line->assign(buffer_, position_, std::string::npos);
        position_ = buffer_.size();
        return true;
      }
    }
  }

  // Exactly `count` bytes, fewer at the end of input. With `keep` false the
  // bytes are read and dropped.
  void ReadBytes(size_t count, std::string* out, bool keep) {
    out->clear();
    while (count > 0) {
      if (position_ >= buffer_.size() && !Fill()) return;
      size_t take = std::min(count, buffer_.size() - position_);
      if (keep) out->append(buffer_, position_, take);
      position_ += take;
      count -= take;
    }
  }

 private:
  bool Fill() {
    if (position_ > 0) {
      buffer_.erase(0, position_);
      position_ = 0;
    }
    char chunk[4096];
    for (;;) {
      ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buffer_;
  size_t position_ = 0;
};

void WriteLine(int fd, const std::string& text) {
  std::string line = text + "\n";
  size_t written = 0;
  while (written < line.size()) {
    ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

// Starts the browser detached from the agent: its standard streams go to
// /dev/null, so nothing it prints can reach the agent's message stream or
// block on a pipe nobody reads, and its own session keeps it alive when the
// agent's process group ends.
void LaunchBrowser(const std::string& executable) {
  platform::StartDetached({executable}, platform::ChildOutput::kDiscard);
}

// A reply with another status than 200 becomes a JSON-RPC error for the
// request, so the agent always gets an answer it can match to its id.
json::Value ErrorForHttpReply(const json::Value& id, const LocalMcpReply& reply) {
  json::Value body = json::Parse(reply.body);
  const json::Value& error = json::Obj(body, "error");
  int code = json::Int(error, "code", mcp::kServerError);
  std::string detail = json::Str(error, "message", json::Str(body, "error", reply.reason));
  return mcp::RpcError(id, code,
                       "TarvokBrowser MCP server refused the request (HTTP " +
                           std::to_string(reply.status) + "): " + detail);
}

// One attempt at forwarding a message: the server's answer, or the error
// line for a refusal, or nothing when no server answered.
struct Attempt {
  std::string answer;
  std::string refusal;
};

// The browser's process id from mcp.json, or 0.
int64_t DiscoveredPid(const std::string& user_data_dir) {
  std::optional<std::string> text = core::ReadFile(user_data_dir + "/mcp.json");
  if (!text) return 0;
  const json::Value config = json::Parse(*text);
  const json::Value* pid = json::Get(config, "pid");
  return pid != nullptr && pid->is_number_integer() ? pid->get<int64_t>() : 0;
}

// Forwards only to the browser that wrote the discovery file; a listener
// that is anything else is treated as no browser at all, and never sees the
// token.
Attempt ForwardOnce(const std::string& user_data_dir, const std::string& browser_executable, const json::Value& id,
                    const std::string& message) {
  std::string token;
  int port = DiscoverMcpPort(user_data_dir, &token);
  if (!ListenerIsProcess(port, DiscoveredPid(user_data_dir), browser_executable)) return {};
  LocalMcpReply reply = PostLocalMcp(port, token, message);
  Attempt attempt;
  if (!reply.answered) return attempt;
  if (reply.status == 200) {
    attempt.answer = reply.body;
  } else {
    attempt.refusal = mcp::DumpCompact(ErrorForHttpReply(id, reply));
  }
  return attempt;
}

// Whether the browser has written that its server is switched off. Then no
// request can be served, and starting the browser would not change that: it
// starts with the server off.
bool DiscoveryFileSaysDisabled(const std::string& user_data_dir) {
  std::optional<std::string> text = core::ReadFile(user_data_dir + "/mcp.json");
  if (!text) return false;
  const json::Value config = json::Parse(*text);
  const json::Value* enabled = json::Get(config, "enabled");
  return enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>();
}

// The inodes of the sockets listening on 127.0.0.1 at `port`, from the
// kernel's table of this network namespace.
std::set<std::string> ListeningSocketInodes(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == wanted && state == "0A" && !inode.empty() && inode != "0") inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

bool ListenerIsProcess(int port, int64_t pid, const std::string& executable) {
  namespace fs = std::filesystem;
  if (pid <= 0 || executable.empty()) return false;
  const std::string process = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (stat(process.c_str(), &info) != 0 || info.st_uid != getuid()) return false;
  std::error_code error;
  std::string running = fs::read_symlink(process + "/exe", error).string();
  if (error) return false;
  // A browser whose executable was replaced by an update still runs the old
  // file, which the kernel then names so.
  constexpr std::string_view kDeleted = " (deleted)";
  if (running.size() > kDeleted.size() && running.ends_with(kDeleted)) running.resize(running.size() - kDeleted.size());
  const fs::path expected = fs::weakly_canonical(executable, error);
  if (error || fs::path(running) != expected) return false;
  const std::set<std::string> inodes = ListeningSocketInodes(port);
  if (inodes.empty()) return false;
  fs::directory_iterator entry(process + "/fd", error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry->path(), unreadable).string();
    if (unreadable || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
    if (inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

int DiscoverMcpPort(const std::string& user_data_dir, std::string* token) {
  int port = McpServer::kDefaultPort;
  if (std::optional<std::string> text = core::ReadFile(user_data_dir + "/mcp.json")) {
    json::Value config = json::Parse(*text);
    if (config.is_object()) {
      const json::Value* member = json::Get(config, "port");
      if (member != nullptr && member->is_number()) {
        double value = std::trunc(json::Num(config, "port", 0));
        if (value >= McpServer::kMinPort && value <= McpServer::kMaxPort) port = static_cast<int>(value);
      }
      *token = json::Str(config, "token", "");
    }
  }
  if (std::optional<int32_t> override_port = PortFromEnvironment(nullptr)) port = *override_port;
  return port;
}

LocalMcpReply PostLocalMcp(int port, const std::string& token, const std::string& body) {
  LocalMcpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return reply;
  }
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (!SendAll(fd, request)) {
    close(fd);
    return reply;
  }
  std::string received;
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
  }
  close(fd);

  size_t header_end = received.find("\r\n\r\n");
  if (header_end == std::string::npos) return reply;
  reply.answered = true;
  // "HTTP/1.1 200 OK": the status is the second word, the reason the rest.
  size_t line_end = received.find("\r\n");
  std::string status_line = received.substr(0, line_end);
  size_t space = status_line.find(' ');
  if (space != std::string::npos) {
    reply.status = std::atoi(status_line.c_str() + space + 1);
    size_t reason_start = status_line.find(' ', space + 1);
    if (reason_start != std::string::npos) reply.reason = status_line.substr(reason_start + 1);
  }
  reply.body = received.substr(header_end + 4);
  return reply;
}

std::string HttpPostLocalMcp(int port, const std::string& token, const std::string& body) {
  LocalMcpReply reply = PostLocalMcp(port, token, body);
  return reply.answered && reply.status == 200 ? reply.body : std::string();
}

int McpServer::RunStdioBridge(int argc, char** argv) {
  StdioBridgeOptions options;
  options.user_data_dir = [] {
    platform::InitPaths();
    return platform::UserDataDir().string();
  };
  return RunStdioBridge(argc, argv, options);
}

int McpServer::RunStdioBridge(int argc, char** argv, const StdioBridgeOptions& options) {
  const std::string user_data_dir = options.user_data_dir ? options.user_data_dir() : std::string(".");
  const std::string executable =
      options.executable_path.empty() ? CurrentExecutablePath() : options.executable_path;
  const std::string browser_executable =
      options.browser_executable.empty() ? CurrentExecutablePath() : options.browser_executable;
  InputReader input(options.input_fd);
  std::string line;
  while (input.ReadLine(&line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    std::string message;
    if (line.size() >= 15 &&
        (line.rfind("Content-Length:", 0) == 0 || line.rfind("content-length:", 0) == 0)) {
      long long length = std::strtoll(line.c_str() + 15, nullptr, 10);
      std::string separator;
      input.ReadLine(&separator);
      if (length <= 0) continue;
      const bool keep = static_cast<unsigned long long>(length) <= kMaxMessageBytes;
      input.ReadBytes(static_cast<size_t>(length), &message, keep);
      if (!keep) continue;
    } else {
      message = line;
    }

    json::Value request = json::Parse(message);
    const json::Value* id_member = json::Get(request, "id");
    if (!request.is_object() || id_member == nullptr) continue;
    const json::Value id = *id_member;
    const std::string method = json::Str(request, "method", "");
    const json::Value& params = json::Obj(request, "params");

    if (method == "initialize") {
      std::string version = mcp::NegotiateProtocolVersion(
          json::Str(params, "protocolVersion", mcp::kProtocolVersion2024));
      WriteLine(options.output_fd, mcp::DumpCompact(mcp::RpcResult(id, mcp::InitializeResult(version))));
      continue;
    }
    json::Value local_result;
    if (method == "ping") {
      local_result = json::Value::object();
    } else if (method == "tools/list") {
      local_result = json::Value{{"tools", ToolDefinitions()}};
    } else if (method == "resources/list") {
      local_result = json::Value{{"resources", ResourceDefinitions()}};
    } else if (method == "prompts/list") {
      local_result = json::Value{{"prompts", PromptDefinitions()}};
    }
    if (!local_result.is_null()) {
      WriteLine(options.output_fd, mcp::DumpCompact(mcp::RpcResult(id, std::move(local_result))));
      continue;
    }

    if (DiscoveryFileSaysDisabled(user_data_dir)) {
      WriteLine(options.output_fd, mcp::DumpCompact(mcp::RpcError(id, mcp::kServerError, kDisabledMessage)));
      continue;
    }
    // A refusal is retried like silence, since a browser that has just
    // started may not have written its new token yet; only silence starts
    // the browser, because a refusing server is one that already runs.
    Attempt attempt = ForwardOnce(user_data_dir, browser_executable, id, message);
    if (attempt.answer.empty()) {
      if (attempt.refusal.empty()) LaunchBrowser(executable);
      for (int retry = 0; retry < options.retries && attempt.answer.empty(); ++retry) {
        std::this_thread::sleep_for(options.retry_interval);
        attempt = ForwardOnce(user_data_dir, browser_executable, id, message);
      }
    }
    if (!attempt.answer.empty()) {
      WriteLine(options.output_fd, attempt.answer);
    } else if (!attempt.refusal.empty()) {
      WriteLine(options.output_fd, attempt.refusal);
    } else {
      WriteLine(options.output_fd,
                mcp::DumpCompact(mcp::RpcError(id, mcp::kServerError, kNotRunningMessage)));
    }
  }
  return 0;
}

}  // namespace zelto
