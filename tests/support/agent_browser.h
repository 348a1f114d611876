// A whole browser for agent tests: a controller started on a workspace of the
// test's making, with its MCP server enabled on a free loopback port, stand-in
// UI pages, and the official MCP client connected as the agent. Header-only;
// only controller tests include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/mcp/server.h"
#include "browser/platform/platform.h"
#include "browser/ui/main_window.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/mcp_agent.h"
#include "support/process_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto::testing {

struct AgentBrowser {
  // Writes the workspace, mcp.json and the UI stand-ins below `dir`, starts
  // the browser and connects the agent; empty on success, else what failed.
  std::string Start(const core::Workspace& workspace) {
    static const char kUiPage[] =
        "<!doctype html><title>ui</title><script>window.zelto={_state(){},_patch(){},_event(){}};</script>";
    for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
      core::WriteFileAtomic(dir.Child("ui/") + page, kUiPage);
    }
    core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace.data));
    core::WriteFileAtomic(dir.Child("data/mcp.json"),
                          json::Value{{"enabled", true}, {"configuredPort", FreeLoopbackPort()}}.dump());
    unsetenv("ZELTO_MCP_PORT");
    setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", dir.Child("ui").c_str(), 1);
    platform::InitPaths();
    EnsureEngineStarted();
    controller = std::make_unique<BrowserController>();
    controller->Start();
    McpServer* server = controller->mcp_server();
    if (!server || !server->running()) return "the MCP server did not start";
    agent = std::make_unique<McpAgent>(server->bound_port(), server->token());
    return "";
  }
  ~AgentBrowser() {
    if (controller && controller->window()) {
      agent.reset();
      controller->close_sequence().RequestQuit();
      SpinUntil([this] { return controller->window() == nullptr; }, 20000);
    }
  }
  bool ready() const { return controller && controller->window() && agent && agent->connected(); }

  // The whole answer of one tool call: {"isError", "result", "content"}. A
  // tool error is flagged as such, and an answer is not.
  json::Value Answer(const std::string& tool, const json::Value& arguments) {
    json::Value answer = agent->Call(tool, arguments);
    EXPECT_TRUE(answer.is_object()) << tool << " gave no answer";
    EXPECT_FALSE(answer.contains("rpcError")) << answer.dump();
    const json::Value& result = json::Obj(answer, "result");
    if (answer.is_object() && result.is_object()) {
      EXPECT_EQ(answer.value("isError", false), result.contains("error")) << answer.dump();
    }
    return answer;
  }
  // The structured answer; failures are checked by the caller through "ok"
  // and "error".
  json::Value Call(const std::string& tool, const json::Value& arguments) {
    return json::Obj(Answer(tool, arguments), "result");
  }
  std::string ErrorOf(const std::string& tool, const json::Value& arguments) {
    json::Value result = Call(tool, arguments);
    EXPECT_EQ(result["ok"], false) << result.dump();
    return json::Str(result, "error", "");
  }

  // What kept the browser from starting, if anything.
  std::string setup_error;
  TempDir dir;
  // The loopback site the pages come from; it outlives the browser.
  std::unique_ptr<TestSite> site;
  std::unique_ptr<BrowserController> controller;
  std::unique_ptr<McpAgent> agent;
};

// The fixture of a test binary whose cases share one browser: the binary's
// SetUpTestSuite starts it and points `shared` at it.
class AgentBrowserTest : public ::testing::Test {
 protected:
  inline static AgentBrowser* shared = nullptr;

  void SetUp() override {
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->setup_error, "");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    ASSERT_TRUE(shared->ready()) << "the browser did not start or the MCP client did not connect";
  }

  static BrowserController& c() { return *shared->controller; }
  static core::Workspace& ws() { return shared->controller->workspace(); }
  static TestSite& site() { return *shared->site; }
  static std::string Url(const std::string& path) { return site().Url("127.0.0.1", path); }
  static json::Value Answer(const std::string& tool, const json::Value& arguments) {
    return shared->Answer(tool, arguments);
  }
  static json::Value Call(const std::string& tool, const json::Value& arguments) {
    return shared->Call(tool, arguments);
  }
  static std::string ErrorOf(const std::string& tool, const json::Value& arguments) {
    return shared->ErrorOf(tool, arguments);
  }
};

}  // namespace zelto::testing
