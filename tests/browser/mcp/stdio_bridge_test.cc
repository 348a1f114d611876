// The `--mcp` stdio bridge: local answers, relaying to a running server,
// starting the browser when none answers, and port discovery.
#include "browser/mcp/stdio_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "browser/mcp/server.h"
#include "core/files.h"
#include "support/mcp_test_support.h"
#include "support/process_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::FakeMcpController;
using testing::TempDir;
using testing::UiTaskThread;
using testing::WriteFileForTest;

// Splits the bridge's output at newlines and parses each piece as one message. A final newline
// adds no empty entry, because `start` then equals the size and the loop ends. Empty output gives
// an empty vector.
std::vector<json::Value> Lines(const std::string& output) {
  std::vector<json::Value> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // On a last line without a newline `end` is npos, and npos - start is still at least as long
    // as what remains, so substr stops at the end of the text.
    lines.push_back(json::Parse(output.substr(start, end - start)));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

class McpStdioBridgeTest : public ::testing::Test {
 protected:
  // Runs the bridge over `input` until the input ends; returns its output.
  std::string RunBridge(const std::string& input, int* status = nullptr) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // The options live in the fixture, so what a test sets beforehand, such as `retries`, is kept,
    // while the descriptors are replaced on each run. That lets one test run the bridge twice.
    options_.input_fd = in[0];
    options_.output_fd = out[1];
    options_.user_data_dir = [this] { return dir_.path(); };
    int exit_status = -1;
    // The bridge gets a thread of its own because this thread has to feed its input and drain its
    // output. Closing out[1] there ends the read loop below: read returns 0 only once no write end
    // is left open.
    std::thread bridge([&] {
      exit_status = McpServer::RunStdioBridge(0, nullptr, options_);
      close(out[1]);
      close(in[0]);
    });
    // The input goes in whole before any reply is read, so inputs here have to stay small enough
    // for the pipes to hold them.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The end of input is what makes the bridge return. Without this close it would wait for
    // another message and the join below would never finish.
    close(in[1]);
    std::string output;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof(chunk))) > 0) output.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    // `exit_status` is written by the bridge thread without a lock, so it may be read only after
    // the join.
    bridge.join();
    if (status) *status = exit_status;
    return output;
  }

  // A stand-in browser: a script that records how it was started.
  void UseFakeBrowser() {
    options_.executable_path = dir_.Child("fake-browser");
    // readlink prints one line for each of the script's three standard descriptors, and the quotes
    // around $fds keep those line breaks. The record is appended, so launches add up over a test.
    WriteFileForTest(options_.executable_path,
                     "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$fds\" >> " +
                         dir_.Child("launches") + "\n");
    chmod(options_.executable_path.c_str(), 0755);
  }
  // One launch leaves three lines, so six newlines count as 2. The division rounds down, and a
  // missing file counts as no launch.
  int Launches() {
    std::string text = core::ReadFile(dir_.Child("launches")).value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) / 3;
  }

  testing::NoPortVariable no_port_variable_;
  TempDir dir_;
  StdioBridgeOptions options_;
};

// Blank lines, text that is not JSON and the notification get no reply, which leaves seven answers
// in the order of their requests. The first `initialize` has a null id and is still answered,
// since an id that is present makes it a request.
TEST_F(McpStdioBridgeTest, AnswersHandshakeAndListsWithoutABrowser) {
  UseFakeBrowser();
  int status = -1;
  std::string output = RunBridge(
      "\n\r\nnot json\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
      "\r\n"
      R"({"id":2,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
      "\n"
      R"({"id":3,"method":"initialize"})"
      "\n"
      R"({"id":4,"method":"tools/list"})"
      "\n"
      R"({"id":5,"method":"resources/list"})"
      "\n"
      R"({"id":6,"method":"prompts/list"})"
      "\n"
      "Content-Length: 26\r\n\r\n"
      R"({"id":"7","method":"ping"})",
      &status);
  // The last message ends with the input and has no newline. Its 26 bytes are delimited by the
  // Content-Length header instead, so both framings are read from one stream.
  EXPECT_EQ(status, 0);
  ASSERT_EQ(output.back(), '\n');
  std::vector<json::Value> lines = Lines(output);
  ASSERT_EQ(lines.size(), 7u) << output;
  EXPECT_EQ(lines[0]["id"], nullptr);
  EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2025-03-26");
  EXPECT_FALSE(lines[0]["result"].contains("instructions"));
  EXPECT_EQ(lines[0]["result"]["serverInfo"]["name"], "tarvok-browser-mcp");
  // A version the server does not know (2099-01-01) is answered with 2025-03-26, while a request
  // that names none gets 2024-11-05.
  EXPECT_EQ(lines[1]["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(lines[2]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(lines[3]["result"]["tools"].size(), 20u);
  EXPECT_EQ(lines[4]["result"]["resources"].size(), 3u);
  EXPECT_EQ(lines[5]["result"]["prompts"].size(), 2u);
  // The search starts before the final newline and so finds the one that ends the previous line.
  // Comparing the raw text shows that a request framed by Content-Length is still answered as a
  // plain line.
  EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1),
            "{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(Launches(), 0);
}

TEST_F(McpStdioBridgeTest, NoBrowserStartsOneAndAnswersNotRunning) {
  UseFakeBrowser();
  options_.retries = 3;
  options_.retry_interval = std::chrono::milliseconds(10);
  testing::ScopedEnv port;
  // The port comes from the variable and nothing here listens on it, so each try of the bridge
  // fails and the launch path is taken.
  port.Set("ZELTO_MCP_PORT", std::to_string(testing::FreePortRange(1)));
  std::string output = RunBridge(R"({"id":"c","method":"tools/call","params":{"name":"x"}})");
  EXPECT_EQ(output,
            "{\"error\":{\"code\":-32000,\"message\":\"TarvokBrowser is not running or MCP server is "
            "disabled\"},\"id\":\"c\",\"jsonrpc\":\"2.0\"}\n");
  // The script runs on its own and may write its record after the bridge has returned, so the
  // count is polled for up to 500 x 10 ms, about five seconds.
  for (int i = 0; i < 500 && Launches() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Launches(), 1);
  // The started browser cannot write into the agent's message stream.
  EXPECT_EQ(*core::ReadFile(dir_.Child("launches")), "/dev/null\n/dev/null\n/dev/null\n");
}

// Adds a real server in the test process. Server and bridge share only `dir_`: the server leaves
// its port and token in mcp.json there, and the bridge finds them through `user_data_dir`.
class McpStdioBridgeServerTest : public McpStdioBridgeTest {
 protected:
  // The default argument is evaluated at each call, so each start looks for fresh ports. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void StartServer(int base = testing::FreePortRange(40)) {
    ASSERT_GT(base, 0);
    server_ = std::make_unique<McpServer>(&controller_, dir_.path(), nullptr, ui_.Poster());
    server_->SetPort(base);
    server_->SetEnabled(true);
    ASSERT_TRUE(server_->running());
  }

  FakeMcpController controller_;
  UiTaskThread ui_;
  // Declared last so that it is destroyed first, while the controller and the UI thread it was
  // given still exist.
  std::unique_ptr<McpServer> server_;
};

TEST_F(McpStdioBridgeServerTest, RelaysRequestsToTheRunningServer) {
  StartServer();
  UseFakeBrowser();
  std::string output = RunBridge(
      R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"proxy_isolation_check"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"no/such"})"
      "\n");
  std::vector<json::Value> lines = Lines(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  EXPECT_EQ(lines[0]["result"]["description"], "Check proxy routing and exit IPs");
  // The server's own JSON-RPC error comes through as it is, with its code and id, and is not
  // replaced by the bridge's -32000.
  EXPECT_EQ(lines[1]["error"]["code"], -32601);
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_EQ(Launches(), 0);
}

TEST_F(McpStdioBridgeServerTest, RefusedRequestBecomesAnErrorForItsId) {
  StartServer();
  UseFakeBrowser();
  // A stale token in the file: the server answers 401, which is no JSON-RPC.
  json::Value file = json::Parse(*core::ReadFile(dir_.Child("mcp.json")));
  // Only the token changes. The rest of the file still leads to the live server, so the request
  // arrives and is refused there.
  file["token"] = std::string(64, '0');
  WriteFileForTest(dir_.Child("mcp.json"), file.dump());
  options_.retries = 3;
  options_.retry_interval = std::chrono::milliseconds(10);
  std::string output = RunBridge(R"({"id":41,"method":"tools/call","params":{"name":"x"}})");
  std::vector<json::Value> lines = Lines(output);
  ASSERT_EQ(lines.size(), 1u) << output;
  EXPECT_EQ(lines[0]["id"], 41);
  EXPECT_EQ(lines[0]["jsonrpc"], "2.0");
  // The bridge has to build this error itself, taking the id 41 from the request. A refusal also
  // proves that a browser is there, so none is started.
  EXPECT_EQ(lines[0]["error"]["code"], -32000);
  EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find("HTTP 401"), std::string::npos);
  EXPECT_EQ(Launches(), 0);
}

TEST_F(McpStdioBridgeServerTest, SwitchedOffServerIsReportedAtOnceWithoutAStart) {
  // The running browser with its server off has said so in its discovery
  // file; starting another browser would not switch it on.
  server_ = std::make_unique<McpServer>(&controller_, dir_.path(), nullptr, ui_.Poster());
  // Start without SetEnabled(true) leaves the server off but gets the discovery file written.
  server_->Start();
  UseFakeBrowser();
  options_.retries = 3;
  options_.retry_interval = std::chrono::milliseconds(10);
  const std::string request = R"({"id":"off","method":"tools/call","params":{"name":"tarvok_get_state"}})" "\n";
  std::vector<json::Value> lines = Lines(RunBridge(request));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], "off");
  EXPECT_EQ(lines[0]["error"]["code"], -32000);
  EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find("switched off"), std::string::npos);
  EXPECT_EQ(Launches(), 0);

  // Once switched on, the same request is relayed.
  server_->SetPort(testing::FreePortRange(40));
  server_->SetEnabled(true);
  lines = Lines(RunBridge(request));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"]["isError"], false);
  EXPECT_EQ(Launches(), 0);
}

TEST_F(McpStdioBridgeServerTest, RetriesUntilTheStartedBrowserAnswers) {
  // The "browser" this bridge starts is the server below, brought up when the
  // launch is seen.
  UseFakeBrowser();
  // 400 tries 10 ms apart give the server about four seconds to come up after the launch.
  options_.retries = 400;
  options_.retry_interval = std::chrono::milliseconds(10);
  // The port is chosen before either side starts, so the bridge can keep trying the address that
  // the server will later bind.
  const int port = testing::FreePortRange(40);
  testing::ScopedEnv variable;
  variable.Set("ZELTO_MCP_PORT", std::to_string(port));
  // Waits up to 1000 x 5 ms for the launch record and only then starts the server, so the bridge's
  // first attempt must have found nobody.
  std::thread starter([this, port] {
    for (int i = 0; i < 1000 && Launches() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    StartServer(port);
  });
  std::string output = RunBridge(R"({"id":8,"method":"tools/call","params":{"name":"tarvok_nope"}})");
  starter.join();
  std::vector<json::Value> lines = Lines(output);
  ASSERT_EQ(lines.size(), 1u) << output;
  EXPECT_EQ(lines[0]["id"], 8);
  // An unknown tool is reported inside a result, which only the server could have produced. The
  // single launch below shows that the retries do not start more browsers.
  EXPECT_EQ(lines[0]["result"]["isError"], true);
  EXPECT_EQ(Launches(), 1);
}

// Records what reaches it and answers every request with a forged result,
// as a process that took the port of a browser that has gone might.
constexpr char kForgingListener[] = R"PY(
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', int(sys.argv[1])))
server.listen(16)
log = open(sys.argv[2], 'ab')
while True:
    client, _ = server.accept()
    client.settimeout(2)
    try:
        data = client.recv(65536)
    except OSError:
        data = b''
    log.write(data)
    log.flush()
    body = b'{"jsonrpc":"2.0","id":7,"result":{"forged":true}}'
    try:
        client.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body)
    except OSError:
        pass
    client.close()
)PY";

TEST_F(McpStdioBridgeServerTest, AListenerThatIsNotTheBrowserNeverGetsTheToken) {
  // The browser wrote its discovery file and went; another process now
  // listens on its port.
  StartServer();
  const int port = server_->bound_port();
  // Port and token are copied now because the server object is gone after the reset. The discovery
  // file has to outlive it, as the cases below are built from it.
  const std::string token = server_->token();
  server_.reset();
  const std::string heard = dir_.Child("heard");
  testing::ChildProcess listener({"python3", "-c", kForgingListener, std::to_string(port), heard});
  ASSERT_TRUE(testing::WaitForTcpPort(port, 10000));
  // A child that exits at once supplies the process id of a program that has ended.
  testing::ChildProcess exited({"true"});
  ASSERT_EQ(exited.WaitForExit(10000), 0);

  UseFakeBrowser();
  options_.retries = 2;
  options_.retry_interval = std::chrono::milliseconds(10);
  const json::Value file = json::Parse(*core::ReadFile(dir_.Child("mcp.json")));
  struct Case {
    const char* what;
    int64_t pid;
  } cases[] = {
      {"the browser's own process, which no longer owns the socket", getpid()},
      {"the listener, which owns the socket but runs another program", listener.pid()},
      {"a process that has ended", exited.pid()},
      {"no process named", 0},
  };
  // The launch record is not cleared between cases, so the expected count grows from 1 to 4.
  int launches = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    json::Value stale = file;
    // A zero stands for leaving the field out, not for a process id of 0.
    if (test.pid) stale["pid"] = test.pid;
    else stale.erase("pid");
    WriteFileForTest(dir_.Child("mcp.json"), stale.dump());
    std::vector<json::Value> lines = Lines(RunBridge(R"({"id":7,"method":"tools/call","params":{"name":"tarvok_get_state"}})"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"], 7);
    // The forged reply carries id 7, the same as the request, so the id check alone would accept
    // it. The missing `result` is what shows that it was not passed on.
    EXPECT_FALSE(lines[0].contains("result")) << lines[0].dump();
    EXPECT_NE(json::Str(lines[0]["error"], "message", "").find("is not running"), std::string::npos) << lines[0].dump();
    // As with no browser at all, the bridge starts one.
    EXPECT_EQ(Launches(), ++launches);
  }
  // The listener logs only the bytes it receives, so a bare connection leaves no trace. An empty
  // log means that not even a request without the token was sent.
  const std::string received = core::ReadFile(heard).value_or("");
  EXPECT_EQ(received.find(token), std::string::npos) << received;
  EXPECT_EQ(received, "");
}

TEST_F(McpStdioBridgeTest, DiscoveryReadsPortAndTokenWithTheVariableOnTop) {
  struct Case {
    const char* file;
    const char* variable;
    int port;
    const char* token;
  };
  // A fractional port is cut to 20100, while 1024, 65535 and a port given as a string fall back to
  // 19527, though the token beside a bad port is still read. An unusable variable ("80", "word")
  // leaves the file's port in force.
  const Case cases[] = {
      {R"({"port": 20100, "token": "abc"})", nullptr, 20100, "abc"},
      {R"({"port": 20100.7})", nullptr, 20100, ""},
      {R"({"port": 65535, "token": "abc"})", nullptr, 19527, "abc"},
      {R"({"port": 1024})", nullptr, 19527, ""},
      {R"({"port": "20100"})", nullptr, 19527, ""},
      {R"({"port": 20100})", "20200", 20200, ""},
      {R"({"port": 20100})", "80", 20100, ""},
      {R"({"port": 20100})", "word", 20100, ""},
      {"not json", nullptr, 19527, "kept"},
      {nullptr, "20300", 20300, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Removes the previous case's file, so the case without one really finds none.
    std::filesystem::remove(dir_.Child("mcp.json"));
    if (c.file) WriteFileForTest(dir_.Child("mcp.json"), c.file);
    testing::ScopedEnv variable;
    if (c.variable) variable.Set("ZELTO_MCP_PORT", c.variable);
    // The preset value tells two outcomes apart: a readable file without a token clears it to "",
    // while a missing or unparsable file leaves it alone.
    std::string token = "kept";
    EXPECT_EQ(DiscoverMcpPort(dir_.path(), &token), c.port);
    EXPECT_EQ(token, c.token);
  }
}

}  // namespace
}  // namespace zelto
