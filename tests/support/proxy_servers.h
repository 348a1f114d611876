// Real proxy servers for tests, on loopback inside a private network
// namespace. Test sites get names (such as "site.test") that only the proxies
// can resolve: each proxy runs in a mount namespace of its own with a hosts
// file that maps those names to 127.0.0.1, while the test process and the
// engine keep the system's hosts file. A request that skips its proxy then
// fails to resolve instead of reaching the site or leaving the machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process_support.h"
#include "support/test_support.h"

namespace zelto::testing {

// Moves the calling process into a new network namespace with only a
// loopback interface, up. Call it before any thread starts, so every later
// thread and child process shares it. Returns an error text, empty on
// success. Needs root or unprivileged user namespaces.
std::string EnterPrivateNetworkNamespace();

// `EnterPrivateNetworkNamespace` once for the whole process, whichever test
// asks first (call it from SetUpTestSuite); its error text each time.
const std::string& PrivateNetworkNamespaceError();

class ProxyServer {
 public:
  enum class Kind {
    kHttp,    // tinyproxy
    kSocks5,  // microsocks
  };

  // A login the proxy demands of every client.
  struct Login {
    std::string user;
    std::string password;
  };

  // Starts the proxy on a free loopback port of `listen` ("127.0.0.1", or
  // "::1" for a SOCKS5 proxy); `names` resolve to 127.0.0.1 for it alone.
  // Check `ok()`.
  ProxyServer(Kind kind, const std::vector<std::string>& names, const Login& login = {},
              const std::string& listen = "127.0.0.1");
  ~ProxyServer() = default;
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  bool ok() const { return process_ != nullptr; }
  int port() const { return port_; }
  // "http://127.0.0.1:port" or "socks5://127.0.0.1:port" (the listening
  // address, bracketed when it is IPv6).
  std::string url() const;
  // Everything the proxy logged so far.
  std::string Log() const;
  // How many times `text` occurs in the log.
  int CountInLog(const std::string& text) const;

 private:
  Kind kind_;
  std::string listen_;
  int port_ = 0;
  TempDir dir_;
  std::string log_path_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zelto::testing
