#include "engine/page_script.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/gobject_ptr.h"
#include "engine/main_loop_callback.h"

namespace zelto::engine {
namespace {

// Shared by the engine's answer and the deadline; whichever comes first
// answers, and the state goes when both have let go of it.
struct PendingScript {
  std::function<void(ScriptOutcome)> done;
  guint deadline_source = 0;

  void Finish(ScriptOutcome outcome) {
    if (deadline_source) {
      g_source_remove(deadline_source);
      deadline_source = 0;
    }
    if (!done) return;
    std::function<void(ScriptOutcome)> finished = std::move(done);
    done = nullptr;
    finished(std::move(outcome));
  }
};

using PendingHandle = std::shared_ptr<PendingScript>;

std::string ValueAsJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "null";
  char* text = jsc_value_to_json(value, 0);
  if (!text) return "null";
  std::string json(text);
  g_free(text);
  return json;
}

ScriptOutcome OutcomeOf(JSCValue* value, GError* error) {
  ScriptOutcome outcome;
  if (error) {
    outcome.error = error->message ? error->message : "";
    g_error_free(error);
  } else {
    outcome.ok = true;
    outcome.json = ValueAsJson(value);
  }
  if (value) g_object_unref(value);
  return outcome;
}

gboolean OnDeadline(gpointer data) {
  PendingScript& pending = **static_cast<PendingHandle*>(data);
  pending.deadline_source = 0;
  ScriptOutcome outcome;
  outcome.error = kScriptTimedOut;
  outcome.timed_out = true;
  pending.Finish(std::move(outcome));
  return G_SOURCE_REMOVE;
}

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingHandle> pending(static_cast<PendingHandle*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  (*pending)->Finish(OutcomeOf(value, error));
}

void OnStatementsEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingHandle> pending(static_cast<PendingHandle*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  (*pending)->Finish(OutcomeOf(value, error));
}

// The body of an async function that answers the expression: its value is
// awaited when it is a promise. The line breaks keep a trailing line comment
// from swallowing the parenthesis.
std::string ExpressionBody(const std::string& expression) { return "return (\n" + expression + "\n);"; }

// Whether `source` is one expression. Only parsed, in a context of this
// process that runs nothing, so that asking costs no round trip to the page
// and has no effect there.
bool IsExpression(const std::string& source) {
  static JSCContext* checker = jsc_context_new();
  const std::string function = "(async function () {" + ExpressionBody(source) + "})";
  JSCException* exception = nullptr;
  const JSCCheckSyntaxResult result = jsc_context_check_syntax(
      checker, function.c_str(), static_cast<gssize>(function.size()), JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1,
      &exception);
  if (exception) g_object_unref(exception);
  return result == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
}

PendingHandle StartPending(std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done) {
  auto pending = std::make_shared<PendingScript>();
  pending->done = std::move(done);
  const auto milliseconds = static_cast<guint>(std::max<int64_t>(1, deadline.count()));
  pending->deadline_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds, OnDeadline, new PendingHandle(pending),
      +[](gpointer data) { delete static_cast<PendingHandle*>(data); });
  return pending;
}

void AnswerWithoutView(std::function<void(ScriptOutcome)> done) {
  RunSoon([done = std::move(done)] {
    ScriptOutcome outcome;
    outcome.error = "No page to evaluate in";
    done(std::move(outcome));
  });
}


}  // namespace

void EvaluateInPage(WebKitWebView* view, const std::string& expression, const std::string& world,
                    std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done) {
  if (!view) {
    AnswerWithoutView(std::move(done));
    return;
  }
  PendingHandle pending = StartPending(deadline, std::move(done));
  const std::string body = ExpressionBody(expression);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                 OnEvaluated, new PendingHandle(pending));
}

void EvaluateInputInPage(WebKitWebView* view, const std::string& source, const std::string& world,
                         std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done) {
  if (!view) {
    AnswerWithoutView(std::move(done));
    return;
  }
  if (IsExpression(source)) {
    EvaluateInPage(view, source, world, deadline, std::move(done));
    return;
  }
  // A statement list runs as a script of its own, whose completion value is
  // the answer. The engine runs it as the browser's script, not the page's,
  // so a page whose content policy forbids eval does not stop it.
  PendingHandle pending = StartPending(deadline, std::move(done));
  webkit_web_view_evaluate_javascript(view, source.c_str(), static_cast<gssize>(source.size()),
                                      world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                      OnStatementsEvaluated, new PendingHandle(pending));
}

}  // namespace zelto::engine
