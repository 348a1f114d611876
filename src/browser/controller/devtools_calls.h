// DevTools-protocol calls from the browser's features (forced dark, agent
// tools, extension tab calls) to tab browsers: one id counter for every
// browser, one observer attached once to each browser that was called, the
// completions waiting for their results, the execution contexts each page
// announced, and the scans of a page's script worlds under way.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/tabs/devtools.h"
#include "core/json.h"

namespace zelto {

// The script contexts of a page: its own world and the worlds of the
// extensions whose content scripts run in it.
struct PageWorld {
  int32_t context_id = -1;
  std::string origin;
  std::string frame_id;
  bool is_default = false;
  std::string type;
};
struct PageWorlds {
  std::string top_frame_id;
  std::vector<PageWorld> worlds;
};
using PageWorldsDone = std::function<void(std::shared_ptr<const PageWorlds>)>;
// The origin a scan gives the world of an extension's content scripts.
std::string ExtensionWorldOrigin(const std::string& extension_id);

class DevToolsCalls {
 public:
  // The first call's id; every browser shares the counter.
  static constexpr int32_t kFirstCallId = 1000;

  DevToolsCalls();
  ~DevToolsCalls();
  DevToolsCalls(const DevToolsCalls&) = delete;
  DevToolsCalls& operator=(const DevToolsCalls&) = delete;

  // A null browser is never called and its completion never runs; a
  // refused call completes at once with (false, null); every other
  // completes once, with the result or the protocol's error, or with an
  // error when its browser closes first.
  void DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                    DevToolsCompletion completion);
  void OnDevToolsResult(int32_t message_id, bool success, const std::string& result);
  // The execution-context events of a browser's page, which keep the list
  // of its contexts below.
  void OnDevToolsEvent(uintptr_t browser_id, const std::string& method, const json::Value& params);
  const std::vector<json::Value>& ExecutionContexts(uintptr_t browser_id) const;
  // The browser closed: its calls complete with an error now.
  void ForgetDevToolsBrowser(WebKitWebView* browser);

  // The page's own world and those of `extension_ids` whose content scripts
  // run in `browser`'s top frame. Scans asked for while one of the same
  // browser runs share its result; `done` runs later on the UI thread, and
  // never when this object is gone by then.
  void ScanPageWorlds(WebKitWebView* browser, const std::vector<std::string>& extension_ids, PageWorldsDone done);

  std::shared_ptr<DevToolsObserver> devtools_observer() const;
  size_t devtools_registration_count() const { return devtools_registrations_.size(); }

 private:
  class Results;
  void FinishWorldScan(uintptr_t browser_id, const std::shared_ptr<PageWorlds>& worlds);

  // Hears the called browsers for this object while it lives.
  std::shared_ptr<Results> devtools_observer_;
  std::map<uintptr_t, DevToolsRegistration> devtools_registrations_;
  struct PendingDevToolsCall {
    uintptr_t browser_id = 0;
    DevToolsCompletion completion;
  };
  std::map<int32_t, PendingDevToolsCall> devtools_pending_;
  int32_t next_devtools_call_id_ = kFirstCallId;
  std::map<uintptr_t, std::vector<json::Value>> execution_contexts_;
  std::map<uintptr_t, std::vector<PageWorldsDone>> world_scans_;
};

}  // namespace zelto
