// The network side of the MCP server: a minimal HTTP/1.1 server on
// 127.0.0.1 written on sockets. The listener thread reads every request's head
// itself, without a thread per connection, and answers or refuses what needs
// no more; a request whose head passed Host, Origin and the token gets a
// thread of its own, serves one request and closes, except SSE streams, which
// stay open until the client or the server ends them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "browser/mcp/internal.h"
#include "browser/mcp/protocol.h"
#include "browser/mcp/server.h"
#include "common/schemes.h"

namespace zelto {
namespace {

constexpr size_t kMaxBodyBytes = 8388608;
// No legitimate client sends this much header; one that does is refused
// rather than buffered without end.
constexpr size_t kMaxHeaderBytes = 32768;
// Requests served at once (SSE streams, once open, do not count). Only a
// request whose head passed every check takes one; beyond this, such requests
// wait in the listener's queue until one ends.
constexpr size_t kMaxOpenRequests = 64;
// Heads being read at once, and the bytes they may hold together. They cost
// no thread; past either budget the oldest read is dropped for the newcomer,
// so that clients that open connections and send nothing (or send slowly)
// cannot keep anyone else out.
constexpr size_t kMaxHeadReads = 1024;
constexpr size_t kHeadBytesBudget = 4u << 20;
// Connections accepted at one wake-up, so that a flood of them cannot keep
// the heads already there from being read.
constexpr int kAcceptsPerWake = 64;
// The bytes of bodies held at once across all connections: four requests of
// the largest size and room for ordinary small ones beside them. A body that
// does not fit is refused with 503.
constexpr uint64_t kMaxBodyBytesHeld = 4 * kMaxBodyBytes + (1u << 20);
// After an early refusal, what the client still sends is read and dropped
// for a moment, so that closing does not reset the connection before the
// client has read the reply.
constexpr size_t kLingerBytes = 65536;
constexpr int64_t kLingerMs = 200;
// A real client sends its head at once; one that has not sent it whole by
// then is cut off.
constexpr std::chrono::milliseconds kHeadReadLimit{3000};
constexpr int kPortCandidates = 40;
// A client that stops reading cannot hold its thread (or an SSE broadcast)
// longer than this.
constexpr int kSendTimeoutSeconds = 10;
constexpr char kJsonType[] = "application/json; charset=utf-8";

using Clock = std::chrono::steady_clock;
using HttpRequest = McpServer::HttpRequest;

}  // namespace

// A request whose head has been read, with what of the body came with it.
struct McpServer::HttpRequest {
  int fd = -1;
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
  // Everything received so far: the head, its blank line and the body's
  // first bytes.
  std::string buffer;
  size_t header_end = 0;
  uint64_t content_length = 0;
  bool authorised_by_token = false;
  std::string session_id;
  bool stream = false;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A connection whose head is still coming, or one that was refused and whose
// further input is dropped for a moment.
struct McpServer::HeadRead {
  int fd = -1;
  Clock::time_point deadline;
  std::string buffer;
  bool lingering = false;
  size_t dropped = 0;
};

namespace {

// The leading decimal digits (after an optional plus sign); 0 for anything
// else and for values above the body limit.
uint64_t ParseContentLength(const std::string& value) {
  size_t i = 0;
  if (i < value.size() && value[i] == '+') ++i;
  uint64_t number = 0;
  bool any = false;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    any = true;
    number = number * 10 + static_cast<uint64_t>(value[i] - '0');
    if (number > kMaxBodyBytes) return 0;
  }
  return any ? number : 0;
}

void ParseHeaderBlock(const std::string& block, HttpRequest* request, uint64_t* content_length) {
  size_t first_space = block.find_first_of(" \t\r\n");
  request->method = block.substr(0, first_space);
  if (first_space != std::string::npos) {
    size_t target_start = block.find_first_not_of(" \t", first_space);
    if (target_start != std::string::npos && block[target_start] != '\r' &&
        block[target_start] != '\n') {
      size_t target_end = block.find_first_of(" \t\r\n", target_start);
      request->target = block.substr(target_start, target_end - target_start);
    }
  }
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? block.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t value_start = line.find_first_not_of(" \t", colon + 1);
    std::string value = value_start == std::string::npos ? std::string() : line.substr(value_start);
    if (name == "content-length" && request->headers.count(name) == 0) {
      *content_length = ParseContentLength(value);
    }
    request->headers.emplace(std::move(name), std::move(value));
  }
}

void SendErrorReply(int fd, int status, const std::string& message) {
  SendHttpResponse(fd, status, message, kJsonType, mcp::DumpCompact(json::Value{{"error", message}}));
}

void SendNotFound(int fd) {
  SendHttpResponse(fd, 404, "Not Found", kJsonType, R"({"ok":false,"error":"Not found"})");
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "/sse" or "/mcp", alone or followed by a query.
bool IsPathOrQuery(const std::string& target, const std::string& path) {
  return target == path || StartsWith(target, (path + "?").c_str());
}

std::string QueryValue(const std::string& target, const char* key) {
  size_t at = target.find(key);
  if (at == std::string::npos) return {};
  size_t start = at + std::char_traits<char>::length(key);
  size_t end = target.find('&', start);
  return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string PresentedToken(const HttpRequest& request) {
  std::string token = request.Header("x-tarvok-token");
  if (!token.empty()) return token;
  std::string authorization = request.Header("authorization");
  if (authorization.size() > 7 &&
      (StartsWith(authorization, "Bearer ") || StartsWith(authorization, "bearer "))) {
    return authorization.substr(7);
  }
  return QueryValue(request.target, "token=");
}

bool IsLoopbackHost(const std::string& host, int32_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix || host == "[::1]" + suffix;
}

// Waits at most `timeout_ms` for input and receives up to `size` bytes: the
// count received, 0 when nothing came in time, or -1 when the peer closed or
// the socket failed. The short waits let callers watch their stop flag.
ssize_t ReceiveWithin(int fd, char* buffer, size_t size, int64_t timeout_ms) {
  pollfd watch{fd, POLLIN, 0};
  int ready = poll(&watch, 1, static_cast<int>(timeout_ms));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return -1;
  ssize_t n = recv(fd, buffer, size, 0);
  if (n < 0 && errno == EINTR) return 0;
  return n > 0 ? n : -1;
}

// Sends the end of the stream and reads (and drops) what is still coming, up
// to a small limit of bytes and time.
void LingerBriefly(int fd) {
  shutdown(fd, SHUT_WR);
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLingerMs);
  char discard[4096];
  size_t dropped = 0;
  while (dropped < kLingerBytes) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (remaining.count() <= 0) break;
    ssize_t n = ReceiveWithin(fd, discard, sizeof(discard), remaining.count());
    if (n < 0) break;
    dropped += static_cast<size_t>(n);
  }
}

void SetSendTimeout(int fd) {
  timeval timeout{};
  timeout.tv_sec = kSendTimeoutSeconds;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

void McpServer::WaitState::Complete(const json::Value& answer) {
  std::lock_guard<std::mutex> lock(mutex);
  if (done) return;
  response = answer;
  done = true;
  condition.notify_all();
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void SendHttpResponse(int fd, int status, const std::string& reason,
                      const std::string& content_type, const std::string& body) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                         "Content-Type: " + content_type + "\r\n" +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                         "Cache-Control: no-store\r\n" + "Connection: close\r\n\r\n" + body;
  SendAll(fd, response);
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

void LogWarning(const char* file, int line, const std::string& text) {
  std::fprintf(stderr, "[WARNING:%s:%d] %s\n", file, line, text.c_str());
}

void McpServer::StartListener() {
  if (running_ || shut_down_) return;
  stop_requested_ = false;
  if (wake_fd_ == -1) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ == -1) {
    LogWarning("src/browser/mcp/server", __LINE__, "McpServer: no event descriptor for the listener");
    SaveDiscoveryFile();
    return;
  }
  for (int offset = 0; offset < kPortCandidates; ++offset) {
    const int32_t port = configured_port_ + offset;
    if (port > 65535) break;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A long queue: while many connections arrive at once, one more is
    // queued rather than left to retry its connect a second later.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, SOMAXCONN) == 0) {
      listen_fd_ = fd;
      bound_port_ = port;
      running_ = true;
      SaveDiscoveryFile();
      listener_thread_ = std::thread(&McpServer::AcceptLoop, this, fd);
      return;
    }
    close(fd);
  }
  LogWarning("src/browser/mcp/server", __LINE__,
             "McpServer: could not bind local port starting at " + std::to_string(configured_port_));
  SaveDiscoveryFile();
}

void McpServer::StopListener() {
  stop_requested_ = true;
  running_ = false;
  int listen_fd = listen_fd_;
  listen_fd_ = -1;
  // Shutting the socket down ends a blocking accept; it is closed only after
  // the accept loop has left, so that loop never sees a reused descriptor.
  if (listen_fd != -1) shutdown(listen_fd, SHUT_RDWR);
  WakeListener();
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    for (const auto& client : sse_clients_) {
      if (client->fd != -1) shutdown(client->fd, SHUT_RDWR);
    }
    sse_clients_.clear();
  }
  if (listener_thread_.joinable()) listener_thread_.join();
  if (listen_fd != -1) close(listen_fd);
  bound_port_ = 0;
}

void McpServer::Shutdown() {
  if (shut_down_) return;
  StopListener();
  shut_down_ = true;
  std::vector<std::shared_ptr<WaitState>> pending;
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    shutting_down_ = true;
    // A connection waiting for the UI thread is answered instead of cut off:
    // its socket stays open for the "shutting down" reply, which its send
    // time-out keeps from blocking. Every other connection is ended.
    for (Connection* connection : connections_) {
      if (connection->wait) {
        pending.push_back(connection->wait);
      } else {
        shutdown(connection->fd, SHUT_RDWR);
      }
    }
  }
  // Completed outside the SSE mutex: no thread holds it and a wait record's
  // mutex at once.
  for (const auto& wait : pending) {
    wait->Complete(mcp::RpcError(wait->id, mcp::kServerError, mcp::kShuttingDownMessage));
  }
  std::unique_lock<std::mutex> lock(sse_mutex_);
  connections_done_.wait(lock, [this] { return connections_.empty(); });
  lock.unlock();
  if (wake_fd_ != -1) close(wake_fd_);
  wake_fd_ = -1;
}

void McpServer::WakeListener() {
  if (wake_fd_ == -1) return;
  const uint64_t one = 1;
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;  // a full counter has woken the listener already
}

void McpServer::AcceptLoop(int listen_fd) {
  // Oldest first.
  std::vector<std::unique_ptr<HeadRead>> reads;
  // Requests that passed every check of their head and wait for a slot.
  std::vector<std::unique_ptr<HttpRequest>> waiting;
  size_t head_bytes = 0;
  char chunk[4096];
  std::vector<pollfd> watch;

  auto drop = [&](size_t index) {
    head_bytes -= reads[index]->buffer.size();
    close(reads[index]->fd);
    reads.erase(reads.begin() + static_cast<std::ptrdiff_t>(index));
  };
  // Makes room by dropping the oldest head still being read; false when
  // there is none (every entry is a refusal lingering for a moment).
  auto drop_oldest_read = [&]() -> bool {
    for (size_t i = 0; i < reads.size(); ++i) {
      if (reads[i]->lingering) continue;
      drop(i);
      return true;
    }
    return false;
  };
  // After an early refusal, the end of the stream goes out and what the
  // client still sends is read and dropped for a moment, so that closing
  // does not reset the connection before the client has read the reply.
  auto linger = [&](HeadRead& read) {
    shutdown(read.fd, SHUT_WR);
    head_bytes -= read.buffer.size();
    std::string().swap(read.buffer);
    read.lingering = true;
    read.deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
  };

  while (!stop_requested_) {
    // Queued requests take the slots that have come free.
    {
      std::vector<std::unique_ptr<HttpRequest>> starting;
      {
        std::lock_guard<std::mutex> lock(sse_mutex_);
        size_t free_slots = kMaxOpenRequests > open_requests_ ? kMaxOpenRequests - open_requests_ : 0;
        while (free_slots > 0 && !waiting.empty()) {
          starting.push_back(std::move(waiting.front()));
          waiting.erase(waiting.begin());
          --free_slots;
          ++open_requests_;
        }
      }
      for (auto& request : starting) StartConnectionThread(std::move(request), true);
    }

    watch.clear();
    watch.push_back({wake_fd_, POLLIN, 0});
    watch.push_back({listen_fd, POLLIN, 0});
    Clock::time_point next_deadline = Clock::now() + std::chrono::seconds(1);
    for (const auto& read : reads) {
      watch.push_back({read->fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, read->deadline);
    }
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
    const int ready = poll(watch.data(), watch.size(), static_cast<int>(std::clamp<int64_t>(wait_ms + 1, 0, 1000)));
    if (stop_requested_) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[0].revents & POLLIN) {
      uint64_t count = 0;
      ssize_t drained = ::read(wake_fd_, &count, sizeof(count));
      (void)drained;
    }

    // Input on the heads being read. Entries are only removed here from the
    // back of what was polled, so the poll entries still match them.
    const size_t polled = watch.size() - 2;
    for (size_t index = polled; index-- > 0;) {
      if (watch[index + 2].revents == 0) continue;
      HeadRead& read = *reads[index];
      ssize_t n = recv(read.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        drop(index);
        continue;
      }
      if (read.lingering) {
        read.dropped += static_cast<size_t>(n);
        if (read.dropped >= kLingerBytes) drop(index);
        continue;
      }
      const size_t searched = read.buffer.size() >= 3 ? read.buffer.size() - 3 : 0;
      read.buffer.append(chunk, static_cast<size_t>(n));
      head_bytes += static_cast<size_t>(n);
      if (read.buffer.find("\r\n\r\n", searched) == std::string::npos) {
        if (read.buffer.size() > kMaxHeaderBytes) {
          SendErrorReply(read.fd, 431, "Request Header Fields Too Large");
          linger(read);
        }
        continue;
      }
      const HeadOutcome outcome = DispatchHead(read, &waiting);
      if (outcome == HeadOutcome::kRefused) {
        linger(read);
        continue;
      }
      if (outcome == HeadOutcome::kAnswered) {
        drop(index);
        continue;
      }
      // Handed over: the descriptor now belongs to the request.
      head_bytes -= read.buffer.size();
      reads.erase(reads.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Heads that did not come in time, and refusals done lingering.
    const Clock::time_point now = Clock::now();
    for (size_t index = reads.size(); index-- > 0;) {
      if (reads[index]->deadline > now) continue;
      if (!reads[index]->lingering) SendErrorReply(reads[index]->fd, 408, "Request Timeout");
      drop(index);
    }
    while (head_bytes > kHeadBytesBudget && drop_oldest_read()) {
    }

    if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    if (!(watch[1].revents & POLLIN)) continue;
    for (int accepted = 0; accepted < kAcceptsPerWake; ++accepted) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the oldest head gives its place to the
        // newcomer; with none to give, the newcomer waits in the queue.
        if ((errno == EMFILE || errno == ENFILE) && drop_oldest_read()) continue;
        if (errno == ENOBUFS || errno == ENOMEM || errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
      }
      if (reads.size() >= kMaxHeadReads && !drop_oldest_read()) {
        close(fd);
        continue;
      }
      auto read = std::make_unique<HeadRead>();
      read->fd = fd;
      read->deadline = Clock::now() + std::min(request_read_limit_, kHeadReadLimit);
      reads.push_back(std::move(read));
    }
  }
  for (const auto& read : reads) close(read->fd);
  for (const auto& request : waiting) close(request->fd);
}

McpServer::HeadOutcome McpServer::DispatchHead(HeadRead& read, std::vector<std::unique_ptr<HttpRequest>>* waiting) {
  const int fd = read.fd;
  auto request = std::make_unique<HttpRequest>();
  request->fd = fd;
  request->header_end = read.buffer.find("\r\n\r\n");
  ParseHeaderBlock(read.buffer.substr(0, request->header_end), request.get(), &request->content_length);
  auto refused = [fd](int status, const char* message) {
    SendErrorReply(fd, status, message);
    return HeadOutcome::kRefused;
  };
  if (!IsLoopbackHost(request->Header("host"), bound_port_)) return refused(403, "Forbidden");
  if (!request->Header("origin").empty() || request->method == "OPTIONS") return refused(403, "Forbidden");
  request->authorised_by_token = IsAuthorised(PresentedToken(*request));
  const std::string& method = request->method;
  const std::string& target = request->target;

  if (method == "GET" && (target == "/health" || target == "/mcp/info" || target == "/")) {
    static const size_t tool_count = ToolDefinitions().size();
    json::Value info{{"app", kAppName},
                     {"ok", true},
                     {"port", bound_port_.load()},
                     {"protocolVersion", mcp::kProtocolVersion2024},
                     {"tools", tool_count},
                     {"version", kAppVersion}};
    SendHttpResponse(fd, 200, "OK", kJsonType, mcp::DumpCompact(info));
    return HeadOutcome::kAnswered;
  }
  if (method == "GET" && (IsPathOrQuery(target, "/sse") || IsPathOrQuery(target, "/mcp"))) {
    if (!request->authorised_by_token) return refused(401, "Unauthorized");
    // A stream lives long and holds nothing; it takes no request slot, so
    // that streams never keep requests out.
    request->stream = true;
    request->buffer = std::move(read.buffer);
    StartConnectionThread(std::move(request), false);
    return HeadOutcome::kHandedOver;
  }
  const bool direct_route = method == "POST" && (IsPathOrQuery(target, "/mcp") || target == "/rpc");
  const bool message_route = method == "POST" && !direct_route && StartsWith(target, "/message");
  if (!direct_route && !message_route) {
    SendNotFound(fd);
    return HeadOutcome::kRefused;
  }
  request->session_id = message_route ? QueryValue(target, "sessionId=") : std::string();
  const bool authorised =
      request->authorised_by_token || (!request->session_id.empty() && IsLiveSession(request->session_id));
  if (!authorised) return refused(401, "Unauthorized");
  request->buffer = std::move(read.buffer);
  waiting->push_back(std::move(request));
  return HeadOutcome::kHandedOver;
}

void McpServer::StartConnectionThread(std::unique_ptr<HttpRequest> request, bool holds_slot) {
  // The connection's thread reads and writes with waits of its own.
  const int fd = request->fd;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The connection is on the record before its thread starts, so Shutdown
  // (which joins the listener first) waits for every thread it started.
  auto* connection = new Connection{fd, nullptr, holds_slot};
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    if (shutting_down_) {
      if (holds_slot) --open_requests_;
      delete connection;
      close(fd);
      return;
    }
    connections_.push_back(connection);
  }
  try {
    std::thread(&McpServer::HandleClientConnection, this, connection, std::move(request)).detach();
  } catch (const std::system_error&) {
    // No thread could be made for it (the process is at its limit): the
    // connection is dropped rather than the browser.
    EndConnection(connection);
  }
}

void McpServer::ReleaseRequestSlot(Connection* connection) {
  std::lock_guard<std::mutex> lock(sse_mutex_);
  if (!connection->holds_slot) return;
  connection->holds_slot = false;
  --open_requests_;
  WakeListener();
}

void McpServer::RefuseAndEnd(Connection* connection, int status, const std::string& message) {
  SendErrorReply(connection->fd, status, message);
  LingerBriefly(connection->fd);
  EndConnection(connection);
}

McpServer::BodyReservation::BodyReservation(McpServer* server, uint64_t bytes) : server_(server) {
  std::lock_guard<std::mutex> lock(server_->sse_mutex_);
  if (server_->body_bytes_held_ + bytes > kMaxBodyBytesHeld) return;
  server_->body_bytes_held_ += bytes;
  bytes_ = bytes;
  granted_ = true;
}

McpServer::BodyReservation::~BodyReservation() {
  if (!granted_) return;
  std::lock_guard<std::mutex> lock(server_->sse_mutex_);
  server_->body_bytes_held_ -= bytes_;
}

void McpServer::EndConnection(Connection* connection) {
  ReleaseRequestSlot(connection);
  const int fd = connection->fd;
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
    delete connection;
    connections_done_.notify_all();
  }
  // The server may be gone from here on; only the socket is left to close.
  close(fd);
}

bool McpServer::IsAuthorised(const std::string& presented_token) {
  if (presented_token.empty()) return false;
  std::string expected;
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    expected = token_;
  }
  return ConstantTimeEquals(presented_token, expected);
}

bool McpServer::IsLiveSession(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(sse_mutex_);
  bool found = false;
  for (const auto& client : sse_clients_) {
    if (ConstantTimeEquals(client->session_id, session_id)) found = true;
  }
  return found;
}

void McpServer::HandleClientConnection(Connection* connection, std::unique_ptr<HttpRequest> owned) {
  const int fd = connection->fd;
  SetSendTimeout(fd);
  HttpRequest& request = *owned;
  if (request.stream) {
    ServeSseStream(fd);
    EndConnection(connection);
    return;
  }

  // The body is read only now that the head passed every check, so a client
  // without the token never makes the server hold more than its header. It
  // gets one time limit and the Content-Length limit, so no client can hold
  // this thread without end.
  std::string& buffer = request.buffer;
  const size_t header_end = request.header_end;
  const uint64_t content_length = request.content_length;
  const Clock::time_point deadline = Clock::now() + request_read_limit_;
  char chunk[4096];
  bool timed_out = false;
  // Receives once more; false when the request has ended (peer closed, stop)
  // or its time ran out, which `timed_out` tells apart.
  auto receive_more = [&]() -> bool {
    for (;;) {
      if (stop_requested_) return false;
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0) {
        timed_out = true;
        return false;
      }
      ssize_t n = ReceiveWithin(fd, chunk, sizeof(chunk), std::min<int64_t>(remaining.count(), 200));
      if (n == 0) continue;
      if (n < 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  };
  const bool direct_route = IsPathOrQuery(request.target, "/mcp") || request.target == "/rpc";
  const std::string& session_id = request.session_id;

  // The body's bytes come out of one budget shared by every connection.
  BodyReservation reservation(this, content_length);
  if (!reservation.granted()) {
    RefuseAndEnd(connection, 503, "Service Unavailable");
    return;
  }
  while (buffer.size() < header_end + 4 + content_length && receive_more()) {
  }
  if (timed_out) {
    SendErrorReply(fd, 408, "Request Timeout");
    EndConnection(connection);
    return;
  }
  request.body = buffer.substr(header_end + 4, content_length);
  std::string().swap(buffer);

  json::Value rpc = json::Parse(request.body);
  std::string().swap(request.body);
  if (rpc.is_discarded()) {
    json::Value error = mcp::RpcError(nullptr, mcp::kParseError, "Parse error");
    SendHttpResponse(fd, 400, "Bad Request", kJsonType, mcp::DumpCompact(error));
    EndConnection(connection);
    return;
  }
  if (rpc.is_object() && json::Get(rpc, "id") == nullptr) {
    // A notification needs no answer; it is acknowledged and not dispatched.
    SendHttpResponse(fd, 202, "Accepted", kJsonType, "");
    EndConnection(connection);
    return;
  }

  const std::string answer = mcp::DumpCompact(WaitForRpcAnswer(connection, rpc));
  if (direct_route) {
    SendHttpResponse(fd, 200, "OK", kJsonType, answer);
  } else if (session_id.empty()) {
    // Without a session the answer goes out on this response only: pushing it
    // to every stream would hand one agent's answers, with ids that may
    // collide, to the others.
    SendHttpResponse(fd, 202, "Accepted", kJsonType, answer);
  } else {
    BroadcastSseMessage(session_id, answer);
    SendHttpResponse(fd, 202, "Accepted", kJsonType, answer);
  }
  EndConnection(connection);
}

json::Value McpServer::WaitForRpcAnswer(Connection* connection, const json::Value& request) {
  const json::Value* id_member = json::Get(request, "id");
  auto wait = std::make_shared<WaitState>(id_member ? *id_member : json::Value(nullptr));
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    if (shutting_down_ || !post_ui_task_) {
      return mcp::RpcError(wait->id, mcp::kServerError, mcp::kShuttingDownMessage);
    }
    connection->wait = wait;
  }

  const Clock::time_point deadline = Clock::now() + rpc_wait_limit_;
  std::weak_ptr<bool> alive = alive_;
  post_ui_task_([alive, server = this, request, wait] {
    if (alive.expired() || server->stop_requested_) {
      wait->Complete(mcp::RpcError(wait->id, mcp::kServerError, mcp::kShuttingDownMessage));
      return;
    }
    server->HandleRpcOnUiThread(request, [wait](const json::Value& answer) { wait->Complete(answer); });
  });

  json::Value response;
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (wait->condition.wait_until(lock, deadline, [&] { return wait->done; })) {
      response = wait->response;
    } else {
      response = mcp::RpcError(wait->id, mcp::kTimedOut, mcp::kTimedOutMessage);
    }
  }
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    connection->wait = nullptr;
  }
  return response;
}

void McpServer::ServeSseStream(int fd) {
  auto client = std::make_shared<SseClient>();
  client->session_id = NewAccessToken().substr(0, 32);
  client->fd = fd;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: keep-alive\r\n\r\nevent: endpoint\ndata: /messages?sessionId=" +
      client->session_id + "\n\n";
  // The stream is on the list before its client can learn the session id, so
  // a token reset or a stop right after the endpoint event still ends it; the
  // write lock keeps any message frame behind the header.
  bool sent;
  {
    std::lock_guard<std::mutex> write_lock(client->write_mutex);
    {
      std::lock_guard<std::mutex> lock(sse_mutex_);
      sse_clients_.push_back(client);
    }
    sent = SendAll(fd, head);
  }

  // The client sends nothing that matters; reading only tells when it is
  // gone. A comment line now and then keeps idle time-outs of clients and
  // proxies from dropping a quiet stream.
  Clock::time_point next_keep_alive = Clock::now() + sse_keep_alive_interval_;
  char discard[16];
  while (sent && !stop_requested_) {
    auto until_keep_alive =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_keep_alive - Clock::now());
    if (until_keep_alive.count() <= 0) {
      bool sent;
      {
        std::lock_guard<std::mutex> lock(client->write_mutex);
        sent = SendAll(fd, ": keep-alive\n\n");
      }
      if (!sent) break;
      next_keep_alive = Clock::now() + sse_keep_alive_interval_;
      continue;
    }
    if (ReceiveWithin(fd, discard, sizeof(discard), std::min<int64_t>(until_keep_alive.count(), 1000)) < 0) {
      break;
    }
  }

  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    sse_clients_.erase(std::remove(sse_clients_.begin(), sse_clients_.end(), client),
                       sse_clients_.end());
  }
  std::lock_guard<std::mutex> lock(client->write_mutex);
  client->closed = true;
}

void McpServer::BroadcastSseMessage(const std::string& session_id, const std::string& message) {
  std::vector<std::shared_ptr<SseClient>> receivers;
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    for (const auto& client : sse_clients_) {
      if (session_id.empty() || client->session_id == session_id) receivers.push_back(client);
    }
  }
  const std::string frame = "event: message\ndata: " + message + "\n\n";
  for (const auto& client : receivers) {
    bool sent;
    {
      std::lock_guard<std::mutex> lock(client->write_mutex);
      if (client->closed) continue;
      sent = SendAll(client->fd, frame);
    }
    if (sent) continue;
    std::lock_guard<std::mutex> lock(sse_mutex_);
    auto it = std::find(sse_clients_.begin(), sse_clients_.end(), client);
    if (it != sse_clients_.end()) {
      shutdown(client->fd, SHUT_RDWR);
      sse_clients_.erase(it);
    }
  }
}

}  // namespace zelto
