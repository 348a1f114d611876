// The extension bridge's process-wide dispatcher: the one function that
// carries an extension's relayed call (login, extension id, method, JSON
// arguments, reply) to the browser. Installing, removing and calling it are
// guarded by the bridge's mutex, since bridge requests arrive from the
// engine's request handlers.
#pragma once

#include <functional>
#include <string>

#include "core/json.h"

namespace zelto::ext_bridge {

using Reply = std::function<void(const json::Value&)>;
using Dispatcher = std::function<void(const std::string& login, const std::string& extension_id,
                                      const std::string& method, const json::Value& args, Reply reply)>;

// An empty function removes the dispatcher.
void SetDispatcher(Dispatcher dispatcher);
// Hands one call to the dispatcher; without one the call is answered
// {"error": "Tarvok is shutting down"}.
void Dispatch(const std::string& login, const std::string& extension_id, const std::string& method,
              const json::Value& args, Reply reply);

}  // namespace zelto::ext_bridge
