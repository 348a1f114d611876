/*
 * Runs the enabled extensions, with one background page for each pair of extension and login.
 * Start registers the scheme handler and the content script provider; Sync then fits backgrounds
 * and scripts to the registry. Calls from extension pages arrive through HandleRequest and those
 * from content scripts through AttachTab. Both go to Call, which serves ports, storage, messages
 * and the action button, and passes other methods to the delegate. Calls that come before a
 * background has loaded wait in its record. Tasks posted for later check the shared `alive_` flag,
 * since the runtime may be gone by then.
 */
#include "browser/extensions/extension_runtime.h"

#include <algorithm>
#include <system_error>

#include "browser/platform/localization.h"
#include "core/files.h"
#include "core/extension_permissions.h"
#include "core/extension_shim.h"
#include "engine/background_view.h"
#include "engine/closure_task.h"
#include "engine/content_scripts_protocol.h"
#include "engine/engine.h"
#include "engine/logging.h"
#include "engine/scheme_response.h"
#include "engine/script_eval.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// HandleRequest answers paths below this prefix itself, so an extension's own files under that
// name cannot be reached. Code that joins it to an origin and a slash drops its first character.
constexpr char kReservedPrefix[] = "/__tarvok__/";
constexpr char kDefaultPolicy[] = "script-src 'self'; object-src 'self'";
constexpr char kStorageFolder[] = "Extension Storage";
// Marks the request of a service worker's script made by its host page,
// which gets the shim in front of the extension's code.
constexpr char kWorkerQuery[] = "tarvok-worker";
// Marks a view made as a background page. One that was stopped may live on
// for a moment (the engine can still hold it); it is never again one of its
// extension's pages, so no message reaches a disabled or stopped extension.
constexpr char kBackgroundMark[] = "zelto-extension-background";

// Permission names whose APIs the shim provides (the rest are reported as
// missing). Host patterns and "<all_urls>" are not APIs.
constexpr const char* kProvidedApis[] = {"storage", "unlimitedStorage", "tabs", "activeTab", "scripting",
                                         "windows", "action", "browserAction"};

// Writes JSON on one line. Invalid UTF-8 is replaced, where the default handler would throw,
// because the text can come from extension files and pages.
std::string Compact(const json::Value& value) { return value.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

std::string OriginOf(const std::string& id) { return std::string(ExtensionRuntime::kScheme) + "://" + id; }

// The manifest is read from disk on each call and not kept, so callers that need it more than once
// hold their own copy.
json::Value ReadManifest(const core::ExtensionInfo& entry) {
  return core::ReadExtensionJson((fs::path(entry.dir) / "manifest.json").string());
}

bool HasPermission(const json::Value& manifest, const std::string& name) {
  for (const json::Value& permission : json::Arr(manifest, "permissions")) {
    if (permission == name) return true;
  }
  return false;
}

std::string Policy(const json::Value& manifest) {
  // The manifest may give the policy as a plain string (Manifest V2) or as an object with a policy
  // for extension pages (Manifest V3). Without either, the default applies.
  const json::Value* policy = json::Get(manifest, "content_security_policy");
  if (policy && policy->is_string()) return policy->get<std::string>();
  if (policy && policy->is_object()) {
    std::string pages = json::Str(*policy, "extension_pages");
    if (!pages.empty()) return pages;
  }
  return kDefaultPolicy;
}

std::string MimeTypeFor(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // The lambda takes an unsigned char because `tolower` is undefined for negative values, which a
  // plain char can hold for non-ASCII names.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  // Script types are settled here because browsers refuse a module script that is not served with
  // a JavaScript type.
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "html" || extension == "htm") return "text/html";
  if (extension == "css") return "text/css";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "wasm") return "application/wasm";
  return engine::MimeTypeForExtension(extension);
}

// The service worker's script, relative to the extension's folder; empty
// without one.
std::string WorkerScript(const json::Value& background) {
  // Leading slashes are dropped so the result can be compared with the request path in
  // HandleRequest: "/js/sw.js" becomes "js/sw.js".
  std::string worker = json::Str(background, "service_worker");
  while (worker.starts_with('/')) worker.erase(0, 1);
  return worker;
}

// The host page's script: it starts the worker (whose own address keeps the
// worker's relative imports where the extension expects them) and hands on
// what the browser evaluates in the page: events, messages and ports.
std::string WorkerHostScript(const std::string& shim_dir_text, const json::Value& background) {
  // For the worker "sw.js" the address is "/sw.js?tarvok-worker". HandleRequest knows the script
  // by that query and puts the shim before it. Any type other than "module" counts as classic.
  const json::Value config{{"url", "/" + WorkerScript(background) + "?" + kWorkerQuery},
                           {"type", json::Str(background, "type") == "module" ? "module" : "classic"}};
  // The configuration is assigned before the host script's text, so that script can read it as
  // soon as it runs.
  return "globalThis.__tarvokWorkerConfig = " + Compact(config) + ";\n" + shim_dir_text;
}

std::string WithShimTag(std::string page) {
  static const std::string kTag = std::string("<script src=\"") + kReservedPrefix + "shim.js\"></script>";
  // A plain script tag holds up parsing until it has run, so scripts that follow it in the page
  // find the shim in place.
  page.insert(core::ScriptTagInsertionPoint(page), kTag);
  return page;
}

// The page that runs a background made here: one for the extension's
// background scripts, or the host of its service worker, which runs in a
// dedicated worker of the extension's origin (the engine refuses service
// workers on custom schemes).
std::string GeneratedBackgroundPage(const json::Value& background) {
  std::string page = "<!doctype html><meta charset=\"utf-8\">";
  // A service worker wins over a "scripts" list: its host page gets the host script and none of
  // the listed ones.
  if (!WorkerScript(background).empty()) {
    return page + "<script src=\"" + kReservedPrefix + "worker-host.js\"></script>";
  }
  page += std::string("<script src=\"") + kReservedPrefix + "shim.js\"></script>";
  for (const json::Value& script : json::Arr(background, "scripts")) {
    if (!script.is_string()) continue;
    std::string src = script.get<std::string>();
    while (src.starts_with('/')) src.erase(0, 1);
    page += "<script src=" + Compact(json::Value("/" + src)) + "></script>";
  }
  return page;
}

// Whether a bridge request comes from a page of the extension itself. The
// engine names the calling document's origin in every cross-origin POST (a
// web page or a web frame cannot leave it out or choose it) and leaves it out
// for same-origin ones; the view must show a page of the extension as well,
// so a document of another origin never passes for it.
bool FromOwnPage(const engine::SchemeRequest& request, const std::string& origin) {
  const std::string sent = request.header("Origin");
  if (!sent.empty() && sent != origin) return false;
  WebKitWebView* view = request.web_view();
  const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  // The origin must match as a whole or be followed by a slash. Without the slash, the id "abc"
  // would also match a page of "abcd".
  return shown && (std::string(shown) == origin || std::string(shown).starts_with(origin + "/"));
}

// Whether a request comes from one of the extension's own documents: the
// view shows one of its pages, or the document asking (which the engine
// names in the Referer, and which a web page can leave out but never set to
// another origin) is one, as in an extension page a web page frames.
bool FromOwnDocument(const engine::SchemeRequest& request, const std::string& origin) {
  WebKitWebView* view = request.web_view();
  const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  auto own = [&](const std::string& url) { return url == origin || url.starts_with(origin + "/"); };
  // Either sign is enough here, while FromOwnPage wants the shown page and the Origin header to
  // agree. Calls to the bridge therefore use that stricter test.
  return (shown && own(shown)) || own(request.header("Referer"));
}

// The web page a request for an extension's file comes from.
std::string RequestingPage(const engine::SchemeRequest& request) {
  // The Referer names the asking document itself, which may be a frame. The view's address is that
  // of its main page and is the second choice; the result is empty when there is neither.
  const std::string referrer = request.header("Referer");
  if (!referrer.empty()) return referrer;
  WebKitWebView* view = request.web_view();
  const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  return shown ? shown : "";
}

// The view a waiting call came from, held weakly: a tab closed meanwhile is
// no caller any more.
class WeakView {
 public:
  // The view may be null, and Get then returns null as well.
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  ~WeakView() { g_weak_ref_clear(&ref_); }
  // GLib keeps the address of a GWeakRef while it is set, so the object must not be copied.
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  // `g_weak_ref_get` returns a strong reference. Adopting it keeps the view alive while the caller
  // uses it and releases it afterwards.
  engine::GObjectPtr<WebKitWebView> Get() {
    return engine::GObjectPtr<WebKitWebView>::Adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&ref_)));
  }

 private:
  GWeakRef ref_;
};

}  // namespace

// One running background, stored under its extension id and login. Erasing the record from
// `backgrounds_` is how a background is stopped.
struct ExtensionRuntime::Background {
  engine::GObjectPtr<WebKitWebView> view;
  // The extension's version it runs.
  std::string version;
  // Set once by the load handler. Until then calls queue in `waiting`, and ExtensionPages leaves
  // this view out.
  bool loaded = false;
  // Set while its login has no tab; the stop that was scheduled then acts
  // only while this still holds its number.
  uint64_t idle_generation = 0;
  // Declared after `view`, so it is destroyed first and the handlers are gone before the view's
  // reference is released.
  std::vector<engine::SignalConnection> connections;
  // Calls that came before the page finished loading, run once it has. A
  // background that goes first hands them back to the main loop, where they
  // find it gone.
  std::vector<std::function<void()>> waiting;
  ~Background() {
    // The steps are posted, not run here, because this destructor runs while the record is being
    // erased from `backgrounds_` and a step looks into that map.
    for (std::function<void()>& step : waiting) PostUiTask(std::move(step));
  }
};

// Ties a view to an extension without keeping the view alive. Records are held by pointer, since a
// GWeakRef has to stay at its address.
struct ExtensionRuntime::PageRef {
  std::string extension_id;
  GWeakRef view;
  PageRef() { g_weak_ref_init(&view, nullptr); }
  ~PageRef() { g_weak_ref_clear(&view); }
};

// A browser tab whose content scripts may call the runtime. Its address is the user data of the
// signal handler, so it must not move while `connection` is in place.
struct ExtensionRuntime::AttachedTab {
  ExtensionRuntime* runtime = nullptr;
  GWeakRef view;
  std::string login;
  engine::SignalConnection connection;
  // No constructor sets up `view`, so AttachTab must initialise it before the record can be
  // destroyed.
  ~AttachedTab() { g_weak_ref_clear(&view); }
};

ExtensionRuntime::ExtensionRuntime(const core::ExtensionRegistry& registry, std::filesystem::path shim_dir,
                                   ExtensionRuntimeDelegate* delegate)
    : registry_(registry), shim_dir_(std::move(shim_dir)), delegate_(delegate) {}

ExtensionRuntime::~ExtensionRuntime() {
  *alive_ = false;
  // The provider captures `this` without a look at `alive_`, so it has to be taken away here. The
  // scheme handler is replaced by one that does nothing.
  engine::SetContentScriptTableProvider(nullptr);
  engine::RegisterScheme(engine::WebContextKind::kWeb, kScheme, [](engine::SchemeRequest) {});
}

// Content scripts, scripts run later and events must all use this name, or they would land in a
// world that lacks the shim.
std::string ExtensionRuntime::WorldName(const std::string& extension_id) { return "tarvok-ext-" + extension_id; }

// An empty login accepts a background of any login, and the first in map order is returned. The
// view may still be loading.
WebKitWebView* ExtensionRuntime::BackgroundView(const std::string& extension_id, const std::string& login) const {
  for (const auto& [key, background] : backgrounds_) {
    if (key.first == extension_id && (login.empty() || key.second == login)) return background->view.get();
  }
  return nullptr;
}

// True while some background, loaded or not, uses this network session. StopIdleBackground erases
// its record before it tells the delegate, so the answer is up to date by then.
bool ExtensionRuntime::RunsIn(WebKitNetworkSession* context) const {
  for (const auto& [key, background] : backgrounds_) {
    if (webkit_web_view_get_network_session(background->view.get()) == context) return true;
  }
  return false;
}

std::vector<std::string> ExtensionRuntime::BackgroundLogins(const std::string& extension_id) const {
  std::vector<std::string> logins;
  for (const auto& [key, background] : backgrounds_) {
    if (key.first == extension_id) logins.push_back(key.second);
  }
  return logins;
}

std::vector<std::string> ExtensionRuntime::MissingApis(const std::string& extension_id) const {
  std::vector<std::string> missing;
  const core::ExtensionInfo* entry = registry_.Find(extension_id);
  if (!entry) return missing;
  const json::Value manifest = ReadManifest(*entry);
  for (const char* list : {"permissions", "optional_permissions"}) {
    for (const json::Value& permission : json::Arr(manifest, list)) {
      if (!permission.is_string()) continue;
      const std::string name = permission.get<std::string>();
      if (name == "<all_urls>" || name.find("://") != std::string::npos) continue;
      if (std::any_of(std::begin(kProvidedApis), std::end(kProvidedApis), [&](const char* p) { return name == p; })) {
        continue;
      }
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
    }
  }
  return missing;
}

void ExtensionRuntime::Start() {
  engine::RegisterScheme(engine::WebContextKind::kWeb, kScheme, [this, alive = alive_](engine::SchemeRequest request) {
    // The flag is read before `this` is used, since the handler can be called after the runtime
    // has been destroyed.
    if (*alive) HandleRequest(std::move(request));
  });
  engine::SetContentScriptTableProvider([this] { return ContentScriptTable(); });
  for (const core::ExtensionInfo& entry : registry_.entries) {
    // Taken once, before the first Sync. An extension enabled later is not in this set and so
    // hears no onStartup.
    if (entry.enabled) enabled_at_start_.insert(entry.id);
  }
  // Must be set before Sync, which returns at once without it.
  started_ = true;
  Sync();
}

json::Value& ExtensionRuntime::InstalledVersions() {
  // The value becomes an object on first use, which also marks it as read. A missing or unreadable
  // file gives an empty object, and each extension is then taken as newly installed.
  if (!installed_versions_.is_object()) {
    installed_versions_ = core::ReadExtensionJson((fs::path(registry_.root) / kInstalledVersionsFile).string());
    if (!installed_versions_.is_object()) installed_versions_ = json::Value::object();
  }
  return installed_versions_;
}

void ExtensionRuntime::SaveInstalledVersions() {
  // An error in making the folder needs no handling of its own, as the write below then fails and
  // is logged.
  std::error_code ignored;
  fs::create_directories(registry_.root, ignored);
  if (!core::WriteFileAtomic((fs::path(registry_.root) / kInstalledVersionsFile).string(),
                             core::ExtensionJsonText(InstalledVersions()))) {
    LOG(WARNING) << "could not save which extension versions heard their install";
  }
}

void ExtensionRuntime::Sync() {
  // A registry change before Start needs no work, because Start ends with a full Sync.
  if (!started_) return;
  // A removed extension is forgotten, so installing it again is an install.
  json::Value& versions = InstalledVersions();
  // The ids are gathered first because erasing from the object while walking it would invalidate
  // the iterator.
  std::vector<std::string> forgotten;
  for (const auto& [id, version] : versions.items()) {
    if (!registry_.Find(id)) forgotten.push_back(id);
  }
  for (const std::string& id : forgotten) {
    versions.erase(id);
    // The note goes for each login of the extension, or a new install in this run would not hear
    // its event.
    std::erase_if(lifecycle_heard_, [&](const BackgroundKey& key) { return key.first == id; });
  }
  if (!forgotten.empty()) SaveInstalledVersions();

  // Tabs whose view has been destroyed are dropped. Adopt takes over the reference that
  // `g_weak_ref_get` hands out, so this check does not keep a view alive.
  std::erase_if(tabs_, [](const std::unique_ptr<AttachedTab>& tab) {
    engine::GObjectPtr<GObject> view = engine::GObjectPtr<GObject>::Adopt(static_cast<GObject*>(g_weak_ref_get(&tab->view)));
    return !view;
  });
  SyncBackgrounds();
  // The table holds the text of the scripts, so sending it again is how running web processes
  // learn of changed files and extensions.
  engine::SendContentScriptTable(ContentScriptTable());
}

// Works in passes: it ends backgrounds that should not run, starts or cancels the idle countdown
// of the rest, forgets pages that are gone, and starts what is missing. A replaced version is
// ended in the first pass and started again in the last.
void ExtensionRuntime::SyncBackgrounds() {
  if (!started_) return;
  std::map<std::string, std::string> running;  // id, version
  for (const core::ExtensionInfo& entry : registry_.entries) {
    if (entry.enabled) running[entry.id] = entry.version;
  }
  const std::vector<ExtensionRuntimeDelegate::BackgroundSite> sites = delegate_->BackgroundSites();
  std::set<std::string> logins;
  for (const auto& site : sites) {
    // A site without a context does not keep its login's backgrounds alive, nor can one be started
    // for it.
    if (site.context) logins.insert(site.login);
  }
  for (auto it = backgrounds_.begin(); it != backgrounds_.end();) {
    auto version = running.find(it->first.first);
    if (version == running.end()) {
      it = backgrounds_.erase(it);
      continue;
    }
    // Another version replaced the running one: it starts afresh and hears
    // its update.
    if (version->second != it->second->version) {
      // Without this the key would still count as heard, and OnBackgroundLoaded would return
      // before it compares the versions.
      lifecycle_heard_.erase(it->first);
      it = backgrounds_.erase(it);
      continue;
    }
    Background& background = *it->second;
    if (logins.count(it->first.second)) {
      // Clearing the number cancels a stop that is already scheduled, as that stop finds a
      // different number when it runs.
      background.idle_generation = 0;
    } else if (!background.idle_generation) {
      // Each countdown gets a new number. If a login loses its last tab at 5, gets one back and
      // loses it again at 6, the task for 5 does nothing and the task for 6 stops the background.
      // A countdown already running is not started again.
      background.idle_generation = next_idle_generation_++;
      // The key is copied into the task because the map entry may be erased before the delay is
      // over.
      PostUiTask([this, alive = alive_, key = it->first, generation = background.idle_generation] {
        if (*alive) StopIdleBackground(key, generation);
      }, idle_stop_ms_);
    }
    // Only entries that stay come here. The erase calls above have already returned the next
    // iterator.
    ++it;
  }
  for (auto* list : {&pages_, &framing_}) {
    // Entries are removed once their view is destroyed. A view that has gone on to another page
    // stays listed, so ExtensionPages checks the address as well.
    std::erase_if(*list, [](const std::unique_ptr<PageRef>& page) {
      engine::GObjectPtr<GObject> view = engine::GObjectPtr<GObject>::Adopt(static_cast<GObject*>(g_weak_ref_get(&page->view)));
      return !view;
    });
  }
  for (const core::ExtensionInfo& entry : registry_.entries) {
    if (!entry.enabled) continue;
    std::set<std::string> started;
    for (const auto& site : sites) {
      // Several sites can share a login. The first with a context provides it, and the set keeps
      // the others from being considered again.
      if (!site.context || !started.insert(site.login).second) continue;
      if (!backgrounds_.count({entry.id, site.login})) StartBackground(entry, site);
    }
  }
}

void ExtensionRuntime::StopIdleBackground(const BackgroundKey& key, uint64_t generation) {
  auto it = backgrounds_.find(key);
  // The background may have been erased in the meantime, or its login may have a tab again. In
  // both cases the numbers do not match or there is no record, and the stop is dropped.
  if (it == backgrounds_.end() || it->second->idle_generation != generation) return;
  backgrounds_.erase(it);
  delegate_->OnBackgroundStopped();
}

void ExtensionRuntime::StartBackground(const core::ExtensionInfo& entry,
                                       const ExtensionRuntimeDelegate::BackgroundSite& site) {
  const json::Value manifest = ReadManifest(entry);
  const json::Value& background = json::Obj(manifest, "background");
  // An extension without a background section needs no view, and no record is kept for it.
  if (background.empty()) return;
  auto record = std::make_unique<Background>();
  record->view = engine::CreateBackgroundView(site.context, nullptr);
  if (!record->view) return;
  // The mark stays on the view itself, so ExtensionPages can still recognise it after the record
  // has been erased.
  g_object_set_data(G_OBJECT(record->view.get()), kBackgroundMark, GINT_TO_POINTER(1));
  const BackgroundKey key{entry.id, site.login};
  record->version = entry.version;
  // The handler is connected before the load is started, so the end of the load cannot be missed.
  record->connections.push_back(engine::SignalConnection::Connect(
      record->view.get(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* runtime = static_cast<ExtensionRuntime*>(data);
        // WebKit reports this event after a failed load too, so the waiting calls do not hang on a
        // background page that could not be loaded.
        if (event != WEBKIT_LOAD_FINISHED) return;
        for (auto& [key, background] : runtime->backgrounds_) {
          if (background->view.get() != view || background->loaded) continue;
          // Set before the steps run, because each step enters CallPort or DeliverMessage again
          // and would otherwise queue itself once more.
          background->loaded = true;
          // The list is moved out because a step may lead to the record being erased. For the same
          // reason the handler returns after the steps and does not go on with the loop.
          std::vector<std::function<void()>> waiting = std::move(background->waiting);
          // The lifecycle event is sent ahead of the waiting calls, so an extension hears of its
          // install before its first message.
          runtime->OnBackgroundLoaded(key);
          // In the order they came, before anything that comes later.
          for (std::function<void()>& step : waiting) step();
          return;
        }
      }),
      this));
  std::string page = json::Str(background, "page");
  while (page.starts_with('/')) page.erase(0, 1);
  // A page named in the manifest is loaded as it is. Otherwise the address is the origin followed
  // by "/__tarvok__/background.html", where the `+ 1` avoids a double slash.
  const std::string url = OriginOf(entry.id) + "/" + (page.empty() ? std::string(kReservedPrefix + 1) + "background.html" : page);
  webkit_web_view_load_uri(record->view.get(), url.c_str());
  backgrounds_[key] = std::move(record);
}

// Returns true when `step` was queued, and the caller must then stop. False means there is no such
// background or it has loaded, so the caller goes on by itself.
bool ExtensionRuntime::WaitForBackground(const std::string& extension_id, const std::string& login,
                                         std::function<void()> step) {
  auto it = backgrounds_.find({extension_id, login});
  if (it == backgrounds_.end() || it->second->loaded) return false;
  // The flag is checked when the step runs, because the destructor of a background posts its steps
  // to the main loop, where they may outlive the runtime.
  it->second->waiting.push_back([alive = alive_, step = std::move(step)] {
    if (*alive) step();
  });
  return true;
}

void ExtensionRuntime::OnBackgroundLoaded(const BackgroundKey& key) {
  const core::ExtensionInfo* entry = registry_.Find(key.first);
  // A key is added once for each run of the runtime. StopIdleBackground leaves it in place, so a
  // background that was idle and comes back hears neither event again.
  if (!entry || !lifecycle_heard_.insert(key).second) return;
  // The version that last heard onInstalled tells an install from an update
  // from a plain start.
  json::Value& versions = InstalledVersions();
  const json::Value* heard = json::Get(versions, key.first.c_str());
  json::Value details;
  // With "1.0" stored and "1.1" in the registry, the event is an update with previousVersion
  // "1.0". With "1.1" stored, `details` stays null and only onStartup remains possible. No stored
  // version means an install.
  if (!heard || !heard->is_string()) {
    details = json::Value{{"reason", "install"}};
  } else if (heard->get<std::string>() != entry->version) {
    details = json::Value{{"reason", "update"}, {"previousVersion", *heard}};
  }
  if (!details.is_null()) {
    // The version is kept for the extension, not for the login. After the first login has heard
    // the event, a background in a second login finds equal versions.
    versions[key.first] = entry->version;
    SaveInstalledVersions();
    Emit(key.first, key.second, "runtime.onInstalled", json::Value::array({details}));
    return;
  }
  if (enabled_at_start_.count(key.first)) Emit(key.first, key.second, "runtime.onStartup", json::Value::array());
}

json::Value ExtensionRuntime::Environment(const core::ExtensionInfo& entry) const {
  json::Value manifest = ReadManifest(entry);
  // A manifest that could not be read becomes an empty object, so the script side finds an object
  // in any case.
  if (!manifest.is_object()) manifest = json::Value::object();
  const std::vector<std::string> languages = l10n::LanguagePreferences();
  json::Value missing = json::Value::array();
  for (const std::string& name : MissingApis(entry.id)) missing.push_back(name);
  return json::Value{{"id", entry.id},
                     {"manifest", manifest},
                     {"messages", core::ExtensionMessages(entry.dir, json::Str(manifest, "default_locale"), languages)},
                     {"language", languages.empty() ? "en" : languages.front()},
                     {"missing", std::move(missing)}};
}

// The environment comes first, as the API and the transport after it can read it when they start.
// `transport` names the file that fits the place: a page, a worker or a content script. A file
// that cannot be read adds empty text.
std::string ExtensionRuntime::ShimScript(const core::ExtensionInfo& entry, const char* transport) const {
  const std::string api = core::ReadFile((shim_dir_ / "api.js").string()).value_or("");
  const std::string shim = core::ReadFile((shim_dir_ / transport).string()).value_or("");
  return "globalThis.__tarvokEnv = " + Compact(Environment(entry)) + ";\n" + api + "\n" + shim;
}

// Builds the JSON that web processes work from. The script files are read here and their text is
// included, so a later change on disk reaches pages with the next table, not with the next page
// load.
std::string ExtensionRuntime::ContentScriptTable() const {
  json::Value extensions = json::Value::array();
  for (const core::ExtensionInfo& entry : registry_.entries) {
    if (!entry.enabled) continue;
    const json::Value manifest = ReadManifest(entry);
    json::Value scripts = json::Value::array();
    for (const json::Value& declared : json::Arr(manifest, "content_scripts")) {
      // Fields that the manifest leaves out get their defaults here: scripts run at
      // "document_idle", in the top frame only, and not in about:blank pages.
      json::Value script{{"matches", json::Arr(declared, "matches")},
                         {"exclude_matches", json::Arr(declared, "exclude_matches")},
                         {"run_at", json::Str(declared, "run_at", "document_idle")},
                         {"all_frames", json::Bool(declared, "all_frames", false)},
                         {"match_about_blank", json::Bool(declared, "match_about_blank", false)},
                         {"js", json::Value::array()},
                         {"css", json::Value::array()}};
      for (const char* kind : {"js", "css"}) {
        for (const json::Value& file : json::Arr(declared, kind)) {
          if (!file.is_string()) continue;
          std::string relative = file.get<std::string>();
          while (relative.starts_with('/')) relative.erase(0, 1);
          // The path comes from the manifest, so it is confined to the extension's folder. An
          // empty result means that it was refused, and that file is left out.
          relative = core::ConfinedExtensionPath(entry.dir, relative);
          if (relative.empty()) continue;
          std::optional<std::string> text = core::ReadFile((fs::path(entry.dir) / relative).string());
          // A file that cannot be read is skipped and the rest of the entry is kept.
          if (text) script[kind].push_back(std::move(*text));
        }
      }
      scripts.push_back(std::move(script));
    }
    // Every enabled extension is listed, scripts or not, so that its world
    // exists in each web process before the browser first reaches it by
    // name (a script injected later must find the world its shim is in).
    extensions.push_back(
        {{"id", entry.id}, {"world", WorldName(entry.id)}, {"prelude", ShimScript(entry, "cs.js")}, {"scripts", scripts}});
  }
  return Compact(json::Value{{"extensions", std::move(extensions)}});
}

void ExtensionRuntime::AttachTab(WebKitWebView* view, const std::string& login) {
  auto tab = std::make_unique<AttachedTab>();
  tab->runtime = this;
  // Done before anything can destroy the record, whose destructor clears this reference.
  g_weak_ref_init(&tab->view, view);
  tab->login = login;
  tab->connection = engine::SignalConnection::Connect(
      view, "user-message-received",
      G_CALLBACK(+[](WebKitWebView* view, WebKitUserMessage* message, gpointer data) -> gboolean {
        // Returning FALSE leaves a message that is not a call of ours to other handlers.
        if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsCallMessage) != 0) return FALSE;
        auto* tab = static_cast<AttachedTab*>(data);
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // The message carries the extension id, the call as JSON text and the frame id. The type
        // is checked first because `g_variant_get` needs a value that fits its format.
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sst)"))) return FALSE;
        const char* extension_id = nullptr;
        const char* text = nullptr;
        guint64 frame_id = 0;
        // With "&s" the strings are borrowed from `parameters` and not copied, so they are valid
        // no longer than the message.
        g_variant_get(parameters, "(&s&st)", &extension_id, &text, &frame_id);
        const json::Value call = json::Parse(text ? text : "");
        // The arguments are JSON text inside the JSON of the call, hence the second parse. Text
        // that does not parse counts as an empty object.
        json::Value args = json::Parse(json::Str(call, "args"));
        if (args.is_discarded()) args = json::Value::object();
        // The answer can come long after this handler has returned, so the reply holds its own
        // reference to the message.
        auto held = engine::Retain(message);
        // The login comes from the record made in AttachTab, not from the message, so a web
        // process cannot name another login.
        tab->runtime->Call(
            Caller::kContentScript, tab->login, extension_id ? extension_id : "", json::Str(call, "method"), args,
            [held](const json::Value& answer) {
              webkit_user_message_send_reply(
                  held.get(), webkit_user_message_new(engine::kContentScriptsCallMessage,
                                                      g_variant_new_string(Compact(answer).c_str())));
            },
            view, static_cast<int64_t>(frame_id));
        return TRUE;
      }),
      tab.get());
  tabs_.push_back(std::move(tab));
}

void ExtensionRuntime::PrepareWorld(WebKitWebView* view, const std::string& extension_id,
                                    std::function<void()> done) {
  const core::ExtensionInfo* entry = registry_.Find(extension_id);
  // `done` is run in this case too, by way of the main loop, so a caller sees it come later on
  // both paths.
  if (!entry || !view) return PostUiTask(std::move(done));
  WebKitUserMessage* message = webkit_user_message_new(
      engine::kContentScriptsPrepareMessage,
      g_variant_new("(sss)", extension_id.c_str(), WorldName(extension_id).c_str(), ShimScript(*entry, "cs.js").c_str()));
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // The function was moved to the heap to pass through the C callback. The unique_ptr takes
        // it back and frees it after the call.
        std::unique_ptr<std::function<void()>> finish(static_cast<std::function<void()>*>(data));
        // The reply is null when sending failed. `done` carries no result and runs all the same,
        // so callers must not take it as proof that the world exists.
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (reply) g_object_unref(reply);
        (*finish)();
      },
      new std::function<void()>(std::move(done)));
}

void ExtensionRuntime::RunInFrames(WebKitWebView* view, const std::string& extension_id, RunWorld world,
                                   const std::string& code, bool all_frames, const json::Value& frame_ids,
                                   const json::Value& reach, std::function<void(const json::Value&)> done) {
  const core::ExtensionInfo* entry = registry_.Find(extension_id);
  if (!entry || !view) return PostUiTask([done] { done(json::Value::array()); });
  // The page's own world has an empty name and gets no prelude, since the shim must not appear
  // among the web page's scripts.
  json::Value request{{"extension", extension_id},
                      {"world", world == RunWorld::kMain ? "" : WorldName(extension_id)},
                      {"prelude", world == RunWorld::kMain ? "" : ShimScript(*entry, "cs.js")},
                      {"code", code},
                      {"allFrames", all_frames},
                      {"frameIds", frame_ids.is_array() ? frame_ids : json::Value::array()},
                      {"reach", reach}};
  WebKitUserMessage* message =
      webkit_user_message_new(engine::kContentScriptsRunMessage, g_variant_new_string(Compact(request).c_str()));
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const json::Value&)>> finish(
            static_cast<std::function<void(const json::Value&)>*>(data));
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        // A failed send, an answer of another type and text that is no array all end as an empty
        // array, so `done` can rely on getting one.
        json::Value results = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                                  ? json::Parse(g_variant_get_string(parameters, nullptr))
                                  : json::Value::array();
        if (reply) g_object_unref(reply);
        (*finish)(results.is_array() ? results : json::Value::array());
      },
      new std::function<void(const json::Value&)>(std::move(done)));
}

// Serves one request of the extension scheme, whose host part is the extension id. Reserved paths
// are handled first, then files from the extension's folder. Refused requests mostly return
// without Respond; the bridge is the exception and answers with 403.
void ExtensionRuntime::HandleRequest(engine::SchemeRequest request) {
  GUri* uri = g_uri_parse(request.uri().c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return;
  // The parts are copied into strings, since they belong to `uri`, which is released below.
  const std::string id = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "/";
  const std::string query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
  g_uri_unref(uri);
  const core::ExtensionInfo* entry = registry_.Find(id);
  // A disabled extension is treated like an unknown one, and both end in the same way as a file
  // that is not accessible to the web.
  if (!entry || !entry->enabled) return;
  const json::Value manifest = ReadManifest(*entry);
  const engine::HttpHeaders policy{{"Content-Security-Policy", Policy(manifest)}};
  // A web page that frames one of the extension's listed pages loads that
  // page's files as well: the engine names no frame, so the view stands for
  // it.
  const bool own_page = FromOwnDocument(request, OriginOf(id)) || Holds(framing_, id, request.web_view());

  if (path.starts_with(kReservedPrefix)) {
    const std::string rest = path.substr(std::string(kReservedPrefix).size());
    // The bridge answers its own callers (403 to all others); the rest of
    // the reserved files exist for the extension's own pages only.
    if (!own_page && !rest.starts_with("call/")) return;
    if (rest.starts_with("call/")) {
      const engine::HttpHeaders cors{{"Access-Control-Allow-Origin", OriginOf(id)},
                                     {"Access-Control-Allow-Methods", "POST"},
                                     {"Access-Control-Allow-Headers", "content-type"},
                                     {"Cache-Control", "no-store"}};
      // The preflight is answered before the sender is checked. It carries no call, and the POST
      // that follows it is still tested.
      if (request.method() == "OPTIONS") return request.Respond(200, "application/json", "", cors);
      // Only the extension's own pages may call: the engine names the
      // calling document's origin, which a web page or web frame cannot
      // choose.
      if (request.method() != "POST" || !FromOwnPage(request, OriginOf(id))) {
        return request.Respond(403, "application/json", R"({"error":"forbidden"})", cors);
      }
      json::Value args = json::Parse(request.body());
      if (args.is_discarded()) args = json::Value::object();
      WebKitWebView* view = request.web_view();
      // The login is worked out from the view's network session and is not taken from the request,
      // so a page cannot ask for another one.
      const std::string login = view ? delegate_->LoginOf(webkit_web_view_get_network_session(view)) : "";
      // A std::function must be copyable, so the request is moved into a shared pointer that the
      // reply can hold until the answer comes. `view` was read before the move.
      auto pending = std::make_shared<engine::SchemeRequest>(std::move(request));
      // The method is what follows "call/", which has five characters: "call/storage.get" becomes
      // "storage.get".
      Call(
          Caller::kPage, login, id, rest.substr(5), args,
          [pending, cors](const json::Value& reply) { pending->Respond(200, "application/json", Compact(reply), cors); },
          view);
      return;
    }
    if (rest == "shim.js") {
      // `own_page` may be true just because a web page frames the extension. The document is
      // therefore tested again, and only views that pass become receivers of messages.
      if (FromOwnDocument(request, OriginOf(id))) NoteView(pages_, id, request.web_view());
      return request.Respond(200, "text/javascript", ShimScript(*entry, "shim.js"), policy);
    }
    if (rest == "background.html") {
      return request.Respond(200, "text/html", GeneratedBackgroundPage(json::Obj(manifest, "background")), policy);
    }
    if (rest == "worker-host.js") {
      const std::string host = core::ReadFile((shim_dir_ / "worker_host.js").string()).value_or("");
      return request.Respond(200, "text/javascript", WorkerHostScript(host, json::Obj(manifest, "background")), policy);
    }
    return;
  }

  std::string relative = path;
  while (relative.starts_with('/')) relative.erase(0, 1);
  if (relative.empty()) return;
  // Web pages see only what the manifest lets them, so they cannot tell
  // which extensions a user has by loading or framing their files.
  if (!own_page) {
    // The web access rule is applied to the path as requested, together with the page that asks.
    if (!core::IsWebAccessible(manifest, relative, RequestingPage(request))) return;
    // Only an HTML file can ask for further files, so only then is the view noted. From then on
    // its requests for this extension count as `own_page`.
    if (MimeTypeFor(fs::path(relative)) == "text/html") NoteView(framing_, id, request.web_view());
  }
  // Applied to own pages as well, so no request leads out of the extension's folder.
  relative = core::ConfinedExtensionPath(entry->dir, relative);
  if (relative.empty()) return;
  const fs::path file = fs::path(entry->dir) / relative;
  const std::string mime = MimeTypeFor(file);
  const json::Value& background = json::Obj(manifest, "background");
  // Without the marking query the same file is served like any other, so an ordinary load of the
  // worker's script gets no shim.
  if (own_page && query == kWorkerQuery && relative == WorkerScript(background)) {
    std::optional<std::string> code = core::ReadFile(file.string());
    if (!code) return;
    // The line break keeps a comment on the shim's last line from swallowing the first line of the
    // extension's code.
    return request.Respond(200, "text/javascript", ShimScript(*entry, "worker.js") + "\n" + *code, policy);
  }
  if (mime == "text/html") {
    // HTML is read as a whole because the shim's tag has to be put into its text. Other types go
    // out unchanged through FromFile.
    std::optional<std::string> page = core::ReadFile(file.string());
    if (!page) return;
    return request.Respond(200, "text/html", WithShimTag(std::move(*page)), policy);
  }
  std::optional<engine::SchemeResponse> response = engine::SchemeResponse::FromFile(file.string(), mime);
  if (!response) return;
  response->headers = policy;
  request.Respond(std::move(*response));
}

void ExtensionRuntime::NoteView(std::vector<std::unique_ptr<PageRef>>& list, const std::string& extension_id,
                                WebKitWebView* view) {
  // A view appears once for an extension, though it may be listed again for another one.
  // SyncBackgrounds removes the entries of destroyed views.
  if (!view || Holds(list, extension_id, view)) return;
  auto page = std::make_unique<PageRef>();
  page->extension_id = extension_id;
  g_weak_ref_set(&page->view, view);
  list.push_back(std::move(page));
}

bool ExtensionRuntime::Holds(const std::vector<std::unique_ptr<PageRef>>& list, const std::string& extension_id,
                             WebKitWebView* view) {
  if (!view) return false;
  for (const auto& page : list) {
    auto* known = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&page->view)));
    // The reference can be given back at once, because the pointer is only compared and not used.
    // A destroyed view gives null, which cannot equal `view`.
    if (known) g_object_unref(known);
    if (known == view && page->extension_id == extension_id) return true;
  }
  return false;
}

// Collects the loaded background, then the open pages of the extension in this login, without the
// sender. The pointers hold no reference, so the callers use them at once and do not store them.
std::vector<WebKitWebView*> ExtensionRuntime::ExtensionPages(const std::string& extension_id,
                                                             const std::string& login, WebKitWebView* sender) const {
  std::vector<WebKitWebView*> views;
  auto add = [&](WebKitWebView* view) {
    // The duplicate check ensures that no view hears one message twice.
    if (view && view != sender && std::find(views.begin(), views.end(), view) == views.end()) views.push_back(view);
  };
  if (auto it = backgrounds_.find({extension_id, login}); it != backgrounds_.end() && it->second->loaded) {
    add(it->second->view.get());
  }
  const std::string origin = OriginOf(extension_id);
  for (const auto& page : pages_) {
    if (page->extension_id != extension_id) continue;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&page->view)));
    if (!view) continue;
    // Only while it still shows one of the extension's pages, in the login.
    const char* shown = webkit_web_view_get_uri(view);
    const std::string url = shown ? shown : "";
    if ((url == origin || url.starts_with(origin + "/")) &&
        delegate_->LoginOf(webkit_web_view_get_network_session(view)) == login &&
        !g_object_get_data(G_OBJECT(view), kBackgroundMark)) {
      add(view);
    }
    // Gives back the reference taken above. It was needed while the address and the session were
    // read.
    g_object_unref(view);
  }
  return views;
}

// The common entry for calls from pages and content scripts. It refuses unknown and disabled
// extensions and then sorts by method name. `reply` is passed on or called on each path, so a
// caller is not left without an answer by this method.
void ExtensionRuntime::Call(Caller caller, const std::string& login, const std::string& extension_id,
                            const std::string& method, const json::Value& args, Reply reply, WebKitWebView* source,
                            int64_t frame_id) {
  const core::ExtensionInfo* entry = registry_.Find(extension_id);
  if (!entry || !entry->enabled) return reply(json::Value{{"error", "Unknown extension"}});
  const bool content_api =
      method == "runtime.sendMessage" || method.starts_with("storage.") || method.starts_with("runtime.port");
  // Ports come first because both kinds of caller may use them, and CallPort decides for itself
  // which end is speaking.
  if (method.starts_with("runtime.port")) {
    return CallPort(caller, login, extension_id, method, args, source, frame_id, std::move(reply));
  }
  // Content scripts run beside web pages, so they get messages, ports and storage alone. Tab calls
  // and the action button stay with the extension's pages.
  if (caller == Caller::kContentScript && !content_api) {
    return reply(json::Value{{"error", "Permission denied: content scripts cannot use " + method}});
  }
  if (method.starts_with("storage.")) return CallStorage(login, *entry, method, args, std::move(reply));
  if (method == "runtime.sendMessage") {
    json::Value sender{{"id", extension_id}, {"origin", OriginOf(extension_id)}};
    // The address is added for a page only, with the extension's root in its place when the view
    // shows none.
    if (caller == Caller::kPage) {
      const char* shown = source ? webkit_web_view_get_uri(source) : nullptr;
      sender["url"] = shown ? std::string(shown) : OriginOf(extension_id) + "/";
    }
    // A content script's message goes to the extension's pages; a page's to
    // the others, never back to itself.
    return DeliverMessage(extension_id, login, json::Value(json::Get(args, "message") ? *json::Get(args, "message") : nullptr),
                          sender, caller == Caller::kPage ? source : nullptr, std::move(reply));
  }
  if (method.starts_with("action.")) {
    // The state is shared by the extension's backgrounds in all logins, as the key holds no login.
    // The first action call fills in the defaults from the registry entry.
    json::Value& state = action_state_[extension_id];
    if (!state.is_object()) state = json::Value{{"badgeText", ""}, {"title", entry->name}, {"enabled", true},
                                                {"popup", entry->popup}, {"badgeBackgroundColor", "#d93025"}};
    // Cuts off "action.", which has seven characters, so "action.setTitle" becomes "setTitle".
    const std::string name = method.substr(7);
    // Getters answer inside this chain and return. Setters fall through to the common reply below,
    // and an unknown name gets an error. "setIcon" is accepted without changing anything.
    if (name == "setBadgeText") state["badgeText"] = json::Str(args, "text");
    else if (name == "setTitle") state["title"] = json::Str(args, "title");
    else if (name == "setPopup") state["popup"] = json::Str(args, "popup");
    else if (name == "setBadgeBackgroundColor" && json::Get(args, "color")) state["badgeBackgroundColor"] = args["color"];
    else if (name == "enable" || name == "disable") state["enabled"] = name == "enable";
    else if (name == "getBadgeText") return reply(json::Value{{"ok", state["badgeText"]}});
    else if (name == "getTitle") return reply(json::Value{{"ok", state["title"]}});
    else if (name == "getPopup") return reply(json::Value{{"ok", state["popup"]}});
    else if (name == "getBadgeBackgroundColor") return reply(json::Value{{"ok", state["badgeBackgroundColor"]}});
    else if (name != "setIcon") return reply(json::Value{{"error", "Not supported in Tarvok: " + method}});
    reply(json::Value{{"ok", nullptr}});
    // The delegate is told after the caller has its answer, and not for "setIcon", which left the
    // state as it was.
    if (name != "setIcon") delegate_->OnActionChanged();
    return;
  }
  delegate_->OnTabApiCall(login, extension_id, method, args, std::move(reply));
}

void ExtensionRuntime::CallPort(Caller caller, const std::string& login, const std::string& extension_id,
                                const std::string& method, const json::Value& args, WebKitWebView* source,
                                int64_t frame_id, Reply reply) {
  auto background = backgrounds_.find({extension_id, login});
  // Decides the direction of the call: the background speaks when the source is its own view. A
  // content script is ruled out by its caller kind.
  const bool from_background =
      caller == Caller::kPage && background != backgrounds_.end() && source == background->second->view.get();
  if (method == "runtime.portOpen") {
    // A content script or an extension page connects to its background,
    // once that has loaded.
    if (!source || from_background || background == backgrounds_.end()) {
      return reply(json::Value{{"error", kNoReceiverError}});
    }
    // The view is held weakly during the wait. If its tab closes, the repeated call gets a null
    // source and answers that there is no receiver.
    auto opener = std::make_shared<WeakView>(source);
    // The step copies its arguments, since the references of this call end with it. Once the
    // background has loaded, the repeated call passes this point because WaitForBackground returns
    // false.
    if (WaitForBackground(extension_id, login, [=, this] {
          engine::GObjectPtr<WebKitWebView> view = opener->Get();
          CallPort(caller, login, extension_id, method, args, view.get(), frame_id, reply);
        })) {
      return;
    }
    const int64_t id = next_port_++;
    auto port = std::make_unique<Port>();
    port->extension_id = extension_id;
    port->login = login;
    g_weak_ref_set(&port->opener, source);
    // A page's script runs in the main world, shown by an empty name, and a content script's in
    // the world of its extension. Frame 0 stands for the main frame.
    port->opener_world = caller == Caller::kContentScript ? WorldName(extension_id) : "";
    port->opener_frame = caller == Caller::kContentScript ? frame_id : 0;
    const char* uri = webkit_web_view_get_uri(source);
    // The background hears "connect" with the id that the opener receives in the reply, so both
    // ends name the port alike in later calls.
    ToPortEnd(*port, true, "connect",
              json::Value{{"port", id},
                          {"name", json::Str(args, "name")},
                          {"sender", {{"id", extension_id},
                                      {"url", uri ? uri : ""},
                                      {"origin", OriginOf(extension_id)},
                                      {"frameId", port->opener_frame}}}});
    ports_[id] = std::move(port);
    return reply(json::Value{{"ok", id}});
  }
  auto it = ports_.find(json::Int(args, "port", 0));
  // A port of another extension or login gives the same error as one that does not exist, so a
  // caller learns nothing about ports that are not its own.
  if (it == ports_.end() || it->second->extension_id != extension_id || it->second->login != login) {
    return reply(json::Value{{"error", "Attempting to use a disconnected port object"}});
  }
  // Either end may post or close; anyone else is no end of this port.
  auto* opener = static_cast<WebKitWebView*>(g_weak_ref_get(&it->second->opener));
  // The reference is dropped at once because `opener` serves only for the comparison with
  // `source`.
  if (opener) g_object_unref(opener);
  // For a content script the frame has to match too, as several frames of one view can hold ports
  // of their own. Neither check applies to the background.
  if (!from_background && (source != opener || (caller == Caller::kContentScript && frame_id != it->second->opener_frame))) {
    return reply(json::Value{{"error", "Attempting to use a disconnected port object"}});
  }
  if (method == "runtime.portPost") {
    const json::Value* message = json::Get(args, "message");
    // A message goes to the opposite end: from the background to the opener, and from the opener
    // to the background.
    ToPortEnd(*it->second, !from_background, "message",
              json::Value{{"port", it->first}, {"message", message ? *message : json::Value(nullptr)}});
  } else if (method == "runtime.portClose") {
    // The other end hears of the close before the port is erased. After that, posting or closing
    // with this id gives the error for a disconnected port.
    ToPortEnd(*it->second, !from_background, "disconnect", json::Value{{"port", it->first}});
    ports_.erase(it);
  } else {
    return reply(json::Value{{"error", "Not supported in Tarvok: " + method}});
  }
  reply(json::Value{{"ok", nullptr}});
}

void ExtensionRuntime::ToPortEnd(const Port& port, bool to_background, const std::string& kind,
                                 const json::Value& payload) {
  json::Value event = payload;
  event["kind"] = kind;
  // The test in front makes the script do nothing in a page whose shim has not set up the
  // function. The payload is JSON and so can stand as a script literal.
  const std::string code = "globalThis.__tarvokPort && globalThis.__tarvokPort(" + Compact(event) + ");";
  if (to_background) {
    if (WebKitWebView* view = BackgroundView(port.extension_id, port.login)) {
      webkit_web_view_evaluate_javascript(view, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return;
  }
  auto* opener = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&port.opener)));
  // The opener's view has been destroyed, so there is nobody left to tell.
  if (!opener) return;
  // A content script of another frame is reached through that frame.
  if (port.opener_frame != 0) {
    RunInFrames(opener, port.extension_id, RunWorld::kExtension, code, false, json::Value::array({port.opener_frame}),
                json::Value::array({"<all_urls>"}), [](const json::Value&) {});
    g_object_unref(opener);
    return;
  }
  // A null world name means the main world for WebKit. No callback is given, as nothing here
  // depends on the result.
  webkit_web_view_evaluate_javascript(opener, code.c_str(), -1, port.opener_world.empty() ? nullptr : port.opener_world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
  g_object_unref(opener);
}

// Returns a reference into the copy in memory, which is read from the login's folder at the first
// use and is then the one that counts. Changes through the reference reach the disk when
// SaveStorage is called.
json::Value& ExtensionRuntime::StorageArea(const std::string& login, const std::string& extension_id,
                                           const std::string& area) {
  auto key = std::make_pair(login, extension_id);
  auto it = storage_.find(key);
  if (it == storage_.end()) {
    json::Value stored = core::ReadExtensionJson(
        (delegate_->LoginFolder(login) / kStorageFolder / (extension_id + ".json")).string());
    // A missing or damaged file starts the extension with empty storage.
    if (!stored.is_object()) stored = json::Value::object();
    it = storage_.emplace(key, std::move(stored)).first;
  }
  json::Value& value = it->second[area];
  // The index above creates a missing area as null, and this makes it an object so that callers
  // can look up keys.
  if (!value.is_object()) value = json::Value::object();
  return value;
}

void ExtensionRuntime::SaveStorage(const std::string& login, const std::string& extension_id) {
  // Works on a copy, because the session area must stay in memory while it is left out of the
  // file. The other areas are written together.
  json::Value kept = storage_[{login, extension_id}];
  kept.erase("session");
  const fs::path folder = delegate_->LoginFolder(login) / kStorageFolder;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (!core::WriteFileAtomic((folder / (extension_id + ".json")).string(), core::ExtensionJsonText(kept))) {
    LOG(WARNING) << "could not save the storage of extension " << extension_id;
  }
}

void ExtensionRuntime::CallStorage(const std::string& login, const core::ExtensionInfo& entry,
                                   const std::string& method, const json::Value& args, Reply reply) {
  const json::Value manifest = ReadManifest(entry);
  // Either of the two permissions opens storage, for pages and content scripts alike.
  if (!HasPermission(manifest, "storage") && !HasPermission(manifest, "unlimitedStorage")) {
    return reply(json::Value{{"error", "Permission denied: the extension does not ask for storage"}});
  }
  const std::string area_name = json::Str(args, "area");
  if (area_name != "local" && area_name != "sync" && area_name != "session") {
    return reply(json::Value{{"error", "Not supported in Tarvok: storage." + area_name}});
  }
  json::Value& area = StorageArea(login, entry.id, area_name);
  const json::Value* keys = json::Get(args, "keys");
  // Keys may be a string, an array or an object whose names are the keys. Array entries that are
  // not strings are ignored.
  auto key_list = [&]() {
    std::vector<std::string> list;
    if (keys && keys->is_string()) list.push_back(keys->get<std::string>());
    if (keys && keys->is_array()) {
      for (const json::Value& key : *keys) {
        if (key.is_string()) list.push_back(key.get<std::string>());
      }
    }
    if (keys && keys->is_object()) {
      for (const auto& [key, value] : keys->items()) list.push_back(key);
    }
    return list;
  };
  json::Value changes = json::Value::object();
  if (method == "storage.get") {
    // Without keys the whole area is returned.
    if (!keys || keys->is_null()) return reply(json::Value{{"ok", area}});
    // An object supplies defaults that stored values replace. For keys {"a":1,"b":2} and a stored
    // a of 5, the result is {"a":5,"b":2}. With a string or an array, missing keys are simply
    // absent.
    json::Value result = keys->is_object() ? *keys : json::Value::object();
    for (const std::string& key : key_list()) {
      if (area.contains(key)) result[key] = area[key];
    }
    return reply(json::Value{{"ok", std::move(result)}});
  }
  if (method == "storage.set") {
    for (const auto& [key, value] : json::Obj(args, "items").items()) {
      // A change is recorded even if the value is the same as before. "oldValue" is present only
      // for a key that existed, and must be read before the assignment below.
      json::Value change{{"newValue", value}};
      if (area.contains(key)) change["oldValue"] = area[key];
      area[key] = value;
      changes[key] = std::move(change);
    }
  } else if (method == "storage.remove" || method == "storage.clear") {
    std::vector<std::string> removed = method == "storage.clear" ? std::vector<std::string>() : key_list();
    if (method == "storage.clear") {
      // The names are copied out first, because the loop below erases from `area`.
      for (const auto& [key, value] : area.items()) removed.push_back(key);
    }
    for (const std::string& key : removed) {
      // Removing a key that is not there is no error and gives no change entry.
      if (!area.contains(key)) continue;
      changes[key] = json::Value{{"oldValue", area[key]}};
      area.erase(key);
    }
  } else {
    return reply(json::Value{{"error", "Not supported in Tarvok: " + method}});
  }
  // The session area lives in memory alone, so a change to it needs no write.
  if (area_name != "session") SaveStorage(login, entry.id);
  reply(json::Value{{"ok", nullptr}});
  // The event follows the reply, and is left out when nothing changed, as after clearing an empty
  // area.
  if (!changes.empty()) Emit(entry.id, login, "storage.onChanged", json::Value::array({changes, area_name}));
}

void ExtensionRuntime::DeliverMessage(const std::string& extension_id, const std::string& login,
                                      const json::Value& message, const json::Value& sender,
                                      WebKitWebView* sender_view, Reply reply) {
  // The background hears it with the extension's other pages once it has
  // loaded, so its listeners are in place; its own messages go at once.
  auto sending = std::make_shared<WeakView>(sender_view);
  // When this queues the message, the whole delivery is repeated after the load. The background's
  // own messages skip the wait, since its scripts may send while it is still loading.
  if ((!sender_view || sender_view != BackgroundView(extension_id, login)) &&
      WaitForBackground(extension_id, login, [=, this] {
        engine::GObjectPtr<WebKitWebView> view = sending->Get();
        DeliverMessage(extension_id, login, message, sender, view.get(), reply);
      })) {
    return;
  }
  const std::vector<WebKitWebView*> views = ExtensionPages(extension_id, login, sender_view);
  // An error is sent at once, as no callback would come to answer the sender.
  if (views.empty()) return reply(json::Value{{"error", kNoReceiverError}});
  // Every page hears it; the first answer is the reply.
  struct Pending {
    Reply reply;
    // Counts the pages that have not finished. With the last one, a missing answer becomes
    // certain.
    size_t unanswered = 0;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(reply), views.size(), false});
  for (WebKitWebView* view : views) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // The message and sender travel as string arguments and are parsed in the page, so their text
    // does not become part of the script's source.
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(Compact(message).c_str()));
    g_variant_builder_add(&builder, "{sv}", "sender", g_variant_new_string(Compact(sender).c_str()));
    webkit_web_view_call_async_javascript_function(
        view,
        "if (!globalThis.__tarvokOnMessage) return null;"
        " return JSON.stringify(await globalThis.__tarvokOnMessage(JSON.parse(message), JSON.parse(sender)));",
        -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Each page's callback owns one heap copy of the shared pointer, which is freed here.
          // The state itself lives until the last callback is done.
          std::unique_ptr<std::shared_ptr<Pending>> held(static_cast<std::shared_ptr<Pending>*>(data));
          Pending& state = **held;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A page without the function, a script error and a closed view give no string. The
          // parse of an empty text then yields no object, which counts as no answer.
          char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          json::Value answer = json::Parse(text ? text : "");
          g_free(text);
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          // Counted down before the early return, so late pages are counted too.
          --state.unanswered;
          if (state.answered) return;
          // A page that answers sends an object with "has" set and the value in "r". If three
          // pages give nothing, an answer and another answer, the second settles the reply and the
          // third is ignored.
          if (answer.is_object() && json::Bool(answer, "has", false)) {
            state.answered = true;
            state.reply(json::Value{{"ok", answer.contains("r") ? answer["r"] : json::Value(nullptr)}});
          } else if (state.unanswered == 0) {
            state.answered = true;
            state.reply(json::Value{{"error", kNoReceiverError}});
          }
        },
        new std::shared_ptr<Pending>(pending));
  }
}

json::Value ExtensionRuntime::ActionState(const std::string& extension_id) const {
  auto it = action_state_.find(extension_id);
  // Null means that the extension has made no action call yet, so the caller has to use its own
  // defaults.
  return it == action_state_.end() ? json::Value(nullptr) : it->second;
}

void ExtensionRuntime::EmitToBackground(const std::string& extension_id, const std::string& login,
                                        const std::string& event, const json::Value& args,
                                        std::function<void(bool)> done) {
  auto it = backgrounds_.find({extension_id, login});
  // A background that is still loading has no listeners yet. The event is not queued, and `done`
  // hears false at once.
  if (it == backgrounds_.end() || !it->second->loaded) {
    if (done) done(false);
    return;
  }
  const std::string code = "globalThis.__tarvokEmit ? globalThis.__tarvokEmit(" + Compact(json::Value(event)) +
                           ", " + Compact(args) + ") : false";
  engine::EvaluateInFrame(it->second->view.get(), "", code, [done](engine::EvalOutcome outcome) {
    // True needs both a successful evaluation and the text "true" from the page's function. A page
    // without the shim evaluates to false.
    if (done) done(outcome.ok && outcome.text == "true");
  });
}

// Sends an event without waiting for a result. It goes to the background of this login, and
// storage events go on to open pages and content scripts as well.
void ExtensionRuntime::Emit(const std::string& extension_id, const std::string& login, const std::string& event,
                            const json::Value& args) {
  const std::string code = "globalThis.__tarvokEmit && globalThis.__tarvokEmit(" + Compact(json::Value(event)) +
                           ", " + Compact(args) + ");";
  if (WebKitWebView* view = BackgroundView(extension_id, login)) {
    webkit_web_view_evaluate_javascript(view, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Storage changes reach every page of the extension, and its content
  // scripts.
  if (!event.starts_with("storage.")) return;
  // The background is named as the sender to leave it out, because it has been served above.
  for (WebKitWebView* view : ExtensionPages(extension_id, login, BackgroundView(extension_id, login))) {
    webkit_web_view_evaluate_javascript(view, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  const std::string world = WorldName(extension_id);
  for (const auto& tab : tabs_) {
    // Storage belongs to one login, so tabs of other logins must not hear of its changes.
    if (tab->login != login) continue;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&tab->view));
    if (!view) continue;
    // Evaluated in the extension's own world, where its content scripts listen, so the web page's
    // scripts do not see the event.
    webkit_web_view_evaluate_javascript(view, code.c_str(), -1, world.c_str(), nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  }
}

}  // namespace zelto
