// Evaluating a script in a web view's page and getting a JSON value back. The
// script runs in the main frame, in the page's own world or in a named
// isolated world (which shares the page's DOM but not its globals, so the
// page cannot see or replace what the script defines). A promise the script
// returns is awaited. Every evaluation ends, also when the page never
// settles its promise: a deadline answers in its place.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <string>

namespace zelto::engine {

struct ScriptOutcome {
  bool ok = false;
  // The value as JSON text; "null" for undefined and for values that JSON
  // cannot hold (functions, symbols).
  std::string json = "null";
  // What was thrown (the exception's text) or why the evaluation ended
  // without a value.
  std::string error;
  bool timed_out = false;
};

// The page's own world.
inline constexpr char kMainWorld[] = "";

// Evaluates `expression` (one JavaScript expression, such as an immediately
// invoked function) in `world` of the view's main frame. `done` runs exactly
// once on the UI thread, never before this call returns: with the value,
// with what the script threw or its promise rejected with, or with a time-out
// once `deadline` has passed. The evaluation counts as a user gesture.
void EvaluateInPage(WebKitWebView* view, const std::string& expression, const std::string& world,
                    std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done);

// Evaluates what a user types into a console: one expression as
// EvaluateInPage does, or else a statement list, whose completion value (that
// of its last statement with one, as in `var x = 1; x + 1`) is the value. A
// statement list's value is not awaited.
void EvaluateInputInPage(WebKitWebView* view, const std::string& source, const std::string& world,
                         std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done);

// The error text of an evaluation that ran out of time.
inline constexpr char kScriptTimedOut[] = "JavaScript evaluation timed out";

}  // namespace zelto::engine
