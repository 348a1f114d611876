/*
 * Runs the browser process from its first path setup to its exit code. Paths come first, because
 * the settings are read from the data folder; the settings then choose the language the engine is
 * started with. Termination signals and a lost display share one handler, which asks the
 * controller to close or, without one, ends the main loop. After the loop the app goes down before
 * the engine, and a requested relaunch comes last.
 */
#include "browser/app/browser_process.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/session_store.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "common/schemes.h"
#include "core/files.h"
#include "core/json.h"
#include "core/store.h"
#include "core/workspace.h"
#include "engine/display_watch.h"
#include "engine/engine.h"
#include "engine/logging.h"

namespace zelto {

// A corrupt document is left for the controller's start to keep aside.
core::Settings PreReadSettings() {
  // Needs platform::InitPaths to have run. Each step that fails leaves these defaults in place.
  core::Settings settings;
  if (std::optional<std::string> text = core::ReadFile((platform::UserDataDir() / "workspace.json").string())) {
    if (std::optional<core::WorkspaceData> data = core::ParseWorkspace(*text)) settings = data->settings;
  }
  return settings;
}

bool HasMcpSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // The whole argument has to match, so "--mcp=1" does not count.
    if (argv[i] && std::strcmp(argv[i], "--mcp") == 0) return true;
  }
  return false;
}

namespace {

// A session that ends (logout, `kill`, Ctrl+C in a terminal) closes the
// browser as its window would, so cookies and the workspace are saved.
gboolean OnTerminationSignal(gpointer) {
  if (BrowserController* controller = BrowserController::Get()) {
    controller->close_sequence().QuitForSignal();
  } else {
    engine::QuitMessageLoop();
  }
  // Keeps the source installed, so a repeated signal is handled too and the g_source_remove after
  // the main loop still finds its id.
  return G_SOURCE_CONTINUE;
}

std::function<void(const std::string&)>& RelaunchOverride() {
  // Made on first use and returned by reference, so the setter and RunBrowserProcess work on the
  // same function object.
  static std::function<void(const std::string&)> relaunch;
  return relaunch;
}

}  // namespace

void SetRelaunchForTesting(std::function<void(const std::string& staged_update_path)> relaunch) {
  RelaunchOverride() = std::move(relaunch);
}

int RunBrowserProcess(int argc, const char* const* argv, BrowserApp& app) {
  platform::InitPaths();
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so an unreadable path ends
  // in the message below.
  if (!std::filesystem::is_directory(platform::UserDataDir(), error)) {
    LOG(ERROR) << "cannot make the data folder " << platform::UserDataDir().string()
               << "; set HOME, XDG_CONFIG_HOME or ZELTO_USER_DATA_DIR to a folder that can hold it";
    return 1;
  }
  l10n::Configure(PreReadSettings());

  engine::Settings settings;
  settings.root_cache_path = platform::UserDataDir().string();
  settings.persist_session_cookies = true;
  // Depends on the l10n::Configure call above, as does the accept-language list; "en" is the
  // fallback when the snapshot has no language.
  settings.locale = EngineLocaleForLanguage(json::Str(l10n::Snapshot(), "language", "en"));
  settings.log_severity = engine::LogSeverity::kWarning;
  settings.accept_language_list = l10n::WebLanguageList();
  settings.scheme = kUiScheme;
  settings.ui_host = kUiHost;
  settings.web_host = kNewTabHost;
  // Returns before any signal source or display watch exists, so there is nothing to undo here.
  if (!engine::Initialize(argc, argv, settings, &app)) return engine::ExitCode();

  std::vector<guint> signal_sources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs the callback from the main loop, not inside the signal handler, so it may take
    // locks, allocate and call the controller.
    signal_sources.push_back(g_unix_signal_add(signal, &OnTerminationSignal, nullptr));
  }
  // A display that goes away (the X server stopped, the session ended) ends
  // the session as a termination signal would.
  engine::WatchDisplay([] { OnTerminationSignal(nullptr); },
                       [] {
                         // This callback only saves; closing is left to the first one.
                         if (BrowserController* controller = BrowserController::Get()) {
                           controller->session_store().SaveBothNow();
                         }
                       });
  engine::RunMessageLoop();
  // Removed before the app goes down, so no signal callback can reach a controller that is being
  // destroyed.
  for (guint source : signal_sources) g_source_remove(source);
  const bool restart = app.Shutdown();
  engine::Shutdown();

  if (restart) {
    const std::string& staged = app.staged_update_path();
    // With no staged update the executable starts again. With one, it is applied, and if that
    // fails the browser still restarts by itself. All of this waits for engine::Shutdown, so the
    // new process does not meet this one's running engine.
    if (RelaunchOverride()) {
      RelaunchOverride()(staged);
    } else if (staged.empty() || !platform::ApplyUpdateAndRelaunch(staged)) {
      platform::RelaunchSelf();
    }
  }
  return 0;
}

}  // namespace zelto
