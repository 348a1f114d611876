// The official MCP client (the TypeScript SDK, run by Node) against the
// server over SSE, over streamable HTTP and through the stdio bridge.
#include <gtest/gtest.h>

#include "browser/mcp/server.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::FakeMcpController;
using testing::RunCommand;
using testing::SourceDir;
using testing::TempDir;
using testing::UiTaskThread;

// Runs a Node client process against a listening server, once for each transport. SetUp enables
// the server, RunClient starts the client with a mode and its connection data and parses the JSON
// report it prints, and ExpectFullSession checks what the transports have in common. The server's
// posted tasks go to ui_, because the test thread is blocked in RunCommand while the client talks
// to the server.
class McpSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sdk = SourceDir() + "/tests/browser/mcp_sdk/node_modules/@modelcontextprotocol/sdk";
    // ASSERT in SetUp keeps the test body from running, so a missing client gives this hint
    // instead of a failed command.
    ASSERT_TRUE(std::filesystem::exists(sdk)) << "run scripts/setup to install the MCP client";
    server_ = std::make_unique<McpServer>(&controller_, dir_.path(), nullptr, ui_.Poster());
    // The port is set before enabling, so that the first listener already opens in the free range.
    server_->SetPort(testing::FreePortRange(40));
    server_->SetEnabled(true);
    ASSERT_TRUE(server_->running());
  }

  // The meaning of the arguments depends on mode: a base URL and the token for sse and http, the
  // bridge program and the data directory for stdio. Target and secret stand in single quotes in a
  // shell command and must not contain one.
  json::Value RunClient(const std::string& mode, const std::string& target, const std::string& secret) {
    const std::string command = "node " + SourceDir() + "/tests/browser/mcp_sdk/client.mjs " + mode +
                                " '" + target + "' '" + secret + "'";
    int status = -1;
    std::string output = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << output;
    json::Value report = json::Parse(output);
    EXPECT_TRUE(report.is_object()) << output;
    EXPECT_FALSE(report.contains("error")) << report.dump(2);
    return report;
  }

  // Uses the bound port, which can be higher than the configured one when that is taken.
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->bound_port()); }

  // ASSERT ends only this helper, and the calling test continues.
  void ExpectFullSession(const json::Value& report) {
    ASSERT_TRUE(report.contains("tools")) << report.dump(2);
    EXPECT_EQ(report["serverInfo"], json::Value({{"name", "tarvok-browser-mcp"}, {"version", "0.3.8"}}));
    EXPECT_EQ(report["tools"].size(), 20u);
    EXPECT_EQ(report["tools"][0], "tarvok_get_state");
    EXPECT_EQ(report["tools"][19], "tarvok_library");
    EXPECT_EQ(report["resources"],
              json::Value::array({"tarvok://state", "tarvok://active-page", "tarvok://proxy"}));
    EXPECT_EQ(report["prompts"], json::Value::array({"multi_account_workflow", "proxy_isolation_check"}));
    EXPECT_EQ(report["promptDescription"], "Operate multiple isolated accounts on https://mail.test");
    EXPECT_EQ(report["unknownTool"]["isError"], true);
    EXPECT_EQ(report["unknownTool"]["error"], "Unknown MCP tool: tarvok_no_such_tool");
    EXPECT_EQ(report["stateResource"]["uri"], "tarvok://state");
    EXPECT_EQ(report["stateResource"]["parsed"]["ok"], true);
    EXPECT_FALSE(report["stateResource"]["parsed"]["mcp"].contains("token"));
    EXPECT_EQ(report["unknownMethod"]["code"], -32601);
    // A substring is enough, as the client library may put its own text around the server's
    // message.
    EXPECT_NE(report["unknownMethod"]["message"].get<std::string>().find("Method not found: no/such"),
              std::string::npos);
    EXPECT_EQ(report["ping"], true);
  }

  testing::NoPortVariable no_port_variable_;
  TempDir dir_;
  FakeMcpController controller_;
  UiTaskThread ui_;
  // Last member, so it is destroyed while the controller and the task thread still exist.
  std::unique_ptr<McpServer> server_;
};

TEST_F(McpSdkTest, ClientSessionOverSse) {
  json::Value report = RunClient("sse", BaseUrl(), server_->token());
  ExpectFullSession(report);
  EXPECT_EQ(report["hasInstructions"], true);
}

TEST_F(McpSdkTest, ClientSessionOverStreamableHttp) {
  json::Value report = RunClient("http", BaseUrl(), server_->token());
  ExpectFullSession(report);
  EXPECT_EQ(report["hasInstructions"], true);
}

TEST_F(McpSdkTest, ClientSessionThroughTheStdioBridge) {
  // The bridge trusts only the browser's executable, which here is this test.
  testing::ScopedEnv variable;
  // Set before RunClient, so that the processes it starts inherit the variable.
  variable.Set("ZELTO_TEST_BROWSER_EXECUTABLE", McpServer::CurrentExecutablePath());
  json::Value report = RunClient("stdio", std::string(ZELTO_BINARY_DIR) + "/tests/mcp_bridge_host", dir_.path());
  ExpectFullSession(report);
  // The bridge answers the handshake itself, without instructions.
  EXPECT_EQ(report["hasInstructions"], false);
}

}  // namespace
}  // namespace zelto
