/*
 * Writes timestamped startup events to stderr when an environment variable enables it.
 */
#include "browser/platform/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zelto::platform {

bool StartupTraceEnabled() {
  // Read once, at the first call; even an empty value enables tracing.
  static const bool enabled = std::getenv("ZELTO_STARTUP_TRACE") != nullptr;
  return enabled;
}

void StartupTrace(std::string_view event, std::string_view detail) {
  if (!StartupTraceEnabled()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds with one truncated decimal: 5 s and 12345678 ns print as 5012.3.
  const std::string line = "startup-trace " + std::to_string(now.tv_sec * 1000 + now.tv_nsec / 1000000) + "." +
                           std::to_string(now.tv_nsec / 100000 % 10) + " " + std::string(event) + " " +
                           std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zelto::platform
