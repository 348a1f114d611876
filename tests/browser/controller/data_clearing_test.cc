#include "browser/controller/data_clearing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto {
namespace {

// A workspace, a history and request contexts for the clearing alone: the
// contexts are in-memory sessions that become ready when the test says so.
struct FakeContexts : DataClearingHost {
  core::Workspace workspace;
  core::History history;
  int history_saves = 0;
  bool any = true;
  std::map<std::string, engine::RequestContext> ready;
  std::vector<std::string> asked;
  int done_reports = 0;

  const core::Workspace& CurrentWorkspace() const override { return workspace; }
  core::History& CurrentHistory() override { return history; }
  void ScheduleHistorySave() override { ++history_saves; }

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

// What a clearing reaches follows from its target: everything, a space with
// its accounts, or one account, each with the folders routed of their own
// inside those sessions; a plain folder or an unknown id reaches no context.
TEST_F(DataClearingTest, TheTargetNamesTheContextsToClear) {
  core::Workspace& workspace = contexts_->workspace;
  const std::string a = workspace.data.spaces.front().id;
  const std::string b = workspace.AddSpace("B", "", "", "");
  const std::string a1 = workspace.AddFolder(a, "Work", true, "", "", "");
  const std::string b1 = workspace.AddFolder(b, "Home", true, "", "", "");
  const std::string routed = workspace.AddFolder(a, "Routed", false, "", "", "socks5://127.0.0.1:1");
  const std::string routed_in_a1 = workspace.AddFolder(a, "Routed in Work", false, "", a1, "socks5://127.0.0.1:2");
  const std::string plain = workspace.AddFolder(a, "Plain", false, "", "", "");
  ASSERT_FALSE(routed_in_a1.empty());
  ASSERT_EQ(workspace.SessionFor(a, routed_in_a1), a1);
  engine::RequestContext context = engine::CreateEphemeralNetworkSession();
  for (const std::string& id : {a, b, a1, b1, routed, routed_in_a1, plain}) contexts_->ready[id] = context;

  const struct {
    std::string target;
    std::vector<std::string> asked;
  } cases[] = {
      {"", {a, b, a1, b1, routed + "<" + a, routed_in_a1 + "<" + a1}},
      {a, {a, a1, routed + "<" + a, routed_in_a1 + "<" + a1}},
      {b, {b, b1}},
      {a1, {a1, routed_in_a1 + "<" + a1}},
      {plain, {}},
      {"no-such-id", {}},
  };
  for (const auto& c : cases) {
    contexts_->asked.clear();
    std::vector<bool> results;
    clearing_->ClearBrowsingData(c.target, "all", false, false, true, [&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(testing::SpinUntil([&] { return !results.empty(); }, 10000)) << c.target;
    EXPECT_EQ(contexts_->asked, c.asked) << c.target;
    EXPECT_EQ(results, std::vector<bool>{true}) << c.target;
  }
  // Without cookies or cache to clear, no context is asked for at all.
  contexts_->asked.clear();
  clearing_->ClearBrowsingData("", "all", true, false, false);
  EXPECT_TRUE(contexts_->asked.empty());
}

// The history goes by target and range: a range takes the visits since its
// start, all time takes every entry, and the target keeps the other spaces'
// entries; an account folder owns no history entry.
TEST_F(DataClearingTest, HistoryIsClearedByTargetAndRange) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  core::Workspace& workspace = contexts_->workspace;
  const std::string a = workspace.data.spaces.front().id;
  const std::string b = workspace.AddSpace("B", "", "", "");
  const std::string a1 = workspace.AddFolder(a, "Work", true, "", "", "");
  const struct {
    std::string target;
    std::string range;
    std::set<std::string> left;
  } cases[] = {
      {"", "hour", {"a-2h", "b-2d"}},
      {"", "week", {}},
      {"", "all", {}},
      {a, "hour", {"a-2h", "b-now", "b-2d"}},
      {a, "day", {"b-now", "b-2d"}},
      {a, "everything", {"b-now", "b-2d"}},
      {b, "day", {"a-now", "a-2h", "b-2d"}},
      {a1, "all", {"a-now", "a-2h", "b-now", "b-2d"}},
  };
  for (const auto& c : cases) {
    core::History& history = contexts_->history;
    history = core::History();
    history.AddVisit("https://a.test/now", "a-now", a, now - 10);
    history.AddVisit("https://a.test/2h", "a-2h", a, now - 7200);
    history.AddVisit("https://b.test/now", "b-now", b, now - 10);
    history.AddVisit("https://b.test/2d", "b-2d", b, now - 2 * 86400);
    const int saves = contexts_->history_saves;
    clearing_->ClearBrowsingData(c.target, c.range, true, false, false);
    std::set<std::string> left;
    for (const core::HistoryEntry& entry : history.entries) left.insert(entry.title);
    EXPECT_EQ(left, c.left) << c.target << " " << c.range;
    EXPECT_EQ(contexts_->history_saves, saves + 1);
  }
}

}  // namespace
}  // namespace zelto
