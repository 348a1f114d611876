// The stdio bridge as a program of its own, for the tests that start it the
// way an agent does. The platform finds the data directory, so tests point it
// at theirs with ZELTO_USER_DATA_DIR. The browser it talks to is a test
// program, not this one, so the test names it with
// ZELTO_TEST_BROWSER_EXECUTABLE.
#include <cstdlib>

#include "browser/mcp/server.h"
#include "browser/platform/platform.h"

int main(int argc, char** argv) {
  zelto::StdioBridgeOptions options;
  options.user_data_dir = [] {
    zelto::platform::InitPaths();
    return zelto::platform::UserDataDir().string();
  };
  if (const char* browser = std::getenv("ZELTO_TEST_BROWSER_EXECUTABLE")) options.browser_executable = browser;
  return zelto::McpServer::RunStdioBridge(argc, argv, options);
}
