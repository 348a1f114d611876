// The browser's own HTTP requests: bodies in memory and in files, the size
// limit that fails instead of cutting, headers, time limits, and
// cancellation.
#include "engine/url_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto::engine {
namespace {

using zelto::testing::SpinUntil;

// Turns the callback into a return value by running the main loop for up to 10 seconds; an empty
// optional means that no answer came.
std::optional<UrlResponse> Fetch(UrlRequestOptions options) {
  std::optional<UrlResponse> answer;
  // The returned handle is dropped at once, so a request has to go on without it.
  StartUrlRequest(std::move(options), [&](UrlResponse response) { answer = std::move(response); });
  SpinUntil([&] { return answer.has_value(); }, 10000);
  return answer;
}

TEST(UrlRequest, BodiesPastTheLimitFailAndLeaveNoFile) {
  zelto::testing::EnsureEngineStarted();
  zelto::testing::TestSite site;
  const std::string body(200000, 'b');
  site.Serve("/big", "application/octet-stream", body);
  zelto::testing::TempDir dir;

  UrlRequestOptions options;
  options.url = site.Url("127.0.0.1", "/big");
  options.max_body_bytes = 300000;
  std::optional<UrlResponse> whole = Fetch(options);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body);
  EXPECT_EQ(whole->headers["content-type"], "application/octet-stream");

  // With a path set, the body goes to that file, which only its owner may read, and the body in
  // memory stays empty.
  options.file_path = dir.Child("big.part");
  std::optional<UrlResponse> to_file = Fetch(options);
  ASSERT_TRUE(to_file);
  EXPECT_EQ(to_file->status, 200);
  EXPECT_TRUE(to_file->body.empty());
  EXPECT_EQ(zelto::testing::FileMode(options.file_path), 0600);

  // The 200000 bytes now exceed the limit, and the outcome is all or nothing: status 0, too_large
  // set, no partial body and no file left behind.
  options.max_body_bytes = 100000;
  for (const bool in_file : {false, true}) {
    SCOPED_TRACE(in_file ? "file" : "memory");
    options.file_path = in_file ? dir.Child("cut.part") : "";
    std::optional<UrlResponse> cut = Fetch(options);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 0);
    EXPECT_TRUE(cut->too_large);
    EXPECT_TRUE(cut->body.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.Child("cut.part")));
  }
}

TEST(UrlRequest, BadAddressesFailAndCancelledRequestsNeverAnswer) {
  zelto::testing::EnsureEngineStarted();
  // A scheme other than HTTP, text that is no URL, and a loopback port where no server is
  // expected. Each must still answer, with status 0 and an error text.
  for (const char* url : {"file:///etc/passwd", "not a url", "http://127.0.0.1:9/"}) {
    SCOPED_TRACE(url);
    UrlRequestOptions options;
    options.url = url;
    std::optional<UrlResponse> answer = Fetch(options);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    EXPECT_FALSE(answer->error.empty());
  }
  zelto::testing::TestSite site;
  bool answered = false;
  UrlRequestOptions options;
  options.url = site.Url("127.0.0.1", "/page");
  auto request = StartUrlRequest(options, [&](UrlResponse) { answered = true; });
  // Cancel comes before the main loop runs again, so no answer can have been delivered yet. The
  // 300 ms that follow give a stray callback time to show itself.
  request->Cancel();
  SpinUntil([] { return false; }, 300);
  EXPECT_FALSE(answered);
}

TEST(UrlRequest, AServerThatStopsMidBodyFailsAtTheDeadlineOrTheReadTimeOut) {
  zelto::testing::EnsureEngineStarted();
  zelto::testing::TestSite site;
  site.Trickle("/drip", "the start of a body");
  for (const bool with_deadline : {true, false}) {
    SCOPED_TRACE(with_deadline ? "deadline" : "read time-out");
    UrlRequestOptions options;
    options.url = site.Url("127.0.0.1", "/drip");
    // Just one limit is short in each round: a 1-second deadline beside a 60-second read time-out,
    // or a 1-second read time-out with the deadline at 0. Either ends well within the 10 seconds
    // Fetch waits.
    options.timeout_seconds = with_deadline ? 60 : 1;
    options.deadline_seconds = with_deadline ? 1 : 0;
    std::optional<UrlResponse> answer = Fetch(options);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    // The part that arrived before the stall is not handed out.
    EXPECT_TRUE(answer->body.empty());
    if (with_deadline) EXPECT_EQ(answer->error, "the answer took too long");
    else EXPECT_NE(answer->error, "the answer took too long");
  }
}

}  // namespace
}  // namespace zelto::engine
