// The engine started in a test binary as the browser's own process starts
// it, for tests that run the whole browser application in process: the user
// data directory is the engine's root, so a second start of the real
// executable over it hands its command line to this one. Header-only, since
// only the application's tests link the application.
#pragma once

#include "browser/platform/platform.h"
#include "common/schemes.h"
#include "engine/engine.h"

namespace zelto::testing {

// Starts the engine with `app` handling the browser's events; false when it
// did not start.
inline bool StartEngineForApp(engine::BrowserProcessHandler& app) {
  engine::Settings settings;
  settings.root_cache_path = platform::UserDataDir().string();
  settings.scheme = kUiScheme;
  settings.ui_host = kUiHost;
  settings.web_host = kNewTabHost;
  settings.log_severity = engine::LogSeverity::kWarning;
  static const char* argv[] = {"tarvok", nullptr};
  return engine::Initialize(1, argv, settings, &app);
}

}  // namespace zelto::testing
