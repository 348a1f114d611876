// The handler of the UI pages' command bridge: it takes the queries the
// message router brings from pages under "tarvok://ui/", runs the command they
// name, and builds the state document the controller pushes to the pages.
// The controller owns it and adds it to the router.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/extensions.h"
#include "core/json.h"
#include "core/state_snapshot.h"
#include "engine/message_router.h"

namespace zelto {

class BrowserController;

// Answers one query once with a JSON value; later calls (also through
// copies) do nothing.
using UiReply = std::function<void(const json::Value&)>;
using UiCommandHandler = std::function<void(const json::Value& request, WebKitWebView* browser, UiReply reply)>;

// How a command answers: null after it ran, the JSON value it returned, or
// whatever it hands its reply, now or later.
enum class UiCommandKind { kVoid, kJson, kDirect };

// The command table with its adapters. The command families fill it through
// these three, so the kind of every command is recorded with it.
class UiCommandTable {
 public:
  using VoidFunction = std::function<void(const json::Value& request)>;
  using JsonFunction = std::function<json::Value(const json::Value& request)>;

  struct Entry {
    UiCommandKind kind;
    UiCommandHandler handler;
  };

  void Void(const std::string& name, VoidFunction function);
  void Json(const std::string& name, JsonFunction function);
  void Direct(const std::string& name, UiCommandHandler handler);

  const Entry* Find(const std::string& name) const;
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  void Add(const std::string& name, UiCommandKind kind, UiCommandHandler handler);

  std::map<std::string, Entry> entries_;
};

// The command families, one file each.
void RegisterTabCommands(UiCommandTable& table, BrowserController* controller);
void RegisterServiceCommands(UiCommandTable& table, BrowserController* controller);
void RegisterWindowCommands(UiCommandTable& table, BrowserController* controller);

class UiBridge : public engine::MessageRouter::Handler {
 public:
  explicit UiBridge(BrowserController* controller);
  ~UiBridge() override;
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  // Takes every query: a foreign frame gets 403, a request that is no JSON
  // object 400, an unknown name 404; everything else runs its command, which
  // answers exactly once.
  bool OnQuery(WebKitWebView* view, const engine::QueryFrame& frame, int64_t query_id, const std::string& request,
               bool persistent, std::shared_ptr<engine::QueryCallback> callback) override;

  // What OnQuery does, with the query's two outcomes as closures.
  using UiFailure = std::function<void(int code, const std::string& message)>;
  void Dispatch(WebKitWebView* view, const engine::QueryFrame& frame, const std::string& request, UiReply reply,
                const UiFailure& failure) const;

  // The whole state document as compact JSON text, rebuilt on every call;
  // the snapshot also tells where its members and list records lie.
  std::string BuildState() const;
  core::StateSnapshot BuildStateSnapshot() const;

  const UiCommandTable& commands() const { return commands_; }
  bool HasCommand(const std::string& name) const { return commands_.Find(name) != nullptr; }

 private:
  void Register();
  // What the settings show of an extension's manifest: its permissions and
  // the APIs this browser lacks, as JSON arrays.
  struct ManifestFacts {
    std::filesystem::file_time_type modified;
    uintmax_t size = 0;
    std::string dir;
    bool with_runtime = false;
    json::Value permissions;
    json::Value missing_apis;
  };
  const ManifestFacts& FactsOf(const core::ExtensionInfo& info) const;

  BrowserController* controller_;
  UiCommandTable commands_;
  // By extension id; a manifest is read again only when its file changed,
  // not on every push.
  mutable std::map<std::string, ManifestFacts> manifest_facts_;
};

// Compact JSON text as the pages receive it: non-ASCII unescaped, invalid
// UTF-8 replaced.
std::string UiJsonText(const json::Value& value);

// The script that hands a state document (compact JSON text) to a page,
// numbered `seq`: the text goes in as a string for JSON.parse, which reads a
// large document much faster than the engine compiles the same object
// literal.
std::string StatePushScript(std::string_view document, uint64_t seq);

// The script that turns the page's document number `base` into number `seq`
// with a patch from core::StatePatch. A page holding another number asks for
// the whole document again ("state.resync").
std::string StatePatchScript(std::string_view patch, uint64_t base, uint64_t seq);

// Wraps a router callback so that only the first call answers the query.
UiReply MakeUiReply(std::shared_ptr<engine::QueryCallback> callback);

}  // namespace zelto
