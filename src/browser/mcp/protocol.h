// The JSON-RPC envelope and the pieces of the MCP handshake that both the
// server and the stdio bridge answer with.
#pragma once

#include <string>

#include "core/json.h"

namespace zelto::mcp {

inline constexpr char kProtocolVersion2024[] = "2024-11-05";
inline constexpr char kProtocolVersion2025[] = "2025-03-26";
inline constexpr char kServerName[] = "tarvok-browser-mcp";

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerError = -32000;
inline constexpr int kTimedOut = -32001;

inline constexpr char kShuttingDownMessage[] = "Browser is shutting down";
inline constexpr char kTimedOutMessage[] = "MCP tool execution timed out";

json::Value RpcResult(const json::Value& id, json::Value result);
json::Value RpcError(const json::Value& id, int code, const std::string& message);

// The version the server answers to a client's requested one: a supported
// version as asked, the newest supported one for a newer dated version, and
// the oldest for anything else.
std::string NegotiateProtocolVersion(const std::string& requested);

// The "initialize" result without the instructions text.
json::Value InitializeResult(const std::string& protocol_version);

// Serialisation as the server writes it: invalid UTF-8 becomes U+FFFD and
// non-ASCII text stays unescaped.
std::string DumpCompact(const json::Value& value);
std::string DumpIndented(const json::Value& value);

}  // namespace zelto::mcp
