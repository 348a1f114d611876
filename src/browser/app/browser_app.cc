/*
 * Prepares the engine's command line from the UI language and the extension registry, then owns
 * the browser controller from the engine's context callback until shutdown. The command line is
 * handled before that callback creates a controller, so it works from the data folder and the
 * localization snapshot alone. Links of later starts go to the controller while there is one and
 * into the pending queue otherwise. Shutdown copies what a relaunch needs out of the controller
 * before destroying it.
 */
#include "browser/app/browser_app.h"

#include <filesystem>
#include <system_error>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/external_links.h"
#include "browser/controller/update_checks.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/platform/pending_links.h"
#include "browser/platform/platform.h"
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
  // Only the switch folds this tag: EngineLocaleForLanguage("zh-Hant-HK") returns it unchanged,
  // while the switch becomes "zh-TW".
  if (language == "zh-Hant-HK") return "zh-TW";
  return EngineLocaleForLanguage(language);
}

BrowserApp::BrowserApp() = default;

// Covers the paths on which nobody called Shutdown; after an earlier call it finds no controller
// and does nothing.
BrowserApp::~BrowserApp() { Shutdown(); }

void BrowserApp::OnBeforeCommandLineProcessing(engine::CommandLine& command_line) {
  if (!command_line.HasSwitch("lang")) {
    command_line.AppendSwitchWithValue("lang", LangSwitchForLanguage(json::Str(l10n::Snapshot(), "language", "en")));
  }

  const std::filesystem::path registry_dir = platform::UserDataDir() / "Extensions";
  core::ExtensionRegistry registry(registry_dir.string());
  registry.Load();
  if (registry.damaged()) {
    // Saving now would leave only the built-in extensions in the file.
    LOG(ERROR) << "Extensions/registry.json is damaged; loading the built-in extensions only and leaving the "
                  "file as it is; "
               << (registry.corrupt_copy_path().empty() ? "no copy of it was kept"
                                                         : "a copy is kept as \"" + registry.corrupt_copy_path() + "\"");
  }
  if (registry.SyncBuiltins(ExtensionsManager::BuiltinDirs(), l10n::LanguagePreferences())) {
    // The error is dropped because a folder that could not be made shows up as a failed save
    // below.
    std::error_code ignored;
    std::filesystem::create_directories(registry_dir, ignored);
    // A failed save is logged only for an undamaged registry, since the damage was already
    // reported above.
    if (!registry.Save() && !registry.damaged()) {
      LOG(ERROR) << "failed to save \"" << (registry_dir / "registry.json").string() << "\"";
    }
  }
  // Nothing is written into extension folders any more: the runtime serves
  // every page with the shim in front and runs content scripts itself.
  const std::string extensions = registry.LoadArgument();
  if (!extensions.empty() && !command_line.HasSwitch("load-extension")) {
    command_line.AppendSwitchWithValue("load-extension", extensions);
  }
}

void BrowserApp::OnContextInitialized() {
  // The old controller is destroyed before the new one is constructed. Assigning alone would build
  // the second while the first still lived.
  controller_.reset();
  controller_ = std::make_unique<BrowserController>();
  controller_->Start();
}

bool BrowserApp::OnAlreadyRunningAppRelaunch(const engine::CommandLine& command_line,
                                             const std::string& current_directory) {
  if (controller_) {
    controller_->Activate();
    controller_->external_links().OpenLinksFromCommandLine(command_line, current_directory);
    return true;
  }
  // Without a controller to open them, the links wait; dropping them would
  // lose what the user asked another application to open.
  for (std::string& link : LinksFromCommandLine(command_line, current_directory)) {
    PendingLinks().push_back(std::move(link));
  }
  return true;
}

bool BrowserApp::Shutdown() {
  // A second call returns false whatever the first one returned, so the restart answer has to be
  // taken from the first. The staged path stays readable afterwards.
  if (!controller_) return false;
  const bool restart = controller_->close_sequence().restart_requested();
  staged_update_path_ = controller_->updates().staged_update_path().string();
  // Moving the pointer out leaves controller_ null while the controller is being destroyed, so a
  // relaunch request arriving then queues its links instead of calling into a dying object.
  std::unique_ptr<BrowserController> controller = std::move(controller_);
  controller.reset();
  return restart;
}

}  // namespace zelto
