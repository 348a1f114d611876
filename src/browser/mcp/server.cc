// Settings, access token, discovery file and status object of the MCP server.
// The network side is in transport.cc, the JSON-RPC dispatch in rpc.cc and
// the tools in tools.cc.
#include "browser/mcp/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>

#include "browser/mcp/protocol.h"
#include "browser/mcp/internal.h"
#include "common/schemes.h"
#include "core/files.h"
#include "engine/logging.h"

namespace zelto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsValidPort(long long port) {
  return port >= McpServer::kMinPort && port <= McpServer::kMaxPort;
}

bool IsValidToken(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A JSON number member as a whole number (fractions cut toward zero), or
// nothing for a missing member or one of another type.
std::optional<double> WholeNumberMember(const json::Value& object, const char* key) {
  const json::Value* member = json::Get(object, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  double value = std::trunc(json::Num(object, key, 0));
  if (std::isnan(value)) return std::nullopt;
  return value;
}

std::string UrlFor(int32_t port, const char* path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

std::optional<int32_t> PortFromEnvironment(bool* is_set) {
  const char* value = std::getenv("ZELTO_MCP_PORT");
  if (is_set) *is_set = value != nullptr;
  if (value == nullptr) return std::nullopt;
  errno = 0;
  long long port = std::strtoll(value, nullptr, 10);
  if (errno != 0 || !IsValidPort(port)) return std::nullopt;
  return static_cast<int32_t>(port);
}

McpServer::McpServer(McpController* controller, std::filesystem::path data_dir,
                     std::function<void()> on_changed, UiTaskPoster post_ui_task)
    : controller_(controller),
      data_dir_(std::move(data_dir)),
      config_path_(data_dir_ / "mcp.json"),
      on_changed_(std::move(on_changed)),
      post_ui_task_(std::move(post_ui_task)) {
  LoadConfig();
}

McpServer::~McpServer() {
  Shutdown();
  alive_.reset();
}

namespace {

// The value after `"key":` in a damaged text, as far as it can still be read:
// true, false, a whole number or a string without escapes. Null otherwise.
json::Value SalvageMember(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return nullptr;
  size_t i = at + quoted.size();
  const auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  skip_blanks();
  if (i >= text.size() || text[i] != ':') return nullptr;
  ++i;
  skip_blanks();
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("true")) return true;
  if (rest.starts_with("false")) return false;
  if (!rest.empty() && rest[0] == '"') {
    const size_t end = rest.find_first_of("\"\\", 1);
    if (end == std::string_view::npos || rest[end] != '"') return nullptr;
    return std::string(rest.substr(1, end - 1));
  }
  size_t digits = 0;
  while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')) return nullptr;
  return std::stoi(std::string(rest.substr(0, digits)));
}

// The settings a damaged mcp.json still shows.
json::Value SalvageConfig(std::string_view text) {
  json::Value config = json::Value::object();
  for (const char* key : {"enabled", "token", "port", "configuredPort"}) {
    json::Value value = SalvageMember(text, key);
    if (!value.is_null()) config[key] = std::move(value);
  }
  return config;
}

}  // namespace

void McpServer::LoadConfig() {
  bool variable_set = false;
  if (std::optional<int32_t> port = PortFromEnvironment(&variable_set)) configured_port_ = *port;

  const std::string path = config_path_.string();
  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(config_path_, error));
  std::optional<std::string> text =
      std::filesystem::is_regular_file(config_path_, error) ? core::ReadFile(path) : std::nullopt;
  json::Value config;
  if (text) {
    config = json::ParseRepairingUtf8(*text);
    // Members of the wrong type are damage too: the file is rewritten below
    // and would lose them for good.
    const auto mistyped = [&](const char* key, bool (json::Value::*is_type)() const noexcept) {
      const json::Value* member = json::Get(config, key);
      return member && !(member->*is_type)();
    };
    const bool damaged = !config.is_object() || mistyped("enabled", &json::Value::is_boolean) ||
                         mistyped("token", &json::Value::is_string) || mistyped("port", &json::Value::is_number) ||
                         mistyped("configuredPort", &json::Value::is_number);
    if (config.is_object() && damaged) {
      const std::string copy = core::KeepCorruptCopy(path, *text);
      LOG(ERROR) << "mcp.json has members of the wrong type; keeping the others; "
                 << core::DescribeCorruptCopy(copy, *text);
    } else if (damaged) {
      // The file is rewritten at every start; what it held stays beside it,
      // and the settings still legible in it are kept.
      const std::string copy = core::KeepCorruptCopy(path, *text);
      config = SalvageConfig(*text);
      LOG(ERROR) << "mcp.json is damaged; keeping the settings still legible in it; "
                 << core::DescribeCorruptCopy(copy, *text);
    }
  } else if (exists) {
    const std::string moved = core::MoveCorruptAside(path);
    LOG(ERROR) << "mcp.json cannot be read; " << (moved.empty() ? "could not move it aside" : "moved it to \"" + moved + "\"");
  }
  if (config.is_object()) {
    enabled_ = json::Bool(config, "enabled", false);
    token_ = json::Str(config, "token", "");
    double candidate = configured_port_;
    if (std::optional<double> port = WholeNumberMember(config, "port")) candidate = *port;
    if (std::optional<double> port = WholeNumberMember(config, "configuredPort")) candidate = *port;
    // The variable overrides the file even when its own value was unusable,
    // so a client started with it never follows a stale file.
    if (!variable_set && candidate >= kMinPort && candidate <= kMaxPort) {
      configured_port_ = static_cast<int32_t>(candidate);
    }
  }
  if (!IsValidToken(token_)) token_ = NewAccessToken();
}

int32_t McpServer::ReportedPort() const {
  int32_t bound = bound_port_;
  return bound >= 1 ? bound : configured_port_;
}

void McpServer::SaveDiscoveryFile() const {
  const int32_t port = ReportedPort();
  json::Value file{
      {"configuredPort", configured_port_},
      {"enabled", enabled_},
      {"executablePath", CurrentExecutablePath()},
      {"host", "127.0.0.1"},
      {"httpUrl", UrlFor(port, "/mcp")},
      {"pid", static_cast<int64_t>(getpid())},
      {"port", port},
      {"running", running_.load()},
      {"sseUrl", UrlFor(port, "/sse")},
      {"token", token_},
      {"version", kAppVersion},
  };
  // The temporary file is made owner-only before its first byte, so the token
  // is never readable by others, also when an older mcp.json was.
  if (!core::WriteFileAtomic(config_path_.string(), mcp::DumpIndented(file))) {
    LOG(ERROR) << "failed to save \"" << config_path_.string() << "\"";
  }
}

json::Value McpServer::ToJson() const {
  const int32_t port = ReportedPort();
  return json::Value{
      {"configuredPort", configured_port_},
      {"enabled", enabled_},
      {"executablePath", CurrentExecutablePath()},
      {"httpUrl", UrlFor(port, "/mcp")},
      {"port", port},
      {"running", running_.load()},
      {"sseUrl", UrlFor(port, "/sse")},
      {"token", token_},
      {"toolCount", ToolDefinitions().size()},
  };
}

json::Value McpServer::PageStatus() const {
  json::Value status = ToJson();
  status.erase("token");
  status["configPath"] = config_path_.string();
  return status;
}

void McpServer::Start() {
  if (enabled_) {
    StartListener();
  } else {
    SaveDiscoveryFile();
  }
}

bool McpServer::SetEnabled(bool on) {
  if (on == enabled_) return true;
  enabled_ = on;
  if (on) {
    StartListener();
  } else {
    StopListener();
    SaveDiscoveryFile();
  }
  if (on_changed_) on_changed_();
  return true;
}

bool McpServer::SetPort(int32_t port) {
  if (!IsValidPort(port)) return false;
  if (port == configured_port_) return true;
  configured_port_ = port;
  if (enabled_) {
    StopListener();
    StartListener();
  } else {
    SaveDiscoveryFile();
  }
  if (on_changed_) on_changed_();
  return true;
}

void McpServer::ResetToken() {
  std::string fresh = NewAccessToken();
  {
    std::lock_guard<std::mutex> lock(sse_mutex_);
    token_ = std::move(fresh);
    for (const auto& client : sse_clients_) {
      if (client->fd != -1) shutdown(client->fd, SHUT_RDWR);
    }
    sse_clients_.clear();
  }
  SaveDiscoveryFile();
  if (on_changed_) on_changed_();
}

std::string McpServer::NewAccessToken() {
  std::random_device device;
  std::string token;
  token.reserve(64);
  for (int i = 0; i < 8; ++i) {
    uint32_t value = device();
    for (int digit = 0; digit < 8; ++digit) {
      token.push_back(kHexDigits[value & 0xF]);
      value >>= 4;
    }
  }
  return token;
}

std::string McpServer::CurrentExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return kAppName;
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace zelto
