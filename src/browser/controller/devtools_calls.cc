// DevTools-protocol calls from the browser's features (forced dark, agent
// tools, extension tab calls) to tab browsers: one id counter for every
// browser, one observer attached once to each browser that was called, and
// the completions waiting for their results.
#include "browser/controller/browser_controller.h"
#include "browser/tabs/devtools.h"

namespace zelto {
namespace {

constexpr char kExecutionContextEvents[] = "Runtime.executionContext";
constexpr int kServerError = -32000;

uintptr_t BrowserIdOf(WebKitWebView* browser) { return reinterpret_cast<uintptr_t>(browser); }

// Hears every called browser for the controller of the moment; it keeps no
// controller of its own, so results after the controller went are dropped.
class DevToolsResults : public DevToolsObserver {
 public:
  void OnDevToolsMethodResult(WebKitWebView*, int message_id, bool success, const std::string& result) override {
    if (BrowserController* controller = BrowserController::Get()) {
      controller->OnDevToolsResult(message_id, success, result);
    }
  }
  void OnDevToolsEvent(WebKitWebView* browser, const std::string& method, const std::string& params) override {
    BrowserController* controller = BrowserController::Get();
    if (!controller || method.rfind(kExecutionContextEvents, 0) != 0) return;
    controller->OnDevToolsEvent(BrowserIdOf(browser), method, json::Parse(params));
  }
};

}  // namespace

void BrowserController::DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                                     DevToolsCompletion completion) {
  if (!browser) return;
  if (!devtools_observer_) devtools_observer_ = std::make_shared<DevToolsResults>();
  const uintptr_t browser_id = BrowserIdOf(browser);
  DevToolsRegistration& registration = devtools_registrations_[browser_id];
  if (registration.empty()) registration = AddDevToolsObserver(browser, devtools_observer_);
  const int32_t id = next_devtools_call_id_++;
  devtools_pending_[id] = PendingDevToolsCall{browser_id, std::move(completion)};
  if (ExecuteDevToolsMethod(browser, id, method, params) != 0) return;
  auto refused = devtools_pending_.extract(id);
  if (refused.mapped().completion) refused.mapped().completion(false, json::Value());
}

void BrowserController::OnDevToolsResult(int32_t message_id, bool success, const std::string& result) {
  auto found = devtools_pending_.extract(message_id);
  if (found.empty()) return;
  if (found.mapped().completion) found.mapped().completion(success, json::Parse(result));
}

void BrowserController::OnDevToolsEvent(uintptr_t browser_id, const std::string& method, const json::Value& params) {
  std::vector<json::Value>& contexts = execution_contexts_[browser_id];
  const json::Value* context = json::Get(params, "context");
  if (method == "Runtime.executionContextCreated" && context && context->is_object()) {
    contexts.push_back(*context);
  } else if (method == "Runtime.executionContextDestroyed") {
    const json::Value* gone = json::Get(params, "executionContextId");
    std::erase_if(contexts, [&](const json::Value& known) { return gone && json::Get(known, "id") && *json::Get(known, "id") == *gone; });
  } else if (method == "Runtime.executionContextsCleared") {
    contexts.clear();
  }
}

const std::vector<json::Value>& BrowserController::ExecutionContexts(uintptr_t browser_id) const {
  static const std::vector<json::Value> kNone;
  auto found = execution_contexts_.find(browser_id);
  return found == execution_contexts_.end() ? kNone : found->second;
}

void BrowserController::ForgetDevToolsBrowser(WebKitWebView* browser) {
  const uintptr_t browser_id = BrowserIdOf(browser);
  devtools_registrations_.erase(browser_id);
  execution_contexts_.erase(browser_id);
  // The closed browser's results can no longer arrive; its callers hear so
  // now rather than wait for ever.
  std::vector<DevToolsCompletion> orphaned;
  for (auto it = devtools_pending_.begin(); it != devtools_pending_.end();) {
    if (it->second.browser_id != browser_id) {
      ++it;
      continue;
    }
    orphaned.push_back(std::move(it->second.completion));
    it = devtools_pending_.erase(it);
  }
  const json::Value closed{{"code", kServerError}, {"message", "The page was closed"}};
  for (DevToolsCompletion& completion : orphaned) {
    if (completion) completion(false, closed);
  }
}

}  // namespace zelto
