// Evaluating script in a view's main frame, in the page's own world or in a
// named script world, the way a debugger's evaluation does: an expression's
// value (a promise is awaited), or else a script's completion value.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace zelto::engine {

struct EvalOutcome {
  bool ok = false;
  // The value as JSON text ("null" for undefined) when ok, else the error's
  // description.
  std::string text;
};

// `world` empty means the page's own world. `done` runs once, later, on the
// UI thread.
void EvaluateInFrame(WebKitWebView* view, const std::string& world, const std::string& code,
                     std::function<void(EvalOutcome)> done);

}  // namespace zelto::engine
