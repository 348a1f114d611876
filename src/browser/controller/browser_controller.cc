#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/suggestion_overlay.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "browser/tabs/content_client.h"
#include "browser/extensions/ext_bridge.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/mcp/server.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/platform/startup_trace.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/profiles/space_profiles.h"
#include "browser/controller/appearance.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/context_menus.h"
#include "browser/controller/data_clearing.h"
#include "browser/controller/devtools_calls.h"
#include "browser/controller/download_list.h"
#include "browser/controller/external_links.h"
#include "browser/controller/find_session.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/page_evaluation.h"
#include "browser/controller/page_sources.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/proxy_routes.h"
#include "browser/controller/session_store.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/sidebar_animation.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/update_checks.h"
#include "browser/controller/window_chrome.h"
#include "browser/ui/ui_scheme_handler.h"
#include "browser/update/update_manager.h"
#include "common/schemes.h"
#include "engine/closure_task.h"
#include "engine/engine.h"
#include "engine/logging.h"
#include "engine/ui_bridge_protocol.h"

namespace zelto {
namespace {

BrowserController* g_controller = nullptr;

constexpr uint32_t kDarkUiBackground = 0xFF1E1E20;
constexpr uint32_t kLightUiBackground = 0xFFF4F4F2;

void CloseEngineWindow(MainWindow* window) {
  if (window && window->window()) gtk_window_close(window->window());
}

}  // namespace

BrowserController::BrowserController()
    : data_clearing_(MakeDataClearing()),
      tabs_(MakeTabOperations()),
      session_store_(MakeSessionStore()),
      peek_(MakePeek(*this)),
      sidebar_animation_(MakeSidebarAnimation(*this)),
      external_links_(std::make_unique<ExternalLinks>(*this)),
      close_(MakeCloseSequence()),
      chrome_(MakeWindowChrome()),
      state_pusher_(MakeStatePusher()),
      status_bubble_(MakeStatusBubble()) {
  g_controller = this;
  downloads_ = MakeDownloadList(*this);
  find_ = MakeFindSession(*this);
  devtools_ = std::make_unique<DevToolsCalls>();
  page_evaluation_ = std::make_unique<PageEvaluation>(*this);
  menus_ = std::make_unique<ContextMenus>(*this);
  updates_ = std::make_unique<UpdateChecks>(*this);
  page_sources_ = MakePageSources(*this);
  ext_tabs_ = std::make_unique<ExtensionTabs>(*this);
  popup_ = std::make_unique<ExtensionPopup>(*this);
  extension_installs_ = std::make_unique<ExtensionInstalls>(*this);
  commands_ = std::make_unique<CommandRunner>(*this);
  appearance_ = std::make_unique<Appearance>(*this);
  proxy_routes_ = std::make_unique<ProxyRoutes>(*this);
  shortcut_settings_ = MakeShortcutSettings(*this);
  sheets_ = MakeSheetPresenter();
  suggestions_ = MakeSuggestionOverlay();
  spaces_ = std::make_unique<SpaceOperations>(*this);
  folders_ = std::make_unique<FolderOperations>(*this);
  library_ = std::make_unique<LibraryOperations>(*this);
  settings_ = std::make_unique<SettingsOperations>(*this);
  ext_bridge::SetDispatcher([](const std::string& login, const std::string& extension_id, const std::string& method,
                               const json::Value& args, ext_bridge::Reply reply) {
    BrowserController* controller = BrowserController::Get();
    if (!controller) {
      reply(json::Value{{"error", "Tarvok is shutting down"}});
      return;
    }
    controller->ext_tabs().OnExtensionCall(login, extension_id, method, args, std::move(reply));
  });
}

BrowserController::~BrowserController() {
  if (mcp_server_) mcp_server_->Shutdown();
  if (proxy_manager_) proxy_manager_->Shutdown();
  if (content_client_) content_client_->set_delegate(nullptr);
  for (auto& client : ui_clients_) {
    if (client) client->set_delegate(nullptr);
  }
  if (window_) window_->set_delegate(nullptr);
  popup_.reset();
  if (router_ && ui_bridge_) router_->RemoveHandler(ui_bridge_.get());
  ext_bridge::SetDispatcher({});
  g_controller = nullptr;
}

BrowserController* BrowserController::Get() { return g_controller; }

void BrowserController::PostToController(std::function<void(BrowserController&)> body, int64_t delay_ms) {
  PostUiTask(
      [body = std::move(body)] {
        if (BrowserController* controller = BrowserController::Get()) body(*controller);
      },
      delay_ms);
}

void BrowserController::Start() {
  platform::StartupTrace("controller-start");
  data_dir_ = platform::UserDataDir();
  newtab::SetData("", "{}");
  SetExtensionIcons({});

  session_store_->TidyDataDir();
  session_store_->LoadWorkspace();
  l10n::Configure(workspace_.data.settings);
  shortcut_settings_->ApplyShortcuts(false);
  if (!session_store_->workspace_loaded()) settings_->ApplyFirstRunDefaults();
  session_store_->LoadHistory();

  space_profiles_ = std::make_unique<SpaceProfiles>(data_dir_, [](const std::string& context_id) {
    if (BrowserController* controller = BrowserController::Get()) controller->OnSpaceProfileReady(context_id);
  });
  if (session_store_->workspace_repaired()) {
    // A damaged document's list of data to delete cannot be trusted, and
    // the folders it no longer names may be all that is left of the user's
    // logins: nothing is deleted on this start, and the list waits for a
    // start on a whole document.
    session_store_->ReportUnusedProfileDirs();
  } else if (std::vector<std::string> purge = workspace_.TakePendingPurge(); !purge.empty()) {
    space_profiles_->PurgeData(purge);
  }

  extensions_manager_ = std::make_unique<ExtensionsManager>(data_dir_ / "Extensions", [] {
    if (BrowserController* controller = BrowserController::Get()) {
      if (controller->extension_runtime_) controller->extension_runtime_->Sync();
      controller->chrome().UpdateExtensionIcons();
      controller->PushState();
    }
  });
  // Extensions run on our own runtime, which applies installs, removals and
  // enable changes at once.
  extensions_manager_->set_changes_need_restart(false);
  extension_runtime_ = std::make_unique<ExtensionRuntime>(extensions_manager_->registry(),
                                                          platform::UiResourcesDir() / "extension-shim", this);
  extension_runtime_->Start();
  chrome_->UpdateExtensionIcons();

  update_manager_ = std::make_unique<UpdateManager>(data_dir_, [] {
    if (BrowserController* controller = BrowserController::Get()) controller->PushState();
  });
  updates_->ScheduleUpdateChecks();

  proxy_manager_ = std::make_unique<ProxyManager>(
      data_dir_.string(),
      [] {
        if (BrowserController* controller = BrowserController::Get()) {
          controller->ApplyAllContextProxies();
          controller->PushState();
        }
      },
      platform::UiResourcesDir().string());
  ApplyAllContextProxies();

  StartAgentServer();

  content_client_ = std::make_shared<ContentClient>(this);
  early_views_ = true;
  StartFirstTabEarly();

  router_ = std::make_shared<engine::MessageRouter>();
  ui_bridge_ = std::make_unique<UiBridge>(this);
  router_->AddHandler(ui_bridge_.get(), false);

  CreateUiPages();
  platform::StartupTrace("ui-pages-created");
  space_profiles_->SetColorScheme(workspace_.data.settings.appearance);
  sidebar_animation_->SetWidthNow(chrome_->SidebarTargetWidth());

  if (auto& sidebar = ui_clients_[Index(UiSurface::kSidebar)]) sidebar->UpdatePreferredSize();
  window_made_ = true;
  window_ = MainWindow::Create(this, ui_views_[0].get(), ui_views_[1].get(), ui_views_[2].get(), ui_views_[3].get(),
                               ui_views_[4].get());
  if (window_) {
    for (auto& [id, runtime] : runtimes_) {
      if (runtime.view) window_->AddContentView(runtime.view.get());
    }
  }

  // A first or repaired start is on disk at once.
  session_store_->SaveNow(SessionStore::SaveMode::kBackground);
  platform::OnControllerReady();
}

void BrowserController::StartFirstTabEarly() {
  // The tab the restored session shows first; a start that opens a new-tab
  // page or links makes its tabs once the window is there.
  if (workspace_.data.settings.startup == "newtab") return;
  const std::string id = workspace_.active_tab_id();
  const core::Tab* tab = workspace_.FindTab(id);
  // New-tab pages wait for their scheme, which comes with the UI pages.
  if (!tab || tab->url.empty() || newtab::IsNewTabUrl(tab->url)) return;
  EnsureView(EnsureRuntime(id));
}

void BrowserController::CreateUiPages() {
  // The pages of the UI and new-tab origins are served before the first page
  // asks for them.
  RegisterUiSchemeHandler(CreateUiSchemeHandlerFactory());
  newtab::RegisterSchemeHandler();
  RegisterPageSourceScheme();
  space_profiles_->ForUi();
  const uint32_t background = platform::PrefersDarkMode() ? kDarkUiBackground : kLightUiBackground;
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    const auto surface = static_cast<UiSurface>(i);
    ui_clients_[i] = UiClient::Create(surface, this, router_);
    ui_views_[i] = engine::Retain(ui_clients_[i]->CreateBrowserView(i > 0 ? ui_views_[0].get() : nullptr));
    // The overlay pages stay transparent around the panels they draw.
    if (surface == UiSurface::kSidebar || surface == UiSurface::kToolbar) {
      SetViewBackground(ui_views_[i].get(), background);
    }
  }
}

void BrowserController::RestoreSession() {
  platform::StartupTrace("restore-session");
  core::Settings& settings = workspace_.data.settings;
  if (settings.startup == "newtab") {
    std::vector<std::string> unpinned;
    for (const core::Tab& tab : workspace_.data.tabs) {
      if (!tab.pinned) unpinned.push_back(tab.id);
    }
    for (const std::string& id : unpinned) workspace_.RemoveTab(id);
  }
  if (window_) window_->SetSidebarShown(settings.sidebar_visible);
  if (!settings.sidebar_visible) peek_->WatchLeftEdge();
  for (const core::Space& space : workspace_.data.spaces) {
    for (const core::Tab* tab : workspace_.TabsOf(space.id)) EnsureRuntime(tab->id);
  }
  // Tabs that no space lists in its sidebar order still get their record.
  for (const core::Tab& tab : workspace_.data.tabs) EnsureRuntime(tab.id);
  appearance_->ApplyAppearance();
  // Links about to open make their own tabs: a new-tab page opened before
  // them would only be one more page to load at start.
  const bool links_pending = external_links_->AnyPendingLinks();
  const bool show_restored =
      settings.startup != "newtab" && !workspace_.TabsOf(workspace_.data.active_space_id).empty();
  if (show_restored) {
    ShowActiveTabOfSpace(true);
  } else if (!links_pending) {
    NewTab("", true, "", "");
  }
  if (!settings.onboarded) sheets_->ShowSheet("welcome", nullptr);
  external_links_->link_queue().OpenPendingLinks();
  // A link may have gone to a sheet that asks where to open it.
  if (!show_restored && links_pending && !workspace_.FindTab(workspace_.active_tab_id())) NewTab("", true, "", "");
  if (window_) chrome_->UpdateWindowChrome();
  early_views_ = false;
  PushState();
  if (std::getenv("ZELTO_DEBUG_VIEWS")) {
    PostToController(
        [](BrowserController& controller) {
          if (!controller.window_ || !controller.window_->window()) return;
          std::string description;
          std::function<void(GtkWidget*, int)> describe = [&](GtkWidget* widget, int depth) {
            description += "\n" + std::string(depth * 2, ' ') + G_OBJECT_TYPE_NAME(widget) +
                           (gtk_widget_get_visible(widget) ? "" : " (hidden)");
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                 child = gtk_widget_get_next_sibling(child)) {
              describe(child, depth + 1);
            }
          };
          describe(GTK_WIDGET(controller.window_->window()), 0);
          LOG(WARNING) << "views: " << description;
        },
        1500);
  }
}

// What the close sequence does to the window, the tab pages and the UI
// pages.
class BrowserController::CloseLink : public CloseHost {
 public:
  explicit CloseLink(BrowserController& controller) : c_(controller) {}

  bool HasWindow() const override { return c_.window_ && c_.window_->window(); }
  void CloseWindow() override { CloseEngineWindow(c_.window_.get()); }
  void QuitLoop() override { engine::QuitMessageLoop(); }
  void PostDelayed(std::function<void(CloseSequence&)> step, int64_t delay_ms) override {
    PostToController([step = std::move(step)](BrowserController& controller) { step(*controller.close_); },
                     delay_ms);
  }
  void SaveForClose() override {
    platform::UpdateStatusBubble(nullptr, "", 0, 0, 0, false);
    c_.sheets().HideSheet(false);
    c_.popup().CloseExtensionPopup();
    c_.session_store_->SaveBothNow();
  }
  void AskTabPagesToClose() override {
    // Asking a page to close may report it closed at once, which changes
    // the runtimes, so the browsers to ask are gathered first.
    std::vector<engine::GObjectPtr<WebKitWebView>> to_close;
    for (auto& [id, runtime] : c_.runtimes_) {
      if (runtime.browser && !runtime.closing) {
        runtime.closing = true;
        runtime.sleeping = true;
        to_close.push_back(runtime.browser);
      }
    }
    for (const auto& browser : to_close) webkit_web_view_try_close(browser.get());
  }
  bool AnyTabBrowser() const override {
    for (const auto& [id, runtime] : c_.runtimes_) {
      if (runtime.browser) return true;
    }
    return false;
  }
  bool AnyUiBrowser() const override {
    for (const auto& browser : c_.ui_browsers_) {
      if (browser) return true;
    }
    return false;
  }
  void CloseUiPages() override {
    for (auto& view : c_.ui_views_) view.reset();
    PostToController([](BrowserController& controller) {
      if (controller.window_) controller.window_->TearDownUiViews();
      // Out of the window, the pages close; each client reports its page
      // gone, and the last one lets the window close.
      for (auto& client : controller.ui_clients_) {
        if (client) client->CloseBrowser();
      }
    });
  }
  bool ForceCloseTabPages() override {
    std::vector<WebKitWebView*> left;
    for (auto& [id, runtime] : c_.runtimes_) {
      if (runtime.browser) left.push_back(runtime.browser.get());
    }
    for (WebKitWebView* browser : left) c_.tabs().ForceCloseBrowser(browser);
    return !left.empty();
  }
  void ResumeAfterStay() override {
    // Every tab that was asked to close as part of the shutdown is awake
    // again.
    for (auto& [id, runtime] : c_.runtimes_) {
      if (runtime.browser && runtime.closing && runtime.sleeping) {
        runtime.closing = false;
        runtime.sleeping = false;
      }
    }
    // Tabs whose pages went before one stayed get their views back when
    // shown.
    if (c_.window_) c_.ShowActiveTabOfSpace(false);
    c_.ScheduleSave();
    c_.PushState();
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<CloseSequence> BrowserController::MakeCloseSequence() {
  return std::make_unique<CloseSequence>(std::make_unique<CloseLink>(*this));
}

// What the session store reads and writes of the controller: the data
// directory, the workspace and the history it loads and saves, and the
// session cookies that go to disk with the workspace.
class BrowserController::SessionStoreLink : public SessionStoreHost {
 public:
  explicit SessionStoreLink(BrowserController& controller) : c_(controller) {}

  const std::filesystem::path& DataDir() const override { return c_.data_dir_; }
  core::Workspace& Workspace() override { return c_.workspace_; }
  core::History& History() override { return c_.history_; }
  bool Closing() const override { return c_.close_->closing(); }
  void PostDelayed(std::function<void(SessionStore&)> step, int64_t delay_ms) override {
    PostToController([step = std::move(step)](BrowserController& controller) { step(*controller.session_store_); },
                     delay_ms);
  }
  void SaveSessionCookies() override {
    if (c_.space_profiles_) c_.space_profiles_->SaveChangedSessionCookies();
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<SessionStore> BrowserController::MakeSessionStore() {
  return std::make_unique<SessionStore>(std::make_unique<SessionStoreLink>(*this));
}

void BrowserController::ScheduleSave() { session_store_->ScheduleSave(); }

void BrowserController::ScheduleHistorySave() { session_store_->ScheduleHistorySave(); }

void BrowserController::Activate() {
  settings_->ApplyLocalization();
  if (window_ && window_->window()) gtk_window_present(window_->window());
}

bool BrowserController::OnWindowCloseRequested() { return close_->OnWindowCloseRequested(); }

void BrowserController::OnTabCloseDeclined(WebKitWebView* browser) {
  TabRuntime* runtime = FindRuntime(browser);
  if (runtime) {
    runtime->closing = false;
    runtime->sleeping = false;
  }
  close_->OnCloseDeclined();
}

void BrowserController::OnWindowDestroyed() {
  if (proxy_manager_) proxy_manager_->Shutdown();
  // The window object is still running its own destroy handler; it is
  // released once that handler has returned.
  std::shared_ptr<MainWindow> window = std::move(window_);
  PostUiTask([window] {});
  runtimes_.clear();
  engine::QuitMessageLoop();
}

}  // namespace zelto
