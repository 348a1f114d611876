// The main of the browser's benchmarks: the engine starts first (it needs a
// display), then the benchmarks run.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/engine.h"

namespace zelto::bench {

// Starts the engine with the browser's scheme and hosts and no user data
// directory; false when it did not start.
inline bool StartBenchEngine() {
  static const char* engine_argv[] = {"bench", nullptr};
  engine::Settings settings;
  settings.scheme = "tarvok";
  settings.ui_host = "ui";
  settings.web_host = "newtab";
  settings.log_severity = engine::LogSeverity::kWarning;
  return engine::Initialize(1, engine_argv, settings, nullptr);
}

inline int RunBrowserBenchmarks(int argc, char** argv) {
  if (!StartBenchEngine()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zelto::bench
