/*
 * Lets one process per user data directory receive the command lines of later launches, over a
 * Unix socket in that directory. NotifyOtherOrListen first tries to connect: if that works it
 * sends its command line and waits for an acknowledgement, otherwise it binds the socket itself.
 * Nothing is accepted until StartDelivering ties that socket to the GLib main loop. From there
 * each connection collects bytes until the sender ends its side, and a valid message is
 * acknowledged and passed to the callback.
 */
#include "engine/process_singleton.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/logging.h"

namespace zelto::engine {
namespace {

constexpr char kSocketName[] = "SingletonSocket";
constexpr char kLockName[] = "SingletonLock";
// The first field of every hand-over, so a stray connection is not read as a
// command line.
constexpr char kMagic[] = "tarvok-relaunch-1";
constexpr char kAck[] = "ACK";
// A running browser answers within this time or is taken to hang.
constexpr int kAckTimeoutMs = 10000;
// A hand-over is a command line; anything larger is not one.
constexpr size_t kMaxMessageBytes = 1 << 20;

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The terminating NUL must fit too: with the 108 bytes Linux gives sun_path, a path of 107
  // characters passes and one of 108 is refused.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Holds an exclusive lock on the directory's lock file, so two starts at the
// same moment do not both decide they are first.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    // Closing the descriptor releases the lock; the file stays behind for the next start to lock.
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a peer that has gone
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Waits for the acknowledgement of a hand-over, at most until `deadline`.
bool ReadAck(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string received;
  char buffer[16];
  while (received.size() < std::strlen(kAck)) {
    // Worked out anew on each round, so neither interrupted calls nor an answer arriving in pieces
    // extend the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received.compare(0, std::strlen(kAck), kAck) == 0;
}

}  // namespace

// One accepted launch, from accept to CloseConnection, which alone deletes it. Both GLib sources
// carry a raw pointer to it, so neither may outlive it; an id of 0 means there is no source to
// remove.
struct ProcessSingleton::Connection {
  ProcessSingleton* owner;
  int fd;
  unsigned read_source;
  unsigned timeout_source;
  std::string data;
};

ProcessSingleton::ProcessSingleton(std::string user_data_dir) : dir_(std::move(user_data_dir)) {}

ProcessSingleton::~ProcessSingleton() {
  while (!connections_.empty()) CloseConnection(connections_.back());
  if (accept_source_) g_source_remove(accept_source_);
  // listen_fd_ is set only by a process that took over the socket, so one that handed its command
  // line over leaves the running browser's socket file alone.
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path().c_str());
  }
}

std::string ProcessSingleton::socket_path() const { return dir_ + "/" + kSocketName; }

ProcessSingleton::Result ProcessSingleton::NotifyOtherOrListen(const std::vector<std::string>& argv,
                                                               const std::string& current_directory) {
  sockaddr_un address;
  if (dir_.empty() || !MakeAddress(socket_path(), &address)) {
    LOG(WARNING) << "the user data directory's path is too long for the second-launch socket: " << dir_;
    return Result::kUnavailable;
  }
  g_mkdir_with_parents(dir_.c_str(), 0700);
  // Held until this function returns, so connecting, removing a stale socket file and listening
  // form one step: a start that waited here finds the winner already listening.
  DirectoryLock lock(dir_ + "/" + kLockName);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result::kUnavailable;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Each field ends in a NUL, the last one too: arguments "zelto" and "a.html" started in /tmp
    // give four fields, namely the magic, "/tmp", "zelto" and "a.html".
    std::string message = std::string(kMagic) + '\0' + current_directory + '\0';
    for (const std::string& arg : argv) message += arg + '\0';
    // Shutting down the sending side marks the end of the message for the receiver, while the
    // other direction stays open for the acknowledgement.
    bool handed_over = WriteAll(fd, message) && shutdown(fd, SHUT_WR) == 0 &&
                       ReadAck(fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(kAckTimeoutMs));
    close(fd);
    return handed_over ? Result::kHandedOver : Result::kOtherInstanceNotResponding;
  }
  close(fd);

  // Nobody answers: whatever socket file is left belongs to a browser that
  // ended without removing it.
  unlink(socket_path().c_str());
  // Non-blocking, because OnAccept keeps accepting until the call fails; a blocking socket would
  // stall the main loop there once the queue was empty.
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return Result::kUnavailable;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 8) != 0) {
    LOG(WARNING) << "cannot listen for second launches on " << socket_path() << ": " << std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return Result::kUnavailable;
  }
  chmod(socket_path().c_str(), 0600);
  return Result::kListening;
}

void ProcessSingleton::StartDelivering(RelaunchCallback callback) {
  callback_ = std::move(callback);
  // Launches that connected earlier wait in the listen queue and are picked up now. A second call
  // replaces the callback but adds no second source.
  if (listen_fd_ >= 0 && !accept_source_) {
    accept_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&OnAccept), this);
  }
}

int ProcessSingleton::OnAccept(int fd, unsigned condition, void* data) {
  auto* self = static_cast<ProcessSingleton*>(data);
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) break;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the sender's user id does not depend on anything
    // in the message.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
      LOG(WARNING) << "refused a second-launch connection from another user";
      close(client);
      continue;
    }
    auto* connection = new Connection{self, client, 0, 0, {}};
    connection->read_source = g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                            reinterpret_cast<GUnixFDSourceFunc>(&OnReadable), connection);
    // Runs from the accept and is not restarted by arriving data, so the whole message has to be
    // in within this time.
    connection->timeout_source = g_timeout_add(kAckTimeoutMs, &OnConnectionTimeout, connection);
    self->connections_.push_back(connection);
  }
  return G_SOURCE_CONTINUE;
}

int ProcessSingleton::OnReadable(int fd, unsigned condition, void* data) {
  auto* connection = static_cast<Connection*>(data);
  ProcessSingleton* self = connection->owner;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      connection->data.append(buffer, static_cast<size_t>(n));
      if (connection->data.size() > kMaxMessageBytes) {
        LOG(WARNING) << "dropped an oversized second-launch message";
        self->CloseConnection(connection);
        return G_SOURCE_REMOVE;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Drained for now but not ended: what has come so far stays in the connection's data until the
    // next dispatch.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    break;  // End of the message (or a broken connection).
  }

  std::vector<std::string> fields;
  const std::string& message = connection->data;
  size_t start = 0;
  for (size_t end; (end = message.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(message.substr(start, end - start));
  }
  // start ends one past the last NUL, so it equals the size only if the last field was terminated.
  // "m\0/tmp\0a\0" has 9 bytes and NULs at 1, 6 and 8, leaving start at 9; without the final NUL
  // it would stop at 7 of 8. Three fields are the least: magic, directory and one argument.
  const bool valid = start == message.size() && fields.size() >= 3 && fields[0] == kMagic;
  // Acknowledged before the callback runs, so the other launch does not wait for the work the
  // callback does.
  if (valid) WriteAll(fd, kAck);
  // Frees the buffer that message refers to; from here on only the copies in fields may be used.
  self->CloseConnection(connection);
  if (!valid) {
    LOG(WARNING) << "ignored a malformed second-launch message";
    return G_SOURCE_REMOVE;
  }
  if (self->callback_) {
    std::string current_directory = fields[1];
    CommandLine command_line(std::vector<std::string>(fields.begin() + 2, fields.end()));
    self->callback_(command_line, current_directory);
  }
  return G_SOURCE_REMOVE;
}

int ProcessSingleton::OnConnectionTimeout(void* data) {
  auto* connection = static_cast<Connection*>(data);
  // This source ends through the return value below, so its id is cleared to keep CloseConnection
  // from removing it as well.
  connection->timeout_source = 0;
  LOG(WARNING) << "a second launch did not finish sending its command line";
  connection->owner->CloseConnection(connection);
  return G_SOURCE_REMOVE;
}

void ProcessSingleton::CloseConnection(Connection* connection) {
  // The read source may be the one running now; removing it from within its
  // own dispatch is allowed, and its return value is then ignored.
  if (connection->read_source) g_source_remove(connection->read_source);
  if (connection->timeout_source) g_source_remove(connection->timeout_source);
  // Closed only after the read source is gone, since the main loop would otherwise go on polling a
  // descriptor number that may be reused.
  close(connection->fd);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
  delete connection;
}

}  // namespace zelto::engine
