// A time-stamped trace of the browser's start, for the start-up benchmark
// and for finding what holds the first page back. Off unless the
// environment sets ZELTO_STARTUP_TRACE; then each step writes one line to
// standard error: "startup-trace MS EVENT DETAIL", MS in milliseconds on the
// monotonic clock, so that a script can set it beside its own clock.
#pragma once

#include <string_view>

namespace zelto::platform {

bool StartupTraceEnabled();
void StartupTrace(std::string_view event, std::string_view detail = {});

}  // namespace zelto::platform
