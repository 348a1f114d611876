// Start, main loop and end of the engine in the browser process: GTK, the
// task runners, the second-launch hand-over and the two web contexts.
//
// The browser has exactly two web contexts, made once at start: "ui" for the
// browser's own pages and "web" for tabs, popups and extension pages. The
// browser's scheme is registered on both, secure and CORS-enabled; in the ui
// context it serves only the UI host, in the web context only the new-tab
// host. Only the ui context loads the web-process extension that gives UI
// pages the command bridge.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "engine/command_line.h"
#include "engine/logging.h"
#include "engine/scheme_request.h"

namespace zelto::engine {

struct Settings {
  // The user data directory: stored data lives below it and a later start
  // with the same directory hands over to this process.
  std::string root_cache_path;
  bool persist_session_cookies = false;
  // The UI language. WebKitGTK has no engine-wide UI locale of its own; it is
  // kept for the code that asks (`GetSettings`).
  std::string locale;
  LogSeverity log_severity = LogSeverity::kInfo;
  // Comma-separated language tags for Accept-Language and
  // navigator.languages.
  std::string accept_language_list;
  // The browser's scheme and the one host each context serves.
  std::string scheme;
  std::string ui_host;
  std::string web_host;
};

// What the browser process hears from the engine. All calls arrive on the UI
// thread.
class BrowserProcessHandler {
 public:
  virtual ~BrowserProcessHandler() = default;
  // The process's own command line, before the engine reads it.
  virtual void OnBeforeCommandLineProcessing(CommandLine& command_line) {}
  // The engine is up and the main loop runs.
  virtual void OnContextInitialized() {}
  // A later start with the same user data directory handed over its command
  // line. The answer is whether it was handled.
  virtual bool OnAlreadyRunningAppRelaunch(const CommandLine& command_line, const std::string& current_directory) {
    return false;
  }
};

enum class WebContextKind { kUi, kWeb };

// Starts the engine. On false the process should end with `ExitCode()`:
// 0 when a running browser took the command line over, non-zero on failure.
// `handler` must outlive `Shutdown`.
bool Initialize(int argc, const char* const* argv, const Settings& settings, BrowserProcessHandler* handler);
int ExitCode();

// Runs the main loop until `QuitMessageLoop`. A quit that comes before the
// loop runs makes it return at once.
void RunMessageLoop();
// Thread-safe.
void QuitMessageLoop();

// Ends what `Initialize` started. Views and windows must be gone already.
void Shutdown();

// Valid between `Initialize` and `Shutdown`.
const Settings& GetSettings();
WebKitWebContext* GetWebContext(WebContextKind kind);
// The in-memory network session of the UI pages.
WebKitNetworkSession* UiNetworkSession();
// The scheme, "://", the UI host and "/": the prefix of every UI page.
const std::string& UiOrigin();

// Sets who answers the scheme's requests in one context (replacing any
// earlier handler). Requests for another host than the context's are refused
// before a handler sees them.
void SetSchemeHandler(WebContextKind kind, SchemeHandler handler);

// Registers another scheme on a context, secure and CORS-enabled like the
// browser's own, answered by `handler` whatever the host. Register it before
// the context's first view loads a page of it.
void RegisterScheme(WebContextKind kind, const std::string& scheme, SchemeHandler handler);

// The web context's content-script module: the text every new web process
// starts with, asked for when the process starts, and a text sent to every
// running web process of the context (a new table replaces the old one).
void SetContentScriptTableProvider(std::function<std::string()> provider);
void SendContentScriptTable(const std::string& table);

// The directory that holds the web-process extension, for tests.
std::string WebProcessExtensionsDirectory();

}  // namespace zelto::engine
