// The browser process's share of one key press in the address field: the
// typed text reaches the controller ("omnibox.suggest"), and the suggestion
// page asks for the history rows of that text ("history.search"), whose
// answer is serialised for the page. Measured over a 5,000-entry history;
// the goal is well under 5 ms per key press.
#include <benchmark/benchmark.h>

#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/ui_bridge.h"
#include "core/history.h"

namespace {

const zelto::engine::QueryFrame kSuggestPage{true, "tarvok://ui/sheet.html#suggest"};

void FillHistory(zelto::core::History& history, const std::string& space) {
  for (int i = 0; i < 5000; ++i) {
    const std::string site = "site" + std::to_string(i % 200) + ".example.test";
    history.AddVisit("https://www." + site + "/pages/" + std::to_string(i) + "?ref=feed",
                     "Page " + std::to_string(i) + " on " + site + " \xE4\xB8\xAD\xE6\x96\x87", i % 3 ? space : "other",
                     1700000000 + i);
  }
}

void BM_KeyPressToSuggestionState(benchmark::State& state, const char* typed) {
  zelto::BrowserController controller;
  const std::string space = controller.workspace().data.active_space_id;
  FillHistory(controller.history(), space);
  zelto::UiBridge bridge(&controller);
  const std::string suggest = std::string(R"({"cmd":"omnibox.suggest","text":")") + typed + "\"}";
  const std::string search = std::string(R"({"cmd":"history.search","limit":24,"query":")") + typed +
                             R"(","spaceId":")" + space + "\"}";
  size_t bytes = 0;
  const auto failure = [](int, const std::string&) {};
  for (auto _ : state) {
    bridge.Dispatch(nullptr, kSuggestPage, suggest, [](const zelto::json::Value&) {}, failure);
    bridge.Dispatch(
        nullptr, kSuggestPage, search,
        [&bytes](const zelto::json::Value& reply) { bytes += zelto::UiJsonText(reply).size(); }, failure);
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK_CAPTURE(BM_KeyPressToSuggestionState, ManyMatches, "page")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyPressToSuggestionState, FewMatches, "page 4999")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyPressToSuggestionState, NoMatch, "nothing like it")->Unit(benchmark::kMicrosecond);

}  // namespace
