/*
 * Prepares the engine's command line from the UI language and the extension registry, then shows a
 * plain GTK window once the engine is up. The window pointer is the state the later methods share:
 * opening sets it, and closing or Shutdown clears it. Closing the window ends the main loop. Links
 * from later starts are only queued here, whether or not the window is open.
 */
#include "browser/browser_app.h"

#include <filesystem>
#include <system_error>

#include "browser/extensions_manager.h"
#include "browser/localization.h"
#include "browser/pending_links.h"
#include "browser/platform.h"
#include "common/schemes.h"
#include "core/extensions.h"
#include "core/json.h"
#include "engine/logging.h"

namespace zelto {

std::string EngineLocaleForLanguage(const std::string& language) {
  if (language == "zh-Hans") return "zh-CN";
  if (language == "zh-Hant") return "zh-TW";
  return language;
}

std::string LangSwitchForLanguage(const std::string& language) {
  // The Hong Kong tag is folded for the switch only; as a locale it passes through
  // EngineLocaleForLanguage unchanged.
  if (language == "zh-Hant-HK") return "zh-TW";
  return EngineLocaleForLanguage(language);
}

BrowserApp::BrowserApp() = default;

// Destroys a window that is still open, since its close handler holds a raw pointer to this
// object.
BrowserApp::~BrowserApp() { Shutdown(); }

void BrowserApp::OnBeforeCommandLineProcessing(engine::CommandLine& command_line) {
  if (!command_line.HasSwitch("lang")) {
    command_line.AppendSwitchWithValue("lang", LangSwitchForLanguage(json::Str(l10n::Snapshot(), "language", "en")));
  }

  const std::filesystem::path registry_dir = platform::UserDataDir() / "Extensions";
  core::ExtensionRegistry registry(registry_dir.string());
  registry.Load();
  // The registry is written only when the sync reports true, so an ordinary start leaves the file
  // alone.
  if (registry.SyncBuiltins(ExtensionsManager::BuiltinDirs(), l10n::LanguagePreferences())) {
    std::error_code ignored;
    std::filesystem::create_directories(registry_dir, ignored);
    registry.Save();
  }
  // Runs after the sync, so the registry already holds the current built-in extensions, and before
  // the argument that has the engine load them.
  registry.ApplyShims((platform::UiResourcesDir() / "extension-shim").string());
  const std::string extensions = registry.LoadArgument();
  // A `load-extension` switch already on the command line wins, and the registry's list is then
  // not added.
  if (!extensions.empty() && !command_line.HasSwitch("load-extension")) {
    command_line.AppendSwitchWithValue("load-extension", extensions);
  }
}

void BrowserApp::OnContextInitialized() {
  // The browser controller is created and started here once it exists; the
  // placeholder stands in for its window until then.
  OpenPlaceholderWindow();
}

bool BrowserApp::OnAlreadyRunningAppRelaunch(const engine::CommandLine& command_line,
                                             const std::string& current_directory) {
  // The pointer is null before the window opens and after it closes; the links below are queued in
  // either case.
  if (placeholder_window_) gtk_window_present(GTK_WINDOW(placeholder_window_));
  // Without a controller to open them, the links wait; dropping them would
  // lose what the user asked another application to open.
  for (std::string& link : LinksFromCommandLine(command_line)) PendingLinks().push_back(std::move(link));
  return true;
}

bool BrowserApp::Shutdown() {
  if (placeholder_window_) {
    GtkWidget* window = placeholder_window_;
    // Cleared before the destroy call, so nothing that runs during it sees a dying window.
    // gtk_window_destroy does not emit "close-request", so the handler below is not called and the
    // main loop is not asked to quit from here.
    placeholder_window_ = nullptr;
    gtk_window_destroy(GTK_WINDOW(window));
  }
  // This class has no source for a restart request, so the answer is no in every case.
  return false;
}

void BrowserApp::OpenPlaceholderWindow() {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), kAppName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "close-request", G_CALLBACK(&OnPlaceholderCloseRequest), this);
  placeholder_window_ = window;
  gtk_window_present(GTK_WINDOW(window));
}

gboolean BrowserApp::OnPlaceholderCloseRequest(GtkWindow* window, gpointer data) {
  auto* app = static_cast<BrowserApp*>(data);
  // Forgets the window while it still exists, so a later Shutdown does not destroy it a second
  // time.
  if (app->placeholder_window_ == GTK_WIDGET(window)) app->placeholder_window_ = nullptr;
  engine::QuitMessageLoop();
  // GTK destroys the window once this returns.
  return FALSE;
}

}  // namespace zelto
