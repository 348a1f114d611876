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

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingHandle> pending(static_cast<PendingHandle*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  ScriptOutcome outcome;
  if (error) {
    outcome.error = error->message ? error->message : "";
    g_error_free(error);
  } else {
    outcome.ok = true;
    outcome.json = ValueAsJson(value);
  }
  if (value) g_object_unref(value);
  (*pending)->Finish(std::move(outcome));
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

}  // namespace

void EvaluateInPage(WebKitWebView* view, const std::string& expression, const std::string& world,
                    std::chrono::milliseconds deadline, std::function<void(ScriptOutcome)> done) {
  if (!view) {
    RunSoon([done = std::move(done)] {
      ScriptOutcome outcome;
      outcome.error = "No page to evaluate in";
      done(std::move(outcome));
    });
    return;
  }
  auto pending = std::make_shared<PendingScript>();
  pending->done = std::move(done);
  const auto milliseconds = static_cast<guint>(std::max<int64_t>(1, deadline.count()));
  pending->deadline_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds, OnDeadline, new PendingHandle(pending),
      +[](gpointer data) { delete static_cast<PendingHandle*>(data); });
  // The body of an async function: its value is awaited when it is a promise.
  // The line breaks keep a trailing line comment from swallowing the
  // parenthesis.
  const std::string body = "return (\n" + expression + "\n);";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                 OnEvaluated, new PendingHandle(pending));
}

}  // namespace zelto::engine
