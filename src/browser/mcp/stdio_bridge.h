// The client side of the stdio bridge: finding the running browser's MCP
// server and posting one request to it.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

// The port and (through `token`) the access token of the running browser's
// server, from "mcp.json" in `user_data_dir`; ZELTO_MCP_PORT overrides the
// port. A missing or malformed file leaves the default port and the token
// unchanged.
int DiscoverMcpPort(const std::string& user_data_dir, std::string* token);

// Whether the process `pid` is this user's, runs `executable` and owns the
// socket listening on 127.0.0.1 at `port`: only then is the listener the
// browser that wrote the discovery file, and not a process that took the
// port after the browser had gone.
bool ListenerIsProcess(int port, int64_t pid, const std::string& executable);

// What one POST to the server gave.
struct LocalMcpReply {
  bool answered = false;  // a complete HTTP header came back
  int status = 0;
  std::string reason;
  std::string body;
};
LocalMcpReply PostLocalMcp(int port, const std::string& token, const std::string& body);

// The body of a 200 reply, or empty when nothing usable came back.
std::string HttpPostLocalMcp(int port, const std::string& token, const std::string& body);

}  // namespace zelto
