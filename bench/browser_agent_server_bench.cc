// What a client with the token waits for an answer to `ping` while other
// local processes, without the token, keep many connections to the agent
// server open: some silent, some sending their request head a byte at a
// time. Connections the server closes are opened again at once, so the
// crowd stays the same size throughout. Reports the median and the 90th
// percentile of the answer time, and how much the process's resident memory
// grew over the run. Needs no display.
//   build/bench/bench_browser_agent_server_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/mcp/server.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  return fd;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The crowd: `count` connections, every fifth of them slow, the others
// silent, kept open by a thread of its own until it goes.
class Crowd {
 public:
  Crowd(int port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) fds_.push_back(Connect(port_));
    thread_ = std::thread([this] { Run(); });
  }
  ~Crowd() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  int reopened() const { return reopened_; }

 private:
  void Run() {
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::vector<size_t> sent(fds_.size(), 0);
    Clock::time_point next_trickle = Clock::now();
    while (!stop_) {
      std::vector<pollfd> watch;
      for (int fd : fds_) watch.push_back({fd, POLLIN, 0});
      poll(watch.data(), watch.size(), 50);
      char discard[512];
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (recv(fds_[i], discard, sizeof discard, MSG_DONTWAIT) > 0) continue;
        close(fds_[i]);
        fds_[i] = Connect(port_);
        sent[i] = 0;
        ++reopened_;
      }
      if (Clock::now() < next_trickle) continue;
      next_trickle = Clock::now() + std::chrono::milliseconds(500);
      for (size_t i = 0; i < fds_.size(); i += 5) {
        if (sent[i] >= head.size()) continue;
        if (send(fds_[i], head.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
      }
    }
  }

  const int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

void BM_AuthorisedPingBesideUnauthenticatedConnections(benchmark::State& state) {
  zelto::testing::TempDir dir;
  zelto::testing::FakeMcpController controller;
  zelto::testing::UiTaskThread ui;
  zelto::McpServer server(&controller, dir.path(), nullptr, ui.Poster());
  server.SetPort(zelto::testing::FreePortRange(40));
  server.SetEnabled(true);
  const int port = server.bound_port();
  const std::string request = zelto::testing::HttpRequestText(
      "POST", "/mcp", port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
      {"Authorization: Bearer " + server.token()});

  auto crowd = std::make_unique<Crowd>(port, static_cast<int>(state.range(0)));
  // Until the server has seen the whole crowd.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t resident_before = ResidentBytes();
  std::vector<double> waits;
  int failed = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const zelto::testing::HttpReply reply = zelto::testing::HttpExchange(port, request);
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(waited / 1000);
    waits.push_back(waited);
    if (reply.status != 200) ++failed;
  }
  const size_t resident_after = ResidentBytes();
  std::sort(waits.begin(), waits.end());
  state.counters["median_ms"] = waits[waits.size() / 2];
  state.counters["p90_ms"] = waits[waits.size() * 9 / 10];
  state.counters["failed"] = failed;
  state.counters["reopened"] = crowd->reopened();
  state.counters["rss_growth_MiB"] =
      (static_cast<double>(resident_after) - static_cast<double>(resident_before)) / (1 << 20);
  crowd.reset();
  server.Shutdown();
}
BENCHMARK(BM_AuthorisedPingBesideUnauthenticatedConnections)
    ->ArgName("connections")
    ->Arg(0)
    ->Arg(500)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The crowd and the server's side of it need more descriptors than the
  // usual soft limit.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
