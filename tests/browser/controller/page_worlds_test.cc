// Evaluation in a tab's page: expressions, promises and scripts, thrown
// errors, and the answers for sleeping tabs and worlds a page does not have.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

// Calls the controller's own EvalInPage on a live page and checks the results and error text
// handed to its callback. The fixture loads a page from a local site and registers its view under
// the id "t1", which is how the controller gets from a tab id to a page. The tests then cover
// values, a thrown error, an unknown tab and a world the page lacks.
struct Evaluated {
  json::Value results;
  std::string error;
};

class PageWorldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    controller_.SetDataDirForTesting(dir_.path());
    // An ephemeral session keeps cookies and cache in memory, so one test's page data does not
    // reach the next.
    session_ = engine::Adopt(webkit_network_session_new_ephemeral());
    view_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    ASSERT_TRUE(view_->Load(site_.Url("127.0.0.1", "/page")));
    TabRuntime runtime;
    runtime.id = "t1";
    // Both the runtime and view_ hold the web view, so it needs a second reference here.
    runtime.browser = engine::Retain(view_->get());
    controller_.SetRuntimeForTesting("t1", std::move(runtime));
  }

  Evaluated Eval(const std::string& tab, const std::string& world, const std::string& code) {
    // The callback may run after the call returns, so the loop spins until it has filled this in.
    // A timeout is reported as a failed expectation and yields an empty result.
    std::optional<Evaluated> out;
    controller_.EvalInPage(tab, "", world, true, code, [&](const json::Value& results, const std::string& error) {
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

TEST_F(PageWorldsTest, EvaluatesInThePagesOwnWorld) {
  struct Case {
    const char* code;
    const char* result;
  };
  // Results are compared as serialized JSON, which is why the object row has no blanks and
  // undefined reads as null.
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
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0]["frameId"], 0);
    EXPECT_EQ(out.results[0]["result"].dump(), c.result);
  }
}

TEST_F(PageWorldsTest, ReportsFailuresAsTheCallerNeedsThem) {
  // The message spans two lines. The short error stops at the line break, and the entry in the
  // results still holds the second line.
  Evaluated thrown = Eval("t1", "MAIN", "(() => { throw new Error('first\\nsecond'); })()");
  ASSERT_EQ(thrown.results.size(), 1u);
  EXPECT_NE(thrown.error.find("first"), std::string::npos);
  EXPECT_EQ(thrown.error.find("second"), std::string::npos);
  EXPECT_NE(thrown.results[0]["error"].get<std::string>().find("second"), std::string::npos);

  Evaluated asleep = Eval("no-such-tab", "MAIN", "1");
  EXPECT_EQ(asleep.results, json::Value::array());
  EXPECT_EQ(asleep.error, "The tab is asleep");

  // No extension has a world in this page, so the isolated call is refused with an empty array and
  // a hint to reload.
  Evaluated isolated = Eval("t1", "ISOLATED", "1");
  EXPECT_EQ(isolated.results, json::Value::array());
  EXPECT_EQ(isolated.error, "Cannot access contents of the page (reload it once after installing)");
}

}  // namespace
}  // namespace zelto
