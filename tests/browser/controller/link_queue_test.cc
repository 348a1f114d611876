// The queue of links from other applications against the queue alone: one
// question at a time in the order the links came, a replaced question asked
// first again, and the links that waited for the session.
#include "browser/controller/link_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto {
namespace {

// A sheet that asks about every link it is given until the test answers.
class FakeLinkHost : public LinkQueueHost {
 public:
  bool AskingWhereALinkOpens() const override { return !asking.empty(); }
  void OpenExternalUrl(const std::string& url) override {
    if (asks) {
      asking = url;
    } else {
      opened.push_back(url);
    }
  }
  std::vector<std::string> TakeWaitingLinks() override { return std::move(waiting); }
  void Post(std::function<void(LinkQueue&)> step) override { posted.push_back(std::move(step)); }

  void RunPosted(LinkQueue& queue) {
    while (!posted.empty()) {
      auto step = std::move(posted.front());
      posted.erase(posted.begin());
      step(queue);
    }
  }

  bool asks = true;
  std::string asking;
  std::vector<std::string> opened;
  std::vector<std::string> waiting;
  std::vector<std::function<void(LinkQueue&)>> posted;
};

struct FakeQueue {
  std::unique_ptr<FakeLinkHost> owned = std::make_unique<FakeLinkHost>();
  FakeLinkHost& host = *owned;
  LinkQueue queue{std::move(owned)};

  // A link arrives: it waits while a question is open, else it is asked about.
  void Arrive(const std::string& url) {
    if (!queue.WaitWhileAsking(url)) host.OpenExternalUrl(url);
  }
  // The sheet closes (answered or dismissed) and the next link comes up.
  void Answer() {
    host.asking.clear();
    queue.AskAboutNextLink();
    host.RunPosted(queue);
  }
};

TEST(LinkQueue, AsksAboutOneLinkAtATimeInTheOrderTheyCame) {
  FakeQueue fake;
  for (const char* url : {"https://a.test/", "https://b.test/", "https://c.test/"}) fake.Arrive(url);
  EXPECT_EQ(fake.host.asking, "https://a.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "https://b.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "https://c.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "");
}

TEST(LinkQueue, AReplacedQuestionIsAskedFirstAgain) {
  FakeQueue fake;
  fake.Arrive("https://a.test/");
  fake.Arrive("https://b.test/");
  // Another sheet replaced the question about a.
  fake.queue.AskAgainAboutLink("https://a.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "https://a.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "https://b.test/");
}

TEST(LinkQueue, LinksThatNeedNoQuestionOpenOneAfterAnother) {
  FakeQueue fake;
  fake.Arrive("https://a.test/");
  fake.Arrive("https://b.test/");
  fake.Arrive("https://c.test/");
  // The answer remembered a session for the sites: the rest open directly.
  fake.host.asks = false;
  fake.Answer();
  EXPECT_EQ(fake.host.opened, (std::vector<std::string>{"https://b.test/", "https://c.test/"}));
}

TEST(LinkQueue, ANewQuestionBeforeThePostedStepKeepsTheNextLinkWaiting) {
  FakeQueue fake;
  fake.Arrive("https://a.test/");
  fake.Arrive("https://b.test/");
  fake.host.asking.clear();
  fake.queue.AskAboutNextLink();
  // Another link is asked about before the posted step runs.
  fake.host.asking = "https://other.test/";
  fake.host.RunPosted(fake.queue);
  EXPECT_EQ(fake.host.asking, "https://other.test/");
  fake.Answer();
  EXPECT_EQ(fake.host.asking, "https://b.test/");
}

TEST(LinkQueue, OpensTheLinksThatWaitedForTheSessionOnce) {
  FakeQueue fake;
  fake.host.asks = false;
  fake.host.waiting = {"https://start.test/", "https://later.test/"};
  EXPECT_FALSE(fake.queue.links_ready());
  fake.queue.OpenPendingLinks();
  EXPECT_TRUE(fake.queue.links_ready());
  EXPECT_EQ(fake.host.opened, (std::vector<std::string>{"https://start.test/", "https://later.test/"}));
}

}  // namespace
}  // namespace zelto
