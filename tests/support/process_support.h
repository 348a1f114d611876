// Child processes and loopback servers for tests that talk to real programs
// (the stand-in proxy core, microsocks, tinyproxy, curl).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::testing {

// The stand-in proxy core built beside the tests.
std::string FakeProxyCorePath();

// A TCP port on 127.0.0.1 that was free a moment ago, from below the range
// the kernel gives out by itself, so no other socket is handed it meanwhile.
int FreeLoopbackPort();

// A socket connected to 127.0.0.1:`port`, or -1. The caller closes it.
int ConnectLoopback(int port);

// Tries to connect to 127.0.0.1:`port` until it works or `timeout_ms` pass.
bool WaitForTcpPort(int port, int timeout_ms);

// A socket listening on 127.0.0.1:`port` that accepts nothing itself (the
// kernel completes connections into its backlog); closed when the object
// goes. Stands in for another program that holds a well-known port.
class PortListener {
 public:
  explicit PortListener(int port);
  ~PortListener();
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A program run in its own process group; killed (SIGKILL to the group) and
// reaped when the object goes, if it is still running.
class ChildProcess {
 public:
  // Runs `argv` with `environment` added to the current one; standard output
  // and standard error go to `output_path` (or are discarded when empty).
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
               const std::string& output_path = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The exit status once the process has ended within `timeout_ms`; -1 while
  // it still runs, 128 + signal number when a signal ended it.
  int WaitForExit(int timeout_ms);
  void Signal(int signal_number);

 private:
  int pid_ = -1;
  int status_ = -1;
};

// A web site on 127.0.0.1 that answers every GET with 200 and the text
// "site:" + path (204 for /generate_204), and counts the requests it saw.
class LoopbackSite {
 public:
  LoopbackSite();
  ~LoopbackSite();
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void Serve();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zelto::testing
