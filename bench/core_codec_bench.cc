/*
 * Times SHA-256 over a fixed 1 MiB string and JSON parsing over a generated document; each input
 * is built once before its timed loop, so the reported throughput covers only the hash or the
 * parse.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/codec.h"
#include "core/json.h"

namespace {

void BM_Sha256OneMiB(benchmark::State& state) {
  std::string data(1 << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(zelto::core::Sha256(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Sha256OneMiB);

// About 1 MB of tab records, the shape the workspace document has.
std::string MakeDocument() {
  std::string text = "{\"tabs\":[";
  // The size is checked before each record, so the text ends slightly past 1,000,000 bytes.
  for (int i = 0; text.size() < 1000000; ++i) {
    if (i) text += ',';
    // The doubled backslash leaves a JSON escape in the title for the parser to decode.
    text += "{\"id\":\"" + std::to_string(100000000000 + i) + "\",\"url\":\"https://example.com/page/" +
            std::to_string(i) + "\",\"title\":\"Page \\u4e2d " + std::to_string(i) +
            "\",\"pinned\":false,\"zoom\":1.25}";
  }
  return text + "]}";
}

void BM_JsonParseOneMB(benchmark::State& state) {
  std::string text = MakeDocument();
  for (auto _ : state) benchmark::DoNotOptimize(zelto::json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseOneMB);

}  // namespace
