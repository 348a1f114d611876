/*
 * Sends DevTools method calls to pages and hands each answer back to its caller, lists the script
 * contexts each page has reported, and scans which extensions run in a page. A call is stored
 * under a fresh message id, and the answer, a refusal or the page's closing takes it out again and
 * runs its completion. One shared observer receives the results and events of the called pages and
 * passes them on while its owner lives. The per-page state is keyed by the view's address.
 */
#include "browser/controller/devtools_calls.h"

#include "browser/extensions/extension_runtime.h"
#include "engine/closure_task.h"
#include "engine/gobject_ptr.h"
#include "engine/script_eval.h"

namespace zelto {
namespace {

// A prefix shared by the created, destroyed and cleared events that OnDevToolsEvent handles.
constexpr char kExecutionContextEvents[] = "Runtime.executionContext";
constexpr int kServerError = -32000;
constexpr char kTopFrame[] = "main";

// The address serves only as a map key. A later view could get the same address, so
// ForgetDevToolsBrowser has to drop the old entries.
uintptr_t BrowserIdOf(WebKitWebView* browser) { return reinterpret_cast<uintptr_t>(browser); }

std::string OriginOfPage(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

std::string ExtensionWorldOrigin(const std::string& extension_id) { return "chrome-extension://" + extension_id; }

// Hears every called browser for its calls object while that lives; the
// browsers hold it weakly, and results after the object went are dropped.
class DevToolsCalls::Results : public DevToolsObserver {
 public:
  explicit Results(DevToolsCalls* owner) : owner_(owner) {}
  DevToolsCalls* owner() const { return owner_; }
  void Forget() { owner_ = nullptr; }

  void OnDevToolsMethodResult(WebKitWebView*, int message_id, bool success, const std::string& result) override {
    if (owner_) owner_->OnDevToolsResult(message_id, success, result);
  }
  void OnDevToolsEvent(WebKitWebView* browser, const std::string& method, const std::string& params) override {
    // Checking the prefix first spares parsing the parameters of unrelated events.
    if (!owner_ || method.rfind(kExecutionContextEvents, 0) != 0) return;
    owner_->OnDevToolsEvent(BrowserIdOf(browser), method, json::Parse(params));
  }

 private:
  DevToolsCalls* owner_;
};

DevToolsCalls::DevToolsCalls() : devtools_observer_(std::make_shared<Results>(this)) {}

DevToolsCalls::~DevToolsCalls() { devtools_observer_->Forget(); }

std::shared_ptr<DevToolsObserver> DevToolsCalls::devtools_observer() const { return devtools_observer_; }

void DevToolsCalls::DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                                 DevToolsCompletion completion) {
  if (!browser) return;
  const uintptr_t browser_id = BrowserIdOf(browser);
  // The first call to a page creates an empty entry and registers the observer; later calls reuse
  // that registration.
  DevToolsRegistration& registration = devtools_registrations_[browser_id];
  if (registration.empty()) registration = AddDevToolsObserver(browser, devtools_observer_);
  const int32_t id = next_devtools_call_id_++;
  // Stored before the call is sent, so that the answer finds its entry however soon it arrives.
  devtools_pending_[id] = PendingDevToolsCall{browser_id, std::move(completion)};
  if (ExecuteDevToolsMethod(browser, id, method, params) != 0) return;
  auto refused = devtools_pending_.extract(id);
  if (refused.mapped().completion) refused.mapped().completion(false, json::Value());
}

// Taking the entry out first means a completion runs at most once and may itself start new calls.
// An id that is not pending is ignored.
void DevToolsCalls::OnDevToolsResult(int32_t message_id, bool success, const std::string& result) {
  auto found = devtools_pending_.extract(message_id);
  if (found.empty()) return;
  if (found.mapped().completion) found.mapped().completion(success, json::Parse(result));
}

void DevToolsCalls::OnDevToolsEvent(uintptr_t browser_id, const std::string& method, const json::Value& params) {
  std::vector<json::Value>& contexts = execution_contexts_[browser_id];
  const json::Value* context = json::Get(params, "context");
  if (method == "Runtime.executionContextCreated" && context && context->is_object()) {
    contexts.push_back(*context);
  } else if (method == "Runtime.executionContextDestroyed") {
    const json::Value* gone = json::Get(params, "executionContextId");
    // Without an id in the event nothing is removed.
    std::erase_if(contexts, [&](const json::Value& known) { return gone && json::Get(known, "id") && *json::Get(known, "id") == *gone; });
  } else if (method == "Runtime.executionContextsCleared") {
    contexts.clear();
  }
}

// The reference follows later events and ends when the page is forgotten, so copy the list to keep
// it. An unknown page gets a shared empty list.
const std::vector<json::Value>& DevToolsCalls::ExecutionContexts(uintptr_t browser_id) const {
  static const std::vector<json::Value> kNone;
  auto found = execution_contexts_.find(browser_id);
  return found == execution_contexts_.end() ? kNone : found->second;
}

void DevToolsCalls::ForgetDevToolsBrowser(WebKitWebView* browser) {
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
    // Completions are only collected here and run after the loop, since one that makes a new call
    // would change the map being walked.
    orphaned.push_back(std::move(it->second.completion));
    it = devtools_pending_.erase(it);
  }
  const json::Value closed{{"code", kServerError}, {"message", "The page was closed"}};
  for (DevToolsCompletion& completion : orphaned) {
    if (completion) completion(false, closed);
  }
}

// The engine tells the UI process nothing of a page's worlds, so a scan
// asks each given extension's world whether the extension's content shim
// runs there; a page loaded before the extension was installed has no such
// world yet.
void DevToolsCalls::ScanPageWorlds(WebKitWebView* browser, const std::vector<std::string>& extension_ids,
                                   PageWorldsDone done) {
  const uintptr_t id = BrowserIdOf(browser);
  std::vector<PageWorldsDone>& waiting = world_scans_[id];
  waiting.push_back(std::move(done));
  // Only the first caller starts a scan; those arriving before it ends wait for the same result.
  if (waiting.size() > 1) return;

  auto worlds = std::make_shared<PageWorlds>();
  worlds->top_frame_id = kTopFrame;
  const char* uri = webkit_web_view_get_uri(browser);
  // The page's own world takes id 0, so the extension at index i gets i + 1: the first is 1, the
  // third 3, even if the second does not run here.
  worlds->worlds.push_back({0, OriginOfPage(uri ? uri : ""), kTopFrame, true, "default"});

  auto finish = [id, worlds, results = std::weak_ptr<Results>(devtools_observer_)] {
    const std::shared_ptr<Results> alive = results.lock();
    if (alive && alive->owner()) alive->owner()->FinishWorldScan(id, worlds);
  };
  if (extension_ids.empty()) {
    // Posted, so that the callbacks do not run inside this call.
    PostUiTask(finish);
    return;
  }
  auto unanswered = std::make_shared<size_t>(extension_ids.size());
  // Each callback holds this reference, which keeps the view alive until the last answer.
  auto view = engine::Retain(browser);
  for (size_t i = 0; i < extension_ids.size(); ++i) {
    const std::string extension_id = extension_ids[i];
    engine::EvaluateInFrame(view.get(), ExtensionRuntime::WorldName(extension_id), "!!globalThis.__tarvokContentShim",
                            [worlds, unanswered, finish, extension_id, i, view](engine::EvalOutcome outcome) {
                              if (outcome.ok && outcome.text == "true") {
                                worlds->worlds.push_back({static_cast<int32_t>(i + 1), ExtensionWorldOrigin(extension_id),
                                                          kTopFrame, false, "isolated"});
                              }
                              // Failed evaluations count down too, or one failure would leave the
                              // scan open. Worlds are listed in the order of the answers.
                              if (--*unanswered == 0) finish();
                            });
  }
}

void DevToolsCalls::FinishWorldScan(uintptr_t browser_id, const std::shared_ptr<PageWorlds>& worlds) {
  auto it = world_scans_.find(browser_id);
  if (it == world_scans_.end()) return;
  std::vector<PageWorldsDone> callbacks = std::move(it->second);
  // Erased before the callbacks run, so one that asks again starts a fresh scan instead of joining
  // this finished one.
  world_scans_.erase(it);
  for (PageWorldsDone& callback : callbacks) callback(worlds);
}

}  // namespace zelto
