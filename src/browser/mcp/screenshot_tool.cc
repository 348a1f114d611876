// The screenshot tool: a picture of what any tab shows, also a background
// tab, as an image block for the agent and optionally as a file. A file is
// written only where it cannot touch the browser's own data.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "browser/mcp/tools.h"
#include "core/files.h"

namespace zelto {
namespace {

// Captures a tab through the DevTools method Page.captureScreenshot and answers with the image and
// a metadata block. RunPageScreenshot reads the arguments and waits for the tab, its ready
// callback starts the capture, and Captured builds the answer. When a save path was given,
// Captured first passes it to SavePathProblem and then writes the bytes from DecodeBase64. The
// steps may run in later tasks, so each carries its own copy of the request and checks that the
// server is alive before using it.
constexpr int32_t kCaptureReadyLimitMs = 6000;
// Decoded values run from 0 to 63, so 0xff cannot be mistaken for one.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodingTable() {
  std::array<uint8_t, 256> table{};
  for (uint8_t& entry : table) entry = kInvalid;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The bound of 64 leaves out the literal's terminating null. 'A' maps to 0, 'a' to 26, '0' to 52
  // and '/' to 63, while '=' stays invalid.
  for (uint8_t value = 0; value < 64; ++value) table[static_cast<uint8_t>(alphabet[value])] = value;
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeDecodingTable();

// Passed by value through both callbacks, so nothing refers to the McpToolCall once
// RunPageScreenshot has returned.
struct CaptureRequest {
  std::string tab_id;
  bool png = false;
  int32_t quality = 82;
  std::string save_path;
  McpServer::Reply reply;
};

// Why a save path is refused, or empty when the file may be written. The
// path must be absolute, must not name a directory, and neither it nor
// where its existing part leads may lie inside the browser's data.
std::string SavePathProblem(const std::string& path_text, const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  const fs::path path(path_text);
  if (!path.is_absolute()) return "savePath must be an absolute path";
  std::error_code error;
  const fs::path lexical = path.lexically_normal();
  if (!lexical.has_filename() || fs::is_directory(lexical, error)) return "savePath names a directory";
  // The deepest part that exists, resolved through its links; the rest is
  // what writing would create below it.
  fs::path existing = lexical.parent_path();
  // For /home/u/new/x.png where only /home/u exists, this climbs from /home/u/new to /home/u. The
  // root test ends the loop, because the root is its own parent.
  while (!existing.empty() && !fs::exists(existing, error) && existing != existing.root_path()) {
    existing = existing.parent_path();
  }
  fs::path resolved = fs::weakly_canonical(existing, error);
  if (error) return "savePath cannot be resolved";
  // Puts the part that does not exist yet, such as new/x.png, back under the resolved directory.
  resolved /= lexical.lexically_relative(existing);
  const fs::path data = fs::weakly_canonical(data_dir, error);
  if (error || data.empty()) return "savePath cannot be checked against the browser's data directory";
  for (const fs::path& candidate : {lexical, resolved.lexically_normal()}) {
    const fs::path inside = candidate.lexically_relative(data);
    // With data in /d, the path /d/x.png gives "x.png" and is refused, while /d2/x.png gives
    // "../d2/x.png" and passes. A plain string prefix test would confuse the two.
    if (!inside.empty() && *inside.begin() != "..") return "savePath is inside the browser's data directory";
  }
  return "";
}

// A failed save does not fail the call: the image is still returned, with "saved" false and the
// reason in "saveError".
void Captured(const CaptureRequest& request, const std::filesystem::path& data_dir, bool ok,
              const json::Value& answer) {
  const std::string data = json::Str(answer, "data", "");
  if (!ok || data.empty()) {
    request.reply(ToolError("Failed to capture screenshot"));
    return;
  }
  const char* mime_type = request.png ? "image/png" : "image/jpeg";
  json::Value metadata{{"mimeType", mime_type}, {"ok", true}, {"tabId", request.tab_id}};
  if (!request.save_path.empty()) {
    const std::string problem = SavePathProblem(request.save_path, data_dir);
    // The short circuit means that a refused path is neither decoded for nor written to.
    const bool saved = problem.empty() && core::WriteFileAtomic(request.save_path, DecodeBase64(data));
    metadata["savePath"] = request.save_path;
    metadata["saved"] = saved;
    if (!problem.empty()) metadata["saveError"] = problem;
    else if (!saved) metadata["saveError"] = "The file could not be written";
  }
  // The metadata appears both as text and as structured content. Its dump replaces invalid UTF-8,
  // which the caller's save path could contain, where the default handler would throw.
  json::Value result{
      {"content", json::Value::array({
                      {{"type", "text"}, {"text", metadata.dump(-1, ' ', false, json::Value::error_handler_t::replace)}},
                      {{"type", "image"}, {"data", data}, {"mimeType", mime_type}},
                  })},
      {"isError", false},
      {"structuredContent", metadata},
  };
  request.reply(result);
}

}  // namespace

std::string DecodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t accumulator = 0;
  // `bits` is the number of unread bits minus 8, so a byte is ready once it reaches 0. For "TWFu"
  // it goes -2, then 4 (emits 'M'), 2 (emits 'a') and 0 (emits 'n').
  int bits = -8;
  for (const char character : text) {
    const auto byte = static_cast<uint8_t>(character);
    // Padding and line breaks are skipped rather than ending the decoding. For "TQ==" the four
    // bits left after 'M' are dropped.
    if (byte >= 128 || kTable[byte] == kInvalid) continue;
    // Old bits may overflow off the top, since at most the low 12 are still needed.
    accumulator = (accumulator << 6) + kTable[byte];
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((accumulator >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

void RunPageScreenshot(McpToolCall& call) {
  CaptureRequest request;
  request.tab_id = CallTabId(call);
  request.png = json::Str(call.arguments, "format", "") == "png";
  // Out-of-range values are clamped, not refused: 5 becomes 10 and 250 becomes 100.
  request.quality = std::max(10, std::min(100, json::Int(call.arguments, "quality", 82)));
  request.save_path = json::Str(call.arguments, "savePath", "");
  request.reply = call.reply;
  McpServer* server = call.server;
  std::weak_ptr<bool> alive = server->liveness();
  // A separate copy is needed because `request` is moved into the callback within the same call,
  // which could leave a reference to its tab_id looking at an emptied string.
  const std::string tab_id = request.tab_id;
  server->EnsureTabBrowserReady(
      tab_id, kCaptureReadyLimitMs,
      [server, alive, request = std::move(request)](const std::string&, const std::string& error) {
        if (!error.empty()) {
          request.reply(ToolError(error));
          return;
        }
        // `server` is a raw pointer, so it is touched only after the liveness check. The tab is
        // looked up again here, as its browser is needed now.
        McpController* controller = alive.expired() ? nullptr : server->controller();
        std::optional<McpTabRuntime> runtime = controller ? controller->Runtime(request.tab_id) : std::nullopt;
        if (!runtime || !runtime->has_browser) {
          request.reply(ToolError("Tab browser not ready"));
          return;
        }
        json::Value params{{"format", request.png ? "png" : "jpeg"}};
        if (!request.png) params["quality"] = request.quality;
        // Copied so that the capture callback, which may run after the server has gone, does not
        // need it.
        const std::filesystem::path data_dir = server->data_dir();
        controller->DevToolsCall(request.tab_id, "Page.captureScreenshot", params,
                                 [request, data_dir](bool ok, const json::Value& answer) {
                                   Captured(request, data_dir, ok, answer);
                                 });
      });
}

}  // namespace zelto
