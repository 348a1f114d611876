// The handler of the UI pages' command bridge: it takes the queries the
// message router brings from pages under "tarvok://ui/", runs the command they
// name, and builds the state document the controller pushes to the pages.
// The controller owns it and adds it to the router.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "engine/message_router.h"

namespace zelto {

class BrowserController;

// Answers one query once with a JSON value; later calls do nothing.
using UiReply = std::function<void(const json::Value&)>;
using UiCommandHandler = std::function<void(const json::Value& request, WebKitWebView* browser, UiReply reply)>;

class UiBridge : public engine::MessageRouter::Handler {
 public:
  explicit UiBridge(BrowserController* controller);
  ~UiBridge() override;
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  bool OnQuery(WebKitWebView* view, const engine::QueryFrame& frame, int64_t query_id, const std::string& request,
               bool persistent, std::shared_ptr<engine::QueryCallback> callback) override;

  // The whole state document as compact JSON text.
  std::string BuildState() const;

  bool HasCommand(const std::string& name) const { return commands_.count(name) != 0; }

 private:
  void Register();

  BrowserController* controller_;
  std::map<std::string, UiCommandHandler> commands_;
};

// Compact JSON text as the pages receive it: non-ASCII unescaped, invalid
// UTF-8 replaced.
std::string UiJsonText(const json::Value& value);

}  // namespace zelto
