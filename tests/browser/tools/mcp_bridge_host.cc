// The stdio bridge as a program of its own, for the tests that start it the
// way an agent does. It takes its data directory from ZELTO_USER_DATA_DIR.
#include <cstdlib>
#include <string>

#include "browser/mcp_server.h"

int main(int argc, char** argv) {
  zelto::StdioBridgeOptions options;
  options.user_data_dir = [] {
    const char* dir = std::getenv("ZELTO_USER_DATA_DIR");
    return std::string(dir ? dir : ".");
  };
  return zelto::McpServer::RunStdioBridge(argc, argv, options);
}
