// The entry of the browser process and the choice of the process's role.
#pragma once

#include <functional>
#include <string>

#include "browser/app/browser_app.h"
#include "core/workspace.h"

namespace zelto {

// True when an argument after the program name is exactly "--mcp": the
// process is then the agent interface's stdio bridge and never starts the
// engine.
bool HasMcpSwitch(int argc, const char* const* argv);

// The settings of the last run from "workspace.json" in the user data
// directory, read before the engine starts so the UI language is known; the
// defaults when the file is missing, unreadable or does not parse. Nothing is
// written.
core::Settings PreReadSettings();

// Prepares and starts the engine, runs the main loop until the browser ends,
// shuts down and relaunches when a restart was asked for. Returns the
// process's exit code: 0, or the engine's code when it did not start (0 too
// when a running browser took the command line over).
int RunBrowserProcess(int argc, const char* const* argv, BrowserApp& app);

// Replaces the relaunch after a requested restart (the staged update's
// install hook, else starting the executable again) for tests; it gets the
// staged update path, empty when there is none. An empty function restores
// the real relaunch.
void SetRelaunchForTesting(std::function<void(const std::string& staged_update_path)> relaunch);

}  // namespace zelto
