/*
 * Keeps three things in step when a tab is opened, shown, moved or closed: the workspace's record
 * of it, its live runtime and the window's content view. Opening adds the record, makes the
 * runtime and then goes through ActivateTab or EnsureView, which need both. Closing a tab with a
 * browser marks it as closing and waits for the close to be reported, unless a download holds the
 * browser; a tab without one leaves the model at once through RemoveTabFromModel. Operations that
 * change the list of tabs end with ScheduleSave and PushState.
 */
#include "browser/controller/tab_operations.h"

#include <cmath>
#include <string_view>

#include "browser/controller/appearance.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/find_session.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/window_chrome.h"
#include "browser/controller/settings_operations.h"
#include "browser/profiles/space_profiles.h"
#include "browser/ui/main_window.h"
#include "browser/ui/newtab_scheme.h"
#include "common/schemes.h"
#include "core/url_input.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

// Page zoom in levels: 0 is 100 %, each whole level scales by 1.2, and a
// step never leaves about 40 % to 430 %.
constexpr double kZoomBase = 1.2;
constexpr double kMinZoomLevel = -5.0;
constexpr double kMaxZoomLevel = 8.0;

// Inverts SetZoomLevel by a logarithm to base 1.2: a factor of 1.44 gives level 2, a factor of 1
// gives level 0.
double ZoomLevelOf(WebKitWebView* browser) {
  const double factor = webkit_web_view_get_zoom_level(browser);
  // The logarithm has no finite value at zero or below, so such a factor counts as level 0.
  if (factor <= 0) return 0;
  // The engine keeps a factor; rounding drops the float noise of the
  // logarithm, so that steps land on whole half levels.
  return std::round(std::log(factor) / std::log(kZoomBase) * 1e6) / 1e6;
}

void SetZoomLevel(WebKitWebView* browser, double level) {
  webkit_web_view_set_zoom_level(browser, std::pow(kZoomBase, level));
}

}  // namespace

TabOperations::TabOperations(BrowserController& controller, std::unique_ptr<TabHost> host)
    : controller_(controller), host_(std::move(host)) {}

TabOperations::~TabOperations() = default;

std::string TabOperations::NewTab(const std::string& space_id, const std::string& url, bool activate,
                                  const std::string& opener_id, const std::string& folder_id) {
  core::Workspace& workspace = controller_.workspace();
  // The fallback is settled before the tab is added, so that AddTab gets a space that exists or
  // the active one.
  const std::string space = workspace.FindSpace(space_id) ? space_id : workspace.data.active_space_id;
  const std::string target = url.empty() ? std::string(kNewTabOrigin) : url;
  const std::string id = workspace.AddTab(space, target, opener_id, folder_id);
  if (id.empty()) return id;
  // Walks from the tab's folder up through its parents and unfolds each, since one folded parent
  // would still hide the new tab. The walk ends when a lookup finds no folder.
  for (const core::Folder* folder = workspace.FindFolder(folder_id); folder;
       folder = workspace.FindFolder(folder->parent_id)) {
    workspace.SetFolderCollapsed(folder->id, false);
  }
  // The runtime has to exist before the activation below, as ActivateTab returns without effect
  // for a tab that has none.
  TabRuntime& runtime = host_->EnsureRuntime(id);
  if (activate) {
    controller_.folders().set_selected_folder_id(folder_id);
    // A tab with an address gives the keyboard to its page; one opened without an address leaves
    // it for the omnibox, which takes it next.
    ActivateTab(id, !url.empty());
    if (url.empty()) {
      // The toolbar may not take focus while the new view is still being
      // placed, so it is asked again once the view has settled; but only
      // when it lost the focus, since keys typed meanwhile are in the field,
      // and while the new tab is still the one shown.
      controller_.chrome().FocusOmnibox();
      PostUiTask(
          [id] {
            // The task runs after this call has returned, so it holds only a copy of the id and
            // looks up the controller afresh; the controller or its window may be gone by then.
            BrowserController* controller = BrowserController::Get();
            if (controller && controller->window() && controller->workspace().active_tab_id() == id &&
                !controller->window()->ToolbarHasFocus()) {
              controller->chrome().FocusOmnibox();
            }
          },
          60);
    }
  } else {
    // A background tab gets its view now, so its page loads unseen. If its network context is not
    // ready, EnsureView marks the runtime as waiting and OnSpaceProfileReady makes the view later.
    controller_.EnsureView(runtime);
  }
  controller_.ScheduleSave();
  controller_.PushState();
  return id;
}

std::string TabOperations::NewTab(const std::string& url, bool activate, const std::string& opener_id,
                                  const std::string& folder_id) {
  return NewTab(controller_.workspace().data.active_space_id, url, activate, opener_id, folder_id);
}

void TabOperations::DuplicateTab(const std::string& tab_id) {
  const core::Tab* tab = controller_.workspace().FindTab(tab_id);
  if (!tab) return;
  // A full copy, because NewTab takes these strings by reference and adds to the workspace that
  // the pointer leads into.
  const core::Tab copy = *tab;
  NewTab(copy.space_id, copy.url, true, copy.id, copy.folder_id);
}

void TabOperations::OpenTabIn(const std::string& tab_id, const std::string& target_id) {
  const core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!tab) return;
  // An empty address makes NewTab take its new-tab path, which puts the keyboard in the omnibox
  // instead of the page.
  const std::string url = newtab::IsNewTabUrl(tab->url) ? "" : tab->url;
  if (const core::Folder* folder = workspace.FindFolder(target_id)) {
    // Only an isolated folder is a target here. Any other folder ends the call without a tab, and
    // its id is not tried as a space.
    if (folder->isolated) NewTab(folder->space_id, url, true, "", folder->id);
    return;
  }
  if (workspace.FindSpace(target_id)) NewTab(target_id, url, true, "", "");
}

void TabOperations::Navigate(const std::string& tab_id, const std::string& input, NavigateActivation activation) {
  core::Workspace& workspace = controller_.workspace();
  const std::string url = core::ResolveUserInput(input, controller_.settings().SearchTemplate());
  if (url.empty()) return;
  const std::string target = tab_id.empty() ? workspace.active_tab_id() : tab_id;
  TabRuntime* runtime = controller_.FindRuntime(target);
  // With no live tab to load into, as when no tab is active, the address opens in a new tab of the
  // active space.
  if (!runtime) {
    NewTab(workspace.data.active_space_id, url, true, "", "");
    return;
  }
  if (runtime->browser) {
    webkit_web_view_load_uri(runtime->browser.get(), url.c_str());
  } else {
    // Without a browser the address goes into the model, from where EnsureView reads it when it
    // makes the tab's next view.
    workspace.UpdateTab(target, url, std::nullopt, std::nullopt);
    // A view made for the old address is dropped, so the next one loads the
    // new address.
    if (runtime->view && controller_.window()) {
      // The window lets go of the view before the runtime drops its reference, as the call still
      // needs the pointer.
      controller_.window()->RemoveContentView(runtime->view.get());
      runtime->view.reset();
    }
  }
  if (activation == NavigateActivation::kActivate) ActivateTab(target, true);
}

// Brings a tab to the front, making its view if needed. Without a runtime, a workspace tab or a
// window it changes nothing. Calling it for the tab already shown is allowed: everything is
// refreshed, but the extensions get no event.
void TabOperations::ActivateTab(const std::string& tab_id, bool focus) {
  core::Workspace& workspace = controller_.workspace();
  MainWindow* window = controller_.window();
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!runtime || !tab || !window) return;
  // Read before SetActiveTab changes the model; afterwards a switch from another space could no
  // longer be told from one within the space. The comparison for newly_active is made early for
  // the same reason.
  const bool in_active_space = tab->space_id == workspace.data.active_space_id;
  const std::string folder_id = tab->folder_id;
  controller_.peek().ShieldPeekFromFocus();
  host_->NoteUserActivation();
  const bool newly_active = workspace.active_tab_id() != tab_id;
  workspace.SetActiveTab(tab_id);
  controller_.folders().set_selected_folder_id(folder_id);
  controller_.EnsureView(*runtime);
  // The view may still be null here, when EnsureView waits for the profile. OnSpaceProfileReady
  // then shows it, provided the tab is still the active one.
  window->ShowContentView(runtime->view.get());
  // A visible peek keeps the keyboard, even when the caller asked for focus.
  if (focus && runtime->view && !window->IsPeekVisible()) gtk_widget_grab_focus(GTK_WIDGET(runtime->view.get()));
  if (controller_.find().active()) controller_.find().StopFind();
  if (!in_active_space) controller_.popup().CloseExtensionPopup();
  runtime->status_text.clear();
  controller_.status_bubble().RefreshStatusBubble("", true);
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
  if (newly_active) {
    controller_.ext_tabs().EmitTabEvent(tab_id, "tabs.onActivated", [](const std::string&, int32_t id) {
      return json::Value::array({json::Value{{"tabId", id}, {"windowId", 1}}});
    });
  }
}

void TabOperations::SetTabPinned(const std::string& tab_id, bool pinned) {
  if (!controller_.workspace().SetTabPinned(tab_id, pinned)) return;
  controller_.ScheduleSave();
  controller_.PushState();
}

void TabOperations::SelectTabInSpace(int32_t index) {
  const core::Workspace& workspace = controller_.workspace();
  const std::vector<const core::Tab*> tabs = workspace.TabsOf(workspace.data.active_space_id);
  if (tabs.empty()) return;
  // With four tabs, index 2 picks the third, while -1 and 9 both pick position 3, the last. The
  // empty list is ruled out above, since size() - 1 would wrap around to a huge number.
  const size_t position = index < 0 || static_cast<size_t>(index) >= tabs.size() ? tabs.size() - 1 : index;
  ActivateTab(tabs[position]->id, true);
}

// Chooses between a plain move in the model and a reopening. The tab keeps its browser only if it
// stays in its space and its network context does not change, or if it is a pinned account tab
// moved among the loose tabs.
void TabOperations::MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
                            const std::string& before_id) {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!tab) return;
  const std::string target_space = space_id.empty() ? tab->space_id : space_id;
  if (!workspace.FindSpace(target_space)) return;
  // A folder and the target space must belong together; a folder of another space makes the whole
  // move void.
  if (const core::Folder* folder = workspace.FindFolder(folder_id); folder && folder->space_id != target_space) {
    return;
  }
  const std::string target_context = workspace.NetworkContextFor(target_space, folder_id);
  const std::string current_context = workspace.NetworkContextOf(*tab);
  // A pinned tab of an account dragged among the loose pinned tabs of its
  // space keeps its account in the model, so it stays where it runs.
  const bool pinned_account_stays = tab->pinned && workspace.SessionOf(*tab) != tab->space_id &&
                                    folder_id.empty() && target_space == tab->space_id;
  if (target_space == tab->space_id && (target_context == current_context || pinned_account_stays)) {
    if (workspace.MoveTab(tab_id, folder_id, before_id)) {
      controller_.ScheduleSave();
      controller_.PushState();
    }
    return;
  }
  SpaceProfiles* profiles = controller_.space_profiles();
  // The session stays the same while the network context changes, so the old context's session
  // cookies are synced first. This has to precede ReopenTab, which may start loading the page in
  // the new context at once.
  if (profiles && workspace.SessionOf(*tab) == workspace.SessionFor(target_space, folder_id)) {
    profiles->SyncSessionCookies(current_context);
  }
  ReopenTab(tab_id, target_space, folder_id, before_id);
}

// Makes the new tab completely before the old one is discarded, so a failed AddTab leaves the old
// tab untouched.
void TabOperations::ReopenTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
                              const std::string& before_id) {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!tab) return;
  // These values are taken while the old tab's pointer is still good, before AddTab changes the
  // list of tabs.
  const std::string url = tab->url;
  const std::string title = tab->title;
  const std::string favicon = tab->favicon_url;
  // A pin survives only within the same space; a tab sent to another space arrives unpinned.
  const bool stays_pinned = tab->pinned && space_id == tab->space_id;
  const bool was_active = tab_id == workspace.active_tab_id();
  const std::string new_id = workspace.AddTab(space_id, url, "", folder_id);
  if (new_id.empty()) return;
  // The page keeps its name and icon while it loads again in its new place.
  const auto kept = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  workspace.UpdateTab(new_id, std::nullopt, kept(title), kept(favicon));
  if (!before_id.empty()) workspace.MoveTab(new_id, folder_id, before_id);
  if (stays_pinned) workspace.SetTabPinned(new_id, true);
  // Only the runtime is made here. Unless the old tab was active, the new one gets no view in this
  // call and so does not load yet.
  host_->EnsureRuntime(new_id);
  // The new tab must be active before the old one goes. Otherwise RemoveTabFromModel would find
  // the old tab active and bring a successor to the front instead.
  if (was_active) ActivateTab(new_id, true);
  DiscardTab(tab_id);
  controller_.ScheduleSave();
  controller_.PushState();
}

void TabOperations::ForceCloseBrowser(WebKitWebView* browser) {
  if (!browser) return;
  // The engine has no close that skips the page's unload handlers, so the
  // controller reports the close itself, after the caller has returned, as
  // the engine would report its own.
  webkit_web_view_stop_loading(browser);
  // The captured reference keeps the view alive until the task has run. Its address therefore
  // cannot pass to a newer view, and the runtime lookup matches this very browser or nothing.
  PostUiTask([keep = engine::Retain(browser)] {
    BrowserController* controller = BrowserController::Get();
    if (!controller || !controller->FindRuntime(keep.get())) return;
    controller->OnContentDoClose(keep.get());
    controller->OnContentBeforeClose(keep.get());
    // The client forgets the view as after an engine close, so a later view
    // at the same address is taken as new.
    controller->tabs().host_->DetachBrowser(keep.get());
  });
}

void TabOperations::CloseTab(const std::string& tab_id, bool show_first) {
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  if (!runtime) return;
  if (runtime->browser) {
    // A browser that still feeds a download must not be closed; in that case the tab has already
    // left the workspace.
    if (KeepBrowserForDownloads(*runtime)) return;
    if (show_first && tab_id != controller_.workspace().active_tab_id()) ActivateTab(tab_id, false);
    runtime->closing = true;
    // The page's leave handler runs first; only when it lets the page go
    // does the engine report the close.
    webkit_web_view_try_close(runtime->browser.get());
    return;
  }
  // With no browser there is no page to ask, so the tab goes at once, together with a view whose
  // browser has not been reported yet.
  if (runtime->view && controller_.window()) controller_.window()->RemoveContentView(runtime->view.get());
  RemoveTabFromModel(tab_id);
}

void TabOperations::SleepTab(const std::string& tab_id) {
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  // The active tab is never put to sleep, as its view is the one on show.
  if (!runtime || !runtime->browser || tab_id == controller_.workspace().active_tab_id()) return;
  runtime->closing = true;
  // Both flags are set before the close is posted, so they are in place when the controller's
  // close handlers run. This flag tells sleep from a discard, which sets only the closing one.
  runtime->sleeping = true;
  ForceCloseBrowser(runtime->browser.get());
}

void TabOperations::DiscardTab(const std::string& tab_id) {
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  if (!runtime) return;
  // Set before either way out, because RemoveTabFromModel reads it to decide whether the tab goes
  // on the closed list.
  runtime->no_closed_record = true;
  if (!runtime->browser) {
    if (runtime->view && controller_.window()) controller_.window()->RemoveContentView(runtime->view.get());
    RemoveTabFromModel(tab_id);
    return;
  }
  runtime->closing = true;
  ForceCloseBrowser(runtime->browser.get());
}

bool TabOperations::KeepBrowserForDownloads(TabRuntime& runtime) {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(runtime.id);
  // The browser's address serves as its key with the downloads, next to the tab's id.
  if (!tab || !controller_.downloads().HoldTabFor(reinterpret_cast<uintptr_t>(runtime.browser.get()), runtime.id)) {
    return false;
  }
  // Both ids are copied because the runtime and the tab they come from may change or go in the
  // steps below.
  const std::string tab_id = runtime.id;
  const std::string space_id = tab->space_id;
  workspace.PushClosed({tab->space_id, tab->url, tab->folder_id});
  // The closed-tab record was just written, and the runtime outlives the tab, so the flag keeps a
  // later removal from adding a second one.
  runtime.no_closed_record = true;
  if (tab_id == workspace.active_tab_id()) {
    const std::string successor = workspace.SuccessorForClosedTab(tab_id);
    if (!successor.empty()) ActivateTab(successor, true);
  }
  // The runtime is deliberately not dropped here, since it holds the reference to the browser.
  // When the close is finally handled, RemoveTabFromModel finds no tab and drops only the runtime.
  workspace.RemoveTab(tab_id);
  if (workspace.TabsOf(space_id).empty()) NewTab(space_id, "", true, "", "");
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
  return true;
}

// Takes a tab out for good. The order matters: extensions hear of it while their id for the tab
// still exists, the closed-tab record is made while the tab can still be read, and only then do
// the tab and its runtime go.
void TabOperations::RemoveTabFromModel(const std::string& tab_id) {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!tab) {
    host_->DropRuntime(tab_id);
    return;
  }
  controller_.ext_tabs().EmitTabEvent(tab_id, "tabs.onRemoved", [](const std::string&, int32_t id) {
    return json::Value::array({id, {{"isWindowClosing", false}, {"windowId", 1}}});
  });
  controller_.ext_tabs().ForgetExtTab(tab_id);
  load_stamps_.erase(tab_id);
  const TabRuntime* runtime = controller_.FindRuntime(tab_id);
  // A tab without a runtime is recorded too; only the flag on an existing runtime suppresses the
  // record.
  if (!runtime || !runtime->no_closed_record) workspace.PushClosed({tab->space_id, tab->url, tab->folder_id});
  const bool active_here = tab_id == workspace.active_tab_id() && tab->space_id == workspace.data.active_space_id;
  if (active_here) {
    // The successor is asked for while the closed tab is still in the workspace, then shown after
    // the removal. With none left, a new tab fills the space, but only while there is a window.
    const std::string successor = workspace.SuccessorForClosedTab(tab_id);
    workspace.RemoveTab(tab_id);
    host_->DropRuntime(tab_id);
    if (!successor.empty()) {
      ActivateTab(successor, true);
    } else if (controller_.window()) {
      NewTab(workspace.data.active_space_id, "", true, "", "");
    }
  } else {
    workspace.RemoveTab(tab_id);
    host_->DropRuntime(tab_id);
  }
  // Comes after the runtime is dropped, because a profile counts as used while a tab's runtime
  // holds a view or browser in it or waits for it.
  controller_.ReleaseUnusedProfiles();
  controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

void TabOperations::ZoomBy(double delta) {
  WebKitWebView* browser = controller_.ActiveBrowser();
  if (!browser) return;
  const double level = ZoomLevelOf(browser) + delta;
  // Limits the sum, not the step: from level 7.5 a delta of 1 gives 8, and from -5 a delta of -0.5
  // stays at -5.
  SetZoomLevel(browser, level < kMinZoomLevel ? kMinZoomLevel : std::min(level, kMaxZoomLevel));
  controller_.PushState();
}

void TabOperations::ResetZoom() {
  if (WebKitWebView* browser = controller_.ActiveBrowser()) SetZoomLevel(browser, 0.0);
  controller_.PushState();
}

void TabOperations::NotePendingPopup(const std::string& opener_tab_id, const std::string& url, int32_t disposition) {
  // There is a single slot, so a second note before the view arrives replaces the first.
  pending_popup_ = PendingPopup{opener_tab_id, url, disposition};
}

void TabOperations::SetTabTitle(const std::string& tab_id, const std::string& title) {
  core::Workspace& workspace = controller_.workspace();
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  const core::Tab* tab = workspace.FindTab(tab_id);
  if (!runtime || !tab) return;
  // Compared before UpdateTab, which writes the new title into the tab this pointer leads to.
  // Extensions are told only of a real change.
  const bool changed = tab->title != title;
  workspace.UpdateTab(runtime->id, std::nullopt, title, std::nullopt);
  if (changed) controller_.ext_tabs().OnTabChangedForExtensions(runtime->id, json::Value{{"title", title}});
  // The history entry is found by the address of the recorded visit, not by the tab's current one;
  // with no visit noted, the history is left alone.
  if (!runtime->visit_url.empty()) {
    controller_.history().UpdateTitle(runtime->visit_url, tab->space_id, title);
    controller_.ScheduleHistorySave();
  }
  if (runtime->id == workspace.active_tab_id()) controller_.chrome().UpdateWindowChrome();
  controller_.ScheduleSave();
  controller_.PushState();
}

bool TabOperations::OpenPopupTab(WebKitWebView* popup_view) {
  core::Workspace& workspace = controller_.workspace();
  MainWindow* window = controller_.window();
  if (!window || controller_.close_sequence().closing()) return false;
  const PendingPopup popup = pending_popup_.value_or(PendingPopup{});
  // Emptied as soon as it is read, so one note serves one view, even if the opener turns out to be
  // gone.
  pending_popup_.reset();
  const core::Tab* opener = workspace.FindTab(popup.opener_tab_id);
  if (!opener) return false;
  const std::string id = workspace.AddTab(opener->space_id, "", opener->id, opener->folder_id);
  if (id.empty()) return false;
  TabRuntime& runtime = host_->EnsureRuntime(id);
  runtime.opener_tab_id = popup.opener_tab_id;
  // The popup brings its own view. With it set here, the EnsureView call inside ActivateTab
  // returns at once and makes no second one.
  runtime.view = engine::Retain(popup_view);
  SetViewBackground(popup_view, controller_.appearance().PageBackground("https:"));
  window->AddContentView(popup_view);
  // A disposition of 4 leaves the tab behind the current one. Otherwise a blank popup is shown
  // now, while one with an address only gets a flag that puts off its activation.
  if (popup.disposition != 4) {
    if (popup.url.empty() || popup.url == "about:blank") {
      ActivateTab(id, true);
    } else {
      runtime.activate_on_commit = true;
    }
  }
  controller_.ScheduleSave();
  controller_.PushState();
  return true;
}

}  // namespace zelto
