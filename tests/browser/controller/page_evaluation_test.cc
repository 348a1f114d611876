// Evaluation in a tab's page: expressions, promises and scripts, thrown
// errors, the answers for sleeping tabs and worlds a page does not have, and
// the world a call goes to.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/page_evaluation.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

// Runs code in a real loaded page through the controller's page evaluation and checks the pair of
// results and error text that comes back. The fixture loads a page from a local test site into a
// view and registers that view as tab "t1", so evaluation by tab id finds it. Eval turns the
// callback answer into a return value by spinning the main loop. The world choice is tested apart
// from this, as a plain function over a hand-written list of worlds, with no page involved.
struct Evaluated {
  json::Value results;
  std::string error;
};

class PageEvaluationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    // The controller's data goes to a temporary directory, so a run does not touch a real profile.
    controller_.SetDataDirForTesting(dir_.path());
    session_ = engine::Adopt(webkit_network_session_new_ephemeral());
    view_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    ASSERT_TRUE(view_->Load(site_.Url("127.0.0.1", "/page")));
    TabRuntime runtime;
    runtime.id = "t1";
    // The runtime takes a reference of its own, because view_ keeps holding the same web view.
    runtime.browser = engine::Retain(view_->get());
    controller_.SetRuntimeForTesting("t1", std::move(runtime));
  }

  Evaluated Eval(const std::string& tab, const std::string& world, const std::string& code) {
    // The optional tells "not answered yet" from an empty answer. If the wait times out, the
    // expectation fails and the caller gets an empty result instead of reading a missing one.
    std::optional<Evaluated> out;
    controller_.page_evaluation().EvalInPage(tab, "", world, true, code,
                                             [&](const json::Value& results, const std::string& error) {
                                               out = Evaluated{results, error};
                                             });
    EXPECT_TRUE(testing::SpinUntil([&] { return out.has_value(); }));
    return out.value_or(Evaluated{});
  }

  testing::TempDir dir_;
  testing::TestSite site_;
  BrowserController controller_;
  engine::GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<testing::TestView> view_;
};

TEST_F(PageEvaluationTest, EvaluatesInThePagesOwnWorld) {
  struct Case {
    const char* code;
    const char* result;
  };
  // The promise row expects the settled value, not the promise object. The script row has a
  // declaration before its last expression, and that expression's value is the result. JSON has no
  // undefined, so it arrives as null.
  const Case cases[] = {
      {"1 + 1", "2"},
      {"Promise.resolve({a: 5})", R"({"a":5})"},
      {"var seen = document.title; seen.length", "4"},
      {"undefined", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Evaluated out = Eval("t1", "MAIN", c.code);
    EXPECT_EQ(out.error, "");
    // This must hold before the element at index 0 is read below.
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0]["frameId"], 0);
    EXPECT_EQ(out.results[0]["result"].dump(), c.result);
  }
}

TEST_F(PageEvaluationTest, ReportsFailuresAsTheCallerNeedsThem) {
  // The doubled backslash leaves the newline escape to JavaScript, so the message has two lines.
  // The error text carries the first line only, while the result entry keeps the whole message.
  Evaluated thrown = Eval("t1", "MAIN", "(() => { throw new Error('first\\nsecond'); })()");
  ASSERT_EQ(thrown.results.size(), 1u);
  EXPECT_NE(thrown.error.find("first"), std::string::npos);
  EXPECT_EQ(thrown.error.find("second"), std::string::npos);
  EXPECT_NE(thrown.results[0]["error"].get<std::string>().find("second"), std::string::npos);

  // An id with no runtime behind it gives an empty array, unlike a throwing script, which still
  // yields one entry.
  Evaluated asleep = Eval("no-such-tab", "MAIN", "1");
  EXPECT_EQ(asleep.results, json::Value::array());
  EXPECT_EQ(asleep.error, "The tab is asleep");

  Evaluated isolated = Eval("t1", "ISOLATED", "1");
  EXPECT_EQ(isolated.results, json::Value::array());
  EXPECT_EQ(isolated.error, "Cannot access contents of the page (reload it once after installing)");
}

// The world an evaluation goes to: only the top frame's, the page's own for
// "MAIN", else the calling extension's isolated world and no other's.
TEST(PageEvaluationWorlds, PicksTheTopFramesWorldOfTheCaller) {
  PageWorlds worlds;
  worlds.top_frame_id = "top";
  // Order matters here: the child frame's worlds 1 and 2 stand before the top frame's 4 and 5, so
  // a search that ignored the frame would return the wrong ones.
  worlds.worlds = {
      {1, "https://site.example", "child", true, "default"},
      {2, ExtensionWorldOrigin("ext"), "child", false, "isolated"},
      {3, ExtensionWorldOrigin("other"), "top", false, "isolated"},
      {4, "https://site.example", "top", true, "default"},
      {5, ExtensionWorldOrigin("ext"), "top", false, "isolated"},
      {6, ExtensionWorldOrigin("late"), "child", false, "isolated"},
      {7, ExtensionWorldOrigin("named"), "top", false, "utility"},
  };
  struct Case {
    const char* world;
    const char* extension_id;
    int32_t context_id;  // -1: none
  };
  const Case cases[] = {
      {"MAIN", "ext", 4},
      {"MAIN", "", 4},
      {"ISOLATED", "ext", 5},
      {"ISOLATED", "other", 3},
      // Its world runs in a child frame only, which this engine cannot reach.
      {"ISOLATED", "late", -1},
      // A world that is not an isolated one is never an extension's.
      {"ISOLATED", "named", -1},
      {"ISOLATED", "missing", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.world) + " " + c.extension_id);
    const PageWorld* target = PageEvaluation::TargetWorld(worlds, c.world, c.extension_id);
    EXPECT_EQ(target ? target->context_id : -1, c.context_id);
  }
  PageWorlds without_main = worlds;
  // Index 3 is context 4, the top frame's default world. The child frame's default world, context
  // 1, stays in the list and must not be taken in its place.
  without_main.worlds.erase(without_main.worlds.begin() + 3);
  EXPECT_EQ(PageEvaluation::TargetWorld(without_main, "MAIN", ""), nullptr);
}

}  // namespace
}  // namespace zelto
