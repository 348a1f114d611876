// The browser in its real window behind tinyproxy, for live tests of routes:
// the test process enters a private network namespace, opens a display of
// its own there, serves a loopback site and starts tinyproxy in front of it,
// the only one that resolves "site.test". The browser then starts over a
// profile the test writes, without a proxy core. Header-only, since only the
// controller's tests link the controller.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "core/files.h"
#include "core/proxy.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/proxy_builders.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto::testing {

struct ProxiedLive {
  // What did not come up, or empty.
  std::string error;
  PrivateDisplay* display = nullptr;
  TempDir dir;
  std::unique_ptr<TestSite> site;
  std::unique_ptr<ProxyServer> proxy;
  BrowserController* controller = nullptr;

  // Everything but the browser; tinyproxy demands `login` when one is given.
  explicit ProxiedLive(const ProxyServer::Login& login = {}) {
    // Before any thread starts, so the engine's processes share it.
    error = PrivateNetworkNamespaceError();
    // A display of its own, inside the namespace, for the screenshots.
    display = TestDisplay();
    EnsureEngineStarted();
    if (!error.empty()) return;
    site = std::make_unique<TestSite>();
    proxy = std::make_unique<ProxyServer>(ProxyServer::Kind::kHttp, std::vector<std::string>{"site.test"}, login);
    if (!proxy->ok()) error = "tinyproxy did not start";
  }
  ~ProxiedLive() { StopLiveBrowser(controller); }
  ProxiedLive(const ProxiedLive&) = delete;
  ProxiedLive& operator=(const ProxiedLive&) = delete;

  // The node "Office", an HTTP proxy through tinyproxy.
  core::ProxyNode OfficeNode() const {
    core::ProxyNode office = MakeProxyNode("office", "http", "127.0.0.1", proxy->port());
    office.name = "Office";
    return office;
  }

  // Writes the profile's proxies and workspace and starts the browser over
  // it, with the source tree's pages and no proxy core.
  void Start(const core::ProxyData& proxies, const core::WorkspaceData& workspace) {
    core::WriteFileAtomic(dir.Child("data/proxy.json"), core::SerializeProxyData(proxies));
    core::WriteFileAtomic(dir.Child("data/workspace.json"), core::SerializeWorkspace(workspace));
    setenv("ZELTO_USER_DATA_DIR", dir.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", (SourceDir() + "/ui").c_str(), 1);
    setenv(kProxyCoreEnv, dir.Child("no-core").c_str(), 1);
    platform::InitPaths();
    controller = StartLiveBrowser();
    if (!controller->window()) error = "the window did not come up";
  }
};

}  // namespace zelto::testing
