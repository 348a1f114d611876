/*
 * Drives a MessageRouter from real pages: scripts call zeltoQuery or zeltoQueryCancel, the router
 * passes the request to TestHandler, and answers travel back through a QueryCallback to the page's
 * onSuccess or onFailure. The fixture registers the pages once for the suite and builds a fresh
 * handler, router and view for each test, attaching the view before its first load. Where the page
 * does not wait for an answer, the tests run the main loop until the handler has recorded the
 * query.
 */
#include "engine/message_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/engine_test_support.h"

namespace zelto::engine {
namespace {

using testing::EnsureEngineStarted;
using testing::SpinUntil;
using testing::TestView;

constexpr char kMainPage[] = R"(<!doctype html><title>ui</title>
<script>window.answers = [];</script>
<iframe src="tarvok://ui/frame.html"></iframe>)";
constexpr char kFramePage[] = "<!doctype html><script>window.inFrame = true;</script>";
constexpr char kNewTabPage[] = "<!doctype html><script>window.newtab = true;</script>";

// Answers "echo:<text>" with <text>, "fail" with a failure, keeps the
// callbacks of "hold" and "persist" queries for the test to answer, and
// passes everything else on.
class TestHandler : public MessageRouter::Handler {
 public:
  // Returning true claims the query, even if the answer comes later through a kept callback. False
  // leaves it to others, and when nobody takes it the page gets code -1 and "unhandled query".
  bool OnQuery(WebKitWebView* view, const QueryFrame& frame, int64_t query_id, const std::string& request,
               bool persistent, std::shared_ptr<QueryCallback> callback) override {
    frames.push_back(frame);
    if (request.rfind("echo:", 0) == 0) {
      callback->Success(request.substr(5));
    } else if (request == "stray-byte") {
      // The literal is split because the b would otherwise be read as part of the hex escape. A
      // lone 0xFF byte is not valid UTF-8.
      callback->Success("a\xff" "b");
    } else if (request == "fail") {
      callback->Failure(7, "nope");
    } else if (request == "hold" || request == "persist") {
      // The three held vectors grow together, so one index describes one query.
      held.push_back(callback);
      held_persistent.push_back(persistent);
      held_ids.push_back(query_id);
    } else {
      return false;
    }
    return true;
  }
  void OnQueryCanceled(WebKitWebView* view, const QueryFrame& frame, int64_t query_id) override {
    canceled.push_back(query_id);
  }

  std::vector<QueryFrame> frames;
  std::vector<std::shared_ptr<QueryCallback>> held;
  std::vector<bool> held_persistent;
  std::vector<int64_t> held_ids;
  std::vector<int64_t> canceled;
};

// Sends one query from the page and resolves with what came back.
std::string AskScript(const std::string& request) {
  // The request goes unescaped into a single-quoted JavaScript string, so it must hold no single
  // quote, backslash or line break. Awaiting the promise makes the script end only when an answer
  // or a failure has arrived.
  return "return await new Promise((resolve) => zeltoQuery({request: '" + request +
         "', onSuccess: (r) => resolve({ok: r}), onFailure: (code, message) => resolve({code, message})}));";
}

class MessageRouterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureEngineStarted();
    testing::ServePages(WebContextKind::kUi, {{"/main.html", kMainPage}, {"/frame.html", kFramePage},
                                              {"/other.html", kMainPage}});
    testing::ServePages(WebContextKind::kWeb, {{"/page.html", kNewTabPage}});
  }

  void SetUp() override {
    router_ = std::make_unique<MessageRouter>();
    router_->AddHandler(&handler_, false);
    view_ = std::make_unique<TestView>(WebContextKind::kUi, UiNetworkSession());
    ASSERT_TRUE(router_->AttachView(view_->get()));
    ASSERT_TRUE(view_->Load("tarvok://ui/main.html"));
  }

  // Members are destroyed in reverse order: the view first, then the router, and last the handler
  // that the router points to.
  TestHandler handler_;
  std::unique_ptr<MessageRouter> router_;
  std::unique_ptr<TestView> view_;
};

TEST_F(MessageRouterTest, QueryGetsItsAnswerAndItsFrame) {
  EXPECT_EQ(view_->Run(AskScript("echo:{\"a\":1}")), R"({"ok":"{\"a\":1}"})");
  ASSERT_EQ(handler_.frames.size(), 1u);
  EXPECT_TRUE(handler_.frames[0].is_main);
  EXPECT_EQ(handler_.frames[0].url, "tarvok://ui/main.html");
  EXPECT_EQ(view_->Run(AskScript("fail")), R"({"code":7,"message":"nope"})");
  // The bad byte comes back as U+FFFD, the bytes EF BF BD, and the rest of the answer survives.
  EXPECT_EQ(view_->Run(AskScript("stray-byte")), "{\"ok\":\"a\xef\xbf\xbd" "b\"}");
  EXPECT_EQ(view_->Run(AskScript("nobody-takes-this")), R"({"code":-1,"message":"unhandled query"})");
  EXPECT_EQ(router_->GetPendingCount(), 0u);
}

TEST_F(MessageRouterTest, PersistentQueryGetsEveryAnswerUntilCancelled) {
  view_->Run("window.persistentId = zeltoQuery({request: 'persist', persistent: true, "
             "onSuccess: (r) => answers.push(r)});");
  // The script ends without waiting for an answer, so the handler may not have seen the query yet.
  ASSERT_TRUE(SpinUntil([&] { return handler_.held.size() == 1; }));
  EXPECT_TRUE(handler_.held_persistent[0]);
  // A persistent callback takes several Success calls and stays active until the query is
  // cancelled.
  for (const char* answer : {"one", "two\xff", "three"}) handler_.held[0]->Success(answer);
  // The stray byte arrives as U+FFFD.
  const std::string all_three = "\"one,two\xef\xbf\xbd,three\"";
  EXPECT_EQ(view_->RunUntil("return answers.join();", all_three), all_three);
  EXPECT_TRUE(handler_.held[0]->active());

  view_->Run("zeltoQueryCancel(window.persistentId);");
  ASSERT_TRUE(SpinUntil([&] { return handler_.canceled.size() == 1; }));
  EXPECT_EQ(handler_.canceled[0], handler_.held_ids[0]);
  EXPECT_FALSE(handler_.held[0]->active());
  handler_.held[0]->Success("late");
  // A query sent afterwards has its answer delivered after anything the
  // cancelled one could still have received.
  EXPECT_EQ(view_->Run(AskScript("echo:x")), R"({"ok":"x"})");
  EXPECT_EQ(view_->Run("return answers.join();"), all_three);
}

TEST_F(MessageRouterTest, CancelledQueryGetsNoAnswer) {
  // The query is cancelled in the same script that sends it. The handler still receives it, so
  // there is a held callback on which to try both kinds of late answer.
  view_->Run("const id = zeltoQuery({request: 'hold', onSuccess: () => window.late = 'success', "
             "onFailure: () => window.late = 'failure'}); zeltoQueryCancel(id);");
  ASSERT_TRUE(SpinUntil([&] { return handler_.canceled.size() == 1; }));
  ASSERT_EQ(handler_.held.size(), 1u);
  EXPECT_FALSE(handler_.held[0]->active());
  handler_.held[0]->Success("too late");
  handler_.held[0]->Failure(1, "too late");
  EXPECT_EQ(view_->Run(AskScript("echo:after")), R"({"ok":"after"})");
  // Run gives a bare undefined for a value that was never set, unlike the quoted string that
  // typeof yields.
  EXPECT_EQ(view_->Run("return window.late;"), "undefined");
}

TEST_F(MessageRouterTest, NavigationAndHandlerRemovalCancelOpenQueries) {
  view_->Run("zeltoQuery({request: 'hold'}); zeltoQuery({request: 'persist', persistent: true});");
  ASSERT_TRUE(SpinUntil([&] { return handler_.held.size() == 2; }));
  // Leaving the document must cancel both its queries, the one-shot and the persistent one, by the
  // time Load returns: the counts below are checked without running the main loop again.
  ASSERT_TRUE(view_->Load("tarvok://ui/other.html"));
  EXPECT_EQ(handler_.canceled.size(), 2u);
  EXPECT_EQ(router_->GetPendingCount(), 0u);

  view_->Run("zeltoQuery({request: 'hold'});");
  ASSERT_TRUE(SpinUntil([&] { return handler_.held.size() == 3; }));
  // Removing the handler cancels its open query within the call and deactivates the callback that
  // the test still holds.
  EXPECT_TRUE(router_->RemoveHandler(&handler_));
  EXPECT_EQ(handler_.canceled.size(), 3u);
  EXPECT_FALSE(handler_.held[2]->active());
}

TEST_F(MessageRouterTest, OnlyTheMainFrameOfAnAttachedUiViewGetsTheBridge) {
  EXPECT_EQ(view_->Run("return [typeof zeltoQuery, typeof zeltoQueryCancel];"), R"(["function","function"])");
  // Page scripts see no channel of their own to post on.
  EXPECT_EQ(view_->Run("return typeof window.webkit;"), R"("undefined")");
  // The frame loads on its own, so its flag is awaited first; otherwise the undefined below could
  // merely mean that the frame was not ready.
  EXPECT_EQ(view_->RunUntil("return frames[0] && frames[0].inFrame === true;", "true"), "true");
  EXPECT_EQ(view_->Run("return [typeof frames[0].zeltoQuery, typeof frames[0].webkit];"),
            R"(["undefined","undefined"])");

  // The same page in a UI-context view that was not made a UI view.
  TestView unattached(WebContextKind::kUi, UiNetworkSession());
  ASSERT_TRUE(unattached.Load("tarvok://ui/main.html"));
  EXPECT_EQ(unattached.Run("return typeof zeltoQuery;"), R"("undefined")");

  // A tab in the web context.
  auto session = Adopt(webkit_network_session_new_ephemeral());
  TestView tab(WebContextKind::kWeb, session.get());
  ASSERT_TRUE(tab.Load("tarvok://newtab/page.html"));
  EXPECT_EQ(tab.Run("return [window.newtab === true, typeof zeltoQuery];"), R"([true,"undefined"])");
}

TEST_F(MessageRouterTest, UiViewLosesTheBridgeOffTheUiOriginAndRegainsIt) {
  testing::LoopbackServer server("<!doctype html><script>window.web = true;</script>");
  ASSERT_TRUE(view_->Load(server.url()));
  // window.web proves that the new page's script ran, so the missing zeltoQuery is not just the
  // sign of a failed load.
  EXPECT_EQ(view_->Run("return [window.web === true, typeof zeltoQuery];"), R"([true,"undefined"])");
  ASSERT_TRUE(view_->Load("tarvok://ui/main.html"));
  EXPECT_EQ(view_->Run(AskScript("echo:back")), R"({"ok":"back"})");
}

}  // namespace
}  // namespace zelto::engine
