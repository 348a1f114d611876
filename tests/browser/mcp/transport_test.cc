// The MCP server's HTTP and SSE transport, driven over raw loopback sockets.
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "browser/mcp/server.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::FakeMcpController;
using testing::HttpExchange;
using testing::HttpReply;
using testing::HttpRequestText;
using testing::ParseHttpReply;
using testing::PortBlocker;
using testing::RawClient;
using testing::TempDir;
using testing::UiTaskThread;

constexpr char kPing[] = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
// Replies are compared as text, so the key order matters: the server writes keys alphabetically,
// whatever order the request used.
constexpr char kPong[] = R"({"id":5,"jsonrpc":"2.0","result":{}})";

// Each test gets an enabled server of its own and talks to it over real sockets. Requests that
// need dispatch pass through the counting poster to the `ui_` thread, so a test can see from
// `posted_` whether a request got that far, and can hold `ui_` to keep it unanswered.
class McpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A whole range is asked for, not one port, because the server moves up to the next port when
    // the configured one is taken.
    base_port_ = testing::FreePortRange(40);
    ASSERT_GT(base_port_, 0);
    server_ = std::make_unique<McpServer>(&controller_, dir_.path(), nullptr,
                                          [this](std::function<void()> task) {
                                            // Counted before the task is handed on, so the count
                                            // rises even while the UI thread is held. It is atomic
                                            // because the test reads it from another thread.
                                            ++posted_;
                                            poster_(std::move(task));
                                          });
    // Has to come before SetEnabled so that changed limits apply from the first connection. The
    // call is made in SetUp because a virtual call in the constructor would not reach the derived
    // fixture.
    Configure(*server_);
    server_->SetPort(base_port_);
    server_->SetEnabled(true);
    ASSERT_TRUE(server_->running());
    port_ = server_->bound_port();
  }
  virtual void Configure(McpServer& server) {}

  // Reads the token at the time of the call. After a reset this gives the new one, so a test that
  // wants the old header must save it first.
  std::string Bearer() const { return "Authorization: Bearer " + server_->token(); }
  HttpReply Post(const std::string& target, const std::string& body,
                 std::vector<std::string> headers = {}) {
    return HttpExchange(port_, HttpRequestText("POST", target, port_, body, headers));
  }
  HttpReply Get(const std::string& target, std::vector<std::string> headers = {}) {
    return HttpExchange(port_, HttpRequestText("GET", target, port_, "", headers));
  }

  // Opens an SSE stream and returns its session id (empty on failure).
  std::string OpenStream(RawClient& client, const std::string& target) {
    std::string received;
    client.Send(HttpRequestText("GET", target, port_, "", {Bearer()}));
    if (!client.ReadUntil("\n\n", &received) || received.find("\r\n\r\n") == std::string::npos) return {};
    while (received.find("\n\n", received.find("\r\n\r\n") + 4) == std::string::npos) {
      if (!client.ReadUntil("sessionId", &received)) return {};
      client.ReadUntil("\n\n", &received);
    }
    std::smatch match;
    // The id must be exactly 32 lower-case hex digits, and the endpoint event must be the last
    // thing received. Anything else counts as a failure to open.
    std::regex endpoint("event: endpoint\ndata: /messages\\?sessionId=([0-9a-f]{32})\n\n$");
    if (!std::regex_search(received, match, endpoint)) return {};
    // Kept so that a test can check the response head. The next stream opened replaces it.
    head_ = received;
    return match[1];
  }

  testing::NoPortVariable no_port_variable_;
  TempDir dir_;
  FakeMcpController controller_;
  UiTaskThread ui_;
  UiTaskPoster poster_ = ui_.Poster();
  std::atomic<int> posted_{0};
  // Declared after the controller, the UI thread, the poster and the counter, so it is destroyed
  // before them. Its poster captures `this` and uses those members.
  std::unique_ptr<McpServer> server_;
  int base_port_ = 0;
  int port_ = 0;
  std::string head_;
};

// No Authorization header is sent to these routes. All three give the same body, which names the
// bound port.
TEST_F(McpTransportTest, InformationRoutesNeedNoToken) {
  for (const char* target : {"/health", "/mcp/info", "/"}) {
    SCOPED_TRACE(target);
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(reply.headers["cache-control"], "no-store");
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    EXPECT_EQ(reply.body, R"({"app":"Tarvok","ok":true,"port":)" + std::to_string(port_) +
                              R"(,"protocolVersion":"2024-11-05","tools":20,"version":"0.3.8"})");
  }
}

TEST_F(McpTransportTest, RoutesAreMatchedExactly) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // A trailing slash, a longer name or another letter case does not match, and a query is accepted
  // on /mcp but not on /rpc. /messagefoo shows that the message route is matched by its beginning.
  // All requests carry the token, so a 404 comes from the route alone.
  const Case cases[] = {
      {"GET", "/sse/", 404},       {"GET", "/ssex", 404},        {"GET", "/MCP", 404},
      {"POST", "/rpc?x=1", 404},   {"PUT", "/mcp", 404},         {"DELETE", "/sse", 404},
      {"POST", "/rpc", 200},       {"POST", "/mcp?x=1", 200},    {"POST", "/mcp", 200},
      {"POST", "/messagefoo", 202}, {"POST", "/message", 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpReply reply = HttpExchange(port_, HttpRequestText(c.method, c.target, port_, kPing, {Bearer()}));
    EXPECT_EQ(reply.status, c.status);
    // Even the 202 replies of the message routes carry the answer in their body.
    EXPECT_EQ(reply.body, c.status == 404 ? R"({"ok":false,"error":"Not found"})" : kPong);
  }
}

TEST_F(McpTransportTest, HostAndOriginAreCheckedBeforeAnythingElse) {
  // The server sits one port above the configured one, which is taken.
  server_->SetEnabled(false);
  // The server must be off first, or it would still hold the port that the blocker needs. Enabled
  // again, it finds that port taken and binds the next one.
  PortBlocker blocker(base_port_);
  server_->SetEnabled(true);
  ASSERT_EQ(server_->bound_port(), base_port_ + 1);
  port_ = base_port_ + 1;
  const std::string bound = std::to_string(port_);

  struct Case {
    std::string head;
    int status;
  };
  const std::string token = server_->token();
  // The Host must name the bound port, so the configured one is refused, as are a Host without a
  // port, a missing Host and upper-case LOCALHOST. An Origin with a value is refused even when it
  // is the server's own address, while an empty one counts as none.
  const Case cases[] = {
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(base_port_), 403},
      {"POST /mcp HTTP/1.1\r\nHost: LOCALHOST:" + bound, 403},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1", 403},
      {"POST /mcp HTTP/1.1", 403},
      {"POST /mcp HTTP/1.1\r\nHost: [::1]:" + bound, 200},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + bound, 200},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + bound + "\r\nOrigin: null", 403},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + bound + "\r\nOrigin: http://127.0.0.1:" + bound, 403},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + bound + "\r\nOrigin: ", 200},
      {"OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + bound, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Each request carries the right token and a valid body, so a 403 can only come from the head
    // fields under test.
    HttpReply reply = HttpExchange(port_, c.head + "\r\nAuthorization: Bearer " + token +
                                              "\r\nContent-Length: " + std::to_string(strlen(kPing)) +
                                              "\r\n\r\n" + kPing);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, R"({"error":"Forbidden"})");
    }
  }
}

TEST_F(McpTransportTest, TokenSourcesAreTriedInOrder) {
  const std::string token = server_->token();
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
  };
  // The X-Tarvok-Token header is consulted first, and a wrong value there ends the search. The
  // scheme name may be in lower case, but the token must match in full: a trailing blank or only
  // its first 32 characters gives 401.
  const Case cases[] = {
      {"no token", "/mcp", {}, kPing, 401},
      {"header", "/mcp", {"X-Tarvok-Token: " + token}, kPing, 200},
      {"wrong header is not rescued by a right bearer", "/mcp",
       {"X-Tarvok-Token: " + std::string(64, '0'), "Authorization: Bearer " + token}, kPing, 401},
      {"lower-case bearer", "/mcp", {"Authorization: bearer " + token}, kPing, 200},
      {"bearer without token", "/mcp", {"Authorization: Bearer "}, kPing, 401},
      {"token with trailing blank", "/mcp", {"Authorization: Bearer " + token + " "}, kPing, 401},
      {"query token", "/mcp?token=" + token + "&x=1", {}, kPing, 200},
      {"half a token", "/mcp?token=" + token.substr(0, 32), {}, kPing, 401},
      {"unauthorised garbage is 401, not 400", "/mcp", {}, "not json", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = Post(c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(reply.body, R"({"error":"Unauthorized"})");
    }
  }
}

TEST_F(McpTransportTest, BodiesFollowTheContentLengthRules) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // Ends after the bearer line without the blank line, so each case can add its own length header
  // and close the head itself.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + Bearer() + "\r\n";

  // The first of two Content-Length headers counts.
  HttpReply twice = HttpExchange(port_, head + "Content-Length: " + std::to_string(strlen(kPing)) +
                                            "\r\nContent-Length: 3\r\n\r\n" + kPing);
  EXPECT_EQ(twice.body, kPong);

  // Above the limit counts as no body at all.
  HttpReply too_big = HttpExchange(port_, head + "Content-Length: 8388609\r\n\r\n" + kPing);
  EXPECT_EQ(too_big.status, 400);
  EXPECT_EQ(too_big.body, parse_error);

  HttpReply chunked = HttpExchange(port_, head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 400);

  // Exactly at the limit is read whole.
  std::string big = R"({"id":5,"method":"ping","pad":")";
  // The text so far is 31 bytes and the closing quote and brace take 2, so 8388608 - 31 - 2 =
  // 8388575 filler bytes bring the body exactly to the limit.
  big += std::string(8388608 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 8388608u);
  HttpReply at_limit = HttpExchange(port_, head + "Content-Length: 8388608\r\n\r\n" + big);
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, R"({"id":5,"jsonrpc":"2.0","result":{}})");

  // A body cut short by a half-close is served as it is.
  RawClient short_body(port_);
  // Announces 100 bytes but sends 7. The half-close ends only the sending side, so the client can
  // still read the reply.
  short_body.Send(head + "Content-Length: 100\r\n\r\n{\"id\":1");
  short_body.HalfClose();
  HttpReply cut = ParseHttpReply(short_body.ReadAll());
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.body, parse_error);
}

// A body nested far deeper than any request needs would overflow the stack of
// the thread that copies it: it is answered as unparsable, whether the whole
// request or only its arguments are nested, and the server keeps serving.
TEST_F(McpTransportTest, DeeplyNestedBodiesAreAParseError) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // Taken so the test can show that these bodies are refused before anything is posted to the UI
  // thread.
  const int before = posted_;
  // Nesting 1000000 deep takes 2000000 bytes of brackets, well below the body limit, so the
  // refusal is due to the depth and not the size.
  for (size_t depth : {150000u, 1000000u}) {
    SCOPED_TRACE(depth);
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    for (const std::string& body :
         {nested, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_tabs","arguments":{"x":)" +
                      nested + "}}}"}) {
      HttpReply reply = Post("/mcp", body, {Bearer()});
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, parse_error);
    }
  }
  EXPECT_EQ(posted_, before);
  // Comes after the count is compared, because this ping is itself dispatched and would raise it.
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
}

TEST_F(McpTransportTest, RequestSplitOverManySmallPacketsIsServedWhenComplete) {
  const std::string request = HttpRequestText("POST", "/mcp", port_, kPing, {Bearer()});
  RawClient client(port_);
  // Three bytes at a time means that the four-byte end of the head is always split over two sends,
  // so the server has to recognise it across reads.
  for (size_t i = 0; i < request.size(); i += 3) {
    ASSERT_TRUE(client.Send(request.substr(i, 3)));
    std::this_thread::yield();
  }
  EXPECT_EQ(ParseHttpReply(client.ReadAll()).body, kPong);
}

TEST_F(McpTransportTest, NotificationsAreAcknowledgedWithoutDispatch) {
  const int before = posted_;
  HttpReply reply = Post("/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {Bearer()});
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.headers["content-length"], "0");
  EXPECT_EQ(posted_, before);

  // An id that is present but null still asks for an answer, unlike the message above, which has
  // none.
  EXPECT_EQ(Post("/mcp", R"({"id":null,"method":"ping"})", {Bearer()}).body,
            R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(Post("/mcp", R"([{"id":1,"method":"ping"}])", {Bearer()}).body,
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
  // Both requests count. The array is refused as a batch, but only after it was posted, so its
  // error comes from the dispatch and not from the transport.
  EXPECT_EQ(posted_, before + 2);
}

TEST_F(McpTransportTest, SseStreamGetsEndpointAndItsSessionsAnswers) {
  RawClient stream(port_), other(port_);
  std::string session = OpenStream(stream, "/sse");
  ASSERT_FALSE(session.empty()) << head_;
  // rfind with position 0 can only match at the very start, so this is a check that the reply
  // begins with exactly these bytes. It has to come before the next OpenStream, which overwrites
  // `head_`.
  EXPECT_EQ(head_.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                        "Connection: keep-alive\r\n\r\nevent: endpoint\n",
                        0),
            0u);
  // GET on /mcp opens a stream as /sse does, with or without a query.
  std::string other_session = OpenStream(other, "/mcp?probe=1");
  ASSERT_FALSE(other_session.empty());
  EXPECT_NE(session, other_session);

  // The session id alone authorises, and the answer goes to that stream only.
  HttpReply reply = Post("/messages?sessionId=" + session, kPing);
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, kPong);
  std::string received;
  EXPECT_TRUE(stream.ReadUntil("\n\n", &received));
  EXPECT_EQ(received, std::string("event: message\ndata: ") + kPong + "\n\n");

  // Without a session id the answer comes back on the response alone; with
  // one that names no stream it goes nowhere else either.
  EXPECT_EQ(Post("/messages", kPing, {Bearer()}).body, kPong);
  EXPECT_EQ(Post("/messages?sessionId=" + std::string(32, 'a'), kPing, {Bearer()}).body, kPong);
  EXPECT_EQ(Post("/messages?sessionId=" + std::string(32, 'a'), kPing).status, 401);
  std::string nothing;
  // Absence can only be shown by waiting. The replies above have already arrived, so a stray event
  // would have the 300 ms to turn up here.
  EXPECT_FALSE(other.ReadUntil("event: message", &nothing, 300)) << nothing;
  EXPECT_FALSE(stream.ReadUntil("event: message", &nothing, 50)) << nothing;

  // A closed stream's session no longer authorises.
  stream.Close();
  bool refused = false;
  // The server notices the closed socket in its own time, so the request is repeated up to 200
  // times, 10 ms apart, until the session is refused.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = Post("/messages?sessionId=" + session, kPing).status == 401;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
}

TEST_F(McpTransportTest, SseStreamNeedsTheToken) {
  EXPECT_EQ(Get("/sse").status, 401);
  EXPECT_EQ(Get("/mcp?token=wrong").status, 401);
}

// This process's resident memory in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// /proc/self/task has one entry per live thread, so the count takes in the test's own threads as
// well as the server's.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Builds a head that promises `length` bytes without sending them. `extra_header` must bring its
// own line end, or it would run into the Content-Length line. By default there is no token.
std::string HeadAnnouncing(int port, size_t length, const std::string& extra_header = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_header +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST_F(McpTransportTest, RefusesAClientWithoutTheTokenBeforeItsBody) {
  // Nothing of the announced body is sent: the refusal comes from the head.
  RawClient client(port_);
  client.Send(HeadAnnouncing(port_, 8388608));
  EXPECT_EQ(ParseHttpReply(client.ReadAll(5000)).status, 401);
  RawClient foreign(port_);
  // This client has the right token and is still refused, for its Origin, and that too is decided
  // before any of the body arrives.
  foreign.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + Bearer() +
               "\r\nOrigin: https://evil.test\r\nContent-Length: 8388608\r\n\r\n");
  EXPECT_EQ(ParseHttpReply(foreign.ReadAll(5000)).status, 403);
}

TEST_F(McpTransportTest, ManyClientsAnnouncingLargeBodiesWithoutTheTokenCostNoMemory) {
  // Server and clients share this process, so the figure covers both. The 1 MiB buffer allocated
  // next falls within the allowance checked at the end.
  const size_t before = ResidentBytes();
  const std::string body_part(1 << 20, 'x');
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 200; ++i) {
    auto client = std::make_unique<RawClient>(port_);
    ASSERT_TRUE(client->connected());
    client->Send(HeadAnnouncing(port_, 8388608));
    client->Send(body_part);  // fails once the server has refused
    flood.push_back(std::move(client));
  }
  // A client with the token is answered meanwhile.
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
  int refused = 0;
  for (auto& client : flood) refused += ParseHttpReply(client->ReadAll(5000)).status == 401;
  EXPECT_EQ(refused, 200);
  // The clients go before memory is measured, so what they hold is not charged to the server.
  // Holding the 1 MiB parts alone would come to 200 MiB, far over the 10 MiB allowed.
  flood.clear();
  EXPECT_LT(ResidentBytes(), before + (10u << 20)) << "resident before: " << before;
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
}

TEST_F(McpTransportTest, BodiesShareOneBudgetAcrossConnections) {
  // Four bodies of the largest size fit at once beside small ones: of five
  // such requests whose bodies are slow to come, one is refused at once,
  // whichever it is, and the others wait for their bodies.
  std::vector<std::unique_ptr<RawClient>> large;
  // The token lets each request past the head check, so it is the announced size that counts. Five
  // times 8 MiB is 40 MiB, while only one byte of each body is sent.
  for (int i = 0; i < 5; ++i) {
    large.push_back(std::make_unique<RawClient>(port_));
    large.back()->Send(HeadAnnouncing(port_, 8388608, Bearer() + "\r\n") + "{");
  }
  std::vector<std::string> heads(large.size());
  int refused = -1;
  // Which request loses depends on timing, so each connection is polled for 50 ms in turn until
  // one has a complete head. `heads` keeps whatever arrived for the later checks.
  for (int round = 0; round < 100 && refused < 0; ++round) {
    for (size_t i = 0; i < large.size() && refused < 0; ++i) {
      if (large[i]->ReadUntil("\r\n\r\n", &heads[i], 50)) refused = static_cast<int>(i);
    }
  }
  ASSERT_GE(refused, 0) << "no request was refused";
  EXPECT_EQ(heads[refused].rfind("HTTP/1.1 503 ", 0), 0u) << heads[refused];
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);  // a small body still fits
  for (size_t i = 0; i < large.size(); ++i) {
    if (static_cast<int>(i) == refused) continue;
    EXPECT_EQ(heads[i], "") << "request " << i << " was answered before its body came";
    // Served with its short body once the client ends it.
    large[i]->HalfClose();
    // The body is the single byte "{", so once the half-close ends it the answer is a parse error.
    // The 400 shows that the request was accepted and waited for its body.
    EXPECT_EQ(ParseHttpReply(heads[i] + large[i]->ReadAll(5000)).status, 400);
  }
}

// Shortens the limits so that the timeouts can be seen within a test. SetUp calls Configure before
// the server is enabled.
class McpTransportShortLimitsTest : public McpTransportTest {
  void Configure(McpServer& server) override {
    server.SetRpcWaitLimitForTesting(std::chrono::milliseconds(300));
    server.SetSseKeepAliveIntervalForTesting(std::chrono::milliseconds(100));
    server.SetRequestReadLimitForTesting(std::chrono::milliseconds(300));
  }
};

TEST_F(McpTransportShortLimitsTest, UnansweredRequestTimesOutWithItsId) {
  // With the UI thread held, the ping is posted but not run, so the 300 ms limit for an answer
  // expires. The error arrives with HTTP status 200, because the failure is reported in JSON-RPC.
  ui_.Hold(true);
  HttpReply reply = Post("/mcp", R"({"id":"slow","method":"ping"})", {Bearer()});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"error":{"code":-32001,"message":"MCP tool execution timed out"},"id":"slow","jsonrpc":"2.0"})");
  // The late answer is dropped without harm.
  ui_.Hold(false);
  ui_.RunAndWait([] {});
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
}

TEST_F(McpTransportShortLimitsTest, QuietStreamsGetKeepAliveComments) {
  RawClient stream(port_);
  ASSERT_FALSE(OpenStream(stream, "/sse").empty());
  std::string received;
  // Nothing is sent to this session, so only the 100 ms timer can produce this text. In an event
  // stream a line starting with a colon is a comment, which clients ignore.
  EXPECT_TRUE(stream.ReadUntil(": keep-alive\n", &received, 5000));
}

TEST_F(McpTransportShortLimitsTest, SlowAndEndlessClientsAreCutOff) {
  RawClient slow(port_);
  // The blank line that ends the head never comes, so the 300 ms read limit expires.
  slow.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
  HttpReply timed_out = ParseHttpReply(slow.ReadAll(5000));
  EXPECT_EQ(timed_out.status, 408);

  RawClient slow_body(port_);
  // Here the head is complete and the token right, but 49 of the 50 bytes are missing. The
  // connection stays open, so this is a timeout (408) and not the 400 that a half-closed body
  // gets.
  slow_body.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                 Bearer() + "\r\nContent-Length: 50\r\n\r\n{");
  EXPECT_EQ(ParseHttpReply(slow_body.ReadAll(5000)).status, 408);

  RawClient endless(port_);
  // A single header of 70000 bytes that never ends is refused for its size. The 431 tells this
  // from the 408 of a head that is merely slow.
  endless.Send("GET / HTTP/1.1\r\nX-Filler: " + std::string(70000, 'a'));
  EXPECT_EQ(ParseHttpReply(endless.ReadAll(5000)).status, 431);
}

TEST_F(McpTransportTest, IdleAndSlowClientsWithoutTheTokenHoldNoSlotAndNoThread) {
  // More silent connections than there are request slots, and some that send
  // their heads slowly, all without the token: none gets a thread, and a
  // client with the token is served beside them while they are all open.
  const size_t threads_before = ThreadCount();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 150; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected());
    // Every third client sends a head without its end, which makes 50 slow clients among 100
    // silent ones.
    if (i % 3 == 0) idle.back()->Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
  }
  std::atomic<bool> answered{false};
  // The request runs on another thread so that this one can sample the thread count while it is
  // served.
  std::thread agent([&] { answered = Post("/mcp", kPing, {Bearer()}).body == kPong; });
  size_t most = 0;
  while (!answered) {
    most = std::max(most, ThreadCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  agent.join();
  // The agent's own thread and the ping's.
  EXPECT_LE(most, threads_before + 2);
}

TEST_F(McpTransportTest, ConnectionsBeyondTheHeadBudgetPushTheOldestOut) {
  // Past the heads read at once, the oldest silent connection gives its place
  // to each newcomer, so a client with the token always gets in.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
  // Dropped without a reply, which tells it from a head that timed out.
  std::string received;
  // The vector is in the order of connecting, so the front one is the oldest and the first to be
  // dropped.
  EXPECT_TRUE(idle.front()->WaitForClose(&received, 5000));
  EXPECT_EQ(received, "");
}

TEST_F(McpTransportTest, DisablingEndsStreamsAndAnswersQueuedRequests) {
  RawClient stream(port_);
  ASSERT_FALSE(OpenStream(stream, "/sse").empty());
  // Held before the ping is sent, so the ping is sure to be still queued when the server is
  // switched off. The wait on `posted_` below works because opening the stream posts nothing.
  ui_.Hold(true);
  RawClient pending(port_);
  pending.Send(HttpRequestText("POST", "/mcp", port_, R"({"id":9,"method":"ping"})", {Bearer()}));
  while (posted_ == 0) std::this_thread::yield();
  server_->SetEnabled(false);
  std::string rest;
  EXPECT_TRUE(stream.WaitForClose(&rest, 2000));
  // The UI thread is released before the answer is read. The shutdown test below reads its answer
  // while the thread is still held.
  ui_.Hold(false);
  EXPECT_EQ(ParseHttpReply(pending.ReadAll()).body,
            R"({"error":{"code":-32000,"message":"Browser is shutting down"},"id":9,"jsonrpc":"2.0"})");
}

TEST_F(McpTransportTest, ShutdownAnswersRequestsInFlightAndWaitsForThem) {
  RawClient stream(port_);
  ASSERT_FALSE(OpenStream(stream, "/sse").empty());
  ui_.Hold(true);
  RawClient pending(port_);
  pending.Send(HttpRequestText("POST", "/mcp", port_, R"({"id":"p","method":"ping"})", {Bearer()}));
  while (posted_ == 0) std::this_thread::yield();
  // A connection whose head is incomplete has no request to answer, so it is expected to close
  // without a byte.
  RawClient idle(port_);
  idle.Send("GET / HTTP/1.1\r\n");

  const auto started = std::chrono::steady_clock::now();
  // The UI thread is still held here, so the destructor must not wait for it to run the queued
  // ping, or neither would ever finish. The answer read next therefore comes from the shutdown
  // itself.
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(ParseHttpReply(pending.ReadAll()).body,
            R"({"error":{"code":-32000,"message":"Browser is shutting down"},"id":"p","jsonrpc":"2.0"})");
  std::string idle_received;
  EXPECT_TRUE(idle.WaitForClose(&idle_received, 2000));
  EXPECT_EQ(idle_received, "");
  std::string stream_rest;
  EXPECT_TRUE(stream.WaitForClose(&stream_rest, 2000));
  ui_.Hold(false);  // the queued task finds the server gone and does nothing harmful
  ui_.RunAndWait([] {});
}

TEST_F(McpTransportTest, ResetTokenEndsStreamsAndRetiresTheOldToken) {
  RawClient stream(port_);
  ASSERT_FALSE(OpenStream(stream, "/sse").empty());
  // Saved before the reset, because Bearer() would give the new token afterwards.
  const std::string old_bearer = Bearer();
  server_->ResetToken();
  std::string rest;
  EXPECT_TRUE(stream.WaitForClose(&rest, 2000));
  EXPECT_EQ(Post("/mcp", kPing, {old_bearer}).status, 401);
  // `port_` is not read again: the server goes on serving on the same port with the new token.
  EXPECT_EQ(Post("/mcp", kPing, {Bearer()}).body, kPong);
}

}  // namespace
}  // namespace zelto

namespace zelto {
namespace {

// The browser's UI thread is the GLib main loop: requests posted there are
// dispatched on the thread that spins it.
class ThreadRecordingController : public testing::FakeMcpController {
 public:
  // Notes which thread calls in while a tool call is dispatched. If it were not called,
  // `dispatch_thread` would keep its default value, which equals no running thread, and the final
  // check would fail.
  std::string DefaultProxy() const override {
    dispatch_thread = std::this_thread::get_id();
    return "direct";
  }
  // Mutable because the overridden method is const. The test reads it on the thread that spins the
  // loop, after the client has been joined.
  mutable std::thread::id dispatch_thread;
};

TEST(McpTransportMainLoopTest, RequestsAreDispatchedOnTheMainLoop) {
  testing::NoPortVariable no_port_variable;
  TempDir dir;
  ThreadRecordingController controller;
  UiTaskPoster post_to_main_loop = [](std::function<void()> task) {
    // The task has to outlive this call, so it is moved to the heap. GLib calls the last function
    // when the source is destroyed, which frees the task whether or not it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Removes the source after one run, otherwise the loop would dispatch the same request
          // again and again.
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  McpServer server(&controller, dir.path(), nullptr, post_to_main_loop);
  server.SetPort(testing::FreePortRange(40));
  server.SetEnabled(true);
  // Checked before the client thread exists: leaving the test while a std::thread is still
  // joinable would end the process.
  ASSERT_TRUE(server.running());
  const int port = server.bound_port();
  const std::string bearer = "Authorization: Bearer " + server.token();

  std::atomic<bool> done{false};
  HttpReply reply;
  std::thread client([&] {
    reply = HttpExchange(port, HttpRequestText("POST", "/mcp", port,
                                               R"({"id":1,"method":"tools/call","params":{"name":"x"}})",
                                               {bearer}));
    done = true;
    // The loop below blocks until a source is ready, and no further task may follow the reply. The
    // wakeup, sent after `done` is set, lets it see the flag.
    g_main_context_wakeup(nullptr);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, true);
  // `reply` is a plain variable filled by the client thread, so it is read only after the join.
  client.join();
  EXPECT_EQ(json::Parse(reply.body)["result"]["isError"], true);
  // The sockets are served on other threads, so equality with this thread, which spins the main
  // loop, shows that the call went through the poster.
  EXPECT_EQ(controller.dispatch_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace zelto
