// The whole browser in a test binary: a controller started over a data
// directory and the source tree's UI pages, quit and waited for when the
// object goes. Header-only, since only the controller's tests link the
// controller.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/platform/platform.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::testing {

class StartedBrowser {
 public:
  explicit StartedBrowser(const std::string& data_dir) {
    setenv("ZELTO_USER_DATA_DIR", data_dir.c_str(), 1);
    setenv("ZELTO_UI_DIR", (SourceDir() + "/ui").c_str(), 1);
    platform::InitPaths();
    EnsureEngineStarted();
    controller = std::make_unique<BrowserController>();
    controller->Start();
  }
  ~StartedBrowser() {
    controller->close_sequence().RequestQuit();
    SpinUntil([&] { return controller->window() == nullptr; }, 20000);
  }
  StartedBrowser(const StartedBrowser&) = delete;
  StartedBrowser& operator=(const StartedBrowser&) = delete;

  std::unique_ptr<BrowserController> controller;
};

}  // namespace zelto::testing
