// Running work from the UI thread's main loop outside the posted tasks: a
// closure for engine calls that must answer asynchronously even when they have
// nothing to wait for, and a bounded wait for shutdown steps that must finish
// while the engine still runs.
#pragma once

#include <functional>

namespace zelto::engine {

// Runs `closure` from the default main context as soon as it is idle; never
// inline. An empty closure is dropped.
void RunSoon(std::function<void()> closure);

// Runs the default main context until `done` returns true or `timeout_ms`
// passed; returns `done()`. Other sources run meanwhile, so callers use it
// only where nothing else is left to go wrong, such as at shutdown.
bool RunMainLoopUntil(const std::function<bool()>& done, int timeout_ms);

}  // namespace zelto::engine
