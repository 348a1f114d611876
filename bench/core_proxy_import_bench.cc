// Importing a large subscription: 20,000 share links of every protocol, the
// size of the biggest provider lists. The goal is well under one second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/codec.h"
#include "core/proxy.h"

namespace {

// Writes one link per line, picking the shape with i % 10, so a count of 20,000 gives 2,000 of
// each. The index goes into every link, through the host, the name or the user, so no two lines
// are equal.
std::string MixedLinks(int count) {
  const std::string uuid = "a3482e88-686a-4a58-8126-99c9df64b7bf";
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    std::string host = "node" + n + ".example.com";
    switch (i % 10) {
      case 0:
        text += "ss://" + zelto::core::Base64Encode("aes-256-gcm:pass" + n) + "@" + host + ":8388#%F0%9F%87%AD%F0%9F%87%B0%20HK%20" + n;
        break;
      case 1: {
        // This shape carries its name and host inside a JSON body that is encoded whole, so
        // reading it takes a Base64 decode and then a JSON parse.
        std::string body = R"({"v":"2","ps":"美国 )" + n + R"(","add":")" + host + R"(","port":"443","id":")" + uuid +
                           R"(","aid":"0","net":"ws","host":"cdn.example.com","path":"/ray","tls":"tls"})";
        text += "vmess://" + zelto::core::Base64Encode(body);
        break;
      }
      case 2:
        text += "vless://" + uuid + "@" + host + ":443?security=reality&pbk=made-up-key&sid=ab&fp=chrome&type=grpc&serviceName=g#Tokyo%20" + n;
        break;
      case 3:
        text += "trojan://pw" + n + "@" + host + ":443?sni=" + host + "&type=ws&path=%2Ft#Trojan%20" + n;
        break;
      case 4:
        text += "hy2://pw@" + host + ":443/?obfs=salamander&obfs-password=x&mport=20000-30000#SG-" + n;
        break;
      case 5:
        text += "tuic://" + uuid + ":pw@" + host + ":443?congestion_control=bbr&alpn=h3#TUIC%20" + n;
        break;
      case 6:
        text += "anytls://pw@" + host + "/?sni=" + host + "#AnyTLS%20" + n;
        break;
      case 7:
        // The last octet stays within 1 to 250: link 257 gets 192.0.2.8. Addresses therefore
        // repeat over a long list, and the name tells them apart.
        text += "socks5://user:pw@192.0.2." + std::to_string(i % 250 + 1) + ":1080#Socks%20" + n;
        break;
      case 8:
        text += "hysteria://" + host + ":443?protocol=udp&auth=x&upmbps=50&downmbps=200#Hysteria%20" + n;
        break;
      default:
        text += "192.0.2." + std::to_string(i % 250 + 1) + ":1080:user" + n + ":pw";
    }
    text += "\r\n";
  }
  return text;
}

void BM_ImportTwentyThousandLinks(benchmark::State& state) {
  std::string text = MixedLinks(20000);
  size_t imported = 0;
  for (auto _ : state) {
    int skipped = 0;
    auto nodes = zelto::core::ParseProxyNodes(text, "sub", &skipped);
    imported = nodes.size();
    benchmark::DoNotOptimize(nodes);
  }
  // Shows how many links became nodes, so a run that is fast because it dropped links can be told
  // from one that read them all.
  state.counters["nodes"] = static_cast<double>(imported);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ImportTwentyThousandLinks)->Unit(benchmark::kMillisecond);

void BM_ImportTwentyThousandLinksAsBase64(benchmark::State& state) {
  // The list is built and encoded before the loop, so the time covers decoding the whole text and
  // then parsing it.
  std::string body = zelto::core::Base64Encode(MixedLinks(20000));
  for (auto _ : state) benchmark::DoNotOptimize(zelto::core::ParseProxyNodes(body, "sub"));
}
BENCHMARK(BM_ImportTwentyThousandLinksAsBase64)->Unit(benchmark::kMillisecond);

}  // namespace
