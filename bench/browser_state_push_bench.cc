// A state push for a 500-tab workspace, end to end: the state document built
// by the browser, then parsed and drawn by the sidebar page (its script, the
// DOM patch and the style and layout that follow), as after a tab's title
// changed. The browser starts for real over a scratch data directory with
// the source tree's UI pages; it needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/ui_bridge.h"
#include "browser_bench_main.h"
#include "core/workspace.h"
#include "whole_browser_bench.h"

namespace {

using zelto::BrowserController;
using zelto::UiSurface;
using zelto::bench::SpinUntil;

constexpr int kTabs = 500;

// Five spaces' worth of tabs in one space, a fifth of them in folders.
zelto::core::WorkspaceData FiveHundredTabs() {
  zelto::core::WorkspaceData data;
  zelto::core::Space space;
  space.id = "space0";
  space.name = "Work";
  space.color = "#6E7BF2";
  data.spaces.push_back(space);
  for (int f = 0; f < 10; ++f) {
    zelto::core::Folder folder;
    folder.id = "folder" + std::to_string(f);
    folder.space_id = space.id;
    folder.name = "Folder " + std::to_string(f);
    data.folders.push_back(folder);
  }
  for (int t = 0; t < kTabs; ++t) {
    zelto::core::Tab tab;
    tab.id = "tab" + std::to_string(t);
    tab.space_id = space.id;
    if (t % 5 == 0) tab.folder_id = "folder" + std::to_string(t / 5 % 10);
    // Only the active tab gets a view; it shows a blank page.
    tab.url = t == 0 ? "about:blank" : "https://example.com/articles/" + std::to_string(t);
    tab.title = "An article about things, part " + std::to_string(t);
    tab.pinned = t % 100 == 1;
    data.tabs.push_back(tab);
  }
  data.spaces[0].active_tab_id = "tab0";
  data.active_space_id = space.id;
  data.settings.onboarded = true;
  return data;
}

// The started browser, shared by the benchmarks of this binary.
BrowserController* Browser() {
  static BrowserController* controller = [] {
    BrowserController* started = zelto::bench::StartBrowserOver(
        std::filesystem::temp_directory_path() / ("state-push-bench-" + std::to_string(getpid())), FiveHundredTabs());
    if (!SpinUntil([&] { return started->ui_loaded(UiSurface::kSidebar) && started->external_links().link_queue().links_ready(); },
                   30000)) {
      return static_cast<BrowserController*>(nullptr);
    }
    return started;
  }();
  return controller;
}

// The started browser, or null with the benchmark marked as failed.
BrowserController* BrowserFor(benchmark::State& state) {
  BrowserController* controller = Browser();
  if (!controller) state.SkipWithError("the browser did not start");
  return controller;
}

// The change the push benchmarks push: one tab in the middle renamed.
void RenameTab(BrowserController& controller, const std::string& title) {
  controller.workspace().UpdateTab("tab250", std::nullopt, title, std::nullopt);
}

// Runs `body` in the sidebar page as an async function; its number, or -1.
double RunInSidebar(BrowserController& controller, const std::string& body) {
  struct Result {
    bool done = false;
    double value = -1;
  } result;
  webkit_web_view_call_async_javascript_function(
      controller.ui_browser(UiSurface::kSidebar), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* async_result, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async_result, &error);
        if (value && jsc_value_is_number(value)) out->value = jsc_value_to_double(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        out->done = true;
      },
      &result);
  SpinUntil([&] { return result.done; }, 10000);
  return result.value;
}

// The page's share: the push script, as the browser sends it, run (the
// pages' content policy allows no eval, so its compiling falls before the
// clock starts), the document handed to the page drawn at once instead of
// at the next frame, and style and layout brought up to date, in
// milliseconds.
double DrawInSidebar(BrowserController& controller, const std::string& script) {
  return RunInSidebar(controller,
                      "const bridge = await import(new URL('shared/bridge.js', location.href).href);\n"
                      "const start = performance.now();\n" +
                          script +
                          "\n"
                          "bridge.flushState();\n"
                          "document.body.getBoundingClientRect();\n"
                          "return performance.now() - start;");
}

struct PushTimes {
  double build_ms;
  double page_ms;
};

// How the push is made: as the browser makes it (only what changed since
// the sidebar's last push), or the whole document each time, for
// comparison.
enum class PushForm { kBrowser, kWholeDocument };

std::string PushScript(BrowserController& controller, PushForm form) {
  // The whole document is numbered as the browser numbers it, so that the
  // browser's own pushes in between still fit the page's copy.
  if (form == PushForm::kWholeDocument) controller.state_pusher().ForgetStatePush(UiSurface::kSidebar);
  return controller.state_pusher().StatePushFor(UiSurface::kSidebar);
}

// One push timed: the script's build here and the sidebar's share there.
std::optional<PushTimes> TimePush(BrowserController& controller, PushForm form = PushForm::kBrowser) {
  const auto start = std::chrono::steady_clock::now();
  const std::string script = PushScript(controller, form);
  const double build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double page_ms = DrawInSidebar(controller, script);
  if (page_ms < 0) return std::nullopt;
  return PushTimes{build_ms, page_ms};
}

void BM_BuildState(benchmark::State& state) {
  BrowserController* controller = BrowserFor(state);
  if (!controller) return;
  for (auto _ : state) benchmark::DoNotOptimize(controller->ui_bridge()->BuildState());
}
BENCHMARK(BM_BuildState)->Unit(benchmark::kMillisecond);

// The browser's share of a push after one tab's title changed: the document
// built, compared with the sidebar's last one and the patch script written.
void BM_StatePatchBuild(benchmark::State& state) {
  BrowserController* controller = BrowserFor(state);
  if (!controller) return;
  int round = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RenameTab(*controller, "Built " + std::to_string(++round));
    state.ResumeTiming();
    bytes += controller->state_pusher().StatePushFor(UiSurface::kSidebar).size();
  }
  state.counters["script_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  // The page did not see these patches: it gets the whole document again.
  controller->state_pusher().ForgetStatePush(UiSurface::kSidebar);
  controller->state_pusher().FlushState(BrowserController::PushMode::kForceAll);
}
BENCHMARK(BM_StatePatchBuild)->Unit(benchmark::kMillisecond);

// One tab's title changes between pushes; the time is the build plus the
// page's share, without the trips between the processes. The argument is
// the push form (0 as the browser makes it, 1 the whole document).
void BM_StatePushEndToEnd(benchmark::State& state) {
  BrowserController* controller = BrowserFor(state);
  if (!controller) return;
  const auto form = static_cast<PushForm>(state.range(0));
  int round = 0;
  double page_total = 0;
  double build_total = 0;
  for (auto _ : state) {
    RenameTab(*controller, "Renamed " + std::to_string(++round));
    const std::optional<PushTimes> times = TimePush(*controller, form);
    if (!times) {
      state.SkipWithError("the sidebar page did not draw");
      return;
    }
    page_total += times->page_ms;
    build_total += times->build_ms;
    state.SetIterationTime((times->build_ms + times->page_ms) / 1000.0);
  }
  state.counters["build_ms"] = benchmark::Counter(build_total / static_cast<double>(state.iterations()));
  state.counters["page_ms"] = benchmark::Counter(page_total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StatePushEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The push script's trip as the browser makes it, compiling included:
// sent, compiled and run by the sidebar page (whose draw waits for the next
// frame), until the engine says it ran, after one tab's title changed. The
// argument is the push form.
void BM_PushScriptRoundTrip(benchmark::State& state) {
  BrowserController* controller = BrowserFor(state);
  if (!controller) return;
  const auto form = static_cast<PushForm>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RenameTab(*controller, "Trip " + std::to_string(++round));
    const std::string script = PushScript(*controller, form);
    state.ResumeTiming();
    bool done = false;
    webkit_web_view_evaluate_javascript(
        controller->ui_browser(UiSurface::kSidebar), script.c_str(), static_cast<gssize>(script.size()), nullptr, "",
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          *static_cast<bool*>(data) = true;
        },
        &done);
    if (!SpinUntil([&] { return done; }, 10000)) {
      state.SkipWithError("the sidebar page did not answer");
      return;
    }
  }
}
BENCHMARK(BM_PushScriptRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same document pushed again, as after an operation that changed nothing
// the page shows.
void BM_UnchangedStatePush(benchmark::State& state) {
  BrowserController* controller = BrowserFor(state);
  if (!controller) return;
  for (auto _ : state) {
    const std::optional<PushTimes> times = TimePush(*controller);
    if (!times) {
      state.SkipWithError("the sidebar page did not draw");
      return;
    }
    state.SetIterationTime((times->build_ms + times->page_ms) / 1000.0);
  }
}
BENCHMARK(BM_UnchangedStatePush)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return zelto::bench::RunBrowserBenchmarks(argc, argv); }
