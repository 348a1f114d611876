/*
 * Runs script for extension calls in a tab's top frame and hands back a one-entry result array.
 * EvalInPage looks up the tab, has the controller's devtools scan the page's worlds, lets
 * TargetWorld choose among them and passes the code to EvaluateInWorld. A failure before
 * evaluation gives an empty array and an error text, while a script that fails still gives its
 * entry, with the error inside it.
 */
#include "browser/controller/page_evaluation.h"

#include <memory>

#include "browser/controller/browser_controller.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "engine/script_eval.h"

namespace zelto {

PageEvaluation::PageEvaluation(BrowserController& controller) : controller_(controller) {}

void PageEvaluation::EvaluateInWorld(WebKitWebView* view, const std::string& world_name, const std::string& code,
                                     EvalDone done) {
  engine::EvaluateInFrame(view, world_name, code, [done](engine::EvalOutcome outcome) {
    json::Value entry{{"frameId", 0}};
    if (outcome.ok) {
      // Text that does not parse as JSON becomes a null result, not an error, since the script
      // itself succeeded.
      json::Value value = json::Parse(outcome.text);
      entry["result"] = value.is_discarded() ? json::Value(nullptr) : value;
      return done(json::Value::array({entry}), "");
    }
    const std::string description = outcome.text.empty() ? "Script failed" : outcome.text;
    entry["error"] = description;
    // The entry keeps the whole description and the error argument only its first line: "Error:
    // x\nat f" gives "Error: x". Without a line break, find returns npos and substr keeps
    // everything.
    done(json::Value::array({entry}), description.substr(0, description.find('\n')));
  });
}

const PageWorld* PageEvaluation::TargetWorld(const PageWorlds& worlds, const std::string& world,
                                             const std::string& extension_id) {
  const bool main = world == "MAIN";
  for (const PageWorld& candidate : worlds.worlds) {
    if (candidate.frame_id != worlds.top_frame_id) continue;
    if (main ? candidate.is_default
             : candidate.type == "isolated" && candidate.origin == ExtensionWorldOrigin(extension_id)) {
      return &candidate;
    }
  }
  return nullptr;
}

void PageEvaluation::EvalInPage(const std::string& tab_id, const std::string& extension_id, const std::string& world,
                                bool, const std::string& code, EvalDone done) {
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  if (!runtime || !runtime->browser) return done(json::Value::array(), "The tab is asleep");
  std::vector<std::string> extension_ids;
  if (ExtensionsManager* extensions = controller_.extensions_manager()) {
    for (const core::ExtensionInfo& entry : extensions->entries()) {
      if (entry.enabled) extension_ids.push_back(entry.id);
    }
  }
  auto view = runtime->browser;
  controller_.devtools().ScanPageWorlds(
      view.get(), extension_ids, [view, extension_id, world, code, done](std::shared_ptr<const PageWorlds> worlds) {
        const bool main = world == "MAIN";
        // EvaluateInWorld would evaluate in a world of that name even if the extension's scripts
        // never ran there, so the check has to come first.
        if (!TargetWorld(*worlds, world, extension_id)) {
          return done(json::Value::array(),
                      main ? "Cannot access the page"
                           : "Cannot access contents of the page (reload it once after installing)");
        }
        EvaluateInWorld(view.get(), main ? "" : ExtensionRuntime::WorldName(extension_id), code, done);
      });
}

}  // namespace zelto
