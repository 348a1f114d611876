#include "browser/controller/ui_bridge.h"

#include <utility>

#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "common/schemes.h"
#include "engine/logging.h"

namespace zelto {

std::string UiJsonText(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

UiReply MakeUiReply(std::shared_ptr<engine::QueryCallback> callback) {
  // The flag is shared by every copy, so an operation that keeps a copy and
  // a handler that also answers cannot answer twice.
  auto answered = std::make_shared<bool>(false);
  return [callback = std::move(callback), answered](const json::Value& value) {
    if (*answered) return;
    *answered = true;
    if (callback) callback->Success(UiJsonText(value));
  };
}

namespace {

// Set by a stand-in while its command runs; commands run on the UI thread
// only, one at a time.
bool g_unavailable_noted = false;

}  // namespace

json::Value UnavailableReply() { return json::Value{{"ok", false}, {"code", "unavailable"}}; }

void NoteUnavailable() { g_unavailable_noted = true; }

void UiCommandTable::Add(const std::string& name, UiCommandKind kind, UiCommandHandler handler) {
  const bool added = entries_.emplace(name, Entry{kind, std::move(handler)}).second;
  if (!added) LOG(ERROR) << "UI command registered twice: " << name;
}

void UiCommandTable::Void(const std::string& name, VoidFunction function) {
  Add(name, UiCommandKind::kVoid,
      [function = std::move(function)](const json::Value& request, WebKitWebView*, UiReply reply) {
        g_unavailable_noted = false;
        function(request);
        const bool unavailable = g_unavailable_noted;
        g_unavailable_noted = false;
        reply(unavailable ? UnavailableReply() : json::Value(nullptr));
      });
}

void UiCommandTable::Json(const std::string& name, JsonFunction function) {
  Add(name, UiCommandKind::kJson,
      [function = std::move(function)](const json::Value& request, WebKitWebView*, UiReply reply) {
        g_unavailable_noted = false;
        json::Value result = function(request);
        const bool unavailable = g_unavailable_noted;
        g_unavailable_noted = false;
        reply(unavailable ? UnavailableReply() : result);
      });
}

void UiCommandTable::Direct(const std::string& name, UiCommandHandler handler) {
  Add(name, UiCommandKind::kDirect, std::move(handler));
}

const UiCommandTable::Entry* UiCommandTable::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

UiBridge::UiBridge(BrowserController* controller) : controller_(controller) { Register(); }

UiBridge::~UiBridge() = default;

void UiBridge::Register() {
  commands_.Direct("state.get", [this](const json::Value&, WebKitWebView*, UiReply reply) {
    reply(json::Parse(BuildState()));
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
  entry->handler(parsed, view, std::move(reply));
}

}  // namespace zelto
