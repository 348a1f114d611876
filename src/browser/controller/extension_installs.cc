// Installs started from the browser: store pages (the install button the
// store hook diverts, and copies found in a context's own extension folder),
// packages and folders picked in a file dialog, package paths the UI names
// and downloaded packages offered through the "extension" sheet.
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "browser/controller/browser_controller.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/content_client.h"
#include "engine/gobject_ptr.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kStoreCheckDelayMs = 1500;

json::Value ResultJson(const ExtensionsManager::Result& result) {
  return json::Value{{"ok", result.ok},
                     {"message", result.message},
                     {"name", result.name},
                     {"code", result.code},
                     {"params", json::Value{{"name", result.name}}}};
}

json::Value DialogAnswer() { return json::Value{{"ok", false}, {"message", ""}}; }

ExtensionsManager::Completion AsJson(BrowserController::JsonCompletion completion) {
  return [completion = std::move(completion)](ExtensionsManager::Result result) { completion(ResultJson(result)); };
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One file dialog: the chooser and what to do with its answer. Dropped by
// the controller, which also ends the dialog.
struct ExtensionFileDialog {
  engine::GObjectPtr<GtkFileChooserNative> chooser;
  bool folder = false;
  BrowserController::JsonCompletion completion;
};

}  // namespace

bool BrowserController::IsExtensionPackage(const std::string& path) {
  return Lowered(fs::path(path).extension().string()) == ".crx";
}

void BrowserController::InstallExtension(const std::string& input, JsonCompletion completion) {
  if (!extensions_manager_) return completion(DialogAnswer());
  WebKitNetworkSession* context = nullptr;
  if (WebKitWebView* browser = ActiveBrowser()) context = webkit_web_view_get_network_session(browser);
  engine::RequestContext ui_context;
  if (!context && space_profiles_) {
    ui_context = space_profiles_->ForUi();
    context = ui_context.get();
  }
  extensions_manager_->InstallFromStore(input, context, AsJson(std::move(completion)));
}

void BrowserController::InstallExtensionFile(const std::string& path, JsonCompletion completion) {
  // ".zip" counts only as written; ".crx" in any case.
  if (!extensions_manager_ || !(IsExtensionPackage(path) || fs::path(path).extension() == ".zip")) {
    completion(json::Value{{"ok", false}, {"code", "extensions.invalidPackage"}});
    return;
  }
  extensions_manager_->InstallFromFile(path, AsJson(std::move(completion)));
}

void BrowserController::PickExtensionFile(bool folder, JsonCompletion completion) {
  WebKitWebView* sheet = ui_browser(UiSurface::kSheet);
  if (!sheet || !extensions_manager_ || !window_ || !window_->window()) return completion(DialogAnswer());
  std::string title = l10n::Text(folder ? "extensions.pickFolder" : "extensions.pickFile");
  auto dialog = std::make_shared<ExtensionFileDialog>();
  dialog->folder = folder;
  dialog->completion = std::move(completion);
  dialog->chooser = engine::Adopt(gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window_->window(),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  if (!folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_suffix(filter, "crx");
    gtk_file_filter_add_suffix(filter, "zip");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog->chooser.get()), filter);
    g_object_unref(filter);
  }
  // A dialog still open from an earlier request is answered as cancelled.
  if (auto earlier = std::static_pointer_cast<ExtensionFileDialog>(extension_file_dialog_)) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(earlier->chooser.get()));
    if (auto done = std::move(earlier->completion)) done(DialogAnswer());
  }
  extension_file_dialog_ = dialog;
  g_signal_connect(dialog->chooser.get(), "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer) {
                     BrowserController* controller = BrowserController::Get();
                     if (!controller) return;
                     auto open = std::static_pointer_cast<ExtensionFileDialog>(controller->extension_file_dialog_);
                     if (!open || GTK_NATIVE_DIALOG(open->chooser.get()) != native) return;
                     controller->extension_file_dialog_.reset();
                     std::string path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       engine::GObjectPtr<GFile> file =
                           engine::Adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
                       g_autofree char* chosen = file ? g_file_get_path(file.get()) : nullptr;
                       if (chosen) path = chosen;
                     }
                     if (!open->completion) return;
                     if (path.empty()) return open->completion(DialogAnswer());
                     ExtensionsManager* manager = controller->extensions_manager();
                     if (!manager) return open->completion(DialogAnswer());
                     if (open->folder) {
                       manager->AddFolder(path, AsJson(std::move(open->completion)));
                     } else {
                       manager->InstallFromFile(path, AsJson(std::move(open->completion)));
                     }
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog->chooser.get()));
}

void BrowserController::OnDownloadCompleted(const DownloadEntry& entry) {
  if (IsExtensionPackage(entry.path)) OfferExtensionInstall(entry.path);
}

void BrowserController::OfferExtensionInstall(const std::string& path) {
  ShowSheet("extension", json::Value{{"action", "file"}, {"path", path}, {"file", fs::path(path).filename().string()}});
}

void BrowserController::OnStoreInstallRequested(WebKitWebView* browser, const std::string& id_or_url) {
  if (closing() || id_or_url.empty() || !browser) return;
  const char* uri = webkit_web_view_get_uri(browser);
  const std::string page = uri ? uri : "";
  if (!IsWebStoreUrl(page)) return;
  std::string target = id_or_url;
  if (target.find("://") == std::string::npos && extensions_manager_ &&
      !extensions_manager_->InstallableIdForUrl(page).empty()) {
    target = page;
  }
  ShowSheet("extension", json::Value{{"action", "store"}, {"url", target}});
}

void BrowserController::WatchStoreInstall() {
  if (store_check_pending_ || closing() || !extensions_manager_) return;
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab) return;
  const std::string id = extensions_manager_->InstallableIdForUrl(tab->url);
  if (id.empty() || handled_store_ids_.count(id)) return;
  store_check_pending_ = true;
  PostToController(
      [](BrowserController& controller) {
        controller.store_check_pending_ = false;
        controller.CheckStoreInstall();
      },
      kStoreCheckDelayMs);
}

void BrowserController::CheckStoreInstall() {
  if (!extensions_manager_ || !space_profiles_) return;
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab) return;
  const std::string id = extensions_manager_->InstallableIdForUrl(tab->url);
  if (id.empty() || handled_store_ids_.count(id)) return;

  const fs::path folder = space_profiles_->ProfileDir(workspace_.SessionOf(*tab)) / "Extensions" / id;
  fs::path candidate;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (fs::is_directory(it->path(), entry_error) && fs::exists(it->path() / "manifest.json", entry_error)) {
      candidate = it->path();
    }
  }
  if (candidate.empty()) {
    WatchStoreInstall();
    return;
  }
  handled_store_ids_.insert(id);
  engine::RequestContext ui_context = space_profiles_->ForUi();
  extensions_manager_->AdoptInstalled(candidate.string(), id, ui_context.get(), [](ExtensionsManager::Result result) {
    if (BrowserController* controller = BrowserController::Get()) {
      controller->ShowSheet("extension", json::Value{{"action", "adopted"}, {"result", ResultJson(result)}});
    }
  });
}

}  // namespace zelto
