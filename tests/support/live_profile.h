// The profile a whole-browser test starts from: the workspace document in a
// data directory of the test's own, the UI pages from the given folder, and
// the engine started, so that a `BrowserController` made next loads them.
// Header-only, like the other display helpers.
#pragma once

#include <cstdlib>
#include <string>

#include "browser/platform/platform.h"
#include "core/files.h"
#include "core/store.h"
#include "core/workspace.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::testing {

inline void UseLiveProfile(const TempDir& dir, const core::WorkspaceData& workspace, const std::string& ui_dir) {
  core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace));
  setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
  setenv("ZELTO_UI_DIR", ui_dir.c_str(), 1);
  platform::InitPaths();
  EnsureEngineStarted();
}

}  // namespace zelto::testing
