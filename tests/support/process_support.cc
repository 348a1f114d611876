#include "support/process_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zelto::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

PortListener::PortListener(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int on = 1;
  // Lets the bind succeed while earlier connections of this port still linger in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 8) == 0;
}

PortListener::~PortListener() {
  if (fd_ >= 0) close(fd_);
}

std::string FakeProxyCorePath() { return ZELTO_FAKE_PROXY_CORE; }

int FreeLoopbackPort() {
  // Ports the kernel hands out by itself (to outgoing connections and to
  // binds of port 0) can be taken by another test between this call and the
  // caller's own bind, so the port comes from below that range.
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  // Below this limit the range would be too narrow to draw from, so the kernel picks instead. With
  // the default of 32768 the draw covers 10000 to 32767.
  if (low > 12000) {
    std::uniform_int_distribution<int> ports(10000, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = ports(pick);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = Loopback(port);
      // The bind is only a probe: the socket never listens or connects, so closing it frees the
      // port for the caller at once.
      const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      close(fd);
      if (free) return port;
    }
  }
  // Fallback: binding port 0 makes the kernel choose, and getsockname tells which port it was.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  close(fd);
  return -1;
}

bool WaitForTcpPort(int port, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Checked after the attempt, so even a timeout of 0 tries once.
    if (Clock::now() >= deadline) return false;
    // A short pause between attempts, bounded by the deadline above.
    poll(nullptr, 0, 10);
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           const std::string& output_path) {
  // Everything the child needs is prepared before fork, so that the child of
  // this threaded test binary only calls what is safe between fork and exec.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    // An inherited variable that the caller also sets is dropped here, so each overridden name
    // appears once, with the caller's value. For "PATH=/bin" the name compared is "PATH".
    if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into the strings of `variables`, which must not change from here until
  // the exec.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int out = open(output_path.empty() ? "/dev/null" : output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0600);

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child ends with the test even when the test crashes or is killed
    // at its timeout, before any destructor could stop it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when exec failed. _exit skips the exit handlers and buffered output copied from
    // the test process, and 127 is the shell's status for a command not found.
    _exit(127);
  }
  close(out);
  // Parent and child both set the group, so it exists whichever runs first, and a kill to the
  // group works as soon as the constructor returns.
  setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() {
  // A negative status_ means the child is not reaped yet, so its pid cannot have been reused by
  // another process.
  if (pid_ > 0 && status_ < 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::WaitForExit(int timeout_ms) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // The group may hold children of the program; they go with it.
      kill(-pid_, SIGKILL);
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    poll(nullptr, 0, 5);
  }
}

void ChildProcess::Signal(int signal_number) {
  if (status_ < 0) kill(pid_, signal_number);
}

LoopbackSite::LoopbackSite() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen");
  }
  socklen_t size = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // Started last, because Serve uses the listening socket from its first step.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackSite::~LoopbackSite() {
  // Set before the shutdown, so that when Serve wakes it sees the flag and leaves its loop, which
  // join waits for.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  thread_.join();
}

void LoopbackSite::Serve() {
  while (!stopping_) {
    pollfd wait{listener_, POLLIN, 0};
    // The short timeout makes the loop look at stopping_ again even when no client comes.
    if (poll(&wait, 1, 50) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers. Clients are served one after another, so
    // the 2-second limit keeps a silent one from holding up the rest for long.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 2000) <= 0) break;
      ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    size_t space = request.find(' ');
    // Takes the text between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which
    // gives two characters, "/a".
    std::string path = space == std::string::npos ? "" : request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    // Counted before the answer is sent, so a client that has its response is already included in
    // requests().
    ++requests_;
    // The 5 in the length is the size of "site:", so path "/a" gives a body of 7 bytes.
    std::string response = path == "/generate_204"
                               ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                               : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(5 + path.size()) + "\r\n\r\nsite:" + path;
    // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE
    // that would end the test process.
    send(client, response.data(), response.size(), MSG_NOSIGNAL);
    close(client);
  }
}

}  // namespace zelto::testing
