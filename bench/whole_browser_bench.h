// What the benchmarks that start the whole browser share: spinning the main
// loop and starting the browser over a scratch profile.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"
#include "core/store.h"
#include "core/workspace.h"

#ifndef ZELTO_SOURCE_DIR
#error "ZELTO_SOURCE_DIR names the source tree, whose ui/ folder the browser serves"
#endif

namespace zelto::bench {

// Iterates the main loop until `condition` holds or `timeout_ms` passed. It
// never sleeps between iterations, so that it adds nothing to what is timed
// meanwhile.
template <typename Condition>
bool SpinUntil(Condition condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Starts a browser over the data directory `dir`, made anew with `workspace`
// in it, and the source tree's pages; a page folder the environment names
// is kept, so that pages can be compared. The browser is started, not yet
// loaded.
inline BrowserController* StartBrowserOver(const std::filesystem::path& dir, const core::WorkspaceData& workspace) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "workspace.json") << core::SerializeWorkspace(workspace);
  setenv("ZELTO_USER_DATA_DIR", dir.c_str(), 1);
  setenv("ZELTO_UI_DIR", ZELTO_SOURCE_DIR "/ui", 0);
  platform::InitPaths();
  auto* controller = new BrowserController();
  controller->Start();
  return controller;
}

}  // namespace zelto::bench
