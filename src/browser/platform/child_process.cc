#include "browser/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zelto::platform {
namespace {

// Keeps the C strings of an argument vector alive for a spawn.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& args) : args_(args) {
    for (auto& arg : args_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// The executable that execvp would run for `name`, resolved before forking so
// that the child only calls functions that are safe after fork.
std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return name;
    return std::nullopt;
  }
  const char* search = std::getenv("PATH");
  std::string path = search ? search : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Spawn attributes shared by every child: an empty signal mask and default
// handling of the signals a browser commonly ignores or catches.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes_, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      sigaddset(&defaults, signal_number);
    }
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// File actions that put `stdin_fd` and `stdout_fd` (or /dev/null when -1) on
// the child's standard input and output, discard its standard error and close
// every other descriptor.
class SpawnStreams {
 public:
  SpawnStreams(int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_init(&actions_);
    if (stdin_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnStreams() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::optional<pid_t> Spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  if (argv.empty()) return std::nullopt;
  ArgumentVector args(argv);
  SpawnAttributes attributes;
  SpawnStreams streams(stdin_fd, stdout_fd);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0].c_str(), streams.get(), attributes.get(), args.get(), environ) !=
      0) {
    return std::nullopt;
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// Writes all of `bytes` to a pipe whose reader may already be gone. SIGPIPE is
// blocked for this thread while writing and a SIGPIPE raised here is taken
// back before the mask is restored, so the process never sees it.
bool WriteToPipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }

  if (!ok && errno == EPIPE && !already_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return ok;
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv, ChildOutput output) {
  if (argv.empty()) return false;
  std::optional<std::string> program = FindProgram(argv[0]);
  if (!program) return false;

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed, since other threads may have held
  // the allocator's locks at the moment of the fork.
  ArgumentVector args(argv);
  char** environment = environ;
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it without a word.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(null_fd);
    return false;
  }

  pid_t child = fork();
  if (child < 0) {
    close(null_fd);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      sigaction(signal_number, &default_action, nullptr);
    }
    setsid();
    dup2(null_fd, STDIN_FILENO);
    if (output == ChildOutput::kDiscard) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    // Keep the report pipe open across the close: it is close-on-exec.
    int keep = report[1];
    if (keep != STDERR_FILENO + 1) {
      dup3(keep, STDERR_FILENO + 1, O_CLOEXEC);
      keep = STDERR_FILENO + 1;
    }
    close_range(STDERR_FILENO + 2, ~0U, 0);
    execve(program->c_str(), args.get(), environment);
    int error = errno;
    ssize_t ignored = write(keep, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }

  close(null_fd);
  close(report[1]);
  bool started = WaitForExit(child) == 0;
  if (started) {
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    started = n == 0;
  }
  close(report[0]);
  return started;
}

std::optional<std::string> RunForFirstLine(const std::vector<std::string>& argv,
                                           size_t max_bytes) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::optional<pid_t> pid = Spawn(argv, -1, out[1]);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return std::nullopt;
  }
  std::string line;
  char byte = 0;
  while (line.size() < max_bytes) {
    ssize_t n = read(out[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == '\n') break;
    line.push_back(byte);
  }
  // Closing first lets a tool that prints more than one line end on its own.
  close(out[0]);
  WaitForExit(*pid);
  return line;
}

bool RunWithInput(const std::vector<std::string>& argv, std::string_view input) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  std::optional<pid_t> pid = Spawn(argv, in[0], -1);
  close(in[0]);
  if (!pid) {
    CloseQuietly(in[1]);
    return false;
  }
  WriteToPipe(in[1], input);
  close(in[1]);
  int status = WaitForExit(*pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zelto::platform
