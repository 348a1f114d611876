#include "browser/controller/link_queue.h"

#include <utility>

namespace zelto {

LinkQueue::LinkQueue(std::unique_ptr<LinkQueueHost> host) : host_(std::move(host)) {}

LinkQueue::~LinkQueue() = default;

void LinkQueue::OpenPendingLinks() {
  links_ready_ = true;
  for (const std::string& link : host_->TakeWaitingLinks()) host_->OpenExternalUrl(link);
}

bool LinkQueue::WaitWhileAsking(const std::string& url) {
  if (!host_->AskingWhereALinkOpens()) return false;
  links_to_ask_.push_back(url);
  return true;
}

void LinkQueue::AskAgainAboutLink(const std::string& url) { links_to_ask_.push_front(url); }

void LinkQueue::AskAboutNextLink() {
  if (links_to_ask_.empty()) return;
  // After the answer's own tab has opened; the next link may have a site
  // remembered by that answer and then opens without asking.
  host_->Post([](LinkQueue& queue) {
    if (queue.links_to_ask_.empty() || queue.host_->AskingWhereALinkOpens()) return;
    const std::string url = std::move(queue.links_to_ask_.front());
    queue.links_to_ask_.pop_front();
    queue.host_->OpenExternalUrl(url);
    // A link that needed no question lets the one after it go on.
    if (!queue.host_->AskingWhereALinkOpens()) queue.AskAboutNextLink();
  });
}

}  // namespace zelto
