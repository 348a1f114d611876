// The links other applications hand over, on their way to a tab. Until the
// session is back they wait; then this start's own links open first and
// those handed over meanwhile after them. While the "openwith" sheet asks
// where one link opens, later ones wait in order: one question at a time. A
// link whose question another sheet replaced is asked about first again.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto {

class LinkQueue;

// What the queue needs of the rest of the browser.
class LinkQueueHost {
 public:
  virtual ~LinkQueueHost() = default;
  // Whether the "openwith" sheet asks about a link now or is about to.
  virtual bool AskingWhereALinkOpens() const = 0;
  // Opens a link, or asks where it opens.
  virtual void OpenExternalUrl(const std::string& url) = 0;
  // This start's own links, then those handed over since, taken out of
  // their store.
  virtual std::vector<std::string> TakeWaitingLinks() = 0;
  // Runs `step` on the queue of that moment once the current work is done;
  // nothing runs when there is none by then.
  virtual void Post(std::function<void(LinkQueue&)> step) = 0;
};

class LinkQueue {
 public:
  explicit LinkQueue(std::unique_ptr<LinkQueueHost> host);
  ~LinkQueue();
  LinkQueue(const LinkQueue&) = delete;
  LinkQueue& operator=(const LinkQueue&) = delete;

  // The session is back: opens every link that waited for it. Links that
  // come later open at once.
  void OpenPendingLinks();
  bool links_ready() const { return links_ready_; }
  // Keeps `url` for later when the sheet asks about an earlier link;
  // returns whether it did.
  bool WaitWhileAsking(const std::string& url);
  // A link whose question another sheet replaced is asked about first.
  void AskAgainAboutLink(const std::string& url);
  // Once the sheet has closed (answered, dismissed or replaced), asks about
  // the next link that waited for it.
  void AskAboutNextLink();

 private:
  std::unique_ptr<LinkQueueHost> host_;
  bool links_ready_ = false;
  std::deque<std::string> links_to_ask_;
};

}  // namespace zelto
