// The extensions' tab and window calls. What an extension sees of a tab's
// address follows its manifest; what it may run script in follows its host
// permissions and the "activeTab" grants.
#include "browser/controller/extension_tabs.h"
#include "browser/controller/page_evaluation.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/folder_operations.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/newtab_scheme.h"
#include "core/extensions.h"
#include "core/files.h"

namespace zelto {
namespace {

constexpr char kExtensionScheme[] = "chrome-extension://";
// Said when a call would run script in, or capture, a page the extension has
// no access to.
constexpr char kNoPageAccess[] = "Cannot access the page";
// Script addresses would run the extension's code in whatever page the tab
// shows, past the host permissions.
constexpr char kScriptAddressRefused[] = "Cannot navigate to a javascript: URL";
// Yields the tab id the page reports for itself, or -1 where the hook is not defined.
// MatchChromiumTabId also uses -1 for a failed evaluation.
constexpr char kWhoamiProbe[] = "globalThis.__tarvokWhoami ? globalThis.__tarvokWhoami() : -1";

json::Value Ok(json::Value value) { return json::Value{{"ok", std::move(value)}}; }
json::Value Err(const std::string& text) { return json::Value{{"error", text}}; }

// Makes text that can be pasted into script source: strings come out quoted and escaped. The
// replace handler turns invalid UTF-8 into the replacement character, where the default would
// throw.
std::string JsString(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Without a hash find gives npos and substr returns the whole text. Comparing two results
// therefore ignores a difference in the fragment alone.
std::string WithoutHash(const std::string& text) { return text.substr(0, text.find('#')); }

// Leading spaces and control characters are skipped and case is ignored, so " JavaScript:f()"
// counts as a script address while "javascript" without its colon does not.
bool IsScriptAddress(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= ' ') url.remove_prefix(1);
  constexpr std::string_view kScheme = "javascript:";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

bool IsNumber(const json::Value* value) { return value && value->is_number(); }

// An empty address and the browser's internal new tab address are both reported under the one name
// extensions know for that page.
std::string ShownAddress(const core::Tab& tab) {
  return tab.url.empty() || newtab::IsNewTabUrl(tab.url) ? "chrome://newtab/" : tab.url;
}

bool IsWebPage(const core::Tab& tab) { return tab.url.size() > 3 && tab.url.starts_with("http"); }

// The search starts three characters after the scheme to pass its own slashes. For an https
// address with the host part "host:8080" and the path "/a/b" the result ends after 8080, so the
// port is part of the origin. With no later slash the whole text is returned.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

// An address given relative to the extension becomes one of its pages.
std::string ExtensionAddress(const std::string& extension_id, const std::string& url) {
  // A colon anywhere marks the address as complete: "about:blank" stays as it is, "page.html"
  // becomes a page of the extension, and empty text stays empty.
  return url.empty() || url.find(':') != std::string::npos ? url : kExtensionScheme + extension_id + "/" + url;
}

}  // namespace

ExtensionTabs::ExtensionTabs(BrowserController& controller) : controller_(controller) {}

// Gathers a login's tabs across the spaces, space by space. This order is what extensions see as
// the tab index, because all the tabs are presented as belonging to one window.
std::vector<const core::Tab*> ExtensionTabs::LoginTabs(const std::string& login) const {
  std::vector<const core::Tab*> tabs;
  for (const core::Space& space : controller_.workspace().data.spaces) {
    for (const core::Tab* tab : controller_.workspace().TabsOf(space.id)) {
      if (controller_.workspace().SessionOf(*tab) == login) tabs.push_back(tab);
    }
  }
  return tabs;
}

// A number is handed out the first time a tab is mentioned and stays the same on later calls. Both
// maps are written together so that the number can be resolved back to the tab.
int32_t ExtensionTabs::ExtTabId(const std::string& tab_id) {
  auto it = ext_tab_ids_.find(tab_id);
  if (it != ext_tab_ids_.end()) return it->second;
  const int32_t id = next_ext_tab_id_++;
  ext_tab_ids_[tab_id] = id;
  ext_tab_by_id_[id] = tab_id;
  return id;
}

void ExtensionTabs::ForgetExtTab(const std::string& tab_id) {
  // Erased by value, not by key, because more than one number can lead to the same tab once
  // BindExtTabId has given it another.
  std::erase_if(ext_tab_by_id_, [&](const auto& entry) { return entry.second == tab_id; });
  ext_tab_ids_.erase(tab_id);
  claimed_ext_tabs_.erase(tab_id);
  std::erase_if(active_tab_grants_, [&](const auto& entry) { return entry.first.second == tab_id; });
}

// Ties a number a page already uses to a tab. If the tab was handed out as 7 and is now bound to
// 42, both numbers resolve to it, and ExtTabId answers 42 from then on. The tab is also marked as
// claimed, which counts against it when ResolveExtTab has to choose a tab for some other number.
void ExtensionTabs::BindExtTabId(int32_t ext_tab_id, const std::string& tab_id) {
  ext_tab_by_id_[ext_tab_id] = tab_id;
  ext_tab_ids_[tab_id] = ext_tab_id;
  claimed_ext_tabs_.insert(tab_id);
}

std::string ExtensionTabs::TabOfExtId(int32_t ext_tab_id) const {
  auto it = ext_tab_by_id_.find(ext_tab_id);
  return it == ext_tab_by_id_.end() ? "" : it->second;
}

// Only names that begin with "tabs.on" are stored. The key joins login and extension, so an
// extension running in two logins is told only about the tabs of the login that asked.
bool ExtensionTabs::Listen(const std::string& login, const std::string& extension_id, const std::string& event) {
  if (event.size() <= 6 || !event.starts_with("tabs.on")) return false;
  ext_listeners_[{login, extension_id}].insert(event);
  return true;
}

bool ExtensionTabs::HasListeners(const std::string& login, const std::string& extension_id) const {
  return ext_listeners_.count({login, extension_id}) > 0;
}

std::vector<std::string> ExtensionTabs::Listeners(const std::string& login, const std::string& event) const {
  std::vector<std::string> extensions;
  for (const auto& [key, names] : ext_listeners_) {
    if (key.first == login && names.count(event)) extensions.push_back(key.second);
  }
  return extensions;
}

// Finds the tab a call means, within the given login only. Without a number it is the active tab;
// with one, the number's known tab; failing that, the best tab whose address equals the hint. The
// error pointer may be null, for callers that simply skip what cannot be found.
const core::Tab* ExtensionTabs::ResolveExtTab(const std::string& login, const json::Value& args, std::string* error) {
  const std::vector<const core::Tab*> tabs = LoginTabs(login);
  // Every candidate passes through this list, which keeps a number from reaching a tab of another
  // login.
  auto in_login = [&](const std::string& id) -> const core::Tab* {
    for (const core::Tab* tab : tabs) {
      if (tab->id == id) return tab;
    }
    return nullptr;
  };
  const json::Value* tab_id = json::Get(args, "tabId");
  if (!IsNumber(tab_id)) {
    if (const core::Tab* active = in_login(controller_.workspace().active_tab_id())) return active;
    if (error) *error = "No active tab";
    return nullptr;
  }
  const int32_t n = json::Int(args, "tabId");
  if (auto it = ext_tab_by_id_.find(n); it != ext_tab_by_id_.end()) {
    // A known number whose tab is gone, or lives in another login, is not an error yet: it falls
    // through to the hint.
    if (const core::Tab* tab = in_login(it->second)) return tab;
  }
  const std::string hint = WithoutHash(json::Str(args, "hint"));
  const core::Tab* best = nullptr;
  if (!hint.empty()) {
    const std::string active = controller_.workspace().active_tab_id();
    auto live = [&](const core::Tab* tab) {
      const TabRuntime* runtime = controller_.FindRuntime(tab->id);
      return runtime && runtime->browser;
    };
    auto stamp = [&](const core::Tab* tab) {
      auto it = controller_.tabs().load_stamps().find(tab->id);
      // A tab with no load stamp counts as 0, so it loses to a tab that has a positive one.
      return it == controller_.tabs().load_stamps().end() ? uint64_t{0} : it->second;
    };
    // Several tabs may show the hinted address, and the rules apply in strict order: a tab with a
    // live browser beats a sleeping one, then an unclaimed tab beats a claimed one, then the
    // higher load stamp wins, then the active tab. With two live, unclaimed tabs stamped 5 and 9,
    // the second is taken even if the first is active. A full tie keeps the earlier tab.
    for (const core::Tab* tab : tabs) {
      if (WithoutHash(tab->url) != hint) continue;
      if (!best) {
        best = tab;
        continue;
      }
      if (live(tab) != live(best)) {
        if (live(tab)) best = tab;
        continue;
      }
      // A claimed tab already answers to a number some page used, so an unknown number more likely
      // means one of the others.
      const bool claimed = claimed_ext_tabs_.count(tab->id), best_claimed = claimed_ext_tabs_.count(best->id);
      if (claimed != best_claimed) {
        if (!claimed) best = tab;
        continue;
      }
      if (stamp(tab) != stamp(best)) {
        if (stamp(tab) > stamp(best)) best = tab;
        continue;
      }
      if (tab->id == active && best->id != active) best = tab;
    }
  }
  if (!best) {
    if (error) *error = "No tab with id: " + std::to_string(n) + ".";
    return nullptr;
  }
  // Remembering the match lets the next call with this number succeed without a hint, even after
  // the tab has moved to another address.
  BindExtTabId(n, best->id);
  return best;
}

const core::ExtPermissionSet& ExtensionTabs::ExtPermissions(const std::string& extension_id) {
  // CachedPermissions needs a registry rather than a pointer, so this empty one is used while
  // there is no manager.
  static const core::ExtensionRegistry kNoRegistry{""};
  const ExtensionsManager* manager = controller_.extensions_manager();
  return core::CachedPermissions(ext_permissions_, manager ? manager->registry() : kNoRegistry, extension_id);
}

// Decides whether a tab's address, title and icon are shown to the extension. For the active tab
// the "activeTab" permission is enough by itself here; running script in it asks for more, see
// ExtMayAccessPage.
bool ExtensionTabs::ExtMaySeeTab(const std::string& extension_id, const core::Tab& tab) {
  const core::ExtPermissionSet& grants = ExtPermissions(extension_id);
  if (grants.tabs || (grants.active_tab && tab.id == controller_.workspace().active_tab_id())) return true;
  for (const std::string& pattern : grants.host_patterns) {
    if (core::MatchesPattern(pattern, tab.url)) return true;
  }
  return false;
}

// The "tabs" permission plays no part here: knowing a tab's address does not open its page to
// script. Without a matching host pattern the extension needs both "activeTab" in its manifest and
// a grant recorded for the origin the tab shows now.
bool ExtensionTabs::ExtMayAccessPage(const std::string& extension_id, const core::Tab& tab) {
  const core::ExtPermissionSet& grants = ExtPermissions(extension_id);
  for (const std::string& pattern : grants.host_patterns) {
    if (core::MatchesPattern(pattern, tab.url)) return true;
  }
  return grants.active_tab && HasActiveTabGrant(extension_id, tab);
}

void ExtensionTabs::GrantActiveTab(const std::string& extension_id) {
  const core::Workspace& workspace = controller_.workspace();
  if (const core::Tab* active = workspace.FindTab(workspace.active_tab_id())) GrantActiveTab(extension_id, *active);
}

void ExtensionTabs::GrantActiveTab(const std::string& extension_id, const core::Tab& tab) {
  // The origin is stored with the grant, so it holds while the tab moves about within one origin
  // and stops matching when it goes elsewhere. The entry itself stays until it is overwritten or
  // ForgetExtTab removes it, so coming back to that origin makes it match again.
  if (IsWebPage(tab)) active_tab_grants_[{extension_id, tab.id}] = OriginOf(tab.url);
}

bool ExtensionTabs::HasActiveTabGrant(const std::string& extension_id, const core::Tab& tab) const {
  auto it = active_tab_grants_.find({extension_id, tab.id});
  return it != active_tab_grants_.end() && it->second == OriginOf(tab.url);
}

// Describes a tab in the form the extension API uses. The caller supplies the index, since it
// depends on the tab's place in the login's list. Building the object may also hand the tab its
// number, through ExtTabId.
json::Value ExtensionTabs::ExtTabJson(const std::string& extension_id, const core::Tab& tab, int32_t index) {
  const TabRuntime* runtime = controller_.FindRuntime(tab.id);
  const bool active = tab.id == controller_.workspace().active_tab_id();
  json::Value object{{"id", ExtTabId(tab.id)},
                     {"index", index},
                     {"windowId", 1},
                     {"active", active},
                     {"highlighted", active},
                     {"selected", active},
                     {"pinned", tab.pinned},
                     {"incognito", false},
                     {"audible", false},
                     {"discarded", !runtime || !runtime->browser},
                     {"autoDiscardable", true},
                     {"frozen", false},
                     {"groupId", -1},
                     {"mutedInfo", {{"muted", false}}},
                     {"status", runtime && runtime->loading ? "loading" : "complete"}};
  if (controller_.window()) {
    const Rect content = controller_.window()->ContentBounds();
    object["width"] = content.width;
    object["height"] = content.height;
  }
  // When the extension may not see the tab, these fields are left out altogether and not sent as
  // empty text.
  if (ExtMaySeeTab(extension_id, tab)) {
    const std::string shown = ShownAddress(tab);
    object["url"] = shown;
    object["title"] = tab.title.empty() ? shown : tab.title;
    if (!tab.favicon_url.empty()) object["favIconUrl"] = tab.favicon_url;
  }
  return object;
}

json::Value ExtensionTabs::ExtTabsJson(const std::string& login, const std::string& extension_id) {
  json::Value tabs = json::Value::array();
  int32_t index = 0;
  for (const core::Tab* tab : LoginTabs(login)) tabs.push_back(ExtTabJson(extension_id, *tab, index++));
  return tabs;
}

json::Value ExtensionTabs::ExtWindowJson(const std::string& login, const std::string& extension_id, bool populate) {
  // The id 1 is the same one ExtTabJson puts in each tab's windowId, so the two must change
  // together.
  json::Value window{{"id", 1},          {"focused", true},  {"incognito", false},
                     {"type", "normal"}, {"state", "normal"}, {"alwaysOnTop", false}};
  if (controller_.window()) {
    const Rect bounds = controller_.window()->WindowBounds();
    window["left"] = bounds.x;
    window["top"] = bounds.y;
    window["width"] = bounds.width;
    window["height"] = bounds.height;
  }
  if (populate) window["tabs"] = ExtTabsJson(login, extension_id);
  return window;
}

// A login is named by a space id or a folder id, and both are tried. The new tab's id is returned,
// as NewTab gives it.
std::string ExtensionTabs::OpenInLogin(const std::string& login, const std::string& url, bool activate,
                                       const std::string& opener_id) {
  const std::string active = controller_.workspace().active_tab_id();
  // When the user is already in this login, the tab opens in the active space, with the active tab
  // as its opener if the caller named none.
  if (!active.empty() && controller_.workspace().SessionOf(active) == login) {
    return controller_.NewTab(controller_.workspace().data.active_space_id, url, activate,
                              opener_id.empty() ? active : opener_id, controller_.folders().ActiveLoginFolder());
  }
  if (controller_.workspace().FindSpace(login)) return controller_.NewTab(login, url, activate, opener_id, "");
  if (const core::Folder* folder = controller_.workspace().FindFolder(login)) {
    return controller_.NewTab(folder->space_id, url, activate, opener_id, folder->id);
  }
  // A login that matches neither a space nor a folder still gets its tab, in the active space.
  return controller_.NewTab(controller_.workspace().data.active_space_id, url, activate, opener_id, "");
}

void ExtensionTabs::EmitExtEvent(const std::string& login, const std::string& extension_id, const std::string& event,
                                 const json::Value& args, std::function<void(bool)> done) {
  // The pages that hear events are the extension's background and its open
  // popup, each in the login it runs in.
  auto taken = std::make_shared<bool>(false);
  // Starts at 1 for the background's answer, and the popup's share is added before its evaluation
  // starts. With a popup open the count goes 2, 1, 0, and done runs once, at 0, with true if
  // either side took the event. Adding the share later could let an early answer finish the count
  // too soon.
  auto pending = std::make_shared<int>(1);
  auto finish = [taken, pending, done](bool took) {
    *taken = *taken || took;
    if (--*pending == 0 && done) done(*taken);
  };
  ExtensionPopup& open_popup = controller_.popup();
  WebKitWebView* popup = open_popup.extension_id() == extension_id ? open_popup.view() : nullptr;
  if (popup && controller_.LoginOf(webkit_web_view_get_network_session(popup)) == login) {
    ++*pending;
    PageEvaluation::EvaluateInWorld(
        popup, "",
        "globalThis.__tarvokEmit ? globalThis.__tarvokEmit(" + JsString(json::Value(event)) + ", " + JsString(args) +
            ") : false",
        [finish](const json::Value& results, const std::string& error) {
          // Only a result of exactly true counts as taken; an error, an empty result or another
          // value counts as not taken.
          finish(error.empty() && !results.empty() && results[0].value("result", json::Value()) == true);
        });
  }
  if (controller_.extension_runtime()) {
    controller_.extension_runtime()->EmitToBackground(extension_id, login, event, args, finish);
  } else {
    // The background's share of the count must be settled even without a runtime, or done would
    // never run.
    finish(false);
  }
}

// Sends one event to each extension listening in the tab's login. The arguments are built
// separately for each, because what an extension may see of the tab differs. With no listeners at
// all it returns before doing any work.
void ExtensionTabs::EmitTabEvent(const std::string& tab_id, const std::string& event, const ExtEventArgs& build) {
  if (ext_listeners_.empty()) return;
  const core::Tab* tab = controller_.workspace().FindTab(tab_id);
  if (!tab) return;
  const std::string login = controller_.workspace().SessionOf(*tab);
  for (const std::string& extension_id : Listeners(login, event)) {
    EmitExtEvent(login, extension_id, event, build(extension_id, ExtTabId(tab_id)), {});
  }
}

void ExtensionTabs::OnTabChangedForExtensions(const std::string& tab_id, const json::Value& change) {
  if (ext_listeners_.empty()) return;
  const core::Tab* tab = controller_.workspace().FindTab(tab_id);
  if (!tab) return;
  const std::vector<const core::Tab*> tabs = LoginTabs(controller_.workspace().SessionOf(*tab));
  int32_t index = 0;
  while (index < static_cast<int32_t>(tabs.size()) && tabs[index]->id != tab_id) ++index;
  EmitTabEvent(tab_id, "tabs.onUpdated", [&](const std::string& extension_id, int32_t id) {
    const core::Tab* current = controller_.workspace().FindTab(tab_id);
    json::Value info = change;
    // The change is copied for each listener, so removing the address and title for one extension
    // leaves them in place for the next. Other parts, such as a loading status, still reach it.
    if (!ExtMaySeeTab(extension_id, *current)) {
      info.erase("url");
      info.erase("title");
    }
    return json::Value::array({id, info, ExtTabJson(extension_id, *current, index)});
  });
}

// Finds the tab behind an unknown number by asking the pages themselves which tab id they see.
// Only tabs with a live browser and a web page can answer. If some of them show the hinted address
// only those are asked, otherwise all the others are.
void ExtensionTabs::MatchChromiumTabId(const std::string& login, const std::string& extension_id, int32_t chromium_id,
                                       const std::string& hint, std::function<void(bool)> done) {
  std::vector<std::string> hinted, others;
  for (const core::Tab* tab : LoginTabs(login)) {
    const TabRuntime* runtime = controller_.FindRuntime(tab->id);
    if (!runtime || !runtime->browser || !IsWebPage(*tab)) continue;
    (!hint.empty() && WithoutHash(hint) == WithoutHash(tab->url) ? hinted : others).push_back(tab->id);
  }
  const std::vector<std::string>& probed = hinted.empty() ? others : hinted;
  // Without this the answer count would start at 0 with no callback to bring it down, and done
  // would never be called.
  if (probed.empty()) return done(false);
  struct Shared {
    size_t unanswered;
    bool matched = false;
    std::function<void(bool)> done;
  };
  auto shared = std::make_shared<Shared>(Shared{probed.size(), false, std::move(done)});
  for (const std::string& tab_id : probed) {
    controller_.page_evaluation().EvalInPage(tab_id, extension_id, "ISOLATED", false, kWhoamiProbe,
                           [shared, tab_id, chromium_id](const json::Value& results, const std::string& error) {
                             // The answers arrive later, so the controller is asked for again and
                             // the tab is checked to be still in the workspace before it is bound.
                             BrowserController* c = BrowserController::Get();
                             int32_t reported = -1;
                             if (error.empty() && !results.empty()) reported = json::Int(results[0], "result", -1);
                             // The first matching page settles the search. If 42 is wanted and
                             // three pages answer -1, 42 and 17, done(true) runs at the second
                             // answer; the third brings the count to 0, but matched keeps done
                             // from running again. If none matches, the last answer reports false.
                             if (c && reported == chromium_id && !shared->matched && c->workspace().FindTab(tab_id)) {
                               shared->matched = true;
                               c->ext_tabs().BindExtTabId(chromium_id, tab_id);
                               shared->done(true);
                             }
                             if (--shared->unanswered == 0 && !shared->matched) shared->done(false);
                           });
  }
}

void ExtensionTabs::ClickExtensionAction(const std::string& extension_id, std::function<void(bool)> done) {
  const core::Tab* active = controller_.workspace().FindTab(controller_.workspace().active_tab_id());
  if (!active) return done(false);
  // The grant comes before the event, so that a handler which at once injects script or captures
  // the tab already has its access.
  GrantActiveTab(extension_id);
  const std::string login = controller_.workspace().SessionOf(*active);
  const std::vector<const core::Tab*> tabs = LoginTabs(login);
  int32_t index = 0;
  while (index < static_cast<int32_t>(tabs.size()) && tabs[index] != active) ++index;
  EmitExtEvent(login, extension_id, "action.onClicked",
               json::Value::array({ExtTabJson(extension_id, *active, index)}), std::move(done));
}

// Answers one extension API call. Calls that choose their own tab, or need none, are handled
// first; the methods in kTabMethods then share one lookup of the target tab. Some replies come
// after this returns, from a page or the engine, so their callbacks hold copies of what they need.
void ExtensionTabs::OnExtensionCall(const std::string& login, const std::string& extension_id,
                                    const std::string& method, const json::Value& args,
                                    std::function<void(const json::Value&)> reply) {
  const core::ExtensionInfo* entry =
      controller_.extensions_manager() ? controller_.extensions_manager()->registry().Find(extension_id) : nullptr;
  if (!entry || !entry->enabled) return reply(Err("Unknown extension"));

  // An id this browser never handed out may still name a tab the page knows
  // by its address: look once, then run the call again.
  if (IsNumber(json::Get(args, "tabId")) && !json::Bool(args, "__matched", false)) {
    const int32_t n = json::Int(args, "tabId");
    auto known = ext_tab_by_id_.find(n);
    // A number whose tab has left the workspace is treated like an unknown one, since a page may
    // still be using it for another tab.
    if (known == ext_tab_by_id_.end() || !controller_.workspace().FindTab(known->second)) {
      MatchChromiumTabId(login, extension_id, n, json::Str(args, "hint"),
                         [login, extension_id, method, args, reply](bool) {
                           json::Value again = args;
                           // The mark limits this to one round of questions. The call is run again
                           // whether or not a page matched, and ResolveExtTab can then still fall
                           // back on the hint.
                           again["__matched"] = true;
                           if (BrowserController* c = BrowserController::Get()) {
                             c->ext_tabs().OnExtensionCall(login, extension_id, method, again, reply);
                           }
                         });
      return;
    }
  }

  if (method == "tabs.query") {
    const json::Value& q = json::Obj(args, "query");
    json::Value passing = json::Value::array();
    // The filters work on the objects the extension would receive, not on the tabs. A url or title
    // filter is therefore compared only with what this extension may see. A filter of the wrong
    // type is mostly ignored.
    for (json::Value& t : ExtTabsJson(login, extension_id)) {
      bool pass = true;
      for (const char* key : {"active", "highlighted", "pinned", "audible", "discarded"}) {
        const json::Value* wanted = json::Get(q, key);
        if (pass && wanted && wanted->is_boolean()) pass = json::Bool(t, key, false) == wanted->get<bool>();
      }
      if (const json::Value* status = json::Get(q, "status"); pass && status && status->is_string()) {
        pass = json::Str(t, "status") == status->get<std::string>();
      }
      if (const json::Value* index = json::Get(q, "index"); pass && index && index->is_number()) {
        pass = t["index"].get<double>() == index->get<double>();
      }
      if (const json::Value* window = json::Get(q, "windowId"); pass && IsNumber(window)) {
        const int32_t w = json::Int(q, "windowId");
        // Every tab reports window 1, and -2 is the extension API's WINDOW_ID_CURRENT, so both let
        // all tabs through. Any other number lets none through.
        pass = w == 1 || w == -2;
      }
      if (const json::Value* url = json::Get(q, "url")) {
        // A single pattern is treated as a list of one. One matching pattern is enough, and an
        // empty list matches no tab.
        const json::Value patterns = url->is_array() ? *url : json::Value::array({*url});
        bool any = false;
        for (const json::Value& p : patterns) {
          if (p.is_string() && core::MatchesPattern(p.get<std::string>(), json::Str(t, "url"))) any = true;
        }
        pass = pass && any;
      }
      if (const json::Value* title = json::Get(q, "title"); pass && title && title->is_string()) {
        pass = core::Glob(title->get<std::string>(), json::Str(t, "title"));
      }
      if (pass) passing.push_back(std::move(t));
    }
    return reply(Ok(std::move(passing)));
  }
  if (method == "tabs.getCurrent") {
    // The calling page is recognised by its address without the fragment. If several tabs show the
    // same address the first in the login's order is returned, and a page that is in no tab gets
    // null.
    const std::string url = WithoutHash(json::Str(args, "url"));
    if (!url.empty()) {
      for (json::Value& t : ExtTabsJson(login, extension_id)) {
        if (WithoutHash(json::Str(t, "url")) == url) return reply(Ok(std::move(t)));
      }
    }
    return reply(Ok(nullptr));
  }
  if (method == "tabs.create") {
    const json::Value& props = json::Obj(args, "props");
    std::string url = json::Str(props, "url");
    if (IsScriptAddress(url)) return reply(Err(kScriptAddressRefused));
    if (!url.empty() && url.find(':') == std::string::npos) {
      // "page.html" and "/page.html" lead to the same page, because one leading slash is dropped
      // before the prefix is added.
      url = kExtensionScheme + extension_id + "/" + (url.starts_with('/') ? url.substr(1) : url);
    }
    std::string opener;
    if (const json::Value* opener_id = json::Get(props, "openerTabId")) {
      // No error text is asked for: an opener that cannot be found leaves the id empty and does
      // not stop the tab from being created.
      if (const core::Tab* tab = ResolveExtTab(login, json::Value{{"tabId", *opener_id}}, nullptr)) opener = tab->id;
    }
    const std::string id = OpenInLogin(login, url, json::Bool(props, "active", true), opener);
    const core::Tab* tab = controller_.workspace().FindTab(id);
    if (!tab) return reply(Err("Could not create the tab"));
    json::Value t = ExtTabJson(extension_id, *tab, 0);
    // Set by hand because the load has only just been asked for, and the tab's own state may not
    // show it yet.
    t["status"] = "loading";
    t["pendingUrl"] = url;
    EmitTabEvent(id, "tabs.onCreated", [this, id](const std::string& listener, int32_t) {
      return json::Value::array({ExtTabJson(listener, *controller_.workspace().FindTab(id), 0)});
    });
    return reply(Ok(std::move(t)));
  }
  if (method == "tabs.remove") {
    for (const json::Value& element : json::Arr(args, "tabIds")) {
      // Each number is looked up just before its tab is closed, as the closes before it may have
      // changed the list. Those that cannot be found are skipped and the call still succeeds.
      if (const core::Tab* tab = ResolveExtTab(login, json::Value{{"tabId", element}}, nullptr)) {
        // Passing a copy of the id keeps it valid when closing destroys the tab that holds the
        // original.
        controller_.CloseTab(std::string(tab->id), false);
      }
    }
    return reply(Ok(nullptr));
  }
  if (method == "tabs.capture") {
    std::string error;
    // The empty arguments make this the active tab, and an active tab of another login fails with
    // an error.
    const core::Tab* tab = ResolveExtTab(login, json::Value::object(), &error);
    const TabRuntime* runtime = tab ? controller_.FindRuntime(tab->id) : nullptr;
    if (!tab || !runtime || !runtime->browser) return reply(Err(error.empty() ? "No active tab" : error));
    if (!ExtMayAccessPage(extension_id, *tab)) return reply(Err(kNoPageAccess));
    // Any format other than "png" becomes jpeg, and only jpeg is given a quality, 92 unless the
    // caller names one.
    const std::string format = json::Str(args, "format") == "png" ? "png" : "jpeg";
    json::Value params{{"format", format}};
    if (format == "jpeg") params["quality"] = json::Int(args, "quality", 92);
    controller_.devtools().DevToolsCall(
        runtime->browser.get(), "Page.captureScreenshot", params, [reply, format](bool ok, const json::Value& result) {
          const std::string data = json::Str(result, "data");
          reply(ok && !data.empty() ? Ok("data:image/" + format + ";base64," + data) : Err("Failed to capture tab"));
        });
    return;
  }
  if (method == "windows.get") return reply(Ok(ExtWindowJson(login, extension_id, json::Bool(args, "populate", false))));
  if (method == "windows.create") {
    const json::Value& props = json::Obj(args, "props");
    const json::Value* url = json::Get(props, "url");
    // No further window is made: each address opens as a tab in the one there is. A missing url
    // still opens one tab with an empty address, and a list opens a tab for each entry.
    const json::Value urls = !url ? json::Value::array({""}) : url->is_array() ? *url : json::Value::array({*url});
    for (const json::Value& u : urls) {
      OpenInLogin(login, ExtensionAddress(extension_id, u.is_string() ? u.get<std::string>() : ""),
                  json::Bool(props, "focused", true), "");
    }
    return reply(Ok(ExtWindowJson(login, extension_id, true)));
  }
  if (method == "runtime.openOptionsPage") {
    controller_.extension_installs().OpenExtensionOptions(extension_id);
    return reply(Ok(nullptr));
  }
  if (method == "events.listen") {
    Listen(login, extension_id, json::Str(args, "name"));
    return reply(Ok(nullptr));
  }

  static const std::set<std::string> kTabMethods = {"tabs.get",      "tabs.update",   "tabs.reload",
                                                    "tabs.navigate", "tabs.duplicate", "tabs.zoom",
                                                    "tabs.sendMessage", "tabs.inject"};
  // Refused before the lookup below, because ResolveExtTab can bind a number to a tab and an
  // unsupported call should not leave that behind.
  if (!kTabMethods.count(method)) return reply(Err("Not supported in Tarvok: " + method));
  std::string error;
  const core::Tab* resolved = ResolveExtTab(login, args, &error);
  if (!resolved) return reply(Err(error));
  // The id is copied because the steps below can change the workspace. tab_reply looks the tab up
  // again by it and answers null if it has gone.
  const std::string tab_id = resolved->id;
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  WebKitWebView* browser = runtime ? runtime->browser.get() : nullptr;
  auto tab_reply = [&] {
    const core::Tab* tab = controller_.workspace().FindTab(tab_id);
    reply(Ok(tab ? ExtTabJson(extension_id, *tab, 0) : json::Value(nullptr)));
  };

  if (method == "tabs.get") {
    // Going through the whole list gives the object its true index among the login's tabs.
    const int32_t wanted = ExtTabId(tab_id);
    for (json::Value& t : ExtTabsJson(login, extension_id)) {
      if (json::Int(t, "id") == wanted) return reply(Ok(std::move(t)));
    }
    return reply(Err("No tab"));
  }
  if (method == "tabs.update") {
    const json::Value& props = json::Obj(args, "props");
    const std::string url = json::Str(props, "url");
    // Tested before anything is applied, so a refused address leaves the tab's activation and
    // pinning untouched too.
    if (IsScriptAddress(url)) return reply(Err(kScriptAddressRefused));
    // Only `active` brings the tab to the front.
    if (!url.empty())
      controller_.Navigate(tab_id, ExtensionAddress(extension_id, url),
                           TabOperations::NavigateActivation::kStayBehind);
    // Either flag set to true activates the tab. False does nothing, since a tab stops being
    // active only when another takes its place.
    if (json::Bool(props, "active", false) || json::Bool(props, "highlighted", false))
      controller_.ActivateTab(tab_id, true);
    if (const json::Value* pinned = json::Get(props, "pinned"); pinned && pinned->is_boolean()) {
      controller_.tabs().SetTabPinned(tab_id, pinned->get<bool>());
    }
    return tab_reply();
  }
  if (method == "tabs.reload") {
    if (browser && json::Bool(args, "bypassCache", false)) webkit_web_view_reload_bypass_cache(browser);
    else if (browser) webkit_web_view_reload(browser);
    return tab_reply();
  }
  if (method == "tabs.navigate") {
    // Only the sign of delta counts: -1 and -3 both go back one entry.
    if (browser && json::Int(args, "delta") < 0) webkit_web_view_go_back(browser);
    else if (browser) webkit_web_view_go_forward(browser);
    return tab_reply();
  }
  if (method == "tabs.duplicate") {
    controller_.tabs().DuplicateTab(tab_id);
    return reply(Ok(nullptr));
  }
  if (method == "tabs.zoom") {
    // A sleeping tab has no view to ask, so the normal factor is reported.
    if (!browser) return reply(Ok(1.0));
    // The engine's zoom level is the factor itself.
    if (const json::Value* factor = json::Get(args, "factor"); IsNumber(factor)) {
      const double value = factor->get<double>();
      // The extension API uses 0 to ask for the default zoom, which is 1.0 here. Negative factors
      // are treated the same way.
      webkit_web_view_set_zoom_level(browser, value > 0 ? value : 1.0);
      return reply(Ok(nullptr));
    }
    return reply(Ok(webkit_web_view_get_zoom_level(browser)));
  }
  if (method == "tabs.sendMessage") {
    const json::Value sender{{"id", extension_id},
                             {"origin", kExtensionScheme + extension_id},
                             {"url", kExtensionScheme + extension_id + "/"}};
    const json::Value* message = json::Get(args, "message");
    // The message and the sender are written into the script as JSON. Where the page has no hook
    // the expression gives an object of the same shape, so the reply is read in one way.
    const std::string code = "globalThis.__tarvokDeliver ? globalThis.__tarvokDeliver(" +
                             JsString(message ? *message : json::Value(nullptr)) + ", " + JsString(sender) +
                             ") : {has: false, n: 0}";
    controller_.page_evaluation().EvalInPage(tab_id, extension_id, "ISOLATED", false, code,
                           [reply](const json::Value& results, const std::string& error) {
                             if (!error.empty() || results.empty()) {
                               return reply(Err(ExtensionRuntime::kNoReceiverError));
                             }
                             const json::Value& r = json::Obj(results[0], "result");
                             if (json::Bool(r, "has", false)) {
                               const json::Value* answer = json::Get(r, "r");
                               return reply(Ok(answer ? *answer : json::Value(nullptr)));
                             }
                             // With has false, an n of 2 is answered with null, while an n of 0
                             // ends in the no-receiver error below.
                             if (const json::Value* n = json::Get(r, "n"); IsNumber(n) && n->get<double>() != 0) {
                               return reply(Ok(nullptr));
                             }
                             reply(Err(ExtensionRuntime::kNoReceiverError));
                           });
    return;
  }

  // "tabs.inject": a script, or a style sheet added or removed.
  const std::string kind = json::Str(args, "kind", "js");
  // "js" reads its text from code; the other kinds read css. "css" adds a style sheet, and any
  // further kind removes one.
  std::string text = json::Str(args, kind == "js" ? "code" : "css");
  for (const json::Value& element : json::Arr(args, "files")) {
    if (!element.is_string()) continue;
    std::string f = element.get<std::string>();
    while (f.starts_with('/')) f.erase(0, 1);
    // A file that is refused or cannot be read ends the whole call here, before anything has run
    // in the page, so files are never injected in part.
    if (f.empty()) return reply(Err("Invalid file: "));
    if (f.find("..") != std::string::npos) return reply(Err("Invalid file: " + f));
    // An empty result is treated as a file that cannot be loaded, and the disk is not touched for
    // it.
    const std::string confined = core::ConfinedExtensionPath(entry->dir, f);
    std::optional<std::string> content =
        confined.empty() ? std::nullopt : core::ReadFile((std::filesystem::path(entry->dir) / confined).string());
    if (!content) return reply(Err("Could not load file: '" + f + "'."));
    // The separator keeps scripts apart. The line break ends a closing line comment, and the
    // semicolon stops "f()" followed by "(g)()" from being read as one chained call.
    if (!text.empty()) text += "\n;\n";
    text += *content;
  }
  if (text.empty()) return reply(Err("Nothing to inject"));
  // Checked against the address the tab has now, before any script is built or run.
  if (!ExtMayAccessPage(extension_id, *resolved)) return reply(Err(kNoPageAccess));
  std::string world = "ISOLATED";
  std::string code = text;
  if (kind == "js") {
    world = json::Str(args, "world", "ISOLATED");
  } else {
    // The sheet is named by a hash of its text. Equal text gives an equal number while the browser
    // runs, so a later removal with the same text finds the element without any record being kept.
    const std::string sheet = std::to_string(std::hash<std::string>{}(text));
    if (kind == "css") {
      // The script property tarvokCss is the attribute data-tarvok-css in the document, which is
      // what the removal selects by. The root element takes the style when the document has no
      // head yet.
      code = "(() => { const s = document.createElement('style'); s.dataset.tarvokCss = " +
             JsString(json::Value(sheet)) + "; s.textContent = " + JsString(json::Value(text)) +
             "; (document.head || document.documentElement).appendChild(s); })()";
    } else {
      // Removes every copy added with this text, so a sheet inserted twice goes in one call.
      code = "document.querySelectorAll('style[data-tarvok-css=\"" + sheet + "\"]').forEach((s) => s.remove())";
    }
  }
  if (!browser) return reply(Err("The tab is asleep"));
  // Injected script runs in the extension's own world whether or not its
  // content scripts already run in the page, and finds `chrome` there.
  auto run = [view = engine::Retain(browser), world, extension_id, code, reply] {
    // The main world is asked for with an empty name. The closure holds its own copies and its own
    // hold on the view, since PrepareWorld receives it as a callback that may run later.
    PageEvaluation::EvaluateInWorld(view.get(), world == "MAIN" ? "" : ExtensionRuntime::WorldName(extension_id),
                                       code, [reply](const json::Value& results, const std::string& error) {
                                         reply(error.empty() ? Ok(results) : Err(error));
                                       });
  };
  if (!controller_.extension_runtime()) return run();
  // Every frame, or the frames named, each in its own world.
  const json::Value* frame_ids = json::Get(args, "frameIds");
  if (json::Bool(args, "allFrames", false) || (frame_ids && frame_ids->is_array())) {
    // A frame of another site runs nothing unless the extension may reach
    // that site too.
    json::Value reach = json::Value::array();
    // The list starts from the manifest's host patterns; a grant on this tab adds one more for its
    // origin.
    for (const std::string& pattern : ExtPermissions(extension_id).host_patterns) reach.push_back(pattern);
    if (auto grant = active_tab_grants_.find({extension_id, tab_id}); grant != active_tab_grants_.end()) {
      std::string origin = grant->second;
      const size_t host = origin.find("://");
      const size_t port = host == std::string::npos ? std::string::npos : origin.find(':', host + 3);
      reach.push_back((port == std::string::npos ? origin : origin.substr(0, port)) + "/*");
    }
    controller_.extension_runtime()->RunInFrames(
        browser, extension_id,
        world == "MAIN" ? ExtensionRuntime::RunWorld::kMain : ExtensionRuntime::RunWorld::kExtension, code,
        json::Bool(args, "allFrames", false), frame_ids ? *frame_ids : json::Value::array(), reach,
        [reply](const json::Value& results) {
          // No results means no frame ran the code, which is reported as a lack of access.
          if (results.empty()) return reply(Err("Cannot access the page"));
          reply(Ok(results));
        });
    return;
  }
  // Only a script for the extension's own world needs that world prepared first. Main world
  // scripts run in the page's world, and the style snippets only touch the document.
  if (world == "MAIN" || kind != "js") return run();
  controller_.extension_runtime()->PrepareWorld(browser, extension_id, run);
}

}  // namespace zelto
