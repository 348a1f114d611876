#include "browser/mcp/protocol.h"

#include <cctype>

#include "common/schemes.h"

namespace zelto::mcp {
namespace {

// "YYYY-MM-DD": MCP names its protocol revisions by date, so dated versions
// order as text.
bool LooksLikeDatedVersion(const std::string& version) {
  if (version.size() != 10 || version[4] != '-' || version[7] != '-') return false;
  for (size_t i = 0; i < version.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (!std::isdigit(static_cast<unsigned char>(version[i]))) return false;
  }
  return true;
}

}  // namespace

json::Value RpcResult(const json::Value& id, json::Value result) {
  return json::Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json::Value RpcError(const json::Value& id, int code, const std::string& message) {
  return json::Value{
      {"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::string NegotiateProtocolVersion(const std::string& requested) {
  if (requested == kProtocolVersion2024 || requested == kProtocolVersion2025) return requested;
  if (LooksLikeDatedVersion(requested) && requested > kProtocolVersion2025) {
    return kProtocolVersion2025;
  }
  return kProtocolVersion2024;
}

json::Value InitializeResult(const std::string& protocol_version) {
  return json::Value{
      {"capabilities",
       {{"prompts", {{"listChanged", false}}},
        {"resources", {{"listChanged", false}, {"subscribe", false}}},
        {"tools", {{"listChanged", false}}}}},
      {"protocolVersion", protocol_version},
      {"serverInfo", {{"name", kServerName}, {"version", kAppVersion}}}};
}

std::string DumpCompact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string DumpIndented(const json::Value& value) {
  return value.dump(2, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace zelto::mcp
