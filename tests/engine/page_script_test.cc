/*
 * Checks EvaluateInPage against a live page: results arrive as JSON text, promises are awaited,
 * failures carry a message, and a deadline ends what does not settle. The fixture loads a page for
 * each test and plants a global and a DOM mark in it. The tests then go through Evaluate, which
 * turns the callback into a return value and checks that it runs once, after the call has
 * returned.
 */
#include "engine/page_script.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto::engine {
namespace {

using testing::SpinUntil;

class PageScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureEngineStarted(); }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    session_ = CreateEphemeralNetworkSession();
    view_ = std::make_unique<testing::TestView>(WebContextKind::kWeb, session_.get());
    ASSERT_TRUE(view_->Load(server_.url()));
    // The global belongs to the page's own script world, while the data attribute sits in the DOM
    // that worlds share; the isolated-world test tells them apart by these two.
    ASSERT_EQ(view_->Run("window.pageSecret = 42; document.body.dataset.mark = 'dom'; return 1;"), "1");
  }

  ScriptOutcome Evaluate(const std::string& expression, const std::string& world = kMainWorld,
                         std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    std::optional<ScriptOutcome> outcome;
    // Set only after EvaluateInPage comes back, so an answer given during the call finds it false
    // and fails the test.
    bool returned = false;
    EvaluateInPage(view_->get(), expression, world, deadline, [&](ScriptOutcome result) {
      EXPECT_TRUE(returned) << "answered before the call returned";
      EXPECT_FALSE(outcome) << "answered twice";
      outcome = std::move(result);
    });
    returned = true;
    EXPECT_TRUE(SpinUntil([&] { return outcome.has_value(); }));
    // A second answer would come within a few iterations.
    SpinUntil([] { return false; }, 50);
    return outcome.value_or(ScriptOutcome{});
  }

  testing::LoopbackServer server_{"<!doctype html><title>page</title><body>text</body>"};
  RequestContext session_;
  std::unique_ptr<testing::TestView> view_;
};

TEST_F(PageScriptTest, ValuesComeBackAsJsonAndPromisesAreAwaited) {
  // The first row's object lists b before a, yet the expected JSON has a first, so expected texts
  // need sorted keys. A result of undefined comes back as null.
  struct Case {
    const char* expression;
    const char* json;
  } cases[] = {
      {"(() => ({b: [1, 'two'], a: null}))()", R"({"a":null,"b":[1,"two"]})"},
      {"undefined", "null"},
      {"document.title", R"("page")"},
      {"0.5 + 0.25", "0.75"},
      {"new Promise(resolve => setTimeout(() => resolve({late: true}), 30))", R"({"late":true})"},
      // A line comment at the end does not swallow the rest of the call.
      {"window.pageSecret // the page's own global", "42"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.expression);
    ScriptOutcome outcome = Evaluate(test.expression);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.json, test.json);
  }
}

TEST_F(PageScriptTest, ThrownErrorsAndRejectionsReportTheirMessage) {
  for (const char* expression : {"(() => { throw new Error('boom here'); })()",
                                 "Promise.reject(new Error('boom here'))"}) {
    SCOPED_TRACE(expression);
    ScriptOutcome outcome = Evaluate(expression);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_NE(outcome.error.find("boom here"), std::string::npos) << outcome.error;
  }
  // This does not parse, so nothing runs, but the failure must still arrive through the outcome
  // with some message.
  ScriptOutcome syntax = Evaluate("1 +* 2");
  EXPECT_FALSE(syntax.ok);
  EXPECT_FALSE(syntax.error.empty());
}

TEST_F(PageScriptTest, APromiseThatNeverSettlesEndsAtTheDeadline) {
  // 200 ms instead of the default 10 seconds keeps the wait short; timed_out sets this failure
  // apart from a thrown error.
  ScriptOutcome outcome = Evaluate("new Promise(() => {})", kMainWorld, std::chrono::milliseconds(200));
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.error, kScriptTimedOut);
  // The page still answers afterwards.
  EXPECT_EQ(Evaluate("1").json, "1");
}

TEST_F(PageScriptTest, AnIsolatedWorldSharesTheDomButNotThePageGlobals) {
  ScriptOutcome isolated =
      Evaluate("({secret: typeof window.pageSecret, mark: document.body.dataset.mark})", "tarvok-tools");
  ASSERT_TRUE(isolated.ok) << isolated.error;
  EXPECT_EQ(isolated.json, R"({"mark":"dom","secret":"undefined"})");
  // What the isolated world defines stays out of the page's reach.
  ASSERT_TRUE(Evaluate("(window.toolState = 'kept', 1)", "tarvok-tools").ok);
  // The default world is the page's own and sees no toolState. Naming tarvok-tools again finds the
  // value, so a world's globals outlive one evaluation.
  EXPECT_EQ(Evaluate("typeof window.toolState").json, R"("undefined")");
  EXPECT_EQ(Evaluate("window.toolState", "tarvok-tools").json, R"("kept")");
}

}  // namespace
}  // namespace zelto::engine
