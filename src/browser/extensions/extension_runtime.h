// Runs the installed extensions in the running browser, since the engine has
// no extension runtime of its own:
// - the "chrome-extension" scheme serves each enabled extension's files from
//   its folder (nothing outside it), with their MIME types and the
//   extension's content-security policy, and every page gets the shim that
//   builds `chrome` in front of its own scripts;
// - background pages run in hidden views that keep their timers' rate, one
//   per extension and login that has a tab open (started with the login's
//   first tab, stopped a while after its last one closed); a service worker
//   runs in a dedicated worker of the extension's origin, hosted by such a
//   view, which relays events, messages and ports to it;
// - each extension's background hears `runtime.onInstalled` once per
//   install or version (the version that last heard it is kept in the
//   "Extensions" folder), and `runtime.onStartup` once per run;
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
  // A login that has a tab open, with the request context its background
  // runs in.
  struct BackgroundSite {
    std::string login;
    WebKitNetworkSession* context = nullptr;
  };
  // Every login that has a tab open now.
  virtual std::vector<BackgroundSite> BackgroundSites() = 0;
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
  // A background stopped a while after its login's last tab closed.
  virtual void OnBackgroundStopped() {}
};

class ExtensionRuntime {
 public:
  using Reply = ExtensionRuntimeDelegate::Reply;
  static constexpr char kScheme[] = "chrome-extension";
  // What a message or a connection hears when nobody can take it.
  static constexpr char kNoReceiverError[] = "Could not establish connection. Receiving end does not exist.";

  // `shim_dir` holds "api.js", "shim.js" and "cs.js".
  ExtensionRuntime(const core::ExtensionRegistry& registry, std::filesystem::path shim_dir,
                   ExtensionRuntimeDelegate* delegate);
  ~ExtensionRuntime();
  ExtensionRuntime(const ExtensionRuntime&) = delete;
  ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

  // Where the version that last heard onInstalled is kept, per extension.
  static constexpr char kInstalledVersionsFile[] = "installed_versions.json";
  // How long a background outlives the last tab of its login.
  static constexpr int64_t kIdleStopMs = 60'000;

  // Registers the scheme and starts what the registry enables.
  void Start();
  // Applies the registry as it is now.
  void Sync();
  // Starts the backgrounds of logins that opened their first tab, and stops
  // those of logins without tabs a while later.
  void SyncBackgrounds();
  void set_idle_stop_ms_for_testing(int64_t ms) { idle_stop_ms_ = ms; }
  // Lets the content scripts of a tab's view reach the runtime.
  void AttachTab(WebKitWebView* view, const std::string& login);

  // Gives the extension's script world in the view's page its content
  // shim, when its content scripts have not; `done` runs once, later.
  void PrepareWorld(WebKitWebView* view, const std::string& extension_id, std::function<void()> done);

  // Runs `code` in the frames of the view's page: every frame with
  // `all_frames`, else those `frame_ids` names (0 is the main frame), else
  // the main frame; in the extension's world (with its shim) unless `main`
  // is set, and only in frames whose address one of the match patterns
  // `reach` takes. `done` hears one {"frameId", "result"|"error"} per frame.
  enum class RunWorld { kExtension, kMain };
  void RunInFrames(WebKitWebView* view, const std::string& extension_id, RunWorld world, const std::string& code,
                   bool all_frames, const json::Value& frame_ids, const json::Value& reach,
                   std::function<void(const json::Value&)> done);

  // The script world of an extension's content scripts.
  static std::string WorldName(const std::string& extension_id);
  // The background view of an extension in `login` (in any login when
  // empty), or null.
  WebKitWebView* BackgroundView(const std::string& extension_id, const std::string& login = "") const;
  // Whether a background runs in the request context.
  bool RunsIn(WebKitNetworkSession* context) const;
  // The logins an extension's background runs in.
  std::vector<std::string> BackgroundLogins(const std::string& extension_id) const;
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
  enum class Caller { kPage, kContentScript };
  // One call of the shim.
  // `source` is the view the call came from (may be null), `frame_id` the
  // frame of a content script's call (0 for the main frame).
  void Call(Caller caller, const std::string& login, const std::string& extension_id, const std::string& method,
            const json::Value& args, Reply reply, WebKitWebView* source = nullptr, int64_t frame_id = 0);

 private:
  struct Background;
  struct AttachedTab;

  struct PageRef;
  using BackgroundKey = std::pair<std::string, std::string>;  // extension id, login

  void HandleRequest(engine::SchemeRequest request);
  // Lists of views by extension, held weakly.
  static void NoteView(std::vector<std::unique_ptr<PageRef>>& list, const std::string& extension_id,
                       WebKitWebView* view);
  static bool Holds(const std::vector<std::unique_ptr<PageRef>>& list, const std::string& extension_id,
                    WebKitWebView* view);
  void StartBackground(const core::ExtensionInfo& entry, const ExtensionRuntimeDelegate::BackgroundSite& site);
  void OnBackgroundLoaded(const BackgroundKey& key);
  // While the extension's background in `login` is still loading, keeps
  // `step` and says true; the step runs once the page has finished loading
  // (or failed to), or once the background is gone. So a call made as a
  // restored tab starts finds the background's listeners in place. Says
  // false, keeping nothing, when there is no such background or it has
  // loaded.
  bool WaitForBackground(const std::string& extension_id, const std::string& login, std::function<void()> step);
  void StopIdleBackground(const BackgroundKey& key, uint64_t generation);
  json::Value& InstalledVersions();
  void SaveInstalledVersions();
  // The extension's pages open in `login` (its background's included),
  // except `sender`.
  std::vector<WebKitWebView*> ExtensionPages(const std::string& extension_id, const std::string& login,
                                             WebKitWebView* sender) const;
  std::string ShimScript(const core::ExtensionInfo& entry, const char* transport) const;
  json::Value Environment(const core::ExtensionInfo& entry) const;
  std::string ContentScriptTable() const;
  void CallStorage(const std::string& login, const core::ExtensionInfo& entry, const std::string& method,
                   const json::Value& args, Reply reply);
  void DeliverMessage(const std::string& extension_id, const std::string& login, const json::Value& message,
                      const json::Value& sender, WebKitWebView* sender_view, Reply reply);
  void Emit(const std::string& extension_id, const std::string& login, const std::string& event,
            const json::Value& args);
  // Long-lived connections between a content script or an extension page
  // (the opener) and its login's background.
  struct Port {
    std::string extension_id;
    std::string login;
    GWeakRef opener;
    // The script world the opener's end lives in; empty for the page's own.
    std::string opener_world;
    // The opener's frame: 0 for the main frame.
    int64_t opener_frame = 0;
    Port() { g_weak_ref_init(&opener, nullptr); }
    ~Port() { g_weak_ref_clear(&opener); }
  };
  void CallPort(Caller caller, const std::string& login, const std::string& extension_id, const std::string& method,
                const json::Value& args, WebKitWebView* source, int64_t frame_id, Reply reply);
  void ToPortEnd(const Port& port, bool to_background, const std::string& kind, const json::Value& payload);
  json::Value& StorageArea(const std::string& login, const std::string& extension_id, const std::string& area);
  void SaveStorage(const std::string& login, const std::string& extension_id);

  const core::ExtensionRegistry& registry_;
  std::filesystem::path shim_dir_;
  ExtensionRuntimeDelegate* delegate_;
  bool started_ = false;
  std::map<BackgroundKey, std::unique_ptr<Background>> backgrounds_;
  // The extension pages that loaded the shim, by extension, to deliver
  // messages to.
  std::vector<std::unique_ptr<PageRef>> pages_;
  // Views of web pages that frame one of the extension's listed pages.
  std::vector<std::unique_ptr<PageRef>> framing_;
  // Extensions enabled when the runtime started: their backgrounds hear
  // onStartup, once per login and run.
  std::set<std::string> enabled_at_start_;
  std::set<BackgroundKey> lifecycle_heard_;
  json::Value installed_versions_;
  int64_t idle_stop_ms_ = kIdleStopMs;
  uint64_t next_idle_generation_ = 1;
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
