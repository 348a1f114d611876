// A page's script worlds and evaluation in one of them, for the extension
// calls that run script in tabs. The engine tells the UI process nothing of a
// page's worlds, so a scan asks each enabled extension's world whether the
// extension's content shim runs there; a page loaded before the extension
// was installed has no such world yet.
#include <memory>

#include "browser/controller/browser_controller.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "engine/closure_task.h"
#include "engine/script_eval.h"

namespace zelto {
namespace {

constexpr char kTopFrame[] = "main";
constexpr char kExtensionOrigin[] = "chrome-extension://";

std::string OriginOfPage(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// Collects the worlds of the page's top frame and gives the same shared result to everyone who
// asked for this view while the scan ran. The page's own world is listed first; an extension's
// world follows once its shim has answered, so those stand in order of arrival.
void BrowserController::ScanPageWorlds(WebKitWebView* browser, PageWorldsDone done) {
  const auto id = reinterpret_cast<uintptr_t>(browser);
  std::vector<PageWorldsDone>& waiting = world_scans_[id];
  waiting.push_back(std::move(done));
  // More than one waiting callback means a scan of this view is already under way, and its finish
  // will serve this caller too.
  if (waiting.size() > 1) return;

  auto worlds = std::make_shared<PageWorlds>();
  worlds->top_frame_id = kTopFrame;
  const char* uri = webkit_web_view_get_uri(browser);
  worlds->worlds.push_back({0, OriginOfPage(uri ? uri : ""), kTopFrame, true, "default"});

  std::vector<std::string> extension_ids;
  if (extensions_manager_) {
    for (const core::ExtensionInfo& entry : extensions_manager_->entries()) {
      if (entry.enabled) extension_ids.push_back(entry.id);
    }
  }
  // Does not capture this, because the answers can arrive after the controller is gone; it asks
  // for the current one instead.
  auto finish = [id, worlds] {
    BrowserController* controller = BrowserController::Get();
    if (!controller) return;
    auto it = controller->world_scans_.find(id);
    if (it == controller->world_scans_.end()) return;
    // The callbacks leave the map before any of them runs. One that asks for another scan of the
    // same view then starts a fresh one, and cannot disturb the list being walked.
    std::vector<PageWorldsDone> callbacks = std::move(it->second);
    controller->world_scans_.erase(it);
    for (PageWorldsDone& callback : callbacks) callback(worlds);
  };
  if (extension_ids.empty()) {
    // With no extension to ask, the callback is still posted, so that callers need not expect it
    // to run inside their own call.
    PostUiTask(finish);
    return;
  }
  // Starts at the full count before the first question goes out, so an early answer cannot end the
  // scan while others are still to be asked.
  auto unanswered = std::make_shared<size_t>(extension_ids.size());
  // The callbacks hold this reference until they have answered. That also keeps the view's
  // address, the key in world_scans_, from being reused by another view meanwhile.
  auto view = engine::Retain(browser);
  for (size_t i = 0; i < extension_ids.size(); ++i) {
    const std::string extension_id = extension_ids[i];
    engine::EvaluateInFrame(view.get(), ExtensionRuntime::WorldName(extension_id), "!!globalThis.__tarvokContentShim",
                            [worlds, unanswered, finish, extension_id, i, view](engine::EvalOutcome outcome) {
                              // An evaluation that fails counts as no shim there, but it still
                              // lowers the count below; otherwise the scan would never finish.
                              if (outcome.ok && outcome.text == "true") {
                                // Id 0 belongs to the page's own world, so extensions are numbered
                                // from 1 by their place in the list. If only the second of two has
                                // a shim, its world gets id 2 and id 1 stays unused.
                                worlds->worlds.push_back({static_cast<int32_t>(i + 1), kExtensionOrigin + extension_id,
                                                          kTopFrame, false, "isolated"});
                              }
                              if (--*unanswered == 0) finish();
                            });
  }
}

void BrowserController::EvaluateInWorld(WebKitWebView* view, const std::string& world_name, const std::string& code,
                                        EvalDone done) {
  engine::EvaluateInFrame(view, world_name, code, [done](engine::EvalOutcome outcome) {
    json::Value entry{{"frameId", 0}};
    if (outcome.ok) {
      json::Value value = json::Parse(outcome.text);
      // A result that is not valid JSON is passed on as null.
      entry["result"] = value.is_discarded() ? json::Value(nullptr) : value;
      return done(json::Value::array({entry}), "");
    }
    const std::string description = outcome.text.empty() ? "Script failed" : outcome.text;
    entry["error"] = description;
    done(json::Value::array({entry}), description.substr(0, description.find('\n')));
  });
}

void BrowserController::EvalInPage(const std::string& tab_id, const std::string& extension_id,
                                   const std::string& world, bool, const std::string& code, EvalDone done) {
  TabRuntime* runtime = FindRuntime(tab_id);
  if (!runtime || !runtime->browser) return done(json::Value::array(), "The tab is asleep");
  auto view = runtime->browser;
  ScanPageWorlds(view.get(), [view, extension_id, world, code, done](std::shared_ptr<const PageWorlds> worlds) {
    const bool main = world == "MAIN";
    const PageWorld* target = nullptr;
    for (const PageWorld& candidate : worlds->worlds) {
      if (candidate.frame_id != worlds->top_frame_id) continue;
      if (main ? candidate.is_default
               : candidate.type == "isolated" && candidate.origin == kExtensionOrigin + extension_id) {
        target = &candidate;
        break;
      }
    }
    // Without this check the code would run in a world where the extension's content scripts are
    // absent.
    if (!target) {
      return done(json::Value::array(), main ? "Cannot access the page"
                                             : "Cannot access contents of the page (reload it once after installing)");
    }
    EvaluateInWorld(view.get(), main ? "" : ExtensionRuntime::WorldName(extension_id), code, done);
  });
}

}  // namespace zelto
