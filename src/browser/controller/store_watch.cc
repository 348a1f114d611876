/*
 * Finds extensions to install in two ways: by polling a profile's extension folder while a store
 * page is active, and by asking the user for a file or folder. WatchStoreInstall arms a delayed
 * CheckStoreInstall, which either adopts a copy or arms the next round, so the two form a loop
 * that ends once the tab, the id or the managers no longer qualify. Both ways finish in
 * ExtensionsManager, whose results become JSON through InstallResultJson. Delayed steps and dialog
 * signals look the controller up again instead of holding a pointer to it.
 */
#include "browser/controller/store_watch.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"
#include "engine/closure_task.h"
#include "engine/gobject_ptr.h"

namespace zelto {

namespace fs = std::filesystem;

// One file dialog: the chooser and what to do with its answer. Dropped by
// the watch, which also ends the dialog.
struct ExtensionFileDialog {
  engine::GObjectPtr<GtkFileChooserNative> chooser;
  bool folder = false;
  // Moved out when the dialog is answered, so it runs at most once.
  StoreWatch::JsonCompletion completion;
};

json::Value InstallResultJson(const ExtensionsManager::Result& result) {
  return json::Value{{"ok", result.ok},
                     {"message", result.message},
                     {"name", result.name},
                     {"code", result.code},
                     {"params", json::Value{{"name", result.name}}}};
}

ExtensionsManager::Completion AnswerAsJson(std::function<void(const json::Value&)> completion) {
  return
      [completion = std::move(completion)](ExtensionsManager::Result result) { completion(InstallResultJson(result)); };
}

// Carries no name, code or params, so a reader of the answer can't count on those keys.
json::Value NoInstallAnswer() { return json::Value{{"ok", false}, {"message", ""}}; }

StoreWatch::StoreWatch(BrowserController& controller)
    : controller_(controller),
      post_([](std::function<void()> step, int64_t delay_ms) { PostUiTask(std::move(step), delay_ms); }) {}

StoreWatch::~StoreWatch() = default;

void StoreWatch::WatchStoreInstall() {
  ExtensionsManager* manager = controller_.extensions_manager();
  // The pending flag keeps repeated calls from stacking up checks: one is armed at a time.
  if (store_check_pending_ || controller_.close_sequence().closing() || !manager) return;
  const core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  if (!tab) return;
  const std::string id = manager->InstallableIdForUrl(tab->url);
  if (id.empty() || handled_store_ids_.count(id)) return;
  store_check_pending_ = true;
  post_(
      [] {
        if (BrowserController* controller = BrowserController::Get()) {
          // Cleared before the check runs, because a check that finds nothing calls
          // WatchStoreInstall, which would return at once with the flag still set and end the
          // polling.
          controller->extension_installs().store_watch().store_check_pending_ = false;
          controller->extension_installs().store_watch().CheckStoreInstall();
        }
      },
      kStoreCheckDelayMs);
}

void StoreWatch::CheckStoreInstall() {
  ExtensionsManager* manager = controller_.extensions_manager();
  SpaceProfiles* profiles = controller_.space_profiles();
  if (!manager || !profiles) return;
  const core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  if (!tab) return;
  // The tab and its address are read again, since either may have changed during the delay.
  const std::string id = manager->InstallableIdForUrl(tab->url);
  if (id.empty() || handled_store_ids_.count(id)) return;

  const fs::path folder = profiles->ProfileDir(workspace.SessionOf(*tab)) / "Extensions" / id;
  fs::path candidate;
  std::error_code error;
  // A missing folder sets error and the loop is skipped, which counts as nothing found yet. With
  // several matching subfolders the last one visited stays the candidate, and directory iteration
  // has no defined order.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from error, so one unreadable entry doesn't end the walk.
    std::error_code entry_error;
    if (fs::is_directory(it->path(), entry_error) && fs::exists(it->path() / "manifest.json", entry_error)) {
      candidate = it->path();
    }
  }
  if (candidate.empty()) {
    WatchStoreInstall();
    return;
  }
  // Marked before the outcome is known, so a failed adoption isn't tried again and later checks
  // skip this id.
  handled_store_ids_.insert(id);
  // The local holds the context for the length of the call below, which gets only the bare
  // pointer.
  engine::RequestContext ui_context = profiles->ForUi();
  manager->AdoptInstalled(candidate.string(), id, ui_context.get(), [](ExtensionsManager::Result result) {
    if (BrowserController* controller = BrowserController::Get()) {
      controller->sheets().ShowSheet("extension", json::Value{{"action", "adopted"}, {"result", InstallResultJson(result)}});
    }
  });
}

void StoreWatch::PickExtensionFile(bool folder, JsonCompletion completion) {
  WebKitWebView* sheet = controller_.ui_browser(UiSurface::kSheet);
  MainWindow* window = controller_.window();
  if (!sheet || !controller_.extensions_manager() || !window || !window->window()) {
    // Every path that can't show a dialog still answers, so the caller isn't left waiting.
    return completion(NoInstallAnswer());
  }
  std::string title = l10n::Text(folder ? "extensions.pickFolder" : "extensions.pickFile");
  auto dialog = std::make_shared<ExtensionFileDialog>();
  dialog->folder = folder;
  dialog->completion = std::move(completion);
  // GTK doesn't own a native chooser, so the reference adopted here is what keeps it alive while
  // it is on screen.
  dialog->chooser = engine::Adopt(gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window->window(),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  if (!folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_suffix(filter, "crx");
    gtk_file_filter_add_suffix(filter, "zip");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog->chooser.get()), filter);
    // The chooser holds its own reference to the filter, so the one from creation is released.
    g_object_unref(filter);
  }
  // A dialog still open from an earlier request is answered as cancelled.
  if (std::shared_ptr<ExtensionFileDialog> earlier = std::move(extension_file_dialog_)) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(earlier->chooser.get()));
    if (auto done = std::move(earlier->completion)) done(NoInstallAnswer());
  }
  extension_file_dialog_ = dialog;
  g_signal_connect(dialog->chooser.get(), "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer) {
                     BrowserController* controller = BrowserController::Get();
                     if (!controller) return;
                     StoreWatch& watch = controller->extension_installs().store_watch();
                     std::shared_ptr<ExtensionFileDialog> open = watch.extension_file_dialog_;
                     // Only the dialog currently registered may answer; a response from a replaced
                     // one stops here.
                     if (!open || GTK_NATIVE_DIALOG(open->chooser.get()) != native) return;
                     // Reset before any completion runs, so a completion may open another dialog.
                     // The local open keeps the chooser alive for the reads below.
                     watch.extension_file_dialog_.reset();
                     std::string path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       engine::GObjectPtr<GFile> file =
                           engine::Adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
                       // A chosen file without a local path gives null here; path then stays empty
                       // and is answered like a cancelled dialog.
                       g_autofree char* chosen = file ? g_file_get_path(file.get()) : nullptr;
                       if (chosen) path = chosen;
                     }
                     if (!open->completion) return;
                     if (path.empty()) return open->completion(NoInstallAnswer());
                     // Fetched again, because the manager seen when the dialog opened may be gone
                     // by the time the user answers.
                     ExtensionsManager* manager = controller->extensions_manager();
                     if (!manager) return open->completion(NoInstallAnswer());
                     if (open->folder) {
                       manager->AddFolder(path, AnswerAsJson(std::move(open->completion)));
                     } else {
                       manager->InstallFromFile(path, AnswerAsJson(std::move(open->completion)));
                     }
                   }),
                   nullptr);
  // Returns at once; the choice arrives later through the response handler, which is why it is
  // connected first.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog->chooser.get()));
}

}  // namespace zelto
