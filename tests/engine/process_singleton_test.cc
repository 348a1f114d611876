/*
 * Exercises ProcessSingleton: the first instance on a directory listens on a Unix socket there,
 * and a later one hands it its command line and working directory. Both ends live in one process
 * here, so the second start blocks on a worker thread while the test thread runs the main loop
 * that answers it. Raw sockets and a Python client stand in for leftovers, garbage and another
 * user.
 */
#include "engine/process_singleton.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::engine {
namespace {

using testing::SpinUntil;

struct Relaunch {
  std::vector<std::string> argv;
  std::string current_directory;
};

class ProcessSingletonTest : public ::testing::Test {
 protected:
  void Listen() {
    first_ = std::make_unique<ProcessSingleton>(dir_.path());
    ASSERT_EQ(first_->NotifyOtherOrListen({"tarvok"}, "/"), ProcessSingleton::Result::kListening);
    first_->StartDelivering([this](const CommandLine& command_line, const std::string& current_directory) {
      received_.push_back({command_line.GetArgv(), current_directory});
    });
  }

  // Runs a second start on another thread (it blocks until the first answers)
  // while this thread runs the first one's main loop.
  ProcessSingleton::Result SecondStart(const std::vector<std::string>& argv, const std::string& current_directory) {
    // The lambda borrows the arguments by reference, which holds because result.get() waits for
    // the thread before this function returns.
    auto result = std::async(std::launch::async, [&] {
      ProcessSingleton second(dir_.path());
      return second.NotifyOtherOrListen(argv, current_directory);
    });
    // A zero wait only polls the future, so the main loop keeps turning. Calling get() straight
    // away would block the very thread the second start is waiting for.
    SpinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }

  testing::TempDir dir_;
  std::unique_ptr<ProcessSingleton> first_;
  std::vector<Relaunch> received_;
};

TEST_F(ProcessSingletonTest, SecondStartHandsOverItsCommandLine) {
  Listen();
  EXPECT_EQ(testing::FileMode(first_->socket_path()) & 0777, 0600);
  EXPECT_EQ(SecondStart({"tarvok", "--lang=de", "https://a.test/", "--", "--not-a-switch"}, "/home/someone"),
            ProcessSingleton::Result::kHandedOver);
  // The hand-over can be reported before the command line is delivered here, so delivery is
  // awaited separately.
  ASSERT_TRUE(SpinUntil([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].current_directory, "/home/someone");
  // The arguments come back regrouped: switches first, then "--", then the plain ones.
  // --not-a-switch stood after "--" in the input, so it stays a plain argument.
  EXPECT_EQ(received_[0].argv,
            (std::vector<std::string>{"tarvok", "--lang=de", "--", "https://a.test/", "--not-a-switch"}));

  EXPECT_EQ(SecondStart({"tarvok", "https://b.test/"}, "/"), ProcessSingleton::Result::kHandedOver);
  ASSERT_TRUE(SpinUntil([&] { return received_.size() == 2; }));
}

TEST_F(ProcessSingletonTest, SocketLeftByAnEndedBrowserIsTakenOver) {
  // A bound socket whose process is gone: nobody accepts on it.
  const std::string path = dir_.Child("SingletonSocket");
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket file behind, since a bound path goes away only when
  // it is unlinked.
  close(stale);

  Listen();
  EXPECT_EQ(SecondStart({"tarvok", "https://a.test/"}, "/"), ProcessSingleton::Result::kHandedOver);
  ASSERT_TRUE(SpinUntil([&] { return received_.size() == 1; }));
}

TEST_F(ProcessSingletonTest, EndingTheFirstRemovesItsSocket) {
  Listen();
  const std::string path = first_->socket_path();
  first_.reset();
  EXPECT_EQ(testing::FileMode(path), -1);
  ProcessSingleton next(dir_.path());
  EXPECT_EQ(next.NotifyOtherOrListen({"tarvok"}, "/"), ProcessSingleton::Result::kListening);
}

TEST_F(ProcessSingletonTest, MalformedMessagesAreIgnored) {
  Listen();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", first_->socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A real message, as the Python client below sends it, starts with tarvok-relaunch-1 and ends
  // each field with a NUL; this text has neither.
  const std::string garbage = "hello\nthis is not a command line";
  ASSERT_EQ(send(fd, garbage.data(), garbage.size(), 0), static_cast<ssize_t>(garbage.size()));
  shutdown(fd, SHUT_WR);
  char reply[8];
  bool closed = false;
  SpinUntil([&] {
    // MSG_DONTWAIT lets the main loop run between tries. -1 means nothing has come yet, 0 that the
    // other end closed without a reply, and a positive count would be a reply, which leaves closed
    // false.
    ssize_t n = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    closed = n == 0;
    return n >= 0;
  });
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(SecondStart({"tarvok", "https://a.test/"}, "/"), ProcessSingleton::Result::kHandedOver);
}

TEST_F(ProcessSingletonTest, ConnectionsFromAnotherUserAreRefused) {
  if (geteuid() != 0 || testing::RunCommand("test -x /usr/bin/python3 && command -v setpriv >/dev/null && echo yes") != "yes\n") {
    GTEST_SKIP() << "needs root, setpriv and python3 to act as another user";
  }
  Listen();
  // Open the way on purpose, so only the peer check stands between the other
  // user and the browser.
  chmod(dir_.path().c_str(), 0755);
  chmod(first_->socket_path().c_str(), 0777);
  // The doubled backslashes leave \0 for Python to turn into NUL bytes; a real NUL in this literal
  // would end the std::string early.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "  s.sendall(b'tarvok-relaunch-1\\0/\\0tarvok\\0https://evil.test/\\0')\n"
      "  s.shutdown(socket.SHUT_WR)\n"
      "  print('ack' if s.recv(8) else 'closed')\n"
      "except OSError:\n"
      "  print('closed')\n";
  testing::WriteFileForTest(dir_.Child("client.py"), script);
  chmod(dir_.Child("client.py").c_str(), 0644);
  auto output = std::async(std::launch::async, [&] {
    return testing::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                               dir_.Child("client.py") + " " + first_->socket_path() + " 2>&1");
  });
  SpinUntil([&] { return output.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // An empty read and an OSError both print "closed", so it does not matter whether the refusal
  // shows while sending or while reading.
  EXPECT_EQ(output.get(), "closed\n");
  EXPECT_TRUE(received_.empty());
}

TEST(ProcessSingleton, TooLongADirectoryMeansNoHandOver) {
  // A Unix socket address on Linux has room for 108 bytes of path. "/tmp/" and 120 letters make
  // 125 even before the socket's name, so there is nothing to listen on or connect to.
  ProcessSingleton singleton("/tmp/" + std::string(120, 'x'));
  EXPECT_EQ(singleton.NotifyOtherOrListen({"tarvok"}, "/"), ProcessSingleton::Result::kUnavailable);
}

}  // namespace
}  // namespace zelto::engine
