// Settings, token, ports and the discovery file of the MCP server.
#include "browser/mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include "core/files.h"
#include "support/mcp_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::FakeMcpController;
using testing::FileMode;
using testing::PortBlocker;
using testing::TempDir;
using testing::UiTaskThread;
using testing::WriteFileForTest;

// Checks how McpServer loads, repairs and writes its settings in mcp.json and how it chooses its
// listening port. The constructor already reads the file and the environment, so a test has to put
// both in place before it calls MakeServer. After Start or a setter, the tests compare the
// accessors, ToJson and the file read back through ReadDiscoveryFile. changes_ counts the calls of
// the server's change callback.
class McpServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<McpServer> MakeServer() {
    return std::make_unique<McpServer>(&controller_, dir_.path(), [this] { ++changes_; },
                                       ui_.Poster());
  }
  json::Value ReadDiscoveryFile() {
    // A missing file is read as empty text, which is not a JSON object, so the callers' checks
    // fail instead of crashing on an empty optional.
    return json::Parse(core::ReadFile(dir_.Child("mcp.json")).value_or(""));
  }

  testing::NoPortVariable no_port_variable_;
  TempDir dir_;
  FakeMcpController controller_;
  UiTaskThread ui_;
  int changes_ = 0;
};

// The form of a generated token. It is stricter than what loading accepts, since a stored
// upper-case token is kept.
bool IsLowerHexToken(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

TEST_F(McpServerTest, FirstStartWritesDisabledDiscoveryFileWithFreshToken) {
  auto server = MakeServer();
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("mcp.json")));  // construction writes nothing
  // Start writes the file even though the server is disabled.
  server->Start();

  json::Value file = ReadDiscoveryFile();
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file.size(), 11u);
  EXPECT_EQ(file["configuredPort"], 19527);
  // With no listener, port repeats the configured port, and the two URLs are built from it.
  EXPECT_EQ(file["port"], 19527);
  EXPECT_EQ(file["enabled"], false);
  EXPECT_EQ(file["running"], false);
  EXPECT_EQ(file["host"], "127.0.0.1");
  EXPECT_EQ(file["httpUrl"], "http://127.0.0.1:19527/mcp");
  EXPECT_EQ(file["sseUrl"], "http://127.0.0.1:19527/sse");
  EXPECT_EQ(file["version"], "0.3.8");
  EXPECT_EQ(file["pid"], getpid());
  EXPECT_EQ(file["executablePath"], McpServer::CurrentExecutablePath());
  EXPECT_TRUE(IsLowerHexToken(file["token"].get<std::string>()));
  EXPECT_EQ(file["token"], server->token());
  EXPECT_EQ(FileMode(dir_.Child("mcp.json")), 0600);

  // Indented by two, members sorted, no line break after the closing brace.
  std::string text = *core::ReadFile(dir_.Child("mcp.json"));
  EXPECT_EQ(text.rfind("{\n  \"configuredPort\": 19527,\n  \"enabled\": false,", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
}

// Both the old file and a left-over temporary file are readable by others. If the new text were
// written into that temporary file and moved into place, its 0644 would carry over to mcp.json.
TEST_F(McpServerTest, DiscoveryFileIsOwnerOnlyEvenOverAWiderOldFile) {
  WriteFileForTest(dir_.Child("mcp.json"), R"({"enabled": false})");
  chmod(dir_.Child("mcp.json").c_str(), 0644);
  WriteFileForTest(dir_.Child("mcp.json.tmp"), "left over");
  chmod(dir_.Child("mcp.json.tmp").c_str(), 0644);

  auto server = MakeServer();
  server->Start();
  EXPECT_EQ(FileMode(dir_.Child("mcp.json")), 0600);
  EXPECT_EQ(ReadDiscoveryFile()["token"], server->token());
}

// The variable comes before configuredPort, configuredPort before port, and 19527 is used when the
// chosen source has no valid value. There is no step back to the next source: with the variable
// set to "word", the file's 20001 is ignored and the port is 19527.
TEST_F(McpServerTest, LoadConfigTakesPortsAndTokensByTheirRules) {
  const std::string upper(64, 'A');
  struct Case {
    const char* name;
    std::string file;
    const char* variable;  // nullptr: unset
    int32_t port;
    bool enabled;
    std::string token;  // empty: a fresh one is expected
  };
  // Numbers in the file are truncated, so 20002.9 gives 20002, but a string is not converted. The
  // variable is read up to the first character that does not fit, so "  +21001xyz" gives 21001.
  const Case cases[] = {
      {"configured wins over port", R"({"port": 20000, "configuredPort": 20001})", nullptr, 20001,
       false, ""},
      {"port alone", R"({"port": 20000})", nullptr, 20000, false, ""},
      {"fraction truncated", R"({"configuredPort": 20002.9})", nullptr, 20002, false, ""},
      {"port too low", R"({"port": 80})", nullptr, 19527, false, ""},
      {"port as string", R"({"port": "20000"})", nullptr, 19527, false, ""},
      {"variable wins", R"({"configuredPort": 20001})", "21000", 21000, false, ""},
      {"variable with trailing text", "{}", "  +21001xyz", 21001, false, ""},
      {"unusable variable still hides the file", R"({"configuredPort": 20001})", "word", 19527,
       false, ""},
      {"variable out of range", R"({"configuredPort": 20001})", "70000", 19527, false, ""},
      {"enabled", R"({"enabled": true})", nullptr, 19527, true, ""},
      {"enabled as string", R"({"enabled": "true"})", nullptr, 19527, false, ""},
      {"upper-case token kept", R"({"token": ")" + upper + R"("})", nullptr, 19527, false,
       upper},
      {"not JSON", "{port", nullptr, 19527, false, ""},
      {"array", "[1]", nullptr, 19527, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileForTest(dir_.Child("mcp.json"), c.file);
    // Declared inside the loop, so that one case's setting does not reach the next.
    testing::ScopedEnv variable;
    if (c.variable) variable.Set("ZELTO_MCP_PORT", c.variable);
    auto server = MakeServer();
    EXPECT_EQ(server->configured_port(), c.port);
    EXPECT_EQ(server->enabled(), c.enabled);
    if (c.token.empty()) {
      EXPECT_TRUE(IsLowerHexToken(server->token())) << server->token();
    } else {
      EXPECT_EQ(server->token(), c.token);
    }
  }
}

// Settings are picked out of text that no longer parses as long as each one is complete. The
// original text is then kept in mcp.corrupt.json.
TEST_F(McpServerTest, ADamagedFileIsKeptAsideAndItsLegibleSettingsStay) {
  const std::string token(64, 'b');
  const std::string whole = R"({"configuredPort": 20005, "enabled": true, "token": ")" + token + R"("})";
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
    int32_t port;
    bool token_kept;
  };
  // Cutting three characters removes the brace, the closing quote and one b, which leaves an
  // unfinished token of 63, so a new one is made. Cutting one removes just the brace and the token
  // survives. The case with the bad byte has no port and gets 19527.
  const Case cases[] = {
      {"truncated", whole.substr(0, whole.size() - 3), true, 20005, false},
      {"cut after the token", whole.substr(0, whole.size() - 1), true, 20005, true},
      {"trailing garbage", whole + "\x01\x02", true, 20005, true},
      {"invalid UTF-8 elsewhere", R"({"enabled": true, "note": "caf)" "\xE9" R"(", "token": ")" + token + R"("})", true,
       19527, true},
      {"garbage", "\x7f\x45\x4c\x46 not json", false, 19527, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a copy set aside by one case cannot satisfy the next.
    TempDir dir;
    WriteFileForTest(dir.Child("mcp.json"), c.text);
    McpServer server(&controller_, dir.path(), [] {}, ui_.Poster());
    EXPECT_EQ(server.enabled(), c.enabled);
    EXPECT_EQ(server.configured_port(), c.port);
    EXPECT_EQ(server.token() == token, c.token_kept);
    // Text that becomes an object once its UTF-8 is repaired does not count as damaged, and no
    // copy is expected. Otherwise the copy must hold the original bytes unchanged.
    const bool parsed = json::ParseRepairingUtf8(c.text).is_object();
    EXPECT_EQ(core::ReadFile(dir.Child("mcp.corrupt.json")), parsed ? std::nullopt : std::optional(c.text));
  }
  // A directory in the file's place goes aside, so discovery works again.
  TempDir dir;
  std::filesystem::create_directories(dir.Child("mcp.json/inner"));
  McpServer server(&controller_, dir.path(), [] {}, ui_.Poster());
  // The inner directory shows that the whole tree was moved, and construction alone is enough for
  // that.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Child("mcp.corrupt.json/inner")));
}

TEST_F(McpServerTest, InvalidStoredTokensAreReplaced) {
  // One character too short, the right length with a letter that is not hexadecimal, and empty.
  for (const std::string& bad : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
    SCOPED_TRACE(bad);
    WriteFileForTest(dir_.Child("mcp.json"), json::Value{{"token", bad}}.dump());
    auto server = MakeServer();
    EXPECT_NE(server->token(), bad);
    EXPECT_TRUE(IsLowerHexToken(server->token()));
  }
}

TEST_F(McpServerTest, SetPortAndSetEnabledChangeOnlyWhatTheyMust) {
  auto server = MakeServer();
  server->Start();
  // Both values lie just outside the accepted range, and a refused port leaves the configured one
  // as it was.
  EXPECT_FALSE(server->SetPort(1024));
  EXPECT_FALSE(server->SetPort(65535));
  EXPECT_EQ(server->configured_port(), 19527);

  // Unchanged values write nothing and report nothing.
  std::filesystem::remove(dir_.Child("mcp.json"));
  // With the file removed, any write would bring it back, which makes an unwanted one visible.
  // Setting the current value still returns true.
  EXPECT_TRUE(server->SetPort(19527));
  EXPECT_TRUE(server->SetEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("mcp.json")));
  EXPECT_EQ(changes_, 0);

  EXPECT_TRUE(server->SetPort(20123));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(ReadDiscoveryFile()["configuredPort"], 20123);
  EXPECT_EQ(ReadDiscoveryFile()["port"], 20123);
}

// The first four ports are taken, so the listener ends up on base + 4. The configured port stays
// at base, and port and the URLs follow the listener.
TEST_F(McpServerTest, ListenerOnALaterPortIsReportedAsThePort) {
  const int base = testing::FreePortRange(40);
  ASSERT_GT(base, 0);
  PortBlocker b0(base), b1(base + 1), b2(base + 2), b3(base + 3);
  auto server = MakeServer();
  server->SetPort(base);
  server->SetEnabled(true);
  ASSERT_TRUE(server->running());
  EXPECT_EQ(server->bound_port(), base + 4);

  json::Value file = ReadDiscoveryFile();
  EXPECT_EQ(file["configuredPort"], base);
  EXPECT_EQ(file["port"], base + 4);
  EXPECT_EQ(file["running"], true);
  EXPECT_EQ(file["httpUrl"], "http://127.0.0.1:" + std::to_string(base + 4) + "/mcp");

  json::Value status = server->ToJson();
  EXPECT_EQ(status.size(), 9u);
  EXPECT_EQ(status["port"], base + 4);
  EXPECT_EQ(status["configuredPort"], base);
  EXPECT_EQ(status["toolCount"], 20);
  EXPECT_EQ(status["token"], server->token());
  EXPECT_EQ(status["sseUrl"], "http://127.0.0.1:" + std::to_string(base + 4) + "/sse");
  // The status shares many members with the file but leaves out the process details.
  EXPECT_FALSE(status.contains("pid"));
  EXPECT_FALSE(status.contains("host"));

  // Shutdown leaves the file as the last write made it.
  std::string before = *core::ReadFile(dir_.Child("mcp.json"));
  server.reset();
  EXPECT_EQ(*core::ReadFile(dir_.Child("mcp.json")), before);
}

TEST_F(McpServerTest, NoFreePortLeavesServerEnabledButNotListening) {
  const int base = testing::FreePortRange(40);
  ASSERT_GT(base, 0);
  std::vector<std::unique_ptr<PortBlocker>> blockers;
  // Occupies base to base + 39, the whole range the server is expected to try.
  for (int i = 0; i < 40; ++i) blockers.push_back(std::make_unique<PortBlocker>(base + i));

  // The warning goes to standard error; capture it to check it names the
  // configured port and never the token.
  std::string log_path = dir_.Child("stderr.log");
  // Keeps a copy of standard error so it can be restored. There is no ASSERT until then, because
  // an early return would leave the output redirected.
  int saved = dup(2);
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log, 2);
  auto server = MakeServer();
  server->SetPort(base);
  server->SetEnabled(true);
  // The token is changed during the capture, so the check at the end covers the new token, which
  // is the one token() returns by then.
  server->ResetToken();
  // Must come before the restoring dup2, or buffered text would go to the real standard error and
  // be absent from the log.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(log);

  EXPECT_TRUE(server->enabled());
  EXPECT_FALSE(server->running());
  // Without a listener the bound port is 0, while the file falls back to the configured port.
  EXPECT_EQ(server->bound_port(), 0);
  json::Value file = ReadDiscoveryFile();
  EXPECT_EQ(file["enabled"], true);
  EXPECT_EQ(file["running"], false);
  EXPECT_EQ(file["port"], base);

  std::string logged = *core::ReadFile(log_path);
  EXPECT_NE(logged.find("McpServer: could not bind local port starting at " + std::to_string(base)),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find(server->token()), std::string::npos);
}

// TCP ports end at 65535, so a search from 65534 has two candidates instead of forty. With both
// blocked, nothing may be listening.
TEST_F(McpServerTest, HighestConfiguredPortTriesOnlyTheTwoLastPorts) {
  PortBlocker last(65534), beyond(65535);
  // If another program holds one of the ports, the blocker cannot take it and the test is skipped.
  if (!last.ok() || !beyond.ok()) GTEST_SKIP() << "ports 65534 and 65535 are in use here";
  auto server = MakeServer();
  server->SetPort(65534);
  server->SetEnabled(true);
  EXPECT_FALSE(server->running());
}

TEST_F(McpServerTest, ResetTokenWritesTheNewTokenAndReportsTheChange) {
  auto server = MakeServer();
  server->Start();
  const std::string old_token = server->token();
  server->ResetToken();
  EXPECT_NE(server->token(), old_token);
  EXPECT_TRUE(IsLowerHexToken(server->token()));
  EXPECT_EQ(ReadDiscoveryFile()["token"], server->token());
  EXPECT_EQ(server->ToJson()["token"], server->token());
  // One report comes from the reset; Start adds none.
  EXPECT_EQ(changes_, 1);
}

TEST_F(McpServerTest, AccessTokensAreFreshEachTime) {
  std::string a = McpServer::NewAccessToken();
  std::string b = McpServer::NewAccessToken();
  EXPECT_TRUE(IsLowerHexToken(a));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelto
