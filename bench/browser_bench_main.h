// The main of the benchmarks that need the engine: it starts the engine as
// the browser does (quietly), then runs the benchmarks named on the command
// line. Include it from exactly one file per benchmark binary.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/engine.h"

int main(int argc, char** argv) {
  static const char* engine_argv[] = {"bench", nullptr};
  zelto::engine::Settings settings;
  settings.scheme = "tarvok";
  settings.ui_host = "ui";
  settings.web_host = "newtab";
  settings.log_severity = zelto::engine::LogSeverity::kWarning;
  if (!zelto::engine::Initialize(1, engine_argv, settings, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
