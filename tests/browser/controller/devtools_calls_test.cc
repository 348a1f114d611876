// DevTools-protocol calls to tab browsers, mostly on their own: one id
// counter from 1000 for every browser, the observer attached once per
// browser, refusals answered at once, results matched to their calls, the
// execution-context events and nothing else passed on, and the calls of a
// browser that closes answered then.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/devtools_calls.h"
#include "browser/tabs/devtools.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// Every answer one call got.
struct Answers {
  std::vector<std::pair<bool, json::Value>> got;
  DevToolsCompletion Completion() {
    return [this](bool ok, const json::Value& result) { got.emplace_back(ok, result); };
  }
};

const json::Value kTwo{{"expression", "1 + 1"}, {"returnByValue", true}};

class DevToolsCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    site_.Serve("/page", "text/html", "<!doctype html><title>Page</title><p>page</p>");
    session_ = engine::Adopt(webkit_network_session_new_ephemeral());
    first_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    second_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    ASSERT_TRUE(first_->Load(site_.Url("127.0.0.1", "/page")));
    ASSERT_TRUE(second_->Load(site_.Url("127.0.0.1", "/page")));
  }

  static uintptr_t IdOf(const testing::TestView& view) { return reinterpret_cast<uintptr_t>(view.get()); }

  testing::TestSite site_;
  // The calls on their own, and a controller for what its close path does.
  DevToolsCalls calls_;
  BrowserController controller_;
  engine::GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<testing::TestView> first_;
  std::unique_ptr<testing::TestView> second_;
};

TEST_F(DevToolsCallsTest, IdsCountFromOneThousandOverEveryBrowserAndEachBrowserIsObservedOnce) {
  // A call without a browser sends nothing, takes no id and never answers.
  Answers nowhere;
  calls_.DevToolsCall(nullptr, "Runtime.evaluate", kTwo, nowhere.Completion());

  // Results are matched by id: answering 1000 and 1001 by hand before the
  // engine does shows which ids the calls took, whatever their browser.
  Answers a, b, c;
  calls_.DevToolsCall(first_->get(), "Runtime.evaluate", kTwo, a.Completion());
  calls_.OnDevToolsResult(1000, true, R"({"marker":"a"})");
  calls_.DevToolsCall(second_->get(), "Runtime.evaluate", kTwo, b.Completion());
  calls_.OnDevToolsResult(1001, true, R"({"marker":"b"})");
  calls_.DevToolsCall(first_->get(), "Runtime.evaluate", kTwo, c.Completion());
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].second, (json::Value{{"marker", "a"}}));
  ASSERT_EQ(b.got.size(), 1u);
  EXPECT_EQ(b.got[0].second, (json::Value{{"marker", "b"}}));
  EXPECT_TRUE(c.got.empty()) << "a result comes only after the call returned";

  // The engine's own answer to the third call arrives; its answers to the
  // first two find nothing pending and change nothing.
  ASSERT_TRUE(SpinUntil([&] { return !c.got.empty(); }));
  EXPECT_TRUE(c.got[0].first);
  EXPECT_EQ(json::Get(json::Obj(c.got[0].second, "result"), "value")->get<int>(), 2);
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(a.got.size(), 1u);
  EXPECT_EQ(b.got.size(), 1u);
  EXPECT_EQ(c.got.size(), 1u);
  EXPECT_TRUE(nowhere.got.empty());
  calls_.OnDevToolsResult(999, true, "{}");
  calls_.OnDevToolsResult(1002, true, "{}");
  EXPECT_EQ(c.got.size(), 1u);

  EXPECT_EQ(DevToolsObserverCount(first_->get()), 1u);
  EXPECT_EQ(DevToolsObserverCount(second_->get()), 1u);
  EXPECT_EQ(calls_.devtools_registration_count(), 2u);
}

TEST_F(DevToolsCallsTest, RefusedCallsAnswerAtOnceAndUnknownMethodsAnswerLaterWithTheProtocolError) {
  struct Case {
    const char* method;
    json::Value params;
  };
  const Case refused[] = {
      {"", json::Value::object()},
      {"Runtime.evaluate", json::Value::array({1})},
      {"Runtime.evaluate", json::Value("1 + 1")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    Answers answers;
    calls_.DevToolsCall(first_->get(), c.method, c.params, answers.Completion());
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_FALSE(answers.got[0].first);
    EXPECT_TRUE(answers.got[0].second.is_null());
  }
  // Null parameters are no parameters.
  Answers frames;
  calls_.DevToolsCall(first_->get(), "Page.getFrameTree", json::Value(), frames.Completion());
  ASSERT_TRUE(SpinUntil([&] { return !frames.got.empty(); }));
  EXPECT_TRUE(frames.got[0].first);

  Answers unknown;
  calls_.DevToolsCall(first_->get(), "Page.reload", json::Value::object(), unknown.Completion());
  EXPECT_TRUE(unknown.got.empty());
  ASSERT_TRUE(SpinUntil([&] { return !unknown.got.empty(); }));
  EXPECT_FALSE(unknown.got[0].first);
  EXPECT_EQ(json::Int(unknown.got[0].second, "code", 0), -32601);
}

TEST_F(DevToolsCallsTest, OnlyExecutionContextEventsReachTheController) {
  // A world made in the page is announced as a new execution context.
  Answers world;
  calls_.DevToolsCall(first_->get(), "Page.createIsolatedWorld",
                           json::Value{{"frameId", "main"}, {"worldName", "probe-world"}}, world.Completion());
  ASSERT_TRUE(SpinUntil([&] { return calls_.ExecutionContexts(IdOf(*first_)).size() == 1 && !world.got.empty(); }));
  const json::Value& context = calls_.ExecutionContexts(IdOf(*first_))[0];
  EXPECT_EQ(json::Str(context, "name", ""), "probe-world");
  EXPECT_EQ(json::Get(context, "id")->get<int>(), json::Get(world.got[0].second, "executionContextId")->get<int>());

  struct Case {
    const char* method;
    const char* params;
    size_t contexts_after;
  };
  const Case cases[] = {
      {"Page.loadEventFired", R"({"timestamp":1})", 1},
      {"Runtime.consoleAPICalled", R"({"context":{"id":40}})", 1},
      {"Runtime.executionContextCreated", R"({"context":{"id":41,"name":"second"}})", 2},
      {"Runtime.executionContextDestroyed", R"({"executionContextId":41})", 1},
      {"Runtime.executionContextCreated", "not json", 1},
      {"Runtime.executionContextsCleared", "{}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    calls_.devtools_observer()->OnDevToolsEvent(second_->get(), c.method, "{}");
    calls_.devtools_observer()->OnDevToolsEvent(first_->get(), c.method, c.params);
    EXPECT_EQ(calls_.ExecutionContexts(IdOf(*first_)).size(), c.contexts_after);
  }
}

TEST_F(DevToolsCallsTest, ABrowserThatClosesAnswersItsCallsAndIsNoLongerObserved) {
  Answers mine, other;
  controller_.devtools().DevToolsCall(first_->get(), "Runtime.evaluate", kTwo, mine.Completion());
  controller_.devtools().DevToolsCall(second_->get(), "Runtime.evaluate",
                           json::Value{{"expression", "new Promise(r => setTimeout(() => r(3), 300))"}}, other.Completion());
  controller_.OnContentBeforeClose(first_->get());
  ASSERT_EQ(mine.got.size(), 1u);
  EXPECT_FALSE(mine.got[0].first);
  EXPECT_EQ(json::Int(mine.got[0].second, "code", 0), -32000);
  EXPECT_EQ(DevToolsObserverCount(first_->get()), 0u);
  EXPECT_EQ(controller_.devtools().devtools_registration_count(), 1u);
  // The engine's late answer for the closed browser is not taken again; the
  // other browser's call goes on.
  ASSERT_TRUE(SpinUntil([&] { return !other.got.empty(); }));
  EXPECT_TRUE(other.got[0].first);
  EXPECT_EQ(mine.got.size(), 1u);
  // A browser that is called again is observed again.
  Answers again;
  controller_.devtools().DevToolsCall(first_->get(), "Runtime.evaluate", kTwo, again.Completion());
  ASSERT_TRUE(SpinUntil([&] { return !again.got.empty(); }));
  EXPECT_TRUE(again.got[0].first);
  EXPECT_EQ(DevToolsObserverCount(first_->get()), 1u);
}

// The feature on its own: scans of one browser's worlds asked for while one
// runs share its result, a later one scans anew, and none answers once the
// calls object is gone.
TEST_F(DevToolsCallsTest, ScansOfOneBrowserShareTheirResultAndEndWithTheirOwner) {
  auto calls = std::make_unique<DevToolsCalls>();
  std::vector<std::shared_ptr<const PageWorlds>> first, second;
  auto into = [](std::vector<std::shared_ptr<const PageWorlds>>& out) {
    return [&out](std::shared_ptr<const PageWorlds> worlds) { out.push_back(std::move(worlds)); };
  };
  calls->ScanPageWorlds(first_->get(), {}, into(first));
  // An extension whose scripts do not run in the page adds no world.
  calls->ScanPageWorlds(second_->get(), {"abcdefghijklmnopabcdefghijklmnop"}, into(second));
  calls->ScanPageWorlds(first_->get(), {}, into(first));
  EXPECT_TRUE(first.empty()) << "a scan answers later, on the UI thread";
  ASSERT_TRUE(SpinUntil([&] { return first.size() == 2 && second.size() == 1; }));
  EXPECT_EQ(first[0], first[1]);
  ASSERT_EQ(first[0]->worlds.size(), 1u);
  EXPECT_TRUE(first[0]->worlds[0].is_default);
  EXPECT_EQ(first[0]->worlds[0].origin, site_.Url("127.0.0.1", ""));
  EXPECT_EQ(first[0]->worlds[0].frame_id, first[0]->top_frame_id);
  ASSERT_EQ(second[0]->worlds.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  calls->ScanPageWorlds(first_->get(), {}, into(first));
  ASSERT_TRUE(SpinUntil([&] { return first.size() == 3; }));
  EXPECT_NE(first[2], first[0]);

  // A scan whose owner goes before it answers never does.
  calls->ScanPageWorlds(first_->get(), {}, into(first));
  calls.reset();
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(first.size(), 3u);
}

}  // namespace
}  // namespace zelto
