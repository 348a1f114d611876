// Waiting for a tab's browser and evaluating scripts in its page, for every
// tool that acts on a tab. Waits poll with delayed UI tasks and never block
// the UI thread.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "browser/mcp/server.h"
#include "browser/mcp/tools.h"

namespace zelto {

// What one wait keeps between its polls. The pending retry task holds it;
// when the wait has answered nothing does, and it goes.
struct McpServer::ReadyWait {
  std::weak_ptr<bool> server_alive;
  McpServer* server = nullptr;
  std::string tab_id;
  ReadyCallback done;
};

void McpServer::EnsureTabBrowserReady(const std::string& tab_id, int32_t limit_ms, ReadyCallback done) {
  McpController* controller = controller_;
  if (controller == nullptr) {
    done("", "Browser controller unavailable");
    return;
  }
  const core::Workspace& workspace = controller->workspace();
  std::string resolved = tab_id;
  if (resolved.empty()) resolved = workspace.active_tab_id();
  if (resolved.empty() && !workspace.data.tabs.empty()) resolved = workspace.data.tabs.front().id;
  if (!workspace.FindTab(resolved)) {
    done("", "No tab found with id: " + resolved);
    return;
  }
  std::optional<McpTabRuntime> runtime = controller->Runtime(resolved);
  if (!runtime) {
    done("", "Tab runtime missing");
    return;
  }
  // A tab that was never shown, or sleeps, gets its view now; a view whose
  // browser is still being made is only waited for.
  if (!runtime->has_browser_view && !runtime->has_browser) {
    controller->EnsureTabView(resolved);
    runtime = controller->Runtime(resolved);
  }
  if (runtime && runtime->has_browser && !runtime->loading) {
    done(resolved, "");
    return;
  }
  auto wait = std::make_shared<ReadyWait>();
  wait->server_alive = alive_;
  wait->server = this;
  wait->tab_id = resolved;
  wait->done = std::move(done);
  PollTabReady(std::move(wait), std::clamp(limit_ms, 100, 20000));
}

void McpServer::PollTabReady(std::shared_ptr<ReadyWait> wait, int32_t budget_ms) {
  McpController* controller = wait->server_alive.expired() ? nullptr : wait->server->controller_;
  if (controller == nullptr) {
    wait->done("", "Shutting down");
    return;
  }
  if (!controller->workspace().FindTab(wait->tab_id)) {
    wait->done("", "Tab was closed");
    return;
  }
  std::optional<McpTabRuntime> runtime = controller->Runtime(wait->tab_id);
  if (!runtime) {
    wait->done("", "Tab runtime closed");
    return;
  }
  if (runtime->has_browser) {
    // At the limit a page that still loads counts as ready.
    if (!runtime->loading || budget_ms <= 0) {
      wait->done(wait->tab_id, "");
      return;
    }
  } else if (budget_ms <= 0) {
    wait->done("", "Timed out waiting for tab browser to initialize");
    return;
  }
  controller->PostUiTaskAfter([wait = std::move(wait), budget_ms]() mutable {
    PollTabReady(std::move(wait), budget_ms - kReadyPollIntervalMs);
  }, kReadyPollIntervalMs);
}

void McpServer::EvalInTabMain(const std::string& tab_id, const std::string& expression, EvalCallback done) {
  std::weak_ptr<bool> alive = alive_;
  EnsureTabBrowserReady(
      tab_id, kEvalReadyLimitMs,
      [this, alive, expression, done = std::move(done)](const std::string& resolved, const std::string& error) {
        if (!error.empty()) {
          done(false, nullptr, error);
          return;
        }
        McpController* controller = alive.expired() ? nullptr : controller_;
        std::optional<McpTabRuntime> runtime = controller ? controller->Runtime(resolved) : std::nullopt;
        if (!runtime || !runtime->has_browser) {
          done(false, nullptr, "Browser instance not ready");
          return;
        }
        const json::Value params{
            {"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}};
        controller->DevToolsCall(resolved, "Runtime.evaluate", params,
                                 [done](bool ok, const json::Value& answer) {
                                   if (ok && !json::Get(answer, "exceptionDetails")) {
                                     const json::Value& result = json::Obj(answer, "result");
                                     const json::Value* value = json::Get(result, "value");
                                     done(true, value ? *value : json::Value(nullptr), "");
                                     return;
                                   }
                                   const json::Value& details = json::Obj(answer, "exceptionDetails");
                                   std::string message =
                                       json::Str(json::Obj(details, "exception"), "description", "");
                                   if (message.empty()) message = json::Str(details, "text", "");
                                   if (message.empty()) message = "JavaScript evaluation failed";
                                   done(false, nullptr, message);
                                 });
      });
}

std::string JsQuote(const std::string& text) {
  return json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string JsNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[32];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

}  // namespace zelto
