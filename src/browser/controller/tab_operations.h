// The operations on tabs: opening, showing, navigating, pinning, copying,
// moving and closing them, putting them to sleep and discarding them, the
// tab by position and the page's zoom. A tab is a workspace tab with its
// runtime (the controller keeps the runtimes, which the whole browser
// shares); these operations keep both in step and tell the window, the UI
// pages and the extensions. The class also keeps the popup a page is about
// to open and the stamp of each tab's latest load. The controller owns the
// one instance; it reaches the workspace, the window and the other features
// through the controller's public operations, and the little it needs of the
// controller's own state through its `TabHost`.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zelto {

class BrowserController;
struct TabRuntime;

// What the tab operations change of the controller's own state.
class TabHost {
 public:
  virtual ~TabHost() = default;
  // The runtime of a tab, made when the tab has none yet.
  virtual TabRuntime& EnsureRuntime(const std::string& tab_id) = 0;
  // Forgets the runtime of a tab that is gone.
  virtual void DropRuntime(const std::string& tab_id) = 0;
  // Showing a tab counts as the user's act, so its page may open an
  // application once.
  virtual void NoteUserActivation() = 0;
  // The content client forgets a browser closed past the engine.
  virtual void DetachBrowser(WebKitWebView* browser) = 0;
};

class TabOperations {
 public:
  TabOperations(BrowserController& controller, std::unique_ptr<TabHost> host);
  ~TabOperations();
  TabOperations(const TabOperations&) = delete;
  TabOperations& operator=(const TabOperations&) = delete;

  // A tab in any space (a `space_id` naming no space means the active one,
  // an empty `url` the new-tab page), or in the active space; the new tab's
  // id, empty when none was made.
  std::string NewTab(const std::string& space_id, const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id);
  std::string NewTab(const std::string& url, bool activate, const std::string& opener_id,
                     const std::string& folder_id);
  void ActivateTab(const std::string& tab_id, bool focus);
  // Loads typed input in a tab; an empty `tab_id` means the active tab.
  // The tab comes to the front unless `activation` says otherwise.
  enum class NavigateActivation { kActivate, kStayBehind };
  void Navigate(const std::string& tab_id, const std::string& input,
                NavigateActivation activation = NavigateActivation::kActivate);
  void SetTabPinned(const std::string& tab_id, bool pinned);
  void DuplicateTab(const std::string& tab_id);
  // Opens the tab's page again in another space, or in an account folder.
  void OpenTabIn(const std::string& tab_id, const std::string& target_id);
  // Activates the tab at `index` in the active space's display order; a
  // negative index or one past the end means the last tab.
  void SelectTabInSpace(int32_t index);

  // Moves a tab within its space, or into another network context, where
  // the page opens again as a new tab (an engine browser cannot change its
  // request context) and the old one goes without a closed-tab record.
  void MoveTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
               const std::string& before_id);
  void ReopenTab(const std::string& tab_id, const std::string& space_id, const std::string& folder_id,
                 const std::string& before_id);

  // Closes a tab; its page may still ask the user to stay. With
  // `show_first` the tab comes to the front before its page asks.
  void CloseTab(const std::string& tab_id, bool show_first);
  // Lets a background tab's browser go; the tab stays.
  void SleepTab(const std::string& tab_id);
  // Closes a tab without a closed-tab record and without its page's
  // unload handlers.
  void DiscardTab(const std::string& tab_id);
  // A tab whose browser still feeds a download leaves the workspace while
  // its browser stays alive; false when no download needs it.
  bool KeepBrowserForDownloads(TabRuntime& runtime);
  // The tab leaves the workspace, another one comes to the front in its
  // place, and the extensions hear of it.
  void RemoveTabFromModel(const std::string& tab_id);
  // Closes a tab browser without running its page's unload handlers.
  void ForceCloseBrowser(WebKitWebView* browser);

  // The page's own title for the tab, in the workspace and the history.
  void SetTabTitle(const std::string& tab_id, const std::string& title);

  // Changes the active page's zoom by `delta` levels, within the limits,
  // or back to 100 %.
  void ZoomBy(double delta);
  void ResetZoom();

  // A tab's page is about to open a popup at `url`; the popup's view comes
  // next, to `OpenPopupTab`, which makes it a tab beside its opener. False
  // when no tab takes the view.
  void NotePendingPopup(const std::string& opener_tab_id, const std::string& url, int32_t disposition);
  bool OpenPopupTab(WebKitWebView* popup_view);

  // Each tab's latest load, by a counter that grows with every load.
  void StampLoad(const std::string& tab_id) { load_stamps_[tab_id] = ++load_counter_; }
  const std::map<std::string, uint64_t>& load_stamps() const { return load_stamps_; }

 private:
  BrowserController& controller_;
  std::unique_ptr<TabHost> host_;
  // The popup a tab's page is about to open.
  struct PendingPopup {
    std::string opener_tab_id;
    std::string url;
    int32_t disposition = 3;
  };
  std::optional<PendingPopup> pending_popup_;
  std::map<std::string, uint64_t> load_stamps_;
  uint64_t load_counter_ = 0;
};

}  // namespace zelto
