/*
 * Times text search and the top-site ranking over a generated history. Each benchmark builds its
 * own copy before the timed loop, so adding the visits does not count.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/history.h"

namespace {

// A full history as a long-used profile has it: 5000 pages over 200 sites in
// four spaces, with realistic URL and title lengths.
zelto::core::History MakeFullHistory() {
  zelto::core::History history;
  const char* spaces[] = {"space-work", "space-home", "space-shop", ""};
  for (int i = 0; i < 5000; ++i) {
    // 200 is a multiple of 4, so a site stays within one space: pages 5 and 205 are both site5 in
    // space-home. Each space thus holds 50 sites of 25 pages.
    std::string site = "site" + std::to_string(i % 200) + ".example.test";
    std::string url = "https://www." + site + "/articles/" + std::to_string(i) + "?ref=feed&page=2";
    std::string title = "Article " + std::to_string(i) + " on " + site + " - Reading \xE4\xB8\xAD\xE6\x96\x87";
    history.AddVisit(url, title, spaces[i % 4], 1700000000 + i);
    // Every seventh page gets a second visit with an empty title, stamped later than all first
    // visits, the last of which is 1700004999.
    if (i % 7 == 0) history.AddVisit(url, "", spaces[i % 4], 1700005000 + i);
  }
  return history;
}

void BM_HistorySearch5000(benchmark::State& state) {
  zelto::core::History history = MakeFullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(history.Search("Reading", 50, ""));
}
BENCHMARK(BM_HistorySearch5000);

void BM_HistorySearch5000NoMatch(benchmark::State& state) {
  zelto::core::History history = MakeFullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(history.Search("no such text", 50, ""));
}
BENCHMARK(BM_HistorySearch5000NoMatch);

void BM_HistoryTopSites(benchmark::State& state) {
  zelto::core::History history = MakeFullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(history.TopSites("space-work", 16));
}
BENCHMARK(BM_HistoryTopSites);

}  // namespace
