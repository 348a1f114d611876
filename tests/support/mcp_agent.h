// An AI agent for browser tests: the official MCP client (the TypeScript SDK,
// run by Node) connected to a running browser's server over streamable HTTP,
// SSE or the stdio bridge, making one tool call at a time. The UI thread is the test's own, so every
// wait spins the default main context while the agent's answer is awaited.
// Header-only, like the other engine test helpers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::testing {

class McpAgent {
 public:
  // Over streamable HTTP to the server at `port`.
  McpAgent(int port, const std::string& token)
      : McpAgent("http", "http://127.0.0.1:" + std::to_string(port), token) {}
  // Over "http" or "sse" to the server at `target` (its base URL) with the
  // token as `secret`; or over "stdio" through the bridge executable
  // `target`, which finds the browser through the user data directory
  // `secret`.
  McpAgent(const std::string& transport, const std::string& target, const std::string& secret) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    // A write to an agent that has ended must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    const std::string script = SourceDir() + "/tests/browser/mcp_sdk/client.mjs";
    // The bridge trusts only the browser's executable, which here is this
    // test program.
    if (transport == "stdio") {
      setenv("ZELTO_TEST_BROWSER_EXECUTABLE", std::filesystem::read_symlink("/proc/self/exe").c_str(), 1);
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execlp("node", "node", script.c_str(), "calls", target.c_str(), secret.c_str(), transport.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    const json::Value hello = ReadLine(30000);
    connected_ = hello.is_object() && hello.value("connected", false);
  }
  ~McpAgent() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  McpAgent(const McpAgent&) = delete;
  McpAgent& operator=(const McpAgent&) = delete;

  bool connected() const { return connected_; }

  // Sends one call without waiting; `Receive` takes its answer.
  void Send(const std::string& tool, const json::Value& arguments) {
    const std::string line = json::Value{{"tool", tool}, {"arguments", arguments}}.dump() + "\n";
    // A short write only happens when the agent has gone; its answer then
    // never comes, which the test sees.
    (void)!write(input_, line.data(), line.size());
  }
  // {"isError", "result", "content"} of the next answer; the discarded value when none
  // came within `timeout_ms`.
  json::Value Receive(int timeout_ms = 40000) { return ReadLine(timeout_ms); }
  json::Value Call(const std::string& tool, const json::Value& arguments) {
    Send(tool, arguments);
    return Receive();
  }

 private:
  json::Value ReadLine(int timeout_ms) {
    std::string::size_type end = std::string::npos;
    SpinUntil(
        [&] {
          char buffer[4096];
          ssize_t got;
          while ((got = read(output_, buffer, sizeof buffer)) > 0) line_.append(buffer, static_cast<size_t>(got));
          end = line_.find('\n');
          return end != std::string::npos || got == 0;
        },
        timeout_ms);
    if (end == std::string::npos) return json::Value(json::Value::value_t::discarded);
    const std::string line = line_.substr(0, end);
    line_.erase(0, end + 1);
    return json::Parse(line);
  }

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool connected_ = false;
  std::string line_;
};

}  // namespace zelto::testing
