// The main of the browser's benchmarks: the engine starts first (it needs a
// display), then the benchmarks run.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/engine.h"

namespace zelto::bench {

inline int RunBrowserBenchmarks(int argc, char** argv) {
  static const char* engine_argv[] = {"bench", nullptr};
  engine::Settings settings;
  settings.scheme = "tarvok";
  settings.ui_host = "ui";
  settings.web_host = "newtab";
  settings.log_severity = engine::LogSeverity::kWarning;
  if (!engine::Initialize(1, engine_argv, settings, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zelto::bench
