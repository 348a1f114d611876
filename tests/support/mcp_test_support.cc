/*
 * Runs posted closures on one background thread and talks raw HTTP over loopback TCP sockets.
 * Closures pass through a mutex-guarded queue that the thread drains in order, and while holding
 * is on, posted ones collect in a second list until release. The socket half opens listeners to
 * probe for or occupy ports, and a blocking client whose reads are bounded by a deadline. An
 * exchange connects, sends the request text, reads until the server closes or time runs out, then
 * splits the reply into status, headers and body.
 */
#include "support/mcp_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace zelto::testing {
namespace {

// Gives a descriptor the caller must close, or -1 when the port cannot be bound or listened on.
int ListenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Loop() may run at once; thread_ is declared last, so the mutex, queues and flags it uses already
// exist.
UiTaskThread::UiTaskThread() : thread_([this] { Loop(); }) {}

// Closures still held back are dropped, since Loop() drains only queue_.
UiTaskThread::~UiTaskThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The returned function keeps a plain pointer to this object, so it must not be called after
// destruction.
UiTaskPoster UiTaskThread::Poster() {
  return [this](std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hold_) {
      held_.push_back(std::move(task));
      return;
    }
    queue_.push_back(std::move(task));
    wake_.notify_all();
  };
}

void UiTaskThread::Hold(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = hold;
  if (!hold) {
    // Released closures go behind those already queued, in posting order; the lock keeps new posts
    // from slipping in between.
    for (auto& task : held_) queue_.push_back(std::move(task));
    held_.clear();
    wake_.notify_all();
  }
}

// Skips the hold, so it works while posts are held back. Calling it from the thread itself would
// wait forever, as the loop could not reach the task.
void UiTaskThread::RunAndWait(std::function<void()> task) {
  std::mutex done_mutex;
  std::condition_variable done_condition;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back([&] {
      task();
      // Notifying under the lock keeps the waiter from returning and destroying these locals while
      // they are still in use.
      std::lock_guard<std::mutex> done_lock(done_mutex);
      done = true;
      done_condition.notify_all();
    });
    wake_.notify_all();
  }
  std::unique_lock<std::mutex> lock(done_mutex);
  done_condition.wait(lock, [&] { return done; });
}

void UiTaskThread::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // An empty queue here means stop_ is set, so stopping waits for the queue to drain.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so a task may itself post.
    task();
  }
}

int FreePortRange(int count) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Bases run from 20000 to 49999; base 20000 with count 3 probes 20000, 20001 and 20002. The
    // probes are closed again, so nothing reserves the range.
    int base = 20000 + static_cast<int>(random() % 30000);
    bool all_free = true;
    for (int offset = 0; offset < count && all_free; ++offset) {
      int fd = ListenOn(base + offset);
      if (fd < 0) all_free = false;
      else close(fd);
    }
    if (all_free) return base;
  }
  return -1;
}

PortBlocker::PortBlocker(int port) : fd_(ListenOn(port)) {}
PortBlocker::~PortBlocker() {
  if (fd_ >= 0) close(fd_);
}

RawClient::RawClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send() may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
    // into an error instead of SIGPIPE.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Ends the sending side only; replies can still be read.
void RawClient::HalfClose() { shutdown(fd_, SHUT_WR); }

bool RawClient::ReadUntil(const std::string& marker, std::string* received, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char chunk[4096];
  while (received->find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd_, POLLIN, 0};
    // A timeout or interrupted poll goes back to the deadline check.
    if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    // A receive error, such as a reset, counts as closed too.
    if (n <= 0) {
      closed_by_peer_ = true;
      return received->find(marker) != std::string::npos;
    }
    received->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

std::string RawClient::ReadAll(int timeout_ms) {
  std::string received;
  // The explicit length keeps the leading NUL; without it the marker would be empty and match at
  // once.
  ReadUntil(std::string("\0never\0", 7), &received, timeout_ms);
  return received;
}

bool RawClient::WaitForClose(std::string* received, int timeout_ms) {
  closed_by_peer_ = false;
  ReadUntil(std::string("\0never\0", 7), received, timeout_ms);
  return closed_by_peer_;
}

HttpReply ParseHttpReply(const std::string& raw) {
  HttpReply reply;
  size_t header_end = raw.find("\r\n\r\n");
  // The prefix is 9 characters, so "HTTP/1.1 404 Not Found" gives 404; other input leaves 0.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(raw.c_str() + 9);
  if (header_end == std::string::npos) return reply;
  size_t start = raw.find("\r\n") + 2;
  while (start < header_end) {
    size_t end = raw.find("\r\n", start);
    std::string line = raw.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Names are lowered for lookup, and a repeated header keeps its last value.
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    start = end + 2;
  }
  reply.body = raw.substr(header_end + 4);
  return reply;
}

HttpReply HttpExchange(int port, const std::string& raw_request) {
  RawClient client(port);
  if (!client.connected() || !client.Send(raw_request)) return {};
  // Returns early only if the server closes; otherwise it waits out ReadAll's timeout.
  return ParseHttpReply(client.ReadAll());
}

std::string HttpRequestText(const std::string& method, const std::string& target, int port,
                            const std::string& body, const std::vector<std::string>& extra_headers) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\n";
  for (const std::string& header : extra_headers) text += header + "\r\n";
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace zelto::testing
