#include "support/proxy_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zelto::testing {
namespace {

bool WriteSmallFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("reading the flags of lo: ") + strerror(errno);
  } else {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = std::string("bringing lo up: ") + strerror(errno);
  }
  close(fd);
  return error;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Quotes `text` for the POSIX shell.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string EnterPrivateNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without root, a user namespace of our own gives the right to make one.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot make a network namespace: ") + strerror(errno);
    }
    WriteSmallFile("/proc/self/setgroups", "deny");
    if (!WriteSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into the new user namespace";
    }
  }
  return BringLoopbackUp();
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool WaitUntilListening(int port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ProxyServer::ProxyServer(Kind kind, const std::vector<std::string>& names) : kind_(kind) {
  char pattern[] = "/tmp/tarvok-proxy-XXXXXX";
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  log_path_ = dir_ + "/proxy.log";
  port_ = FreeLoopbackPort();
  if (port_ <= 0) return;

  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const std::string& name : names) hosts += "127.0.0.1 " + name + "\n";
  std::ofstream(dir_ + "/hosts") << hosts;

  std::string command;
  if (kind == Kind::kHttp) {
    std::ofstream(dir_ + "/tinyproxy.conf") << "Port " << port_ << "\n"
                                            << "Listen 127.0.0.1\n"
                                            << "Timeout 30\n"
                                            << "LogFile \"" << log_path_ << "\"\n"
                                            << "LogLevel Connect\n"
                                            << "MaxClients 50\n"
                                            << "Allow 127.0.0.1\n"
                                            << "DisableViaHeader Yes\n";
    command = "exec tinyproxy -d -c " + ShellQuote(dir_ + "/tinyproxy.conf") + " >/dev/null 2>&1";
  } else {
    command = "exec microsocks -i 127.0.0.1 -p " + std::to_string(port_) + " >" + ShellQuote(log_path_) + " 2>&1";
  }
  // The private hosts file is bound over /etc/hosts in a mount namespace of
  // the proxy's own, so no other process sees the test names.
  const std::string script = "mount --bind " + ShellQuote(dir_ + "/hosts") + " /etc/hosts && " + command;
  const char* argv[] = {"unshare", "--mount", "sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
  pid_ = pid;
  if (!WaitUntilListening(port_)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

ProxyServer::~ProxyServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string ProxyServer::url() const {
  return std::string(kind_ == Kind::kHttp ? "http" : "socks5") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ProxyServer::Log() const { return ReadAll(log_path_); }

int ProxyServer::CountInLog(const std::string& text) const {
  const std::string log = Log();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace zelto::testing
