/*
 * Runs script in a view and reports the result as JSON text. EvaluateInFrame first wraps the code
 * as an awaited expression; if that gives a syntax error, Finished sends the unwrapped code once
 * more as a plain script. One heap-allocated Evaluation travels through both rounds as the
 * callback data and is freed after the final one.
 */
#include "engine/script_eval.h"

#include <memory>

namespace zelto::engine {
namespace {

struct Evaluation {
  std::string world;
  std::string code;
  std::function<void(EvalOutcome)> done;
  bool as_script = false;
};

EvalOutcome OutcomeOf(JSCValue* value, GError* error) {
  EvalOutcome outcome;
  if (error) {
    outcome.text = error->message ? error->message : "Script failed";
    return outcome;
  }
  outcome.ok = true;
  // Undefined has no JSON form, and jsc_value_to_json can return null, for a function say; both
  // become "null" and still count as success.
  g_autofree char* json = value && !jsc_value_is_undefined(value) ? jsc_value_to_json(value, 0) : nullptr;
  outcome.text = json ? json : "null";
  return outcome;
}

void Finished(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the evaluation again from here, so each path out frees it unless it is released for
  // another round.
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value =
      evaluation->as_script
          ? webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)
          : webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Statements are no expression: run them as a script and take its
  // completion value instead.
  if (!evaluation->as_script && error && g_strstr_len(error->message, -1, "SyntaxError")) {
    g_error_free(error);
    if (value) g_object_unref(value);
    // Set before the second round so that its result goes to the matching finish function and a
    // further syntax error is reported, not retried.
    evaluation->as_script = true;
    const std::string& code = evaluation->code;
    const char* world = evaluation->world.empty() ? nullptr : evaluation->world.c_str();
    // The pending call owns the evaluation now; code and world stay valid because they point into
    // that same object.
    Evaluation* again = evaluation.release();
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), code.c_str(), static_cast<gssize>(code.size()), world,
                                        nullptr, nullptr, &Finished, again);
    return;
  }
  EvalOutcome outcome = OutcomeOf(value, error);
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  evaluation->done(std::move(outcome));
}

}  // namespace

void EvaluateInFrame(WebKitWebView* view, const std::string& world, const std::string& code,
                     std::function<void(EvalOutcome)> done) {
  auto* evaluation = new Evaluation{world, code, std::move(done), false};
  // The line breaks keep a trailing line comment from swallowing the closing bracket, as in "1 + 1
  // // sum". Code such as "let a = 2; a * 3" does not parse inside the brackets and takes the
  // second round, giving "6".
  const std::string body = "return await (\n" + code + "\n);";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 evaluation->world.empty() ? nullptr : evaluation->world.c_str(),
                                                 nullptr, nullptr, &Finished, evaluation);
}

}  // namespace zelto::engine
