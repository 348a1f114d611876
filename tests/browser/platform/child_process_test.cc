#include "browser/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "support/test_support.h"

namespace zelto::platform {
namespace {

using zelto::testing::TempDir;

std::optional<std::string> WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto content = core::ReadFile(path)) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// The child lists the descriptors that a program it starts holds, into a file
// that appears in one step. `ls` reports its own open descriptors, which are
// what it inherited plus the handle of the directory it reads (the next free
// number), so a clean child gives "0 1 2 3 ". Listing the shell's own
// descriptors instead would race with the shell's short-lived pipe and saved
// redirection handles.
std::string ListDescriptorsScript(const std::string& out) {
  return "ls /proc/self/fd > " + out + ".raw && sort -n " + out + ".raw | tr '\\n' ' ' > " + out +
         ".tmp && mv " + out + ".tmp " + out;
}

TEST(ChildProcess, ChildrenSeeOnlyTheStandardStreams) {
  TempDir dir;
  // Neither an inheritable descriptor nor a close-on-exec one may reach a
  // tool that lingers, such as a clipboard owner.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_TRUE(StartDetached({"sh", "-c", ListDescriptorsScript(dir.Child("detached"))},
                            ChildOutput::kDiscard));
  EXPECT_EQ(WaitForFile(dir.Child("detached")).value_or("(never ran)"), "0 1 2 3 ");
  EXPECT_TRUE(RunWithInput({"sh", "-c", ListDescriptorsScript(dir.Child("piped"))}, ""));
  EXPECT_EQ(core::ReadFile(dir.Child("piped")).value_or("(never ran)"), "0 1 2 3 ");
  close(leaked);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, MissingProgramsAreOrdinaryFailures) {
  EXPECT_FALSE(StartDetached({"tarvok-no-such-tool"}, ChildOutput::kDiscard));
  EXPECT_FALSE(StartDetached({"/nonexistent/tool"}, ChildOutput::kDiscard));
  EXPECT_FALSE(StartDetached({}, ChildOutput::kDiscard));
  EXPECT_FALSE(RunForFirstLine({"tarvok-no-such-tool"}, 255).has_value());
  EXPECT_FALSE(RunWithInput({"tarvok-no-such-tool"}, "x"));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, FirstLineIsCutAtTheLineBreakOrTheLimit) {
  EXPECT_EQ(RunForFirstLine({"printf", "one two\\nthree\\n"}, 255).value(), "one two");
  EXPECT_EQ(RunForFirstLine({"printf", "abcdef"}, 4).value(), "abcd");
  EXPECT_EQ(RunForFirstLine({"true"}, 255).value(), "");
  // A tool that keeps printing ends once the reader has gone.
  EXPECT_EQ(RunForFirstLine({"yes", "again"}, 255).value(), "again");
}

TEST(ChildProcess, InputArrivesWholeAndTheExitStatusCounts) {
  TempDir dir;
  const std::string text("line\n\0binary \xE2\x9C\x93", 17);
  EXPECT_TRUE(RunWithInput({"sh", "-c", "cat > " + dir.Child("got")}, text));
  EXPECT_EQ(core::ReadFile(dir.Child("got")).value(), text);
  EXPECT_FALSE(RunWithInput({"sh", "-c", "cat >/dev/null; exit 3"}, text));
  // Exiting without reading breaks the pipe, which must not end this process.
  EXPECT_FALSE(RunWithInput({"false"}, std::string(1 << 22, 'x')));
}

}  // namespace
}  // namespace zelto::platform
