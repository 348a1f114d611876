// The few DevTools-protocol methods the browser sends to a tab's browser,
// answered by the engine in the protocol's own shapes:
// - "Runtime.evaluate": in the main world, or with "contextId" in a world
//   made by "Page.createIsolatedWorld"; promises awaited, values returned by
//   value;
// - "Page.getFrameTree": the main frame (id "main"); "Page.createIsolatedWorld"
//   for that frame, which also sends "Runtime.executionContextCreated";
// - the cookie methods "Network.getCookies", "Network.setCookie" and
//   "Network.deleteCookies", on the cookie store of the browser's session;
// - "Emulation.setAutoDarkModeOverride": the browser's own forced dark look
//   ({"enabled": true}) or none; "Emulation.setEmulatedMedia": the
//   colour-scheme preference, which only follows the browser's appearance;
// - "Page.captureScreenshot" (the visible page, PNG or JPEG) and
//   "Input.dispatchMouseEvent" (DOM events made in the page, since the
//   engine cannot make trusted input).
// Any other method is refused.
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

// Receives the execution-context events ("Runtime.executionContextCreated")
// of every browser; one sink for the process, replaced by each call.
using DevToolsEventSink =
    std::function<void(WebKitWebView* browser, const std::string& method, const json::Value& params)>;
void SetDevToolsEventSink(DevToolsEventSink sink);

// Whether the forced dark look is on in `browser`.
bool ForcedDarkApplied(WebKitWebView* browser);

}  // namespace zelto
