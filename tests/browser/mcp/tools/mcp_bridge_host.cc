// The stdio bridge as a program of its own, for the tests that start it the
// way an agent does. The platform finds the data directory, so tests point it
// at theirs with ZELTO_USER_DATA_DIR.
#include "browser/mcp/server.h"

int main(int argc, char** argv) { return zelto::McpServer::RunStdioBridge(argc, argv); }
