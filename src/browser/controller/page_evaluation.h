// Evaluation in a tab's page, for the extension calls that run script in
// tabs: in the page's own world, or in the world of the extension's content
// scripts once a scan of the page's worlds (devtools_calls.h) has found it
// there. The controller owns the one instance; it keeps no state between
// calls and reaches the tabs, the extensions and the scans through the
// controller's public operations.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "browser/controller/devtools_calls.h"
#include "core/json.h"

namespace zelto {

class BrowserController;

class PageEvaluation {
 public:
  explicit PageEvaluation(BrowserController& controller);
  PageEvaluation(const PageEvaluation&) = delete;
  PageEvaluation& operator=(const PageEvaluation&) = delete;

  // Evaluation in one of a page's script worlds: "MAIN" means the page's
  // own world, any other world name the extension's. This engine reaches
  // the top frame only, so `all_frames` evaluates there alone.
  using EvalDone = std::function<void(const json::Value& results, const std::string& error)>;
  void EvalInPage(const std::string& tab_id, const std::string& extension_id, const std::string& world,
                  bool all_frames, const std::string& code, EvalDone done);
  // Evaluates in the top frame's world of that name ("" for the page's own),
  // whether or not an extension's scripts already run there.
  static void EvaluateInWorld(WebKitWebView* view, const std::string& world_name, const std::string& code,
                              EvalDone done);
  // The world of the top frame that `EvalInPage` evaluates in for `world`
  // and `extension_id`, or null when the page has none.
  static const PageWorld* TargetWorld(const PageWorlds& worlds, const std::string& world,
                                      const std::string& extension_id);

 private:
  BrowserController& controller_;
};

}  // namespace zelto
