// The UI commands on the workspace: tabs, navigation and browser commands,
// spaces, folders, bookmarks, history and stored data. Each reads its members
// tolerantly and calls one controller operation, which saves and pushes.
#include <algorithm>
#include <map>
#include <optional>

#include "browser/controller/browser_controller.h"
#include "browser/controller/command_runner.h"
#include "browser/controller/data_clearing.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/library_operations.h"
#include "browser/controller/space_operations.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/settings_operations.h"
#include "core/url_input.h"

namespace zelto {
namespace {

// An absent member reads as an empty string, so handlers that use this cannot tell "not sent" from
// "sent empty"; where that difference matters they call OptionalString instead.
std::string S(const json::Value& request, const char* key) { return json::Str(request, key, ""); }

// A member only when it is present as a string.
std::optional<std::string> OptionalString(const json::Value& request, const char* key) {
  const json::Value* member = json::Get(request, key);
  // The type test also turns away null and numbers, on which get<std::string>() would throw. An
  // empty string still counts as present, so a request can set a value to empty.
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

const std::map<std::string, Command>& NamedCommands() {
  // Built once, on the first call, and returned by reference, so the two calls in the "command"
  // handler compare iterators of the same map. The keys are what the page sends: a key renamed
  // here alone makes its command do nothing, without an error.
  static const std::map<std::string, Command> named = {
      {"newTab", Command::kNewTab},           {"quickSwitch", Command::kSwitcher},
      {"newSpace", Command::kNewSpace},       {"find", Command::kFind},
      {"print", Command::kPrint},             {"devtools", Command::kDevTools},
      {"toggleSidebar", Command::kToggleSidebar}, {"bookmarks", Command::kBookmarks},
      {"history", Command::kHistory},         {"downloads", Command::kDownloads},
      {"extensions", Command::kExtensions},   {"settings", Command::kSettings},
  };
  return named;
}

// The handlers keep the raw controller pointer, which therefore has to stay valid for as long as
// the table can run them. Parts such as tabs() are fetched per request, not at registration.
void RegisterTabs(UiCommandTable& table, BrowserController* c) {
  table.Json("tab.new", [c](const json::Value& r) {
    const std::string input = S(r, "input");
    // Empty input skips the resolver, so NewTab gets an empty URL instead of whatever the search
    // template would make of no text.
    const std::string url = input.empty() ? "" : core::ResolveUserInput(input, c->settings().SearchTemplate());
    // The fourth argument is the opener tab, left empty because a tab made by this command has
    // none.
    return json::Value(c->NewTab(S(r, "spaceId"), url, json::Bool(r, "foreground", true), "", S(r, "folderId")));
  });
  table.Void("tab.activate", [c](const json::Value& r) { c->ActivateTab(S(r, "id"), json::Bool(r, "focus", true)); });
  table.Void("tab.close", [c](const json::Value& r) { c->CloseTab(S(r, "id"), true); });
  table.Void("tab.navigate", [c](const json::Value& r) { c->Navigate(S(r, "id"), S(r, "input")); });
  table.Void("tab.move", [c](const json::Value& r) {
    // Members left out arrive as empty strings, so a request cannot say "keep the folder" by
    // omitting folderId; folder.move does make that distinction for its parent.
    c->tabs().MoveTab(S(r, "id"), S(r, "spaceId"), S(r, "folderId"), S(r, "beforeId"));
  });
  // Sets a state and does not toggle: a request without "value" unpins.
  table.Void("tab.pin", [c](const json::Value& r) { c->tabs().SetTabPinned(S(r, "id"), json::Bool(r, "value", false)); });
  table.Void("tab.duplicate", [c](const json::Value& r) { c->tabs().DuplicateTab(S(r, "id")); });
  table.Void("tab.sleep", [c](const json::Value& r) { c->tabs().SleepTab(S(r, "id")); });
  table.Void("tab.openIn", [c](const json::Value& r) { c->tabs().OpenTabIn(S(r, "id"), S(r, "target")); });
  table.Void("tab.reopen", [c](const json::Value&) { c->commands().Execute(Command::kReopenTab); });
}

void RegisterNavigation(UiCommandTable& table, BrowserController* c) {
  table.Void("omnibox.open", [c](const json::Value& r) {
    c->commands().OpenFromAddressBar(S(r, "input"), json::Bool(r, "inPlace", false), S(r, "login"));
  });
  table.Void("nav.back", [c](const json::Value&) { c->commands().Execute(Command::kBack); });
  table.Void("nav.forward", [c](const json::Value&) { c->commands().Execute(Command::kForward); });
  table.Void("nav.reload", [c](const json::Value&) { c->commands().Execute(Command::kReload); });
  table.Void("nav.stop", [c](const json::Value&) { c->commands().Execute(Command::kStop); });
  table.Void("page.zoom", [c](const json::Value& r) {
    // The sign after truncation decides, so 0.5 resets and -1.5 zooms out.
    const int32_t delta = json::Int(r, "delta", 0);
    // A request without a delta reads as 0 and so resets the zoom too.
    c->commands().Execute(delta > 0 ? Command::kZoomIn : delta < 0 ? Command::kZoomOut : Command::kZoomReset);
  });
  table.Void("command", [c](const json::Value& r) {
    auto it = NamedCommands().find(S(r, "name"));
    // An unknown or missing name is dropped silently; the page gets no error for it.
    if (it != NamedCommands().end()) c->commands().Execute(it->second);
  });
}

void RegisterSpaces(UiCommandTable& table, BrowserController* c) {
  table.Json("space.create", [c](const json::Value& r) {
    return json::Value(c->spaces().CreateSpace(S(r, "name"), S(r, "color"), S(r, "icon"), S(r, "proxy")));
  });
  table.Void("space.update", [c](const json::Value& r) {
    // Only members that were sent are filled in. With {"id": "a", "color": ""} the patch holds an
    // empty color, while name, icon and proxy stay unset.
    core::Workspace::SpacePatch patch;
    patch.name = OptionalString(r, "name");
    patch.color = OptionalString(r, "color");
    patch.icon = OptionalString(r, "icon");
    patch.proxy = OptionalString(r, "proxy");
    c->spaces().UpdateSpace(S(r, "id"), patch);
  });
  table.Void("space.delete", [c](const json::Value& r) { c->spaces().DeleteSpace(S(r, "id")); });
  table.Void("space.activate", [c](const json::Value& r) { c->spaces().ActivateSpace(S(r, "id")); });
  table.Void("space.move", [c](const json::Value& r) { c->spaces().MoveSpace(S(r, "id"), S(r, "beforeId")); });
}

void RegisterFolders(UiCommandTable& table, BrowserController* c) {
  table.Json("folder.create", [c](const json::Value& r) {
    std::string open_url = S(r, "openUrl");
    // Making an account from a tab opens that tab's page in the account.
    if (const core::Tab* tab = c->workspace().FindTab(S(r, "openTabId"))) {
      // A tab that is found wins over "openUrl" even when it shows the new tab page: open_url is
      // then emptied and does not fall back to the request's own value. Only an unknown or missing
      // openTabId leaves "openUrl" in force.
      open_url = newtab::IsNewTabUrl(tab->url) ? "" : tab->url;
    }
    std::vector<std::string> tab_ids;
    for (const json::Value& element : json::Arr(r, "tabIds")) {
      // Elements that are not strings are skipped, while order and duplicates are kept: ["t1", 5,
      // "t1"] gives t1, t1.
      if (element.is_string()) tab_ids.push_back(element.get<std::string>());
    }
    return json::Value(c->folders().CreateFolder(S(r, "spaceId"), S(r, "name"), tab_ids,
                                                 json::Bool(r, "isolated", false), S(r, "color"), open_url,
                                                 S(r, "parentId"), S(r, "proxy")));
  });
  table.Void("folder.rename", [c](const json::Value& r) { c->folders().RenameFolder(S(r, "id"), S(r, "name")); });
  table.Void("folder.update", [c](const json::Value& r) {
    const std::string id = S(r, "id");
    // Unlike space.update there is no single patch: each member that was sent becomes its own
    // call, in the order name, color, proxy. A request with a name and a proxy makes two calls,
    // and leaving out a member leaves that property alone.
    if (auto name = OptionalString(r, "name")) c->folders().RenameFolder(id, *name);
    if (auto color = OptionalString(r, "color")) c->folders().SetFolderColor(id, *color);
    if (auto proxy = OptionalString(r, "proxy")) c->folders().SetFolderProxy(id, *proxy);
  });
  table.Void("folder.move", [c](const json::Value& r) {
    // The parent is passed as an optional, so MoveFolder can tell a request that says nothing
    // about the parent from one that names an empty parent.
    c->folders().MoveFolder(S(r, "id"), S(r, "spaceId"), S(r, "beforeId"), OptionalString(r, "parentId"));
  });
  table.Void("folder.collapse", [c](const json::Value& r) {
    c->folders().SetFolderCollapsed(S(r, "id"), json::Bool(r, "value", false));
  });
  table.Void("folder.select", [c](const json::Value& r) { c->folders().SelectFolder(S(r, "id")); });
  table.Void("folder.delete", [c](const json::Value& r) {
    // Closing the tabs along with the folder takes an explicit true; a request without the member
    // passes false.
    c->folders().DeleteFolder(S(r, "id"), json::Bool(r, "closeTabs", false));
  });
}

void RegisterBookmarksAndHistory(UiCommandTable& table, BrowserController* c) {
  table.Void("bookmark.toggle", [c](const json::Value&) { c->library().ToggleBookmarkForActiveTab(); });
  table.Json("bookmark.add", [c](const json::Value& r) {
    return json::Value(c->library().AddBookmark(S(r, "url"), S(r, "title"), S(r, "favicon")));
  });
  table.Void("bookmark.remove", [c](const json::Value& r) { c->library().RemoveBookmark(S(r, "id")); });
  table.Void("bookmark.rename", [c](const json::Value& r) { c->library().RenameBookmark(S(r, "id"), S(r, "title")); });
  table.Json("history.search", [c](const json::Value& r) {
    // Absent gives 100, 0 and -5 give 1, and 5000 gives 1000. The lower bound also matters for the
    // cast below, where a negative number would become a huge size_t.
    const int32_t limit = std::clamp(json::Int(r, "limit", 100), 1, 1000);
    // Made an array explicitly, because a default json::Value is null and a search without matches
    // has to answer [].
    json::Value entries = json::Value::array();
    for (const core::HistoryEntry* entry :
         c->history().Search(S(r, "query"), static_cast<size_t>(limit), S(r, "spaceId"))) {
      // Search hands out pointers to entries, so the fields are copied into the reply here and no
      // pointer is kept past the loop. The host is not stored with the entry but worked out from
      // its URL.
      entries.push_back({{"url", entry->url},
                         {"title", entry->title},
                         {"spaceId", entry->space},
                         {"time", entry->last_visit},
                         {"visits", entry->visit_count},
                         {"host", core::DisplayHost(entry->url)}});
    }
    return entries;
  });
  table.Void("history.remove", [c](const json::Value& r) { c->library().RemoveHistory(S(r, "url"), S(r, "spaceId")); });
  // Registered as Direct because the answer is known only when the clearing reports back, possibly
  // after this handler has returned; the callback holds its own copy of reply for that. The range
  // defaults to "all" but each kind of data to false, so a request has to name what it wants
  // cleared.
  table.Direct("data.clear", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    c->data_clearing().ClearBrowsingData(
        S(r, "spaceId"), json::Str(r, "range", "all"), json::Bool(r, "history", false), json::Bool(r, "cookies", false),
        json::Bool(r, "cache", false), [reply](bool ok) {
          // A failure is sent as an ordinary reply with a code, so the page has to look at "ok".
          reply(ok ? json::Value{{"ok", true}} : json::Value{{"ok", false}, {"code", "settings.clear.failed"}});
        });
  });
}

}  // namespace

// The groups do not depend on each other and no command name occurs twice among them, so their
// order is free.
void RegisterTabCommands(UiCommandTable& table, BrowserController* controller) {
  RegisterTabs(table, controller);
  RegisterNavigation(table, controller);
  RegisterSpaces(table, controller);
  RegisterFolders(table, controller);
  RegisterBookmarksAndHistory(table, controller);
}

}  // namespace zelto
