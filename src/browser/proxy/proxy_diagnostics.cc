// Proxy diagnostics: latency tests on worker threads (a TCP connect, or the
// proxy core's own delay test), the probe for proxy programs already running
// on this machine, and the exit-address check through a context's route.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "browser/proxy/proxy_manager.h"
#include "core/ids.h"
#include "core/proxy_config.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

// Caps the threads of one latency test: TestLatency starts the smaller of this and the job count,
// so 40 nodes run on 16 threads and 3 nodes on 3.
constexpr size_t kMaxLatencyWorkers = 16;
constexpr int32_t kTcpTimeoutMs = 1500;
constexpr int32_t kCoreTimeoutMs = 5000;
// Used for a node whose own TCP connect has just failed. It is shorter than kCoreTimeoutMs because
// the job has by then already spent up to kTcpTimeoutMs on each address tried.
constexpr int32_t kCoreRetryTimeoutMs = 1500;
// The ports in kLocalClients are probed one after another, so this bounds the whole detection:
// nine ports at 80 ms each take about 720 ms at worst.
constexpr int32_t kLocalProbeTimeoutMs = 80;
constexpr int32_t kControllerConnectTimeoutMs = 1000;
// Beyond its own time-out the core gets this long to send its answer.
constexpr int32_t kControllerAnswerGraceMs = 1000;
constexpr auto kLatencyPostInterval = std::chrono::milliseconds(300);

// One service's whole answer; the next is asked after it.
constexpr int kExitIpDeadlineSeconds = 30;
constexpr char kExitIpServicesEnv[] = "TARVOK_EXIT_IP_SERVICES";
constexpr char kConnectivityCheckEnv[] = "TARVOK_CONNECTIVITY_CHECK_URL";
constexpr const char* kDefaultExitIpServices[] = {
    "https://api.ip.sb/geoip",
    "https://ipinfo.io/",
    "http://ip-api.com/json/?fields=status,query,country,countryCode,regionName,city,isp,org",
};
constexpr char kDefaultConnectivityCheck[] = "https://www.gstatic.com/generate_204";

// A port to try and the node to make of it. The type is taken from this table and not from the
// program that answers: detection only connects and speaks no proxy protocol.
struct KnownLocalClient {
  int32_t port;
  const char* type;
  const char* name;
};
constexpr KnownLocalClient kLocalClients[] = {
    {7897, "socks5", "Clash Verge (127.0.0.1:7897)"},
    {7890, "socks5", "Clash Mixed (127.0.0.1:7890)"},
    {7891, "socks5", "Clash SOCKS5 (127.0.0.1:7891)"},
    {10808, "socks5", "v2rayN / Xray (127.0.0.1:10808)"},
    {10809, "http", "v2rayN HTTP (127.0.0.1:10809)"},
    {1080, "socks5", "Local SOCKS5 (127.0.0.1:1080)"},
    {2080, "socks5", "sing-box / NekoBox (127.0.0.1:2080)"},
    {6153, "socks5", "Surge SOCKS5 (127.0.0.1:6153)"},
    {6152, "http", "Surge HTTP (127.0.0.1:6152)"},
};

// A copy of what a worker needs from a node. Workers read these copies and never data_.nodes,
// which may change while a test runs.
struct LatencyJob {
  std::string node_id;
  std::string server;
  int32_t port = 0;
  bool via_core = false;
};

// What one latency test's workers share.
struct LatencyRun {
  // Filled before the first worker starts and only read afterwards, which is why the workers use
  // it without the lock.
  std::vector<LatencyJob> jobs;
  // Hands out job indexes: fetch_add gives each index to a single worker, and an index at or past
  // jobs.size() tells the worker to leave.
  std::atomic<size_t> next{0};
  // Guards results, remaining and last_post below.
  std::mutex lock;
  std::map<std::string, int32_t> results;
  size_t remaining = 0;
  std::chrono::steady_clock::time_point last_post;
};

// Node types the core must carry to be timed at all: they run over UDP.
bool NeedsCore(const std::string& type) { return type == "hysteria2" || type == "hysteria" || type == "tuic"; }

// A blocking connect to 127.0.0.1:`port` within `timeout_ms`; -1 on failure.
int ConnectLoopback(int32_t port, int32_t timeout_ms) {
  // The socket stays non-blocking after the connect, so whoever uses the descriptor has to poll
  // before sending or reading, as Exchange does.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    // A refused connect also ends the wait, so a finished poll proves nothing by itself; SO_ERROR
    // tells whether the connection was really made.
    connected = poll(&waiting, 1, timeout_ms) == 1 && (waiting.revents & POLLOUT) &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (!connected) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the peer closes, each wait for bytes
// bounded by what is left of `deadline`. Empty when time ran out first.
std::string Exchange(int fd, const std::string& request, std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  std::string answer;
  char buffer[2048];
  while (true) {
    // Worked out anew on each round, so many small reads cannot stretch the total past the
    // deadline. The cast cuts to whole milliseconds, so less than 1 ms left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd waiting{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    if (sent < request.size()) {
      // One send may take only part of the request, so `sent` keeps the position and the loop goes
      // on. MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
      // SIGPIPE could end the browser.
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return {};
      sent += static_cast<size_t>(n);
      continue;
    }
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {};
    // Only the peer's close marks the answer as complete. On an error or a time-out the bytes read
    // so far are dropped, so a caller never parses half an answer.
    if (n == 0) return answer;
    answer.append(buffer, static_cast<size_t>(n));
  }
}

// Times one node on a worker thread; 0 means that no way worked. A via_core job asks only the core
// and gives 0 at once without a controller port. Other jobs try a TCP connect first and turn to
// the core only when that gives 0.
int32_t MeasureJob(const LatencyJob& job, int32_t controller_port, const std::string& secret,
                   const std::string& test_url) {
  const std::string tag = core::NodeOutboundTag(job.node_id);
  if (job.via_core) {
    return controller_port > 0 ? MeasureClashApiDelayMs(controller_port, tag, kCoreTimeoutMs, secret, test_url) : 0;
  }
  int32_t latency = 0;
  // A node without a server or with a port outside 1 to 65535 skips the connect, but can still be
  // timed through the core below.
  if (!job.server.empty() && job.port >= 1 && job.port <= 65535) {
    latency = MeasureTcpLatencyMs(job.server, job.port, kTcpTimeoutMs);
  }
  if (latency == 0 && controller_port > 0) {
    latency = MeasureClashApiDelayMs(controller_port, tag, kCoreRetryTimeoutMs, secret, test_url);
  }
  return latency;
}

}  // namespace

std::vector<std::string> ExitIpServiceUrls() {
  if (const char* named = std::getenv(kExitIpServicesEnv); named && *named) {
    std::vector<std::string> urls;
    std::istringstream words(named);
    for (std::string url; words >> url;) urls.push_back(url);
    // A variable holding only spaces yields no words and falls through to the defaults. One that
    // names services replaces the default list as a whole.
    if (!urls.empty()) return urls;
  }
  return {std::begin(kDefaultExitIpServices), std::end(kDefaultExitIpServices)};
}

std::string ConnectivityCheckUrl() {
  const char* named = std::getenv(kConnectivityCheckEnv);
  return named && *named ? named : kDefaultConnectivityCheck;
}

// Asks the core over its loopback controller to time the outbound `tag`, and returns 0 on failure.
// It blocks its thread: with a time-out of 5000 ms, up to 1000 ms for the connect and then 6000 ms
// for the exchange.
int32_t MeasureClashApiDelayMs(int32_t controller_port, const std::string& tag, int32_t timeout_ms,
                               const std::string& secret, const std::string& test_url) {
  const int fd = ConnectLoopback(controller_port, kControllerConnectTimeoutMs);
  if (fd < 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms) +
                        std::chrono::milliseconds(kControllerAnswerGraceMs);
  const std::string answer = Exchange(fd, core::FormatDelayRequest(tag, test_url, timeout_ms, secret), deadline);
  close(fd);
  return answer.empty() ? 0 : core::ParseDelayResponse(answer);
}

// Times the nodes `target` selects: all when it is empty, those of one subscription for "sub:" and
// its id, otherwise the node with that id. It returns once the workers are started; the completion
// runs later with the last batch, or at once when there is nothing to test.
void ProxyManager::TestLatency(const std::string& target, Completion completion) {
  // A test of all nodes is not started while another test runs and reports 0 tested. A test with a
  // target goes ahead regardless.
  if (data_.nodes.empty() || (testing_ && target.empty())) {
    completion({{"ok", true}, {"tested", 0}});
    return;
  }
  testing_ = true;
  if (on_change_) on_change_();

  std::set<std::string> with_own_dns;
  for (const core::ProxySubscription& subscription : data_.subscriptions) {
    if (!subscription.proxy_dns.empty()) with_own_dns.insert(subscription.id);
  }
  const std::string subscription_filter =
      target.size() > 4 && target.starts_with("sub:") ? target.substr(4) : std::string();
  // A subscription's own resolvers are the core's to use; without a core,
  // its plain nodes are reached directly and are timed by TCP like the rest.
  const int32_t controller_port = CoreRunning() ? controller_port_ : 0;
  auto run = std::make_shared<LatencyRun>();
  for (const core::ProxyNode& node : data_.nodes) {
    const bool selected = target.empty() || node.id == target ||
                          (!subscription_filter.empty() && node.subscription_id == subscription_filter);
    if (!selected) continue;
    run->jobs.push_back({node.id, node.server, node.port,
                         NeedsCore(node.type) || (controller_port > 0 && with_own_dns.count(node.subscription_id) > 0)});
  }
  // No worker will run to post a last batch, so the flag set above is taken back here and the
  // listener told again.
  if (run->jobs.empty()) {
    testing_ = false;
    if (on_change_) on_change_();
    completion({{"ok", true}, {"tested", 0}});
    return;
  }
  // Has to be set before the threads start, since the worker that brings it to zero ends the test.
  run->remaining = run->jobs.size();
  run->last_post = std::chrono::steady_clock::now();
  const size_t job_count = run->jobs.size();
  const std::string test_url = ConnectivityCheckUrl();

  // Results reach the UI thread in batches; only the last one ends the test.
  auto apply = [this, alive = std::weak_ptr<int>(alive_), job_count](std::map<std::string, int32_t> results,
                                                                     bool final, Completion completion) {
    // The weak pointer is checked before `this` is touched, because workers can outlast the
    // manager. In that case the completion is not called either.
    if (alive.expired()) return;
    const int64_t now = CurrentUnixSeconds();
    // Nodes are looked up by id because the list may have changed during the test: results for
    // removed nodes are dropped, and nodes added since are left as they are.
    for (core::ProxyNode& node : data_.nodes) {
      auto result = results.find(node.id);
      if (result == results.end()) continue;
      node.latency_ms = result->second;
      node.tested_at = now;
    }
    if (!final) {
      if (on_change_) on_change_();
      return;
    }
    testing_ = false;
    // Only the last batch is saved; earlier ones just update memory and notify. No restart is
    // asked for, as a latency is nothing the core reads.
    Changed(false);
    completion({{"ok", true}, {"tested", static_cast<int64_t>(job_count)}});
  };
  const size_t workers = std::min(job_count, kMaxLatencyWorkers);
  for (size_t i = 0; i < workers; ++i) {
    // The threads are detached and outlive this call, so they hold copies and a shared pointer to
    // the run. The port and secret are those of the core as it was when the test began, even if a
    // restart replaces them meanwhile.
    std::thread([run, apply, completion, controller_port, secret = controller_secret_, test_url] {
      while (true) {
        const size_t index = run->next.fetch_add(1);
        if (index >= run->jobs.size()) return;
        const int32_t latency = MeasureJob(run->jobs[index], controller_port, secret, test_url);
        std::lock_guard<std::mutex> hold(run->lock);
        run->results[run->jobs[index].node_id] = latency;
        --run->remaining;
        const auto now = std::chrono::steady_clock::now();
        // A batch goes out with the first result at least 300 ms after the previous one. With the
        // last post at 0 ms, a result at 100 ms waits and one at 320 ms takes both along; the very
        // last result never waits.
        if (run->remaining == 0 || now - run->last_post >= kLatencyPostInterval) {
          run->last_post = now;
          // The exchange empties the shared map, so a result is sent once. Posting under the lock
          // puts the final batch behind the others, and just one worker sees `remaining` reach
          // zero, so the completion runs once.
          PostUiTask([apply, results = std::exchange(run->results, {}), final = run->remaining == 0,
                      completion]() mutable { apply(std::move(results), final, completion); });
        }
      }
    }).detach();
  }
}

// Probes on a thread of its own, then posts to the UI thread, where data_.nodes may be read and
// extended.
void ProxyManager::DetectLocalClients(bool auto_add, Completion completion) {
  std::thread([this, alive = std::weak_ptr<int>(alive_), auto_add, completion = std::move(completion)] {
    json::Value found = json::Value::array();
    for (const KnownLocalClient& client : kLocalClients) {
      const int32_t latency = MeasureTcpLatencyMs("127.0.0.1", client.port, kLocalProbeTimeoutMs);
      if (latency > 0) {
        found.push_back({{"port", client.port}, {"type", client.type}, {"name", client.name}, {"latency", latency}});
      }
    }
    PostUiTask([this, alive, auto_add, found = std::move(found), completion] {
      if (alive.expired()) return;
      int added = 0;
      if (auto_add) {
        for (const json::Value& entry : found) {
          const int32_t port = json::Int(entry, "port", 0);
          bool known = false;
          for (const core::ProxyNode& node : data_.nodes) {
            // Any node on this port of the local machine counts, whatever its type, so repeating
            // the detection adds no second copy.
            known = known || ((node.server == "127.0.0.1" || node.server == "localhost") && node.port == port);
          }
          if (known) continue;
          core::ProxyNode node;
          node.id = core::NewId();
          node.name = json::Str(entry, "name", "");
          node.type = json::Str(entry, "type", "socks5");
          node.server = "127.0.0.1";
          node.port = port;
          node.latency_ms = json::Int(entry, "latency", 1);
          node.tested_at = CurrentUnixSeconds();
          data_.nodes.push_back(std::move(node));
          ++added;
        }
      }
      // New nodes need local ports in the core, hence the restart. When nothing was added, nothing
      // is saved and the core is left alone; `found` still lists clients that were already known.
      if (added > 0) Changed(true);
      completion({{"ok", true}, {"found", found}, {"added", added}});
    });
  }).detach();
}

void ProxyManager::RouteRequest(const engine::SessionRoute& route, engine::UrlRequestOptions& options,
                                const std::string* rule) const {
  options.proxy = route.proxy;
  options.proxy_ignore_hosts = route.ignore_hosts;
  // Without a proxy host there is no login to look up, and the options keep the user name and
  // password they came with.
  if (route.proxy_host.empty()) return;
  // Several nodes may share one proxy server and port with logins of their
  // own: the node the context is routed to gives it.
  if (rule) {
    GetProxyAuthForRoute(*rule, route.proxy_host, route.proxy_port, &options.proxy_username, &options.proxy_password);
  } else {
    GetProxyAuth(route.proxy_host, route.proxy_port, &options.proxy_username, &options.proxy_password);
  }
}

void ProxyManager::CheckExitIp(const engine::RequestContext& context, const std::string& rule, Completion completion) {
  AskExitIpService(0, engine::SessionRouteOf(context.get()), rule, std::move(completion));
}

// Asks one service and, on failure, calls itself with the next index from the response callback.
// With the three default services, indexes 0 to 2 are asked in turn and index 3 reports
// proxy.ipCheckFailed.
void ProxyManager::AskExitIpService(size_t index, engine::SessionRoute route, std::string rule, Completion completion) {
  const std::vector<std::string> services = ExitIpServiceUrls();
  if (index >= services.size()) {
    completion({{"ok", false}, {"code", "proxy.ipCheckFailed"}});
    return;
  }
  engine::UrlRequestOptions options;
  options.url = services[index];
  RouteRequest(route, options, &rule);
  options.headers = {{"User-Agent", "curl/8.7.1"}, {"Accept", "application/json"}};
  options.timeout_seconds = fetch_timeout_seconds_;
  options.idle_timeout_seconds = fetch_timeout_seconds_;
  options.deadline_seconds = kExitIpDeadlineSeconds;
  // A cached answer could show the exit address of an earlier route.
  options.bypass_cache = true;
  engine::StartUrlRequest(std::move(options), [this, alive = std::weak_ptr<int>(alive_), index, route, rule,
                                               completion = std::move(completion)](engine::UrlResponse response) {
    if (alive.expired()) return;
    // A 200 whose body ReadExitIpAnswer cannot use is treated like a failed request: the next
    // service is asked.
    if (response.status == 200 && !response.body.empty()) {
      if (std::optional<json::Value> answer = core::ReadExitIpAnswer(response.body)) {
        completion(*answer);
        return;
      }
    }
    AskExitIpService(index + 1, route, rule, completion);
  });
}

}  // namespace zelto
