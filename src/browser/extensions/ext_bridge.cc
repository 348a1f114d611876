/*
 * Keeps the current dispatcher in one static slot behind a mutex and passes calls to it.
 */
#include "browser/extensions/ext_bridge.h"

#include <mutex>

namespace zelto::ext_bridge {
namespace {

std::mutex dispatcher_mutex;
Dispatcher& CurrentDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

}  // namespace

void SetDispatcher(Dispatcher dispatcher) {
  std::lock_guard lock(dispatcher_mutex);
  CurrentDispatcher() = std::move(dispatcher);
}

void Dispatch(const std::string& login, const std::string& extension_id, const std::string& method,
              const json::Value& args, Reply reply) {
  Dispatcher dispatcher;
  {
    // The dispatcher is copied under the lock and called outside it, so it may itself call
    // SetDispatcher without a deadlock.
    std::lock_guard lock(dispatcher_mutex);
    dispatcher = CurrentDispatcher();
  }
  if (!dispatcher) {
    reply(json::Value{{"error", "Tarvok is shutting down"}});
    return;
  }
  dispatcher(login, extension_id, method, args, std::move(reply));
}

}  // namespace zelto::ext_bridge
