// The least form of the controller and manager operations that the UI
// commands and the state document call, for the operations whose full
// behaviour lives with the tab, folder, proxy, extension, update, download,
// shortcut and window work. Each does the plain model step (or nothing where
// the full operation needs machinery that does not exist yet), saves and
// pushes where the model changed. When the full operation lands in its own
// file, its definition here is dropped.
#include <cmath>

#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/newtab_scheme.h"
#include "browser/platform.h"
#include "browser/proxy_manager.h"
#include "browser/update_manager.h"
#include "common/schemes.h"
#include "core/shortcuts.h"
#include "core/url_input.h"

namespace zelto {
namespace {

// The ending of every plain model edit here: a change is saved and pushed.
void SaveAndPushIf(BrowserController& controller, bool changed) {
  // A model call that returned false leaves nothing to write or show, so neither a save nor a push
  // is asked for.
  if (!changed) return;
  controller.ScheduleSave();
  controller.PushState();
}

}  // namespace

// --- Tabs and navigation -------------------------------------------------

std::string BrowserController::NewTab(const std::string& space_id, const std::string& url, bool activate,
                                      const std::string& opener_id, const std::string& folder_id) {
  // An unknown space id does not fail here: it takes the plain overload, just like the active
  // space, and that overload is told no space.
  if (!workspace_.FindSpace(space_id) || space_id == workspace_.data.active_space_id) {
    return NewTab(url, activate, opener_id, folder_id);
  }
  if (activate) {
    // The switch comes before the tab is made because the plain NewTab gets no space id. Called
    // first, it could not know that the tab belongs to `space_id`.
    workspace_.SetActiveSpace(space_id);
    return NewTab(url, true, opener_id, folder_id);
  }
  // A background tab of another space stays there without its browser
  // until that space shows it.
  const std::string target =
      url.empty() ? std::string(kNewTabOrigin) + workspace_.SessionFor(space_id, folder_id) + "/" : url;
  // With an empty `url`, `target` is the new tab origin, then the session of this space and
  // folder, then a slash, so the stored address already names the session the tab belongs to.
  const std::string id = workspace_.AddTab(space_id, target, opener_id, folder_id);
  // An empty id means that no tab was added. Returning here keeps EnsureRuntime from being called
  // for an empty id.
  if (id.empty()) return id;
  // The opener went to the model with AddTab and is set on the runtime record as well. The record
  // has no view from this method, which neither shows nor loads the tab.
  EnsureRuntime(id).opener_tab_id = opener_id;
  ScheduleSave();
  PushState();
  return id;
}

// The model goes first and may refuse, in which case nothing else happens. The push comes last,
// after the view and the window chrome have followed, so it reports the finished switch.
void BrowserController::ActivateTab(const std::string& tab_id, bool focus) {
  if (!workspace_.SetActiveTab(tab_id)) return;
  ShowTab(tab_id, focus);
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

// The tab leaves the model before its runtime is dropped, so the active tab that is shown next is
// chosen from the tabs that remain. An id the model does not remove ends the call with the runtime
// untouched.
void BrowserController::CloseTab(const std::string& tab_id, bool) {
  if (!workspace_.RemoveTab(tab_id)) return;
  DropRuntimes({tab_id});
  ShowActiveTabOfSpace(false);
  ScheduleSave();
  PushState();
}

// Ids without a runtime are skipped, so a caller may pass tabs that were never given one. The
// model is not changed, and saving and pushing are left to the caller.
void BrowserController::DropRuntimes(const std::vector<std::string>& tab_ids) {
  for (const std::string& tab_id : tab_ids) {
    auto it = runtimes_.find(tab_id);
    if (it == runtimes_.end()) continue;
    // The view is taken out of the window while the record still holds it. After the erase, `it`
    // and the record's view pointer are gone.
    if (window_ && it->second.view) window_->RemoveContentView(it->second.view.get());
    runtimes_.erase(it);
  }
}

// An empty `tab_id` means the active tab, and empty input is ignored.
void BrowserController::Navigate(const std::string& input, const std::string& tab_id) {
  if (input.empty()) return;
  const std::string id = tab_id.empty() ? workspace_.active_tab_id() : tab_id;
  const std::string url = core::ResolveUserInput(input, SearchTemplate());
  auto it = runtimes_.find(id);
  // Without a live view there is nothing to load into. This holds for an unknown id and for a
  // background tab that has not been shown yet, and the address then opens in a new active tab.
  if (it == runtimes_.end() || !it->second.view) {
    NewTab(url, true, "", "");
    return;
  }
  webkit_web_view_load_uri(it->second.view.get(), url.c_str());
}

void BrowserController::MoveTab(const std::string& tab_id, const std::string&, const std::string& folder_id,
                                const std::string& before_id) {
  SaveAndPushIf(*this, workspace_.MoveTab(tab_id, folder_id, before_id));
}

void BrowserController::SetTabPinned(const std::string& tab_id, bool pinned) {
  SaveAndPushIf(*this, workspace_.SetTabPinned(tab_id, pinned));
}

void BrowserController::DuplicateTab(const std::string& tab_id) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab) return;
  // The three values are copied because NewTab adds to the model, after which the `tab` pointer
  // may no longer be good.
  const std::string space_id = tab->space_id, url = tab->url, folder_id = tab->folder_id;
  // The copy opens in the space and folder of its source, is activated, and has no opener.
  NewTab(space_id, url, true, "", folder_id);
}

void BrowserController::SleepTab(const std::string&) {}
void BrowserController::OpenTabIn(const std::string&, const std::string&) {}
void BrowserController::Execute(Command) {}

void BrowserController::OpenFromAddressBar(const std::string& text, bool, const std::string&) {
  if (text.empty()) return;
  // The empty tab id makes Navigate use the active tab, or open a new one when that tab has no
  // view.
  Navigate(text, "");
}

// --- Spaces, folders, bookmarks, history -----------------------------------

std::string BrowserController::CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                                           const std::string& proxy) {
  const std::string id = workspace_.AddSpace(name, color, icon, proxy);
  if (id.empty()) return id;
  // The new space can carry a proxy of its own, so the contexts are brought up to date before the
  // change is pushed.
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
  return id;
}

// A patch can touch the proxy as well as what the window chrome shows, so both are refreshed on a
// successful update, whichever fields were set. SetSpaceProxy relies on this.
void BrowserController::UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch) {
  if (!workspace_.UpdateSpace(space_id, patch)) return;
  ApplyAllContextProxies();
  UpdateWindowChrome();
  ScheduleSave();
  PushState();
}

void BrowserController::DeleteSpace(const std::string& space_id) {
  const auto removed = workspace_.RemoveSpace(space_id);
  // This asks whether there is a result, not whether the list has entries: a space removed without
  // tabs goes on with an empty list.
  if (!removed) return;
  // The runtimes go first, so the views of the removed space have left the window before the
  // active tab of the remaining space is shown.
  DropRuntimes(*removed);
  ShowActiveTabOfSpace(false);
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
}

void BrowserController::ActivateSpace(const std::string& space_id) {
  if (!workspace_.SetActiveSpace(space_id)) return;
  // The selection belongs to the space being left. ActiveTargetFolder would ignore it while
  // another space is active, but without this line it would come back on return to the old space.
  selected_folder_id_.clear();
  ShowActiveTabOfSpace(true);
  ScheduleSave();
  PushState();
}

void BrowserController::MoveSpace(const std::string& space_id, const std::string& before_id) {
  SaveAndPushIf(*this, workspace_.MoveSpace(space_id, before_id));
}

std::string BrowserController::CreateFolder(const std::string& space_id, const std::string& name,
                                            const std::vector<std::string>& tab_ids, bool isolated,
                                            const std::string& color, const std::string& open_url,
                                            const std::string& parent_id, const std::string& proxy) {
  // An unknown or empty space id falls back to the active space, so a wrong id does not stop the
  // folder from being made.
  const std::string space = workspace_.FindSpace(space_id) ? space_id : workspace_.data.active_space_id;
  const std::string id = workspace_.AddFolder(space, name, isolated, color, parent_id, proxy);
  if (id.empty()) return id;
  // The new folder becomes the selected one, so ActiveTargetFolder returns it as long as its space
  // is the active one.
  selected_folder_id_ = id;
  // The tabs are moved in the order given, each with no tab named to go before. The result is not
  // looked at, so one tab that cannot be moved stops neither the others nor the folder.
  for (const std::string& tab_id : tab_ids) workspace_.MoveTab(tab_id, id, "");
  (void)open_url;
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RenameFolder(const std::string& folder_id, const std::string& name) {
  SaveAndPushIf(*this, workspace_.RenameFolder(folder_id, name));
}

void BrowserController::SetFolderColor(const std::string& folder_id, const std::string& color) {
  SaveAndPushIf(*this, workspace_.SetFolderColor(folder_id, color));
}

// Unlike a new name or colour, a new proxy has to reach the request contexts too, which is why
// this does not end in SaveAndPushIf.
void BrowserController::SetFolderProxy(const std::string& folder_id, const std::string& proxy) {
  if (!workspace_.SetFolderProxy(folder_id, proxy)) return;
  ApplyAllContextProxies();
  ScheduleSave();
  PushState();
}

void BrowserController::MoveFolder(const std::string& folder_id, const std::string& space_id,
                                   const std::string& before_id, std::optional<std::string> parent_id) {
  std::string space = space_id;
  // An empty space id means the folder stays in its own space, which must then be looked up. An
  // unknown folder ends the call here.
  if (space.empty()) {
    const core::Folder* folder = workspace_.FindFolder(folder_id);
    if (!folder) return;
    space = folder->space_id;
  }
  // No value and an empty string stay different on the way to the model, so it can tell a call
  // that names no parent from one that names an empty one. The view points into `parent_id`, which
  // lives until the call returns.
  std::optional<std::string_view> parent;
  if (parent_id) parent = *parent_id;
  SaveAndPushIf(*this, workspace_.MoveFolder(folder_id, space, before_id, parent));
}

void BrowserController::SetFolderCollapsed(const std::string& folder_id, bool collapsed) {
  SaveAndPushIf(*this, workspace_.SetFolderCollapsed(folder_id, collapsed));
}

// The id is stored unchecked, since ActiveTargetFolder tests it at each read. The selection is no
// part of the workspace, so there is a push but no save.
void BrowserController::SelectFolder(const std::string& folder_id) {
  selected_folder_id_ = folder_id;
  PushState();
}

void BrowserController::DeleteFolder(const std::string& folder_id, bool close_tabs) {
  if (!(close_tabs ? workspace_.RemoveFolderTree(folder_id) : workspace_.RemoveFolder(folder_id))) return;
  // Only a selection of this very folder is cleared. One that names another folder that no longer
  // exists is caught by the lookup in ActiveTargetFolder.
  if (selected_folder_id_ == folder_id) selected_folder_id_.clear();
  ScheduleSave();
  PushState();
}

void BrowserController::ToggleBookmarkForActiveTab() {
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab) return;
  if (const core::Bookmark* bookmark = workspace_.FindBookmarkByUrl(tab->url)) {
    RemoveBookmark(bookmark->id);
  } else if (tab->url.rfind("http://", 0) == 0 || tab->url.rfind("https://", 0) == 0) {
    // Copies are handed on because AddBookmark changes the model that `tab` points into.
    const std::string url = tab->url, title = tab->title, favicon = tab->favicon_url;
    AddBookmark(url, title, favicon);
  }
}

std::string BrowserController::AddBookmark(const std::string& url, const std::string& title,
                                           const std::string& favicon_url) {
  // There is one bookmark for an address. A second request returns the existing id without a save
  // or a push, and the title and icon it brought are dropped.
  if (const core::Bookmark* existing = workspace_.FindBookmarkByUrl(url)) return existing->id;
  // The model takes the time as whole seconds since the Unix epoch.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string id = workspace_.AddBookmark(url, title, favicon_url, now);
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RemoveBookmark(const std::string& bookmark_id) {
  SaveAndPushIf(*this, workspace_.RemoveBookmark(bookmark_id));
}

void BrowserController::RenameBookmark(const std::string& bookmark_id, const std::string& title) {
  SaveAndPushIf(*this, workspace_.RenameBookmark(bookmark_id, title));
}

void BrowserController::RemoveHistory(const std::string& url, const std::string& space_id) {
  history_.Remove(url, space_id);
  // History is saved apart from the workspace, so it has its own schedule call.
  ScheduleHistorySave();
  PushState();
}

void BrowserController::ClearBrowsingData(const std::string& space_id, const std::string& range, bool history, bool,
                                          bool) {
  // Cookies and cache wait for the request contexts' data removal; the
  // history part is the model's own.
  if (!history) return;
  // The range becomes a length in seconds, and a range not listed here gives 0, which stands for
  // all time. With "day" and a clock at 1000000, the cut below is 1000000 - 86400 = 913600.
  const int64_t span = range == "hour" ? 3600 : range == "day" ? 86400 : range == "week" ? 604800 : 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Without a space id the cut applies through ClearSince, where 0 reaches back to the beginning.
  // With a space id, the whole history of that space goes when no time range is given.
  if (space_id.empty()) {
    history_.ClearSince(span ? now - span : 0);
  } else if (!span) {
    history_.ClearSpace(space_id);
  } else {
    return;
  }
  ScheduleHistorySave();
  PushState();
}

// --- Proxy, extensions, updates, downloads, shortcuts, settings, links -----

void BrowserController::SetSpaceProxy(const std::string& space_id, const std::string& proxy) {
  // Only the proxy of the patch is set, and UpdateSpace does the rest, including the update of the
  // contexts.
  core::Workspace::SpacePatch patch;
  patch.proxy = proxy;
  UpdateSpace(space_id, patch);
}

void BrowserController::CheckExitIpForContext(const std::string&, const std::string&, JsonCompletion reply) {
  // The reply runs before this method returns, so a caller must be ready for its callback inside
  // the call.
  reply(json::Value{{"ok", false}});
}

void BrowserController::InstallExtension(const std::string&, JsonCompletion completion) {
  completion(json::Value{{"ok", false}, {"message", ""}});
}

void BrowserController::InstallExtensionFile(const std::string&, JsonCompletion completion) {
  completion(json::Value{{"ok", false}, {"message", ""}});
}

void BrowserController::PickExtensionFile(bool, JsonCompletion completion) {
  completion(json::Value{{"ok", false}, {"message", ""}});
}

void BrowserController::OpenExtensionOptions(const std::string&) {}
void BrowserController::OpenExtensionPopup(const std::string&, const Rect&) {}

void BrowserController::ClickExtensionAction(const std::string&, std::function<void(bool)> completion) {
  completion(false);
}

void BrowserController::CheckForUpdates() {}
void BrowserController::OpenUpdatePage() {}
void BrowserController::OpenDownload(uint32_t, bool) {}
void BrowserController::CancelDownload(uint32_t) {}

void BrowserController::ClearDownloads() {
  // Entries in any state other than "in_progress" leave the list. The entries are erased and no
  // file is touched here.
  std::erase_if(downloads_, [](const DownloadEntry& entry) { return entry.state != "in_progress"; });
  PushState();
}

json::Value BrowserController::SetShortcut(const std::string& command_id, const std::vector<std::string>&) {
  // An unknown command is reported under its own problem code, so the caller can tell it from a
  // key that was not accepted.
  if (!core::FindShortcutCommand(command_id)) return json::Value{{"ok", false}, {"problem", "unknown"}};
  return json::Value{{"ok", false}, {"problem", "key"}};
}

void BrowserController::ResetShortcuts(const std::string&) {}
bool BrowserController::RecordShortcut(bool) { return false; }
bool BrowserController::SetSetting(const std::string&, const json::Value&) { return false; }
void BrowserController::ToggleWebDarkForActiveSite() {}
void BrowserController::RemoveWebDarkException(const std::string&) {}
// WebDarkStateFor depends on the appearance, so its answers can change although the model did not.
// That calls for a push and no save.
void BrowserController::OnSystemAppearanceChanged() { PushState(); }
void BrowserController::FinishOnboarding(const json::Value&) {}
void BrowserController::OpenExternalChoice(const std::string&, const std::string&, bool) {}
void BrowserController::LaunchExternalApp(const std::string&, const std::string&, bool) {}
void BrowserController::ForgetSiteSession(const std::string&) {}

// --- Sheets, omnibox, sidebar, peek, find and menus ------------------------

void BrowserController::OnSheetReady(int32_t) {}
void BrowserController::OnSheetPainted(int32_t) {}
void BrowserController::PrepareSheet() {}
void BrowserController::SetOmniboxRect(const Rect&, int32_t, int32_t) {}
void BrowserController::OmniboxSuggest(const std::string&) {}
void BrowserController::OmniboxKey(const std::string&, const std::string&, bool) {}
void BrowserController::OnSuggestReady(int32_t) {}
void BrowserController::SetSidebarWidth(int32_t, bool) {}
void BrowserController::SetSidebarVisible(bool) {}
void BrowserController::TogglePeek() {}
void BrowserController::OnPeekReady(int32_t) {}
void BrowserController::FindInPage(const std::string&, bool, bool) {}
void BrowserController::StopFind() {}
void BrowserController::ShowItemMenu(UiSurface, const std::string&, const std::string&, int32_t, int32_t) {}
void BrowserController::ShowMainMenu(int32_t, int32_t) {}
void BrowserController::FocusContent() {
  // The window may not exist, in which case there is nothing to focus.
  if (window_) window_->FocusContent();
}

// --- What the state document reads ------------------------------------------

const TabRuntime* BrowserController::runtime(const std::string& tab_id) const {
  // The result points into `runtimes_`, and is null for a tab without a record. It must not be
  // kept across DropRuntimes, which erases the record.
  auto it = runtimes_.find(tab_id);
  return it == runtimes_.end() ? nullptr : &it->second;
}

// A selection counts only while its folder exists and lies in the active space; otherwise the
// answer is empty. This check at reading time is what lets other methods leave an outdated id
// behind.
std::string BrowserController::ActiveTargetFolder() const {
  const core::Folder* folder = workspace_.FindFolder(selected_folder_id_);
  if (selected_folder_id_.empty() || !folder || folder->space_id != workspace_.data.active_space_id) return "";
  return selected_folder_id_;
}

json::Value BrowserController::ShortcutsJson() const {
  const core::EffectiveShortcutMap effective =
      core::EffectiveShortcuts(workspace_.data.settings.shortcuts, core::ShortcutPlatform::kOther);
  json::Value list = json::Value::array();
  for (const core::ShortcutCommand& command : core::ShortcutCommands()) {
    json::Value keys = json::Value::array();
    auto it = effective.find(command.id);
    // A command without a binding is still listed, with an empty `keys` array.
    if (it != effective.end()) {
      for (const core::Accelerator& accelerator : it->second) keys.push_back(core::FormatAccelerator(accelerator));
    }
    // "keys" comes from the effective map, while "custom" asks the stored settings whether the
    // user has an entry for this command.
    list.push_back({{"id", command.id},
                    {"group", command.group},
                    {"keys", std::move(keys)},
                    {"custom", workspace_.data.settings.shortcuts.count(command.id) != 0}});
  }
  return list;
}

// Gives "na" where darkening does not apply (light appearance, a setting other than "auto", or no
// web address), "site-off" for an excepted host, and "on" otherwise.
std::string BrowserController::WebDarkStateFor(const std::string& url) const {
  const core::Settings& settings = workspace_.data.settings;
  if (!DarkAppearance() || settings.web_dark != "auto") return "na";
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "na";
  const std::string host = core::DisplayHost(url);
  for (const std::string& exception : settings.web_dark_exceptions) {
    // The exception must equal the display host as a whole, so exceptions have to be stored in the
    // form that DisplayHost gives.
    if (exception == host) return "site-off";
  }
  return "on";
}

// Ownership passes to the controller and the managers it held before are destroyed. Passing null
// leaves that manager unset.
void BrowserController::SetManagersForTesting(std::unique_ptr<ProxyManager> proxy,
                                              std::unique_ptr<ExtensionsManager> extensions,
                                              std::unique_ptr<UpdateManager> update) {
  proxy_manager_ = std::move(proxy);
  extensions_manager_ = std::move(extensions);
  update_manager_ = std::move(update);
}

}  // namespace zelto

namespace zelto {

bool ProxyManager::SetConfig(const std::string&, const json::Value&) { return false; }
json::Value ProxyManager::ImportNodes(const std::string&, const std::string&) { return {{"ok", false}}; }
json::Value ProxyManager::UpsertNode(const json::Value&) { return {{"ok", false}}; }
bool ProxyManager::RemoveNode(const std::string&) { return false; }
void ProxyManager::ClearNodes(const std::string&) {}
void ProxyManager::AddSubscription(const std::string&, const std::string&, WebKitNetworkSession*,
                                   Completion completion) {
  completion(json::Value{{"ok", false}});
}
void ProxyManager::RefreshSubscription(const std::string&, WebKitNetworkSession*, Completion completion) {
  completion(json::Value{{"ok", false}});
}
bool ProxyManager::RemoveSubscription(const std::string&, bool) { return false; }
void ProxyManager::TestLatency(const std::string&, Completion completion) { completion(json::Value{{"ok", false}}); }
void ProxyManager::DetectLocalClients(bool, Completion completion) { completion(json::Value{{"ok", false}}); }

void ExtensionsManager::Remove(const std::string& id) {
  const core::ExtensionInfo* entry = registry_.Find(id);
  // Built-in extensions cannot be removed. The source is read before the registry's Remove runs,
  // since `entry` points to what is being removed.
  if (!entry || entry->source == "builtin" || !registry_.Remove(id)) return;
  restart_needed_ = true;
  registry_.Save();
  // Listeners are told after the registry has been saved, and there may be none.
  if (on_change_) on_change_();
}

// Turning an extension on or off marks a restart as needed, which SetPinned does not do.
void ExtensionsManager::SetEnabled(const std::string& id, bool enabled) {
  if (!registry_.SetEnabled(id, enabled)) return;
  restart_needed_ = true;
  registry_.Save();
  if (on_change_) on_change_();
}

void ExtensionsManager::SetPinned(const std::string& id, bool pinned) {
  if (!registry_.SetPinned(id, pinned)) return;
  registry_.Save();
  if (on_change_) on_change_();
}

std::string ExtensionsManager::InstallableIdForUrl(const std::string&) const { return ""; }

// The state and the current version are real values. The other fields are constants, so a reader
// finds every key with its usual type.
json::Value UpdateManager::ToJson() const {
  return {{"state", state_},
          {"current", kAppVersion},
          {"latest", json::Value::object()},
          {"direct", false},
          {"received", 0},
          {"total", 0},
          {"error", ""},
          {"lastCheck", 0}};
}

void UpdateManager::Download() {}
void UpdateManager::Cancel() {}

}  // namespace zelto
