#include "browser/controller/data_clearing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto {
namespace {

// Request contexts for the clearing alone: in-memory sessions that become
// ready when the test says so.
struct FakeContexts : DataClearingHost {
  bool any = true;
  std::map<std::string, engine::RequestContext> ready;
  std::vector<std::string> asked;
  int done_reports = 0;

  bool HasContexts() const override { return any; }
  engine::RequestContext ReadyContextFor(const std::string& id, const std::string& cookie_source) override {
    asked.push_back(id + (cookie_source.empty() ? "" : "<" + cookie_source));
    auto it = ready.find(id);
    return it == ready.end() ? engine::RequestContext() : it->second;
  }
  engine::RequestContext ExistingContextFor(const std::string& id) override {
    auto it = ready.find(id);
    return it == ready.end() ? engine::RequestContext() : it->second;
  }
  void OnClearingDone() override { ++done_reports; }
};

class DataClearingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    auto host = std::make_unique<FakeContexts>();
    contexts_ = host.get();
    clearing_ = std::make_unique<DataClearing>(std::move(host));
  }
  static constexpr auto kCache = WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
  FakeContexts* contexts_;
  std::unique_ptr<DataClearing> clearing_;
};

// The contexts are cleared one after the other; one that is not ready
// holds the rest until its own ready report, and the clearing ends once.
TEST_F(DataClearingTest, ContextsAreClearedInTurnWaitingForTheirReadyReport) {
  contexts_->ready["s1"] = engine::CreateEphemeralNetworkSession();
  std::vector<bool> results;
  clearing_->Clear({{"s1", ""}, {"f1", "s1"}, {"s2", ""}}, kCache, 0, 0, [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(testing::SpinUntil([&] { return contexts_->asked.size() == 2; }, 10000));
  EXPECT_EQ(contexts_->asked, (std::vector<std::string>{"s1", "f1<s1"}));

  // Another context's report moves nothing.
  contexts_->ready["s2"] = engine::CreateEphemeralNetworkSession();
  clearing_->OnContextReady("s2");
  EXPECT_EQ(contexts_->asked.size(), 2u);
  EXPECT_TRUE(results.empty());

  contexts_->ready["f1"] = engine::CreateEphemeralNetworkSession();
  clearing_->OnContextReady("f1");
  ASSERT_TRUE(testing::SpinUntil([&] { return !results.empty(); }, 10000));
  EXPECT_EQ(contexts_->asked, (std::vector<std::string>{"s1", "f1<s1", "f1<s1", "s2"}));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(contexts_->done_reports, 1);
  // A late ready report after the end does nothing.
  clearing_->OnContextReady("f1");
  EXPECT_EQ(contexts_->asked.size(), 4u);
}

// Without request contexts nothing can be cleared: every step fails at
// once, and a clearing of nothing succeeds at once.
TEST_F(DataClearingTest, WithoutContextsTheClearingFailsAtOnce) {
  contexts_->any = false;
  std::vector<bool> results;
  clearing_->Clear({{"s1", ""}, {"s2", ""}}, kCache, 3600, 100, [&](bool ok) { results.push_back(ok); });
  clearing_->Clear({}, kCache, 0, 0, [&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_TRUE(contexts_->asked.empty());
  EXPECT_EQ(contexts_->done_reports, 2);
}

}  // namespace
}  // namespace zelto
