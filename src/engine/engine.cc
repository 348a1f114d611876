/*
 * Brings the engine up, runs its main loop and takes it down, with everything it owns in one
 * heap-allocated `EngineState`. `Initialize` builds that state step by step, and a step that fails
 * goes through `FailStart`, which drops it again. WebKit calls back with scheme requests, which
 * are passed to the handler stored for their context. The accessors and setters work on the same
 * state and do nothing, or return an empty value, while there is none. Only the quit path is
 * guarded by a mutex; the rest of the state has no lock.
 */
#include "engine/engine.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/closure_task.h"
#include "engine/gobject_ptr.h"
#include "engine/gpu.h"
#include "engine/process_singleton.h"
#include "engine/task.h"
#include "engine/content_scripts_protocol.h"
#include "engine/ui_bridge_protocol.h"

#ifndef ZELTO_CONTENT_EXTENSIONS_DIR
#define ZELTO_CONTENT_EXTENSIONS_DIR ""
#endif
#ifndef ZELTO_WEB_EXTENSIONS_DIR
#define ZELTO_WEB_EXTENSIONS_DIR ""
#endif

namespace zelto::engine {
namespace {

// WebKit keeps the address of this struct as callback data for scheme requests, so it must not
// move while its context is in use. As a member of the heap-allocated `EngineState` it stays put.
struct ContextState {
  GObjectPtr<WebKitWebContext> context;
  std::string host;
  SchemeHandler handler;
  // Further schemes, answered whatever the host.
  std::map<std::string, std::unique_ptr<SchemeHandler>> schemes;
};

struct EngineState {
  Settings settings;
  BrowserProcessHandler* handler = nullptr;
  std::unique_ptr<ProcessSingleton> singleton;
  GMainLoop* loop = nullptr;
  bool quit_requested = false;
  ContextState ui;
  ContextState web;
  GObjectPtr<WebKitNetworkSession> ui_session;
  std::string ui_origin;
  std::function<std::string()> content_script_table;
};

// Non-null from `Initialize` until `Shutdown` or a failed start; this is how the functions here
// tell whether the engine runs.
EngineState* state = nullptr;
// Kept outside `EngineState`, so `ExitCode` can still answer after a failed start has deleted the
// state.
int exit_code = 0;

// Ends a start that cannot go on; the process should exit with `code`.
bool FailStart(int code) {
  exit_code = code;
  delete state;
  state = nullptr;
  return false;
}
// Set from any thread by QuitMessageLoop; read on the UI thread.
GMainLoop* running_loop = nullptr;
// Guards `running_loop` and `quit_requested`, which together decide whether a quit stops a loop or
// is remembered for the next one.
GMutex loop_mutex;

std::string ExecutableDirectory() {
  char path[4096];
  // readlink adds no terminating zero, so one byte is left free for the one written below.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  path[length] = '\0';
  g_autofree char* dir = g_path_get_dirname(path);
  return dir;
}

std::string CurrentDirectory() {
  g_autofree char* dir = g_get_current_dir();
  return dir ? dir : "";
}

std::vector<std::string> SplitLanguages(const std::string& list) {
  std::vector<std::string> languages;
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ',');) {
    // Empty items are dropped but spaces are kept: "en-US,,de" gives "en-US" and "de", while "en,
    // de" gives "en" and " de".
    if (!item.empty()) languages.push_back(item);
  }
  return languages;
}

// The host of a URI of our scheme, lower-cased; empty when it has none.
std::string HostOf(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  g_autofree char* lower = host ? g_ascii_strdown(host, -1) : nullptr;
  std::string result = lower ? lower : "";
  g_uri_unref(parsed);
  return result;
}

void OnSchemeRequest(WebKitURISchemeRequest* raw_request, gpointer data) {
  auto* context = static_cast<ContextState*>(data);
  SchemeRequest request(raw_request);
  // `HostOf` lower-cases the host of the request, but `context->host` is compared as it was set,
  // so the hosts in `Settings` have to be lower case to match. A URI that does not parse counts as
  // having an empty host.
  if (HostOf(request.uri()) != context->host) {
    request.Fail("not found");
    return;
  }
  if (context->handler) {
    context->handler(std::move(request));
  } else {
    request.Fail("not found");
  }
}

// Reads `state->settings` and, for the bridge, `state->ui_origin`, so both must be filled in
// before the call.
void SetUpContext(ContextState& context, const std::string& host, bool with_bridge_extension) {
  context.context = Adopt(webkit_web_context_new());
  context.host = host;
  WebKitWebContext* web_context = context.context.get();
  const std::string& scheme = state->settings.scheme;
  if (with_bridge_extension) {
    // The extension must be in place before the first view of the context
    // starts a web process, and readable inside WebKit's sandbox.
    const std::string dir = WebProcessExtensionsDirectory();
    if (dir.empty()) {
      LOG(ERROR) << "the UI bridge extension " << kBridgeExtensionFile << " was not found; UI pages get no bridge";
    } else {
      webkit_web_context_add_path_to_sandbox(web_context, dir.c_str(), TRUE);
      webkit_web_context_set_web_process_extensions_directory(web_context, dir.c_str());
      GVariantBuilder data;
      g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&data, "{sv}", kExtensionDataUiOrigin, g_variant_new_string(state->ui_origin.c_str()));
      webkit_web_context_set_web_process_extensions_initialization_user_data(web_context,
                                                                            g_variant_builder_end(&data));
    }
  }
  if (!scheme.empty()) {
    // The handler is looked up in `context` at each request, so `SetSchemeHandler` can set or
    // replace it later without registering the scheme again.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &OnSchemeRequest, &context, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  std::vector<std::string> languages = SplitLanguages(state->settings.accept_language_list);
  if (!languages.empty()) {
    std::vector<const char*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    // WebKit takes a null-terminated array. Its entries point into `languages`, which therefore
    // has to outlive the call.
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context, list.data());
  }
}

void OnExtraSchemeRequest(WebKitURISchemeRequest* raw_request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  SchemeRequest request(raw_request);
  if (*handler) (*handler)(std::move(request));
}

// Where a web-process module lies: beside the executable first, so a copied
// build finds its own; then the build tree, where test binaries run from.
std::string ModuleDirectory(const std::string& beside_executable, const std::string& in_build_tree,
                            const std::string& file) {
  for (const std::string& dir : {ExecutableDirectory() + "/" + beside_executable, in_build_tree}) {
    // When the executable's directory is unknown, the first candidate shrinks to "/" plus the
    // folder name; it is skipped so that no module is picked up from the file system's root.
    if (dir.empty() || dir == "/" + beside_executable) continue;
    if (g_file_test((dir + "/" + file).c_str(), G_FILE_TEST_IS_REGULAR)) return dir;
  }
  return {};
}

std::string ContentScriptsDirectory() {
  return ModuleDirectory("content-extensions", ZELTO_CONTENT_EXTENSIONS_DIR, kContentScriptsExtensionFile);
}

// Runs each time WebKit is about to start a web process of the context, so a new process gets the
// table as it is at that moment. Without a provider it gets "{}", a table with no entries.
void OnInitializeWebProcess(WebKitWebContext* context, gpointer) {
  const std::string table = state && state->content_script_table ? state->content_script_table() : "{}";
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_new_string(table.c_str()));
}

void SetUpContentScripts(ContextState& context) {
  const std::string dir = ContentScriptsDirectory();
  if (dir.empty()) {
    LOG(ERROR) << "the content-script module " << kContentScriptsExtensionFile << " was not found; extensions get no content scripts";
    return;
  }
  WebKitWebContext* web_context = context.context.get();
  webkit_web_context_add_path_to_sandbox(web_context, dir.c_str(), TRUE);
  webkit_web_context_set_web_process_extensions_directory(web_context, dir.c_str());
  g_signal_connect(web_context, "initialize-web-process-extensions", G_CALLBACK(&OnInitializeWebProcess), nullptr);
}

}  // namespace

void RegisterScheme(WebContextKind kind, const std::string& scheme, SchemeHandler handler) {
  if (!state) return;
  ContextState& context = kind == WebContextKind::kUi ? state->ui : state->web;
  // The handler sits behind a `unique_ptr` because WebKit holds its raw address.
  auto& slot = context.schemes[scheme];
  // A scheme registered before keeps its slot and its registration; only the handler inside is
  // exchanged, so the address WebKit holds stays valid.
  if (slot) {
    *slot = std::move(handler);
    return;
  }
  slot = std::make_unique<SchemeHandler>(std::move(handler));
  WebKitWebContext* web_context = context.context.get();
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &OnExtraSchemeRequest, slot.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void SetContentScriptTableProvider(std::function<std::string()> provider) {
  if (state) state->content_script_table = std::move(provider);
}

void SendContentScriptTable(const std::string& table) {
  if (!state) return;
  WebKitUserMessage* message =
      webkit_user_message_new(kContentScriptsTableMessage, g_variant_new_string(table.c_str()));
  // A new user message has a floating reference, which the send call consumes, so nothing is
  // unreffed here.
  webkit_web_context_send_message_to_all_extensions(state->web.context.get(), message);
}

std::string WebProcessExtensionsDirectory() {
  return ModuleDirectory("web-extensions", ZELTO_WEB_EXTENSIONS_DIR, kBridgeExtensionFile);
}

namespace {

// GTK draws windows through GL by default, but on a software rasteriser
// every frame of a large window takes all the rasteriser's threads for tens
// of milliseconds, and the main loop waits for each: a key handed to a view
// waits for the frame its previous key caused, so under load fast typing
// falls seconds behind. GTK's own cairo renderer redraws only what changed.
// It is chosen before the first window is realised, the moment GTK reads
// its choice, and never over the user's own.
void UseCairoWithoutHardwareGl() {
  // The user's own choice is tested first, which also spares creating a GL context just to measure
  // it.
  if (g_getenv("GSK_RENDERER") || DisplayHasHardwareGl()) return;
  g_setenv("GSK_RENDERER", "cairo", TRUE);
}

}  // namespace

// The order of the steps matters. The hand-over to a running browser comes before GTK is started,
// so a second launch ends without opening the display. The renderer choice needs the open display,
// and the contexts need `ui_origin`.
bool Initialize(int argc, const char* const* argv, const Settings& settings, BrowserProcessHandler* handler) {
  if (state) {
    LOG(ERROR) << "the engine is already running";
    return false;
  }
  exit_code = 0;
  state = new EngineState();
  state->settings = settings;
  state->handler = handler;
  SetMinLogSeverity(settings.log_severity);

  // WebKit resolves the home folder for its web processes' sandbox and fails
  // hard on one that does not exist, so the start ends here with its name.
  const char* home = g_get_home_dir();
  if (!home || !g_file_test(home, G_FILE_TEST_IS_DIR)) {
    LOG(ERROR) << "the home folder " << (home ? home : "(none)")
               << " does not exist; set HOME to an existing folder to start the browser";
    return FailStart(1);
  }

  CommandLine command_line(argc, argv);
  if (!settings.root_cache_path.empty()) {
    state->singleton = std::make_unique<ProcessSingleton>(settings.root_cache_path);
    switch (state->singleton->NotifyOtherOrListen(command_line.GetArgv(), CurrentDirectory())) {
      case ProcessSingleton::Result::kHandedOver:
        // The other browser has the command line now, so this start ends with false but with exit
        // code 0.
        return FailStart(0);
      case ProcessSingleton::Result::kOtherInstanceNotResponding:
        LOG(ERROR) << "another browser uses " << settings.root_cache_path << " but does not respond";
        return FailStart(1);
      case ProcessSingleton::Result::kUnavailable:
        // The start goes on without a singleton, and the later steps test for it.
        state->singleton.reset();
        break;
      case ProcessSingleton::Result::kListening:
        break;
    }
  }

  if (!gtk_init_check()) {
    LOG(ERROR) << "cannot open the display";
    return FailStart(1);
  }
  UseCairoWithoutHardwareGl();
  StartTaskRunners();

  // The handler may change the command line here, before it becomes the global one. The hand-over
  // above has already used it unchanged.
  if (handler) handler->OnBeforeCommandLineProcessing(command_line);
  CommandLine::SetGlobal(command_line);

  state->ui_origin = settings.scheme + "://" + settings.ui_host + "/";
  SetUpContext(state->ui, settings.ui_host, /*with_bridge_extension=*/true);
  SetUpContext(state->web, settings.web_host, /*with_bridge_extension=*/false);
  SetUpContentScripts(state->web);
  state->ui_session = Adopt(webkit_network_session_new_ephemeral());

  if (state->singleton) {
    // Later launches are delivered only from here on, when both contexts exist for the handler to
    // use.
    state->singleton->StartDelivering([](const CommandLine& relaunch, const std::string& current_directory) {
      if (state && state->handler) state->handler->OnAlreadyRunningAppRelaunch(relaunch, current_directory);
    });
  }
  // Posted rather than called, so that the handler hears of it from the main loop and not from
  // inside `Initialize`.
  PostUiTask([] {
    if (state && state->handler) state->handler->OnContextInitialized();
  });
  return true;
}

int ExitCode() { return exit_code; }

void RunMessageLoop() {
  if (!state) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_mutex_lock(&loop_mutex);
  // The early quit is read and the loop published under one lock. A quit before this point has
  // left its flag, and one after it finds the loop.
  const bool quit_early = state->quit_requested;
  running_loop = quit_early ? nullptr : loop;
  g_mutex_unlock(&loop_mutex);
  if (!quit_early) g_main_loop_run(loop);
  g_mutex_lock(&loop_mutex);
  running_loop = nullptr;
  // Cleared so that a quit meant for this run does not end the next one at once.
  state->quit_requested = false;
  g_mutex_unlock(&loop_mutex);
  g_main_loop_unref(loop);
}

void QuitMessageLoop() {
  g_mutex_lock(&loop_mutex);
  if (running_loop) {
    // Called with the lock held: `RunMessageLoop` clears `running_loop` under the same lock before
    // it drops its reference, so the loop cannot be freed during this call.
    g_main_loop_quit(running_loop);
  } else if (state) {
    state->quit_requested = true;
  }
  g_mutex_unlock(&loop_mutex);
}

void Shutdown() {
  if (!state) return;
  // The singleton goes and the task runners stop while the state still exists, since relaunch
  // deliveries and posted tasks read it.
  state->singleton.reset();
  StopTaskRunners();
  state->handler = nullptr;
  delete state;
  state = nullptr;
}

const Settings& GetSettings() {
  // Returned by reference when no engine runs, so it has to be static to outlive the call.
  static const Settings none;
  return state ? state->settings : none;
}

WebKitWebContext* GetWebContext(WebContextKind kind) {
  if (!state) return nullptr;
  return (kind == WebContextKind::kUi ? state->ui : state->web).context.get();
}

WebKitNetworkSession* UiNetworkSession() { return state ? state->ui_session.get() : nullptr; }

const std::string& UiOrigin() {
  static const std::string empty;
  return state ? state->ui_origin : empty;
}

void SetSchemeHandler(WebContextKind kind, SchemeHandler handler) {
  if (!state) return;
  (kind == WebContextKind::kUi ? state->ui : state->web).handler = std::move(handler);
}

}  // namespace zelto::engine
