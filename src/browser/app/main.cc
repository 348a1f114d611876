/*
 * Picks the process's role: the stdio bridge when "--mcp" is given, otherwise the browser, whose
 * app object outlives the whole run.
 */
#include "browser/app/browser_app.h"
#include "browser/app/browser_process.h"
#include "browser/mcp/server.h"
#include "browser/platform/startup_trace.h"

int main(int argc, char** argv) {
  // The agent's stdio bridge never starts the engine.
  if (zelto::HasMcpSwitch(argc, argv)) return zelto::McpServer::RunStdioBridge(argc, argv);
  zelto::platform::StartupTrace("process-start");
  zelto::BrowserApp app;
  return zelto::RunBrowserProcess(argc, argv, app);
}
