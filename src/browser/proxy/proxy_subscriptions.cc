// Adding and refreshing subscriptions: the download through the asking
// context's route, the usage header, and the merge that keeps node ids.
#include <chrono>
#include <utility>

#include "browser/proxy/proxy_manager.h"
#include "common/schemes.h"
#include "core/ids.h"
#include "core/proxy_config.h"

namespace zelto {
namespace {

// One byte short of 16 MiB; a longer body fails the refresh rather than
// being parsed with its end cut off.
constexpr int64_t kMaxSubscriptionBytes = 16 * 1024 * 1024 - 1;
// A large list on a slow line still arrives; a server that drips it out
// for longer than this does not hold the refresh open.
constexpr int kSubscriptionDeadlineSeconds = 300;
constexpr char kSubscriptionUserAgent[] = "clash.meta/v1.18.0 TarvokBrowser/";

json::Value Failure(const char* code) { return {{"ok", false}, {"code", code}}; }

bool HasHttpScheme(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

void ProxyManager::AddSubscription(const std::string& url, const std::string& name, WebKitNetworkSession* context,
                                   Completion completion) {
  if (!HasHttpScheme(url)) {
    completion(Failure("proxy.invalidSubUrl"));
    return;
  }
  core::ProxySubscription subscription;
  subscription.id = core::NewId();
  subscription.url = url;
  subscription.name = name.empty() ? core::SubscriptionNameFromUrl(url) : name;
  const std::string id = subscription.id;
  data_.subscriptions.push_back(std::move(subscription));
  Changed(false);
  RefreshSubscription(id, context, std::move(completion));
}

void ProxyManager::RefreshSubscription(const std::string& id, WebKitNetworkSession* context, Completion completion) {
  const core::ProxySubscription* subscription = nullptr;
  for (const core::ProxySubscription& candidate : data_.subscriptions) {
    if (candidate.id == id) subscription = &candidate;
  }
  if (!subscription) {
    completion(Failure("proxy.subNotFound"));
    return;
  }
  const std::string url = subscription->url;
  refreshing_.insert(id);
  if (on_change_) on_change_();

  // The download leaves the way the asking context's pages do.
  const engine::SessionRoute route = engine::SessionRouteOf(context);
  engine::UrlRequestOptions options;
  options.url = url;
  RouteRequest(route, options);
  options.headers = {{"User-Agent", std::string(kSubscriptionUserAgent) + kAppVersion}, {"Accept", "*/*"}};
  options.max_body_bytes = kMaxSubscriptionBytes;
  options.timeout_seconds = fetch_timeout_seconds_;
  options.idle_timeout_seconds = fetch_timeout_seconds_;
  options.deadline_seconds = kSubscriptionDeadlineSeconds;
  options.bypass_cache = true;
  engine::StartUrlRequest(std::move(options),
                          [this, alive = std::weak_ptr<int>(alive_), id, completion = std::move(completion)](
                              engine::UrlResponse response) {
                            if (alive.expired()) return;
                            FinishRefresh(id, response, completion);
                          });
}

void ProxyManager::FinishRefresh(const std::string& id, const engine::UrlResponse& response,
                                 const Completion& completion) {
  refreshing_.erase(id);
  core::ProxySubscription* subscription = nullptr;
  for (core::ProxySubscription& candidate : data_.subscriptions) {
    if (candidate.id == id) subscription = &candidate;
  }
  if (!subscription) {
    // Removed while it downloaded: its nodes are gone and stay gone.
    completion(Failure("proxy.subNotFound"));
    return;
  }
  if (response.too_large || response.status != 200 || response.body.empty()) {
    subscription->last_error =
        response.too_large ? std::string("Response too large") : "HTTP " + std::to_string(response.status);
    Changed(false);
    completion(Failure("proxy.subFetchFailed"));
    return;
  }
  int skipped = 0;
  std::vector<core::ProxyNode> nodes = core::ParseProxyNodes(response.body, id, &skipped);
  if (nodes.empty()) {
    subscription->last_error = skipped > 0 ? "Unsupported protocols" : "No nodes found";
    Changed(false);
    completion({{"ok", false},
                {"skipped", skipped},
                {"code", skipped > 0 ? "proxy.importUnsupported" : "proxy.importEmpty"}});
    return;
  }
  auto header = response.headers.find("subscription-userinfo");
  if (header != response.headers.end()) {
    // A repeated header arrives joined by ", "; the first one counts.
    const std::string first = header->second.substr(0, header->second.find(", "));
    const core::SubscriptionUsage usage = core::ParseSubscriptionUserInfo(first);
    if (usage.valid) {
      subscription->upload_bytes = usage.upload;
      subscription->download_bytes = usage.download;
      subscription->total_bytes = usage.total;
      subscription->expire_at = usage.expire;
    }
  }
  subscription->updated_at = CurrentUnixSeconds();
  subscription->last_error.clear();
  core::SubscriptionDns dns = core::ParseSubscriptionDns(response.body);
  subscription->proxy_dns = std::move(dns.proxy_dns);
  subscription->bootstrap_dns = std::move(dns.bootstrap_dns);
  const int added = static_cast<int>(nodes.size());
  core::MergeSubscriptionNodes(data_.nodes, id, std::move(nodes));
  Changed(true);
  completion({{"ok", true}, {"added", added}, {"skipped", skipped}, {"code", "proxy.subUpdated"}});
}

}  // namespace zelto
