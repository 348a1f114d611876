// One browser per user data directory. The first process listens on a Unix
// socket in that directory; a later start with the same directory connects,
// hands over its command line and current directory, and ends. The listener
// accepts only peers running as the same user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/command_line.h"

namespace zelto::engine {

class ProcessSingleton {
 public:
  enum class Result {
    // No other browser uses the directory; this process now listens.
    kListening,
    // A running browser took the command line over; this process should end
    // with exit code 0.
    kHandedOver,
    // The socket cannot be made (for example, its path is too long); this
    // process runs on without hand-over.
    kUnavailable,
    // A browser listens but did not take the command line within the time
    // limit; starting a second one on the same files would be unsafe.
    kOtherInstanceNotResponding,
  };

  using RelaunchCallback = std::function<void(const CommandLine& command_line, const std::string& current_directory)>;

  explicit ProcessSingleton(std::string user_data_dir);
  ~ProcessSingleton();
  ProcessSingleton(const ProcessSingleton&) = delete;
  ProcessSingleton& operator=(const ProcessSingleton&) = delete;

  // Hands `argv` and `current_directory` to the running browser, or starts
  // listening when there is none.
  Result NotifyOtherOrListen(const std::vector<std::string>& argv, const std::string& current_directory);

  // Delivers the command lines of later starts to `callback` on the UI
  // thread (the default main context), from now on.
  void StartDelivering(RelaunchCallback callback);

  // The socket's path, for tests.
  std::string socket_path() const;

 private:
  struct Connection;
  static int OnAccept(int fd, unsigned condition, void* data);
  static int OnReadable(int fd, unsigned condition, void* data);
  static int OnConnectionTimeout(void* data);
  void CloseConnection(Connection* connection);

  std::string dir_;
  int listen_fd_ = -1;
  unsigned accept_source_ = 0;
  RelaunchCallback callback_;
  std::vector<Connection*> connections_;
};

}  // namespace zelto::engine
