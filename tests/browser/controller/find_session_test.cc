// Find in page on its own, with a fake host: which match the find bar shows
// while the engine counts, steps forwards and backwards, and reports for
// other tabs or after the search stopped.
#include "browser/controller/find_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/engine_test_support.h"

namespace zelto {
namespace {

// The fake host writes into a Heard record that the fixture owns, so a test can change the active
// view and read the results after handing the host itself over to the session. The first test
// drives one FindSession through a table of searches, steps and counts, calling OnFindResult
// itself, and checks after each row what reached the host. Each row starts from the state the rows
// before it left, so their order matters. The second test takes the active view away and expects
// silence.
struct Heard {
  WebKitWebView* active = nullptr;
  std::vector<json::Value> results;
};

class FakeHost : public FindHost {
 public:
  explicit FakeHost(Heard& heard) : heard_(heard) {}
  WebKitWebView* ActiveBrowser() override { return heard_.active; }
  void ShowFindResult(const json::Value& result) override { heard_.results.push_back(result); }

 private:
  // A reference, since the session takes ownership of the host; the record must outlive that
  // session.
  Heard& heard_;
};

// Results are compared as whole objects, so a missing or extra key fails a row just as a wrong
// number does.
json::Value Shown(int count, int active, bool final_update) {
  return json::Value{{"count", count}, {"active", active}, {"final", final_update}};
}

class FindSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    session_ = engine::Adopt(webkit_network_session_new_ephemeral());
    page_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    other_ = std::make_unique<testing::TestView>(engine::WebContextKind::kWeb, session_.get());
    heard_.active = page_->get();
  }

  Heard heard_;
  // Declared before the views, so it is destroyed after them.
  engine::GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<testing::TestView> page_;
  std::unique_ptr<testing::TestView> other_;
};

TEST_F(FindSessionTest, TheShownMatchFollowsTheCountsAndTheSteps) {
  FindSession find(std::make_unique<FakeHost>(heard_));
  enum class Do { kFind, kStep, kStepBack, kFindBack, kCount, kOtherTabCounts, kStop };
  struct Step {
    const char* what;
    Do action;
    // Read only by the find and step rows; count and final_update only by the count rows.
    const char* text;
    int32_t count;
    bool final_update;
    // The result the find bar is told, if any.
    std::optional<json::Value> shown;
  };
  // With 3 matches, forward steps from 1 show 2, 3 and then 1, and a step back shows 3. When the
  // count then drops to 2, match 3 is gone and the bar shows 1, not 2.
  const Step steps[] = {
      {"a new search waits for the count", Do::kFind, "needle", 0, false, std::nullopt},
      {"a match found while counting says nothing", Do::kCount, "", 3, false, std::nullopt},
      {"another tab's count is not the find bar's", Do::kOtherTabCounts, "", 5, true, std::nullopt},
      {"the count shows the first match", Do::kCount, "", 3, true, Shown(3, 1, true)},
      {"a step forwards", Do::kStep, "needle", 0, false, Shown(3, 2, true)},
      {"another", Do::kStep, "needle", 0, false, Shown(3, 3, true)},
      {"past the last match wraps to the first", Do::kStep, "needle", 0, false, Shown(3, 1, true)},
      {"back from the first wraps to the last", Do::kStepBack, "needle", 0, false, Shown(3, 3, true)},
      {"a page that lost matches brings the shown one back into range", Do::kCount, "", 2, true, Shown(2, 1, true)},
      {"a step with other text is a new search", Do::kStep, "hay", 0, false, std::nullopt},
      {"no matches while counting is told at once", Do::kCount, "", 0, false, Shown(0, 0, false)},
      {"stepping without matches searches again", Do::kStep, "hay", 0, false, std::nullopt},
      {"a new backward search shows the last match once counted", Do::kFindBack, "needle", 0, false, std::nullopt},
      {"", Do::kCount, "", 4, true, Shown(4, 4, true)},
      {"stopping says nothing itself", Do::kStop, "", 0, false, std::nullopt},
      {"and later counts of the stopped search are dropped", Do::kCount, "", 4, true, std::nullopt},
      {"an empty text stops and clears the bar", Do::kFind, "", 0, false, Shown(0, 0, true)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Comparing sizes catches a result sent twice, or one sent by a row that should be silent even
    // if it equals the last.
    const size_t before = heard_.results.size();
    switch (step.action) {
      // The second argument is the direction, the third asks to step on from the current search.
      case Do::kFind: find.FindInPage(step.text, true, false); break;
      case Do::kFindBack: find.FindInPage(step.text, false, false); break;
      case Do::kStep: find.FindInPage(step.text, true, true); break;
      case Do::kStepBack: find.FindInPage(step.text, false, true); break;
      case Do::kCount: find.OnFindResult(page_->get(), step.count, step.final_update); break;
      case Do::kOtherTabCounts: find.OnFindResult(other_->get(), step.count, step.final_update); break;
      case Do::kStop: find.StopFind(); break;
    }
    if (step.shown) {
      // Fatal, because back() needs an element and later rows build on this one.
      ASSERT_EQ(heard_.results.size(), before + 1);
      EXPECT_EQ(heard_.results.back(), *step.shown);
    } else {
      EXPECT_EQ(heard_.results.size(), before);
    }
  }
  EXPECT_FALSE(find.active());
}

TEST_F(FindSessionTest, NothingHappensWithoutAnActiveTab) {
  heard_.active = nullptr;
  FindSession find(std::make_unique<FakeHost>(heard_));
  find.FindInPage("needle", true, false);
  // With an active tab, empty text reports 0 of 0, as the table's last row shows; here even that
  // is withheld.
  find.FindInPage("", true, false);
  EXPECT_FALSE(find.active());
  EXPECT_TRUE(heard_.results.empty());
}

}  // namespace
}  // namespace zelto
