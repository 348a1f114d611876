// The browser process's application object: it prepares the command line
// before the engine reads it (UI language, extensions), creates and starts
// the browser once the engine is up, takes the command lines of later starts,
// and ends the browser after the main loop. `main` owns it; the engine calls
// it on the UI thread between `engine::Initialize` and `engine::Shutdown`.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "engine/command_line.h"
#include "engine/engine.h"

namespace zelto {

class BrowserController;

class BrowserApp : public engine::BrowserProcessHandler {
 public:
  BrowserApp();
  ~BrowserApp() override;
  BrowserApp(const BrowserApp&) = delete;
  BrowserApp& operator=(const BrowserApp&) = delete;

  // Adds `lang` (the UI language in the engine's spelling) unless the user
  // gave one, brings the built-in extensions into the registry, writes the
  // shim into the installed extensions and adds `load-extension` with the
  // enabled extensions unless the user gave one.
  void OnBeforeCommandLineProcessing(engine::CommandLine& command_line) override;
  // Creates and starts the browser.
  void OnContextInitialized() override;
  // Brings the browser to the front and opens the links of a later start;
  // links that arrive before the browser can open them are queued. Always
  // handled.
  bool OnAlreadyRunningAppRelaunch(const engine::CommandLine& command_line,
                                   const std::string& current_directory) override;

  // Ends the browser; returns whether it asked for a restart.
  bool Shutdown();

  // The update package to apply at relaunch; empty unless a restart with an
  // update was asked for.
  const std::string& staged_update_path() const { return staged_update_path_; }

 private:
  std::unique_ptr<BrowserController> controller_;
  std::string staged_update_path_;
};

// The UI language as the engine's locale: "zh-Hans" as "zh-CN" and "zh-Hant"
// as "zh-TW"; other tags unchanged.
std::string EngineLocaleForLanguage(const std::string& language);
// The UI language as the value of the `lang` switch: like the locale, and
// "zh-Hant-HK" as "zh-TW" too.
std::string LangSwitchForLanguage(const std::string& language);

}  // namespace zelto
