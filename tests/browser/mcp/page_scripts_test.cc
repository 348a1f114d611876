// The tab readiness wait and page evaluation of the MCP server, polled by
// hand: each delayed retry is run by the test, so the budget's steps and
// every way a wait ends can be seen one poll at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "browser/mcp/server.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::FakeMcpController;

struct ReadyResult {
  std::string tab_id;
  std::string error;
  bool operator==(const ReadyResult&) const = default;
};

class TabReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    space_ = controller_.workspace_model.data.active_space_id;
    tab_ = controller_.workspace_model.AddTab(space_, "https://site.test/", "", "");
    controller_.workspace_model.SetActiveTab(tab_);
    server_ = std::make_unique<McpServer>(&controller_, dir_.path(), nullptr, nullptr);
  }

  // Starts a wait; `result` is set when it answers.
  void Wait(const std::string& tab_id, int32_t limit_ms) {
    result_.reset();
    server_->EnsureTabBrowserReady(tab_id, limit_ms, [this](const std::string& id, const std::string& error) {
      EXPECT_FALSE(result_) << "answered twice";
      result_ = ReadyResult{id, error};
    });
  }
  // Runs posted retries until the wait answers; returns how many ran.
  int RunRetries() {
    int retries = 0;
    while (!result_ && !controller_.delayed.empty()) {
      std::function<void()> task = std::move(controller_.delayed.front());
      controller_.delayed.erase(controller_.delayed.begin());
      task();
      ++retries;
    }
    return retries;
  }
  int ViewRequests() const {
    return static_cast<int>(std::count(controller_.calls.begin(), controller_.calls.end(), "view " + tab_));
  }

  testing::TempDir dir_;
  FakeMcpController controller_;
  std::unique_ptr<McpServer> server_;
  std::string space_, tab_;
  std::optional<ReadyResult> result_;
};

TEST_F(TabReadinessTest, AReadyTabAnswersBeforeTheCallReturns) {
  controller_.runtimes[tab_] = McpTabRuntime{true, false, false, true};
  Wait("", 6000);
  ASSERT_TRUE(result_);
  EXPECT_EQ(*result_, (ReadyResult{tab_, ""}));
  EXPECT_TRUE(controller_.delayed.empty());
  EXPECT_EQ(ViewRequests(), 0);
}

TEST_F(TabReadinessTest, TheBudgetCountsRetriesAndIsClamped) {
  struct Case {
    int32_t limit;
    int retries;
  } cases[] = {{100, 2}, {0, 2}, {-5, 2}, {6000, 75}, {60000, 250}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.limit);
    controller_.calls.clear();
    controller_.runtimes[tab_] = McpTabRuntime{};
    Wait(tab_, test.limit);
    EXPECT_FALSE(result_);
    EXPECT_EQ(RunRetries(), test.retries);
    ASSERT_TRUE(result_);
    EXPECT_EQ(*result_, (ReadyResult{"", "Timed out waiting for tab browser to initialize"}));
    // A tab without a view gets one, once per wait.
    EXPECT_EQ(ViewRequests(), 1);
  }
}

TEST_F(TabReadinessTest, APageStillLoadingAtTheLimitCountsAsReady) {
  controller_.runtimes[tab_] = McpTabRuntime{true, true, false, true};
  Wait(tab_, 100);
  EXPECT_EQ(RunRetries(), 2);
  EXPECT_EQ(*result_, (ReadyResult{tab_, ""}));
  // A view whose browser is still being made is only waited for.
  controller_.runtimes[tab_] = McpTabRuntime{true, false, false, false};
  Wait(tab_, 1000);
  controller_.delayed.clear();
  EXPECT_EQ(ViewRequests(), 0);
}

TEST_F(TabReadinessTest, EveryEndOfAWaitHasItsText) {
  controller_.runtimes[tab_] = McpTabRuntime{};
  Wait(tab_, 1000);
  controller_.workspace_model.RemoveTab(tab_);
  RunRetries();
  EXPECT_EQ(*result_, (ReadyResult{"", "Tab was closed"}));

  tab_ = controller_.workspace_model.AddTab(space_, "https://site.test/2", "", "");
  controller_.runtimes[tab_] = McpTabRuntime{};
  Wait(tab_, 1000);
  controller_.runtimes.erase(tab_);
  RunRetries();
  EXPECT_EQ(*result_, (ReadyResult{"", "Tab runtime closed"}));

  Wait(tab_, 1000);
  EXPECT_EQ(*result_, (ReadyResult{"", "Tab runtime missing"}));
  Wait("nope", 1000);
  EXPECT_EQ(*result_, (ReadyResult{"", "No tab found with id: nope"}));

  // With no active tab the first stored tab is meant; with no tab at all,
  // nothing.
  controller_.runtimes[tab_] = McpTabRuntime{true, false, false, true};
  controller_.workspace_model.data.spaces[0].active_tab_id.clear();
  Wait("", 1000);
  EXPECT_EQ(*result_, (ReadyResult{controller_.workspace_model.data.tabs.front().id, ""}));
  controller_.workspace_model.data.tabs.clear();
  Wait("", 1000);
  EXPECT_EQ(*result_, (ReadyResult{"", "No tab found with id: "}));

  // A server that goes while a wait is pending ends it, touching nothing.
  tab_ = controller_.workspace_model.AddTab(space_, "https://site.test/3", "", "");
  controller_.runtimes[tab_] = McpTabRuntime{};
  Wait(tab_, 1000);
  server_.reset();
  RunRetries();
  EXPECT_EQ(*result_, (ReadyResult{"", "Shutting down"}));
}

TEST_F(TabReadinessTest, EvaluationAnswersTheValueOrTheExceptionsText) {
  controller_.runtimes[tab_] = McpTabRuntime{true, false, false, true};
  struct Case {
    bool ok;
    json::Value answer;
    bool expect_ok;
    json::Value value;
    std::string error;
  } cases[] = {
      {true, {{"result", {{"type", "object"}, {"value", {{"a", 1}}}}}}, true, {{"a", 1}}, ""},
      {true, {{"result", {{"type", "undefined"}}}}, true, nullptr, ""},
      {true, {{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "Error: no"}}}}}},
       false, nullptr, "Error: no"},
      {true, {{"exceptionDetails", {{"text", "Uncaught"}}}}, false, nullptr, "Uncaught"},
      {false, {{"code", -32000}, {"message", "refused"}}, false, nullptr, "JavaScript evaluation failed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.answer.dump());
    json::Value sent;
    controller_.devtools = [&](const std::string& method, const json::Value& params,
                               McpController::DevToolsCompletion completion) {
      EXPECT_EQ(method, "Runtime.evaluate");
      sent = params;
      completion(test.ok, test.answer);
    };
    std::optional<std::tuple<bool, json::Value, std::string>> got;
    server_->EvalInTabMain("", "1 + 1", [&](bool ok, const json::Value& value, const std::string& error) {
      got = std::make_tuple(ok, value, error);
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::make_tuple(test.expect_ok, test.value, test.error));
    EXPECT_EQ(sent, json::Value({{"expression", "1 + 1"}, {"returnByValue", true}, {"awaitPromise", true},
                                 {"userGesture", true}}));
  }
  // A readiness failure is passed on unchanged.
  std::string error;
  server_->EvalInTabMain("nope", "1", [&](bool, const json::Value&, const std::string& e) { error = e; });
  EXPECT_EQ(error, "No tab found with id: nope");
}

}  // namespace
}  // namespace zelto
