/*
 * Isolates the test process in a network namespace and runs tinyproxy or microsocks there as child
 * processes. Entering the namespace comes first, since sockets and children made later belong to
 * it, and in the unprivileged case it also maps the user to root, which the proxies' mounts rely
 * on. Each ProxyServer then writes its configuration and hosts file to its own directory, starts a
 * shell script in a new mount namespace and waits until the port accepts connections.
 */
#include "support/proxy_servers.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelto::testing {
namespace {

bool WriteSmallFile(const std::string& path, const std::string& text) {
  // Opened without O_CREAT, as the targets are existing /proc files. The text goes out in a single
  // write because the kernel accepts an id map only as one whole write.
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
    // The flags were read first so that the others of the interface stay as they are.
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
  // Within single quotes only the quote itself is special, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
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

// Tries to connect to [::1]:`port` until it works or `timeout_ms` pass.
bool WaitForIpv6Port(int port, int timeout_ms) {
  // Time is counted in 20 ms pauses rather than by a clock; a timeout of 10000 allows 501
  // attempts.
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (connected) return true;
    usleep(20000);
  }
  return false;
}

}  // namespace

const std::string& PrivateNetworkNamespaceError() {
  // A function-local static is initialized once, so later calls return the first result without
  // entering another namespace.
  static const std::string error = EnterPrivateNetworkNamespace();
  return error;
}

std::string EnterPrivateNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without root, a user namespace of our own gives the right to make one.
    const uid_t uid = getuid();
    // Both ids are read before unshare, because inside the new user namespace they show as the
    // overflow id until the maps are written.
    const gid_t gid = getgid();
    // The kernel refuses CLONE_NEWUSER to a process with more than one thread.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot make a network namespace: ") + strerror(errno);
    }
    // An unprivileged process may write gid_map only after setgroups is denied. The map "0 1000 1"
    // makes outside id 1000 appear as 0 inside, for a range of one id.
    WriteSmallFile("/proc/self/setgroups", "deny");
    if (!WriteSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into the new user namespace";
    }
  }
  return BringLoopbackUp();
}

ProxyServer::ProxyServer(Kind kind, const std::vector<std::string>& names, const Login& login,
                         const std::string& listen)
    : kind_(kind), listen_(listen) {
  log_path_ = dir_.Child("proxy.log");
  port_ = FreeLoopbackPort();
  // This file hides the system's hosts file from the proxy, so the localhost entries have to be
  // repeated.
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const std::string& name : names) hosts += "127.0.0.1 " + name + "\n";
  WriteFileForTest(dir_.Child("hosts"), hosts);

  std::string command;
  if (kind == Kind::kHttp) {
    WriteFileForTest(dir_.Child("tinyproxy.conf"), "Port " + std::to_string(port_) +
                                                       "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + log_path_ +
                                                       "\"\nLogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\n"
                                                       "DisableViaHeader Yes\n" +
                                                       (login.user.empty() ? std::string()
                                                                           : "BasicAuth " + login.user + " " +
                                                                                 login.password + "\n"));
    // Because of exec the proxy takes over the shell's process, so the pid held by ChildProcess is
    // the proxy itself.
    command = "exec tinyproxy -d -c " + ShellQuote(dir_.Child("tinyproxy.conf"));
  } else {
    const std::string credentials =
        login.user.empty() ? std::string() : " -u " + ShellQuote(login.user) + " -P " + ShellQuote(login.password);
    command = "exec microsocks -i " + ShellQuote(listen) + " -p " + std::to_string(port_) + credentials + " >" +
              ShellQuote(log_path_) + " 2>&1";
  }
  // The private hosts file is bound over /etc/hosts in a mount namespace of
  // the proxy's own, so no other process sees the test names.
  const std::string script = "mount --bind " + ShellQuote(dir_.Child("hosts")) + " /etc/hosts && " + command;
  // unshare makes mounts private by default, so the bind does not spread back to the parent's
  // mount namespace.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"unshare", "--mount", "sh", "-c", script});
  const bool listening = listen == "::1" ? WaitForIpv6Port(port_, 10000) : WaitForTcpPort(port_, 10000);
  // Dropping the process kills whatever is left of it and makes ok() false.
  if (!listening) process_.reset();
}

std::string ProxyServer::url() const {
  const std::string host = listen_.find(':') != std::string::npos ? "[" + listen_ + "]" : listen_;
  return std::string(kind_ == Kind::kHttp ? "http" : "socks5") + "://" + host + ":" + std::to_string(port_);
}

std::string ProxyServer::Log() const { return ReadAll(log_path_); }

int ProxyServer::CountInLog(const std::string& text) const {
  const std::string log = Log();
  int count = 0;
  // The search resumes after each match, so overlapping ones are not counted: "aa" occurs twice in
  // "aaaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace zelto::testing
