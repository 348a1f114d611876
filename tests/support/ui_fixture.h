// The fixture UI directory of the window and UI-page tests: small pages for
// the five surfaces and the new-tab page under tests/browser/fixtures/ui.
// Header-only; only browser tests include it.
#pragma once

#include <cstdlib>

#include "browser/platform/platform.h"
#include "support/test_support.h"

namespace zelto::testing {

// Points the platform layer at the fixture pages and a fresh user data
// directory, once per test binary.
inline void UseFixtureUiDirectory() {
  static bool done = [] {
    static TempDir data;
    setenv("ZELTO_UI_DIR", (SourceDir() + "/tests/browser/fixtures/ui").c_str(), 1);
    setenv("ZELTO_USER_DATA_DIR", data.path().c_str(), 1);
    platform::InitPaths();
    return true;
  }();
  (void)done;
}

}  // namespace zelto::testing
