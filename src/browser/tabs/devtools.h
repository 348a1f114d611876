// The few DevTools-protocol methods the agent tools send to a tab's browser,
// answered by the engine in the protocol's own shapes: "Runtime.evaluate"
// (main world; promises awaited, values returned by value) and the cookie
// methods "Network.getCookies", "Network.setCookie" and
// "Network.deleteCookies", which act on the cookie store of the browser's
// network session, "Page.captureScreenshot" (the visible page, PNG or JPEG)
// and "Input.dispatchMouseEvent" (DOM events made in the page, since the
// engine cannot make trusted input). Any other method is refused.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/json.h"

namespace zelto {

// (ok, answer): ok with the method's result object, or not ok with the
// protocol's error object {"code", "message"}.
using DevToolsCompletion = std::function<void(bool ok, const json::Value& answer)>;

// How long "Runtime.evaluate" waits for a script or its promise before it
// answers with an exception of its own, so an evaluation always ends within
// the agent's request time.
inline constexpr std::chrono::milliseconds kDevToolsEvaluateDeadline{30000};

// Sends `method` to `browser`. Nothing happens (and `completion` never
// runs) when `browser` is null; a refused method completes at once, before
// this call returns; every other call completes once, later, on the UI
// thread.
void DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                  DevToolsCompletion completion);

}  // namespace zelto
