// The extensions' view of the browser's tabs, and the tab and window calls
// their pages make. Tabs are the workspace's tabs, there is one window, and
// an extension sees only the tabs of the login (space or account) its page
// runs in. The controller owns the one instance; the class keeps the integer
// tab ids it hands out (they live as long as the process), the tab events
// each extension listens to per login, the extensions' grants and the
// "activeTab" grants the user's clicks give, and reaches the rest of the
// browser through the controller's public operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/extension_permissions.h"
#include "core/json.h"
#include "core/workspace.h"

namespace zelto {

class BrowserController;

class ExtensionTabs {
 public:
  explicit ExtensionTabs(BrowserController& controller);
  ExtensionTabs(const ExtensionTabs&) = delete;
  ExtensionTabs& operator=(const ExtensionTabs&) = delete;

  // A call from an extension's page running in `login`; `reply` gets
  // {"ok": value} or {"error": text}, at once or later.
  void OnExtensionCall(const std::string& login, const std::string& extension_id, const std::string& method,
                       const json::Value& args, std::function<void(const json::Value&)> reply);
  // The user clicked the extension's button (one without a popup) on the
  // active tab: the click grants "activeTab" there and is told to the
  // extension; `done` hears whether a page of it took the event.
  void ClickExtensionAction(const std::string& extension_id, std::function<void(bool delivered)> done);

  // Tab events, to the extensions listening in the tab's login. `build`
  // makes the event's arguments for one listening extension.
  using ExtEventArgs = std::function<json::Value(const std::string& extension_id, int32_t ext_tab_id)>;
  void EmitTabEvent(const std::string& tab_id, const std::string& event, const ExtEventArgs& build);
  // A tab's address, title or loading state changed ("tabs.onUpdated").
  void OnTabChangedForExtensions(const std::string& tab_id, const json::Value& change);

  // A login's tabs in their order: the spaces', each in display order.
  std::vector<const core::Tab*> LoginTabs(const std::string& login) const;

  // The id an extension knows the tab by: handed out from one counter on
  // first use and kept until the tab is forgotten; a forgotten tab gets a
  // fresh id, never its old one.
  int32_t ExtTabId(const std::string& tab_id);
  // The tab closed: its id, its binding and its grants end.
  void ForgetExtTab(const std::string& tab_id);
  // An id the extension learnt elsewhere (another browser's id, which a page
  // reported) now names `tab_id`, which counts as claimed.
  void BindExtTabId(int32_t ext_tab_id, const std::string& tab_id);
  // The tab an id names, or empty.
  std::string TabOfExtId(int32_t ext_tab_id) const;

  // Listening: only "tabs.on…" events are kept, per (login, extension).
  // False when the name is not one of them.
  bool Listen(const std::string& login, const std::string& extension_id, const std::string& event);
  bool HasListeners(const std::string& login, const std::string& extension_id) const;
  // The extensions that listen to `event` in `login`.
  std::vector<std::string> Listeners(const std::string& login, const std::string& event) const;

  // "activeTab": the user's gesture on a web page gives the extension that
  // page's origin in that tab until the tab shows another origin or closes.
  void GrantActiveTab(const std::string& extension_id);
  void GrantActiveTab(const std::string& extension_id, const core::Tab& tab);
  bool HasActiveTabGrant(const std::string& extension_id, const core::Tab& tab) const;

 private:
  // The tab an extension call names ("tabId", else the login's active tab);
  // null with `error` set when there is none.
  const core::Tab* ResolveExtTab(const std::string& login, const json::Value& args, std::string* error);
  json::Value ExtTabJson(const std::string& extension_id, const core::Tab& tab, int32_t index);
  json::Value ExtTabsJson(const std::string& login, const std::string& extension_id);
  json::Value ExtWindowJson(const std::string& login, const std::string& extension_id, bool populate);
  std::string OpenInLogin(const std::string& login, const std::string& url, bool activate,
                          const std::string& opener_id);
  // The extension's grants, read from its manifest once per process.
  const core::ExtPermissionSet& ExtPermissions(const std::string& extension_id);
  // Whether the extension may see the tab's address, title and icon.
  bool ExtMaySeeTab(const std::string& extension_id, const core::Tab& tab);
  // Whether the extension may run script in or capture the tab's page: a
  // host permission for its address, or an "activeTab" grant for it.
  bool ExtMayAccessPage(const std::string& extension_id, const core::Tab& tab);
  // Hands an event to the extension's pages in `login` (its background and
  // its open popup); `done` (may be empty) hears whether one took it.
  void EmitExtEvent(const std::string& login, const std::string& extension_id, const std::string& event,
                    const json::Value& args, std::function<void(bool)> done);
  // Asks the login's live pages which of them another browser knew by
  // `chromium_id`, and binds that id to the one that says so.
  void MatchChromiumTabId(const std::string& login, const std::string& extension_id, int32_t chromium_id,
                          const std::string& hint, std::function<void(bool)> done);

  BrowserController& controller_;
  int32_t next_ext_tab_id_ = 1;
  std::map<std::string, int32_t> ext_tab_ids_;
  std::map<int32_t, std::string> ext_tab_by_id_;
  // Tabs an id from elsewhere was bound to; an unclaimed tab of the same
  // address is preferred for the next such id.
  std::set<std::string> claimed_ext_tabs_;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> ext_listeners_;
  std::map<std::string, core::ExtPermissionSet> ext_permissions_;
  // (extension id, tab id) -> the origin shown when the user clicked the
  // extension's button there.
  std::map<std::pair<std::string, std::string>, std::string> active_tab_grants_;
};

}  // namespace zelto
