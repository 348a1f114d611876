/*
 * Starts an Xvfb child that picks its own display number, reads that number back over a pipe and
 * turns it into a display name. The constructor blocks until the number arrives, the pipe closes
 * or ten seconds pass without data; the destructor ends and reaps the child.
 */
#include "support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zelto::testing {

PrivateDisplay::PrivateDisplay() {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return;
  // Xvfb writes the number of the display it took to the given descriptor.
  const std::string fd = std::to_string(report[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keep the report pipe open in the child; everything else is close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, report[1], report[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int result = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early shows up as end of file and ends
  // the read loop.
  close(report[1]);
  if (result != 0) {
    // The destructor must find no pid to signal after a failed spawn.
    pid_ = -1;
    close(report[0]);
    return;
  }
  std::string number;
  pollfd waiting{report[0], POLLIN, 0};
  char c;
  while (poll(&waiting, 1, 10000) > 0 && read(report[0], &c, 1) == 1 && c != '\n') number += c;
  close(report[0]);
  if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace zelto::testing
