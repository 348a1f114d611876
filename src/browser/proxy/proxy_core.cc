// The proxy core's process: finding the executable, taking loopback ports,
// writing its configuration, starting it under a watchdog shell that ends it
// when the browser goes, waiting until it answers, and stopping it.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "browser/proxy/proxy_manager.h"
#include "core/proxy_config.h"
#include "engine/logging.h"

extern char** environ;

namespace zelto {
namespace {

constexpr char kCoreLogFile[] = "proxy-core.log";
constexpr char kWatchdogName[] = "tarvok-proxy-watchdog";
// Starts the core ($1 run -c $2) and ends it when the shell is signalled or
// exits, when the browser ($3) is gone, or when the core itself has died.
constexpr char kWatchdogScript[] =
    "\"$1\" run -c \"$2\" & pid=$!; trap 'kill -TERM $pid 2>/dev/null; exit 0' TERM INT HUP EXIT; "
    "while kill -0 \"$3\" 2>/dev/null && kill -0 $pid 2>/dev/null; do sleep 1; done; kill -TERM $pid 2>/dev/null";

constexpr int kReadinessAttempts = 40;
constexpr int32_t kReadinessConnectMs = 15;
constexpr int64_t kReadinessPauseMs = 10;
constexpr int kStopPolls = 15;
constexpr int64_t kStopPauseMs = 5;

void SleepMs(int64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Whether 127.0.0.1:`port` can be bound now.
bool PortIsFree(int32_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

// Whether any process is left in the process group `group`.
bool GroupAlive(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

// The core's log, truncated and private to the user even when an older file
// was readable by others.
int OpenCoreLog(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) fchmod(fd, 0600);
  return fd;
}

}  // namespace

int32_t MeasureTcpLatencyMs(const std::string& host, int32_t port, int32_t timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return 0;
  int32_t result = 0;
  for (addrinfo* address = found; address != nullptr && result == 0; address = address->ai_next) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address->ai_protocol);
    if (fd < 0) continue;
    bool connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      if (poll(&waiting, 1, timeout_ms) == 1 && (waiting.revents & POLLOUT)) {
        int error = 0;
        socklen_t size = sizeof(error);
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
    }
    close(fd);
    if (connected) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      result = elapsed < 1 ? 1 : static_cast<int32_t>(elapsed);
    }
  }
  freeaddrinfo(found);
  return result;
}

std::string ProxyManager::FindCoreBinary() const {
  if (const char* named = std::getenv(kProxyCoreEnv); named && *named && IsRegularFile(named)) return named;
  std::vector<std::filesystem::path> candidates;
  if (!ui_dir_.empty()) {
    const std::filesystem::path base = std::filesystem::path(ui_dir_).parent_path();
    candidates.push_back(base / "proxy-core" / kProxyCoreName);
    candidates.push_back(base / "third_party" / "proxy-core" / kProxyCoreName);
  }
  if (!data_dir_.empty()) candidates.push_back(std::filesystem::path(data_dir_) / "ProxyCore" / kProxyCoreName);
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    candidates.push_back(std::filesystem::path(dir) / kProxyCoreName);
  }
  for (const std::filesystem::path& candidate : candidates) {
    if (!IsRegularFile(candidate)) continue;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(candidate, error);
    if (!error) return canonical.string();
  }
  return {};
}

std::string ProxyManager::SetCorePath(const std::string& path) {
  namespace fs = std::filesystem;
  if (data_dir_.empty()) return "proxy.coreSaveFailed";
  const fs::path link = fs::path(data_dir_) / "ProxyCore" / kProxyCoreName;
  std::error_code error;
  // A program the user put there themselves is theirs, not a choice made here.
  const bool chosen_before = fs::is_symlink(link, error);
  if (!chosen_before && fs::exists(fs::symlink_status(link, error))) return "proxy.coreInPlace";
  if (path.empty()) {
    if (chosen_before) fs::remove(link, error);
  } else {
    const fs::path program(path);
    if (!program.is_absolute() || !IsRegularFile(program) || access(program.c_str(), X_OK) != 0) {
      return "proxy.coreNotProgram";
    }
    fs::create_directories(link.parent_path(), error);
    const fs::path staged = link.string() + ".new";
    fs::remove(staged, error);
    error.clear();
    fs::create_symlink(program, staged, error);
    if (!error) fs::rename(staged, link, error);
    if (error) {
      fs::remove(staged, error);
      return "proxy.coreSaveFailed";
    }
  }
  core_executable_ = FindCoreBinary();
  // Another program with the same configuration is still a change: the
  // running core is stopped first, so the restart cannot skip it.
  StopCore();
  RestartCore();
  if (on_change_) on_change_();
  return "";
}

bool ProxyManager::CoreRunning() const {
  if (core_pid_ <= 0) return false;
  // Looked at without collecting first, so that the id cannot pass to
  // another process while the core that may outlive the watchdog in its
  // group is told to go.
  siginfo_t info{};
  const bool looked = waitid(P_PID, static_cast<id_t>(core_pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
  if (looked && info.si_pid == 0) return true;
  if (looked) {
    // A watchdog that was killed outright leaves its core running.
    kill(-core_pid_, SIGTERM);
    waitpid(core_pid_, nullptr, WNOHANG);
  }
  core_pid_ = -1;
  return false;
}

void ProxyManager::RestartCore() {
  // A change the core never sees (a node's name, its latency) leaves the
  // running core alone: a restart would cut every transfer through it, in
  // every space. Its nodes keep their ports, so the text it would be given
  // now is the one it has exactly when nothing it reads changed.
  if (CoreRunning() && !core_config_text_.empty()) {
    std::map<std::string, int32_t> ports;
    for (const core::ProxyNode& node : data_.nodes) {
      auto found = local_ports_.find(node.id);
      ports[node.id] = found == local_ports_.end() ? 0 : found->second;
    }
    std::vector<std::string> left_out;
    if (core::SingBoxConfigText(data_.nodes, ports, controller_port_, data_.subscriptions, controller_secret_,
                                &left_out) == core_config_text_) {
      return;
    }
  }
  StopCore();
  local_ports_.clear();
  controller_port_ = 0;
  nodes_left_out_.clear();
  if (data_.nodes.empty() || runtime_config_path_.empty()) return;
  if (core_executable_.empty()) core_executable_ = FindCoreBinary();
  if (core_executable_.empty()) {
    LOG(WARNING) << "sing-box binary not found; direct HTTP/SOCKS5 proxies will still work";
    return;
  }

  const size_t need = data_.nodes.size() + 1;
  std::vector<int32_t> ports;
  for (int32_t candidate = kFirstCorePort; ports.size() < need && candidate <= kLastCorePort; ++candidate) {
    if (PortIsFree(candidate)) ports.push_back(candidate);
  }
  if (ports.size() < need) {
    LOG(ERROR) << "could not allocate local ports for proxy core";
    return;
  }
  controller_port_ = ports[0];
  for (size_t i = 0; i < data_.nodes.size(); ++i) local_ports_[data_.nodes[i].id] = ports[i + 1];

  controller_secret_ = core::NewControllerSecret();
  const std::string config = core::SingBoxConfigText(data_.nodes, local_ports_, controller_port_,
                                                     data_.subscriptions, controller_secret_, &nodes_left_out_);
  if (!nodes_left_out_.empty()) {
    std::string ids;
    for (const std::string& id : nodes_left_out_) {
      local_ports_.erase(id);
      ids += (ids.empty() ? "" : ", ") + id;
    }
    LOG(WARNING) << "proxy core cannot run " << nodes_left_out_.size() << " node(s), left out: " << ids;
  }
  // No context may be sent to a port where nothing will listen.
  if (!core::WriteProxyRuntimeConfigText(runtime_config_path_, config)) {
    LOG(ERROR) << "failed to write proxy-runtime.json";
    local_ports_.clear();
    controller_port_ = 0;
    return;
  }
  if (!SpawnCore()) {
    LOG(ERROR) << "failed to spawn sing-box at " << core_executable_;
    local_ports_.clear();
    controller_port_ = 0;
    return;
  }
  core_config_text_ = config;
  WaitForCoreReady();
}

bool ProxyManager::SpawnCore() {
  const std::string log_path = (std::filesystem::path(data_dir_) / kCoreLogFile).string();
  const int log_fd = OpenCoreLog(log_path);
  if (log_fd < 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The core gets none of the browser's sockets and files.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The shell cannot trap a signal that was ignored when it started, so the
  // watchdog begins with every signal at its default and none blocked.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string browser_pid = std::to_string(getpid());
  std::vector<const char*> argv = {"/bin/sh",          "-c", kWatchdogScript, kWatchdogName, core_executable_.c_str(),
                                   runtime_config_path_.c_str(), browser_pid.c_str(), nullptr};
  pid_t child = -1;
  const int error = posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv.data()),
                                environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(log_fd);
  if (error != 0) return false;
  core_pid_ = child;
  return true;
}

void ProxyManager::WaitForCoreReady() const {
  if (!CoreRunning() || controller_port_ <= 0) return;
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    if (MeasureTcpLatencyMs("127.0.0.1", controller_port_, kReadinessConnectMs) > 0) return;
    SleepMs(kReadinessPauseMs);
  }
}

void ProxyManager::StopCore() {
  if (core_pid_ <= 0) return;
  const pid_t group = core_pid_;
  kill(-group, SIGTERM);
  kill(group, SIGTERM);
  // The watchdog passes the signal on and exits at once; the core follows
  // it out of the group once it has closed down.
  bool collected = false;
  for (int poll = 0; poll < kStopPolls; ++poll) {
    if (!collected && waitpid(group, nullptr, WNOHANG) != 0) collected = true;
    if (collected && !GroupAlive(group)) break;
    SleepMs(kStopPauseMs);
  }
  if (!collected) collected = waitpid(group, nullptr, WNOHANG) != 0;
  // A watchdog or a core that does not end on SIGTERM is killed. The group
  // id stays reserved while any member lives, so the signal cannot reach an
  // unrelated process.
  if (!collected || GroupAlive(group)) {
    kill(-group, SIGKILL);
    if (!collected) {
      kill(group, SIGKILL);
      waitpid(group, nullptr, 0);
    }
  }
  core_pid_ = -1;
  core_config_text_.clear();
}

}  // namespace zelto
