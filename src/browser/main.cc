#include <cstdio>

#include "browser/browser_app.h"
#include "browser/browser_process.h"

int main(int argc, char** argv) {
  if (zelto::HasMcpSwitch(argc, argv)) {
    // The agent interface's stdio bridge is not part of this build yet.
    std::fprintf(stderr, "tarvok: --mcp: the MCP stdio bridge is not available in this build\n");
    return 2;
  }
  zelto::BrowserApp app;
  return zelto::RunBrowserProcess(argc, argv, app);
}
