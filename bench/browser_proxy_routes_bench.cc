// A route change applied to 200 open request contexts: the proxy manager's
// change callback resolves every context's route and hands it to its network
// session, as the browser does when the default route or a node changes.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "browser_bench_main.h"
#include "browser/profiles/space_profiles.h"
#include "browser/proxy/proxy_manager.h"

namespace {

using zelto::ContextProxyConfig;
using zelto::ProxyManager;
using zelto::SpaceProfiles;

constexpr int kContexts = 200;

zelto::core::ProxyNode Node(const std::string& id, int port) {
  zelto::core::ProxyNode node;
  node.id = id;
  node.type = "socks5";
  node.server = "192.0.2.1";
  node.port = port;
  return node;
}

// 200 ready contexts, all following the default route.
struct Contexts {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("zelto-bench-" + std::to_string(getpid()));
  std::unique_ptr<SpaceProfiles> profiles;
  std::vector<std::string> ids;
  ProxyManager manager{"", [this] { ApplyAll(); }};

  Contexts() {
    manager.data().nodes = {Node("a", 1080), Node("b", 1081)};
    profiles = std::make_unique<SpaceProfiles>(root, nullptr);
    for (int i = 0; i < kContexts; ++i) ids.push_back("c" + std::to_string(i));
    for (const std::string& id : ids) profiles->ReadyContextFor(id, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const std::string& id : ids) {
      while (!profiles->ReadyContextFor(id, "") && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
      }
    }
    ApplyAll();
  }
  ~Contexts() {
    profiles.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  void ApplyAll() {
    for (const std::string& id : ids) profiles->SetContextProxy(id, manager.ResolveContextConfig(""));
  }
};

void BM_DefaultRouteChangeOver200Contexts(benchmark::State& state) {
  Contexts contexts;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    contexts.manager.SetConfig("defaultProxy", zelto::json::Value(flip ? "a" : "b"));
  }
}
BENCHMARK(BM_DefaultRouteChangeOver200Contexts)->Unit(benchmark::kMillisecond);

// A change that leaves every context's route as it was (the same setting
// saved again): nothing is handed to the sessions.
void BM_UnrelatedChangeOver200Contexts(benchmark::State& state) {
  Contexts contexts;
  contexts.manager.SetConfig("defaultProxy", zelto::json::Value("a"));
  for (auto _ : state) contexts.manager.SetConfig("defaultProxy", zelto::json::Value("a"));
}
BENCHMARK(BM_UnrelatedChangeOver200Contexts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zelto::bench::RunBrowserBenchmarks(argc, argv); }
