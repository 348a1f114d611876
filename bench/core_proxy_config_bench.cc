// The proxy core's configuration for 20,000 nodes (a large subscription),
// written as the browser does at every core start.
#include <benchmark/benchmark.h>

#include "core/proxy_config.h"

namespace {

using zelto::core::ProxyNode;

std::vector<ProxyNode> ManyNodes(int count) {
  const char* types[] = {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5", "http"};
  std::vector<ProxyNode> nodes;
  for (int i = 0; i < count; ++i) {
    ProxyNode node;
    // With 20,000 nodes the ids run from n100000 to n119999, all equally long, so the port map's
    // string order is also node order.
    node.id = "n" + std::to_string(100000 + i);
    node.type = types[i % 10];
    node.server = "node" + std::to_string(i) + ".example.com";
    node.port = 443;
    node.password = "pw";
    node.uuid = "a3482e88-686a-4a58-8126-99c9df64b7bf";
    // 3 and 10 share no factor, so within 30 nodes every type occurs with both networks: node 0 is
    // ss over ws, node 10 is ss over tcp.
    node.network = i % 3 == 0 ? "ws" : "tcp";
    node.tls = true;
    node.subscription_id = "s1";
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void BM_ConfigForTwentyThousandNodes(benchmark::State& state) {
  std::vector<ProxyNode> nodes = ManyNodes(20000);
  std::map<std::string, int32_t> ports;
  // One port per node id, 30000 to 49999, so the highest still fits in 16 bits.
  for (size_t i = 0; i < nodes.size(); ++i) ports[nodes[i].id] = 30000 + static_cast<int32_t>(i);
  zelto::core::ProxySubscription sub;
  // Same id as every node's subscription_id, so all of them belong to this one subscription.
  sub.id = "s1";
  sub.proxy_dns = {"https://192.0.2.53/dns-query"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelto::core::SingBoxConfigText(nodes, ports, 21800, {sub}, "secret"));
  }
}
BENCHMARK(BM_ConfigForTwentyThousandNodes)->Unit(benchmark::kMillisecond);

}  // namespace
