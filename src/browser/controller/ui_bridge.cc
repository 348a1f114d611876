/*
 * Runs the commands that UI pages send as JSON queries and builds the scripts that carry state
 * text back to them. The constructor fills the command table; after that a query passes the origin
 * check, the JSON parse and the name lookup in Dispatch, in that order, before its handler runs.
 * Handlers of all three kinds share one signature, so Dispatch treats them alike. Success and
 * failure travel as two closures over the same router callback, and a flag shared by the copies of
 * the success closure keeps it to one answer.
 */
#include "browser/controller/ui_bridge.h"

#include <utility>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "common/schemes.h"
#include "engine/logging.h"

namespace zelto {

// The indent of -1 keeps the text on one line. Without the replace handler, one string with broken
// UTF-8, such as a page title, would make dump throw.
std::string UiJsonText(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

namespace {

// `text` as the inside of a single-quoted script literal. JSON text holds
// no raw line breaks, so only backslashes, single quotes and the two
// separators that end a line in a script need escaping.
void AppendQuotedForScript(std::string& script, std::string_view text) {
  // Start of the run not copied yet. Plain text is appended in whole runs: for a'b the quote at i
  // = 1 flushes "a", adds \' and sets `plain` to 2, and the append after the loop brings "b".
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = nullptr;
    size_t skip = 1;
    if (c == '\\') {
      escape = "\\\\";
    } else if (c == '\'') {
      escape = "\\'";
    } else if (c == '\n') {
      escape = "\\n";
    } else if (c == '\r') {
      escape = "\\r";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9, so one escape replaces three
      // bytes.
      escape = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      skip = 3;
    } else {
      continue;
    }
    script.append(text.data() + plain, i - plain);
    script += escape;
    // The loop's own ++i does the last step: a separator at i = 5 moves i to 7 and `plain` to 8,
    // where the next round starts.
    i += skip - 1;
    plain = i + 1;
  }
  script.append(text.data() + plain, text.size() - plain);
}

std::string ParsedCall(std::string_view open, std::string_view json_text, std::string_view close) {
  std::string script;
  // The extra sixteenth is room for escapes; text with more of them just makes the string grow.
  script.reserve(open.size() + json_text.size() + json_text.size() / 16 + close.size());
  script += open;
  AppendQuotedForScript(script, json_text);
  script += close;
  return script;
}

}  // namespace

std::string StatePushScript(std::string_view document, uint64_t seq) {
  // The window.zelto test makes the script do nothing on a page that has not defined the object
  // yet. Document {} with number 7 gives zelto._state(JSON.parse('{}'),7) behind that test.
  return ParsedCall("window.zelto&&zelto._state(JSON.parse('", document, "')," + std::to_string(seq) + ");");
}

std::string StatePatchScript(std::string_view patch, uint64_t base, uint64_t seq) {
  return ParsedCall("window.zelto&&zelto._patch(JSON.parse('", patch,
                    "')," + std::to_string(base) + "," + std::to_string(seq) + ");");
}

UiReply MakeUiReply(std::shared_ptr<engine::QueryCallback> callback) {
  // The flag is shared by every copy, so an operation that keeps a copy and
  // a handler that also answers cannot answer twice.
  auto answered = std::make_shared<bool>(false);
  return [callback = std::move(callback), answered](const json::Value& value) {
    // The flag is set before Success runs, so a call made from inside it is dropped too. It is a
    // plain bool without a lock, so the copies must be called on one thread.
    if (*answered) return;
    *answered = true;
    if (callback) callback->Success(UiJsonText(value));
  };
}

void UiCommandTable::Add(const std::string& name, UiCommandKind kind, UiCommandHandler handler) {
  // emplace keeps the first entry, so a second handler under the same name is dropped.
  const bool added = entries_.emplace(name, Entry{kind, std::move(handler)}).second;
  if (!added) LOG(ERROR) << "UI command registered twice: " << name;
}

void UiCommandTable::Void(const std::string& name, VoidFunction function) {
  Add(name, UiCommandKind::kVoid,
      [function = std::move(function)](const json::Value& request, WebKitWebView*, UiReply reply) {
        // The null goes out only after the function has returned, and also when the function found
        // nothing to do.
        function(request);
        reply(json::Value(nullptr));
      });
}

void UiCommandTable::Json(const std::string& name, JsonFunction function) {
  Add(name, UiCommandKind::kJson,
      [function = std::move(function)](const json::Value& request, WebKitWebView*, UiReply reply) {
        reply(function(request));
      });
}

void UiCommandTable::Direct(const std::string& name, UiCommandHandler handler) {
  // Nothing answers on the handler's behalf here: it has to call the reply itself on each of its
  // paths.
  Add(name, UiCommandKind::kDirect, std::move(handler));
}

const UiCommandTable::Entry* UiCommandTable::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// The handlers keep raw pointers to this bridge and to the controller, so both must outlive any
// call of a command.
UiBridge::UiBridge(BrowserController* controller) : controller_(controller) { Register(); }

UiBridge::~UiBridge() = default;

void UiBridge::Register() {
  commands_.Direct("state.get", [this](const json::Value&, WebKitWebView*, UiReply reply) {
    reply(json::Parse(BuildState()));
  });
  commands_.Direct("state.resync", [this](const json::Value&, WebKitWebView* view, UiReply reply) {
    controller_->ResyncUiState(view);
    // Only an acknowledgement; the document itself is not in this answer.
    reply(nullptr);
  });
  commands_.Json("localization.get", [](const json::Value&) { return l10n::Bootstrap(); });
  RegisterTabCommands(commands_, controller_);
  RegisterServiceCommands(commands_, controller_);
  RegisterWindowCommands(commands_, controller_);
}

bool UiBridge::OnQuery(WebKitWebView* view, const engine::QueryFrame& frame, int64_t, const std::string& request,
                       bool, std::shared_ptr<engine::QueryCallback> callback) {
  Dispatch(view, frame, request, MakeUiReply(callback),
           [callback](int code, const std::string& message) { callback->Failure(code, message); });
  // The query counts as taken even when Dispatch refused it, since the failure closure has
  // answered by then.
  return true;
}

void UiBridge::Dispatch(WebKitWebView* view, const engine::QueryFrame& frame, const std::string& request,
                        UiReply reply, const UiFailure& failure) const {
  // Where the query comes from is settled before its text is looked at.
  if (!frame.is_main || frame.url.rfind(kUiOrigin, 0) != 0) return failure(403, "forbidden");
  const json::Value parsed = json::Parse(request);
  if (!parsed.is_object()) return failure(400, "bad request");
  const std::string name = json::Str(parsed, "cmd", "");
  const UiCommandTable::Entry* entry = commands_.Find(name);
  if (!entry) return failure(404, "unknown command: " + name);
  // The handler gets the whole request, "cmd" included, by reference to a local. One that answers
  // later must copy what it needs before it returns.
  entry->handler(parsed, view, std::move(reply));
}

}  // namespace zelto
