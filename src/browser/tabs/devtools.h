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
// Any other method answers with the protocol's "method not found" error.
// Results and events go to the observers attached to the browser, as the
// protocol's message texts.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <memory>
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

// Hears the results and events of the browsers it is attached to, as the
// protocol's message texts. Called on the UI thread, always after the call
// that caused them has returned.
class DevToolsObserver {
 public:
  virtual ~DevToolsObserver() = default;
  virtual void OnDevToolsMethodResult(WebKitWebView* browser, int message_id, bool success,
                                      const std::string& result) = 0;
  virtual void OnDevToolsEvent(WebKitWebView* browser, const std::string& method, const std::string& params) = 0;
};

// Keeps an observer attached to one browser while it lives. Detaching never
// reaches a browser that is already gone.
class DevToolsRegistration {
 public:
  DevToolsRegistration() = default;
  DevToolsRegistration(WebKitWebView* browser, int token) : browser_(browser), token_(token) {}
  DevToolsRegistration(DevToolsRegistration&& other) noexcept { *this = std::move(other); }
  DevToolsRegistration& operator=(DevToolsRegistration&& other) noexcept;
  DevToolsRegistration(const DevToolsRegistration&) = delete;
  DevToolsRegistration& operator=(const DevToolsRegistration&) = delete;
  ~DevToolsRegistration();
  bool empty() const { return token_ == 0; }

 private:
  WebKitWebView* browser_ = nullptr;
  int token_ = 0;
};

// Attaches `observer` to `browser` until the registration goes. The
// browser holds the observer weakly: an observer that is gone hears nothing.
DevToolsRegistration AddDevToolsObserver(WebKitWebView* browser, const std::shared_ptr<DevToolsObserver>& observer);
// How many observers `browser` has.
size_t DevToolsObserverCount(WebKitWebView* browser);

// Sends `method` to `browser` under `message_id`; its result reaches the
// browser's observers later. Answers 0 when the method was not sent: no
// browser, a message id of 0, an empty method name, or parameters that are
// neither an object nor null. Unknown methods are sent, and answer with the
// protocol's "method not found" error.
int ExecuteDevToolsMethod(WebKitWebView* browser, int message_id, const std::string& method,
                          const json::Value& params);

// Whether the forced dark look is on in `browser`.
bool ForcedDarkApplied(WebKitWebView* browser);

}  // namespace zelto
