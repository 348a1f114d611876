// Runs the installed extensions in the running browser, since the engine has
// no extension runtime of its own:
// - the "chrome-extension" scheme serves each enabled extension's files from
//   its folder (nothing outside it), with their MIME types and the
//   extension's content-security policy, and every page gets the shim that
//   builds `chrome` in front of its own scripts;
// - background pages, and service workers emulated by a page, run in hidden
//   views that keep their timers' rate;
// - content scripts run in one script world per extension in every tab, as
//   the manifest's patterns say, through the web processes' content-script
//   module;
// - calls of the shim arrive here, from extension pages as POST requests to
//   the extension's own origin, from content scripts through the web
//   processes' module, which names the script world a call came from. Both
//   tell the caller apart by where the call came from, never by what it
//   says: a web page or a web frame gets 403, and page scripts cannot reach
//   a content script's world.
//
// `runtime`, `storage`, `i18n` and the action's state are answered here; tab
// and window calls, and every method nobody provides, go to the tab handler
// the owner gives. `Sync` applies a changed registry at once: installs
// start, disabled and removed extensions stop. Owned by the controller; UI
// thread only.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/extensions.h"
#include "core/json.h"
#include "engine/gobject_ptr.h"
#include "engine/scheme_request.h"

namespace zelto {

// What the runtime needs of the browser around it.
class ExtensionRuntimeDelegate {
 public:
  using Reply = std::function<void(const json::Value&)>;
  virtual ~ExtensionRuntimeDelegate() = default;
  // The request context background pages run in; null while none is ready.
  virtual WebKitNetworkSession* BackgroundContext() = 0;
  // The login (session id) whose cookie jar a context uses; empty when
  // unknown.
  virtual std::string LoginOf(WebKitNetworkSession* context) = 0;
  // Where a login keeps its data (its request-context folder).
  virtual std::filesystem::path LoginFolder(const std::string& login) = 0;
  // A tab or window call, or any method the runtime does not answer.
  virtual void OnTabApiCall(const std::string& login, const std::string& extension_id, const std::string& method,
                            const json::Value& args, Reply reply) = 0;
  // An extension changed its button's badge, title or popup.
  virtual void OnActionChanged() {}
};

class ExtensionRuntime {
 public:
  using Reply = ExtensionRuntimeDelegate::Reply;
  static constexpr char kScheme[] = "chrome-extension";

  // `shim_dir` holds "api.js", "shim.js" and "cs.js".
  ExtensionRuntime(const core::ExtensionRegistry& registry, std::filesystem::path shim_dir,
                   ExtensionRuntimeDelegate* delegate);
  ~ExtensionRuntime();
  ExtensionRuntime(const ExtensionRuntime&) = delete;
  ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

  // Registers the scheme and starts what the registry enables. Extensions
  // started by a later `Sync` count as installed: they hear onInstalled.
  void Start();
  // Applies the registry as it is now.
  void Sync();
  // Lets the content scripts of a tab's view reach the runtime.
  void AttachTab(WebKitWebView* view, const std::string& login);

  // The script world of an extension's content scripts.
  static std::string WorldName(const std::string& extension_id);
  // The background view of an extension, or null.
  WebKitWebView* BackgroundView(const std::string& extension_id) const;
  // The permission names of an extension's manifest that no API of this
  // browser provides.
  std::vector<std::string> MissingApis(const std::string& extension_id) const;

  // The button state an extension set through its action API: {"badgeText",
  // "badgeBackgroundColor", "title", "popup", "enabled"}; null before it set
  // any.
  json::Value ActionState(const std::string& extension_id) const;
  // Runs an event's listeners in the extension's background page when that
  // page runs in `login`; `done` (may be empty) hears whether a listener
  // took it.
  void EmitToBackground(const std::string& extension_id, const std::string& login, const std::string& event,
                        const json::Value& args, std::function<void(bool)> done);
  // The login the extension's background page runs in; empty without one.
  std::string BackgroundLogin(const std::string& extension_id) const;

  enum class Caller { kPage, kContentScript };
  // One call of the shim.
  // `source` is the view the call came from (may be null).
  void Call(Caller caller, const std::string& login, const std::string& extension_id, const std::string& method,
            const json::Value& args, Reply reply, WebKitWebView* source = nullptr);

 private:
  struct Background;
  struct AttachedTab;

  void HandleRequest(engine::SchemeRequest request);
  void StartBackground(const core::ExtensionInfo& entry, bool installed);
  std::string ShimScript(const core::ExtensionInfo& entry, const char* transport) const;
  json::Value Environment(const core::ExtensionInfo& entry) const;
  std::string ContentScriptTable() const;
  void CallStorage(const std::string& login, const core::ExtensionInfo& entry, const std::string& method,
                   const json::Value& args, Reply reply);
  void DeliverMessage(const std::string& extension_id, const json::Value& message, const json::Value& sender,
                      Reply reply);
  void Emit(const std::string& extension_id, const std::string& login, const std::string& event,
            const json::Value& args);
  // Long-lived connections between a content script and its background.
  struct Port {
    std::string extension_id;
    GWeakRef tab;
    Port() { g_weak_ref_init(&tab, nullptr); }
    ~Port() { g_weak_ref_clear(&tab); }
  };
  void CallPort(const std::string& extension_id, const std::string& method, const json::Value& args,
                WebKitWebView* source, Reply reply);
  void ToPortEnd(const Port& port, bool to_background, const std::string& kind, const json::Value& payload);
  json::Value& StorageArea(const std::string& login, const std::string& extension_id, const std::string& area);
  void SaveStorage(const std::string& login, const std::string& extension_id);

  const core::ExtensionRegistry& registry_;
  std::filesystem::path shim_dir_;
  ExtensionRuntimeDelegate* delegate_;
  bool started_ = false;
  std::map<std::string, std::unique_ptr<Background>> backgrounds_;
  std::vector<std::unique_ptr<AttachedTab>> tabs_;
  // Stored areas by login and extension: {"local": {...}, "sync": {...},
  // "session": {...}}; "session" is never written to disk.
  std::map<std::pair<std::string, std::string>, json::Value> storage_;
  std::map<std::string, json::Value> action_state_;
  std::map<int64_t, std::unique_ptr<Port>> ports_;
  int64_t next_port_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelto
