// Pieces of the MCP server shared between its source files; not for use
// outside the server.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "browser/mcp/server.h"
#include "core/json.h"

namespace zelto {

// One open SSE stream. Frames are written whole under `write_mutex`; the
// stream's own connection thread sets `closed` under it before it closes the
// socket, so no writer ever sends to a socket number that was reused.
struct McpServer::SseClient {
  std::string session_id;  // 32 lowercase hexadecimal digits
  int fd = -1;
  std::mutex write_mutex;
  bool closed = false;
};

// Shared between a connection thread waiting for its answer and the UI
// thread producing it; the first completion wins, later ones are dropped.
struct McpServer::WaitState {
  explicit WaitState(json::Value request_id) : id(std::move(request_id)) {}
  void Complete(const json::Value& answer);

  const json::Value id;
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  json::Value response;
};

// A live connection thread, recorded for Shutdown under the SSE mutex.
struct McpServer::Connection {
  int fd = -1;
  std::shared_ptr<WaitState> wait;  // set while waiting for the UI thread
  // Counts toward the requests served at once, until it ends or becomes an
  // SSE stream.
  bool holds_slot = true;
};

// A share of the server's budget for request bodies, given back when the
// request is done; `granted` is false when the budget could not cover it.
class McpServer::BodyReservation {
 public:
  BodyReservation(McpServer* server, uint64_t bytes);
  ~BodyReservation();
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;
  bool granted() const { return granted_; }

 private:
  McpServer* server_;
  uint64_t bytes_ = 0;
  bool granted_ = false;
};

// ZELTO_MCP_PORT as a usable port; `is_set` tells whether the variable exists
// at all, whatever its value.
std::optional<int32_t> PortFromEnvironment(bool* is_set);

// Writes all of `data` to a socket without raising SIGPIPE; false when a
// write fails or moves nothing.
bool SendAll(int fd, const std::string& data);

// One complete HTTP/1.1 response that closes the connection.
void SendHttpResponse(int fd, int status, const std::string& reason,
                      const std::string& content_type, const std::string& body);

// Byte comparison whose time does not depend on where the texts differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

// Logs a warning line with its source location to standard error.
void LogWarning(const char* file, int line, const std::string& text);

}  // namespace zelto
