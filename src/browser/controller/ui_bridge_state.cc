// The state document: the whole browser as the UI pages draw it, rebuilt
// from the workspace, the tab runtimes and the managers on every call.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>

#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/status_bubble.h"
#include "browser/controller/download_list.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/mcp/server.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/window_chrome.h"
#include "browser/update/update_manager.h"
#include "common/schemes.h"
#include "core/extension_shim.h"
#include "core/extensions.h"
#include "core/json_writer.h"
#include "core/search_engines.h"
#include "core/state_snapshot.h"
#include "core/url_input.h"
#include "core/workspace.h"
#include "engine/version.h"

namespace zelto {
namespace {

// The permissions of an extension whose APIs this browser does not provide.
json::Value MissingApisJson(const BrowserController& c, const std::string& id) {
  // Stays an empty array while there is no runtime; FactsOf notes that case and asks again once
  // the runtime exists.
  json::Value names = json::Value::array();
  if (const ExtensionRuntime* runtime = c.extension_runtime()) {
    for (const std::string& name : runtime->MissingApis(id)) names.push_back(name);
  }
  return names;
}

// The permissions and host patterns an extension's manifest asks for, as the
// settings show them.
json::Value PermissionsJson(const std::filesystem::path& manifest_path) {
  const json::Value manifest = core::ReadExtensionJson(manifest_path.string());
  json::Value names = json::Value::array();
  for (const char* list : {"permissions", "host_permissions"}) {
    for (const json::Value& name : json::Arr(manifest, list)) {
      // Entries that are not strings are skipped. The linear search is what keeps the order, which
      // a set would lose.
      if (name.is_string() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

// A badge colour as CSS: "#" and hex digits or a plain colour name as given,
// an [r, g, b, a] list as rgba(); anything else the default red. Nothing
// else of the extension's text reaches a style.
std::string BadgeColor(const json::Value* color) {
  constexpr char kDefault[] = "#d93025";
  if (color && color->is_string()) {
    const std::string text = color->get<std::string>();
    // Four to nine characters mean "#" and three to eight digits. The lambda takes unsigned char
    // because isxdigit and isalpha are undefined for negative values, which a plain char can hold
    // for non-ASCII text.
    const bool hex = text.size() >= 4 && text.size() <= 9 && text[0] == '#' &&
                     std::all_of(text.begin() + 1, text.end(), [](unsigned char ch) { return std::isxdigit(ch); });
    // Letters alone cannot end a declaration or open a function, so the name needs no check
    // against the list of CSS colours; an unknown one passes through as text.
    const bool name = !text.empty() && text.size() <= 24 &&
                      std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isalpha(ch); });
    return hex || name ? text : kDefault;
  }
  if (color && color->is_array() && color->size() >= 3) {
    // Alpha starts at 255, so a list of three numbers gives an opaque colour. Entries past the
    // fourth are ignored.
    int parts[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < 4 && i < color->size(); ++i) {
      // One entry that is no number discards the whole colour instead of mixing given and default
      // parts.
      if (!(*color)[i].is_number()) return kDefault;
      parts[i] = std::clamp(static_cast<int>((*color)[i].get<double>()), 0, 255);
    }
    // CSS wants alpha from 0 to 1, so it is divided and cut to four characters: 128 becomes
    // 0.501961 and then "0.50", 255 becomes "1.00". The list [217, 48, 37] ends as
    // rgba(217,48,37,1.00).
    return "rgba(" + std::to_string(parts[0]) + "," + std::to_string(parts[1]) + "," + std::to_string(parts[2]) +
           "," + std::to_string(parts[3] / 255.0).substr(0, 4) + ")";
  }
  return kDefault;
}

}  // namespace

namespace {

// The dark flag comes in as a parameter because it is no member of the settings: "appearance" is
// the stored choice, "darkAppearance" what the caller found to be in effect.
json::Value SettingsJson(const core::Settings& s, bool dark_appearance) {
  // Starting from an object keeps an empty map as {}; a default-made value would be written as
  // null.
  json::Value sessions = json::Value::object();
  for (const auto& [host, session] : s.site_sessions) sessions[host] = session;
  return {{"uiLanguage", s.ui_language},
          {"region", s.region},
          {"webLanguages", s.web_languages},
          {"appearance", s.appearance},
          {"theme", s.theme},
          {"spaceTint", s.space_tint},
          {"wallpaper", s.wallpaper},
          {"searchEngine", s.search_engine},
          {"customSearchUrl", s.custom_search_url},
          {"startup", s.startup},
          {"sidebarWidth", s.sidebar_width},
          {"sidebarVisible", s.sidebar_visible},
          {"showShortcuts", s.show_shortcuts},
          {"askDownload", s.ask_download},
          {"webDark", s.web_dark},
          {"webDarkExceptions", s.web_dark_exceptions},
          {"darkAppearance", dark_appearance},
          {"externalOpen", s.external_open},
          {"siteSessions", std::move(sessions)},
          {"translateTo", s.translate_to},
          {"translateOffer", s.translate_offer},
          {"translateAlways", s.translate_always},
          {"autoUpdateCheck", s.auto_update_check},
          {"onboarded", s.onboarded}};
}

// Page zoom in percent. The engine keeps the zoom as a factor; the pages
// know it in percent, halves rounded away from zero.
int32_t ZoomPercent(const TabRuntime* runtime) {
  // A tab without a runtime or a browser has no zoom to ask for and is shown at 100.
  if (!runtime || !runtime->browser) return 100;
  // Rounding matters because the factors are inexact: 1.15 times 100 is slightly below 115 in a
  // double, and a plain cast would show 114.
  return static_cast<int32_t>(std::lround(100.0 * webkit_web_view_get_zoom_level(runtime->browser.get())));
}

}  // namespace

// Looks up the cached facts of one extension and rebuilds them when their stamp no longer fits.
// The stamp is the manifest's time and size, the folder and whether a runtime existed. The
// returned reference points into the map, so it holds until that entry is erased or built anew.
const UiBridge::ManifestFacts& UiBridge::FactsOf(const core::ExtensionInfo& info) const {
  const std::filesystem::path path = std::filesystem::path(info.dir) / "manifest.json";
  std::error_code error;
  // The error_code overloads keep a missing or unreadable manifest from throwing in the middle of
  // a state build.
  const auto modified = std::filesystem::last_write_time(path, error);
  // file_size is skipped after a failure because its success would clear the error, and the check
  // below relies on it.
  const uintmax_t size = error ? 0 : std::filesystem::file_size(path, error);
  // What the runtime lacks is known once the runtime exists.
  const bool runtime = controller_->extension_runtime() != nullptr;
  auto found = manifest_facts_.find(info.id);
  // With an error there is no trustworthy stamp, so the manifest is read again on each call. The
  // size catches a rewrite that leaves the time unchanged. The runtime flag drops facts made
  // before the runtime existed, whose list of missing APIs is empty.
  if (found != manifest_facts_.end() && !error && found->second.modified == modified && found->second.size == size &&
      found->second.dir == info.dir && found->second.with_runtime == runtime) {
    return found->second;
  }
  // The values follow the order of the members in ManifestFacts; reordering the struct means
  // reordering this list.
  ManifestFacts facts{modified, size, info.dir, runtime, PermissionsJson(path), MissingApisJson(*controller_, info.id)};
  return manifest_facts_[info.id] = std::move(facts);
}

// Works in two stages: the smaller parts are collected as JSON values first, then the text is
// written member by member. It is const for callers but still fills and prunes the mutable
// manifest cache.
core::StateSnapshot UiBridge::BuildStateSnapshot() const {
  const BrowserController& c = *controller_;
  const core::Workspace& workspace = c.workspace();
  const core::WorkspaceData& data = workspace.data;
  // Without a proxy manager (before the start) the routes resolve against
  // the defaults, so the document keeps its shape.
  static const ProxyManager kNoProxies("", nullptr);
  const ProxyManager& proxies = c.proxy_manager() ? *c.proxy_manager() : kNoProxies;
  const std::string global_default = proxies.data().default_proxy;
  // The one way a route is described in the document, used for the active tab, the folders and the
  // spaces. An empty folder id asks for the route of the space itself. The lambda captures locals
  // by reference and must not outlive this call.
  auto resolved = [&](const std::string& space_id, const std::string& folder_id) {
    return proxies.DescribeResolved(workspace.ResolveProxy(space_id, folder_id, global_default));
  };

  // Without an active tab this stays {}, so the member is present in either case.
  json::Value active = json::Value::object();
  if (const core::Tab* tab = workspace.FindTab(workspace.active_tab_id())) {
    const TabRuntime* runtime = c.runtime(tab->id);
    const bool newtab = newtab::IsNewTabUrl(tab->url);
    // A new tab page is shown with an empty URL and host, so it is not matched against the
    // bookmarks either.
    const core::Bookmark* bookmark = newtab ? nullptr : workspace.FindBookmarkByUrl(tab->url);
    std::string web_dark = c.appearance().WebDarkStateFor(tab->url);
    // Only "on" can turn into "native", and only when a runtime exists and carries the flag; other
    // states pass unchanged.
    if (web_dark == "on" && runtime && runtime->native_dark) web_dark = "native";
    const ExtensionsManager* extensions = c.extensions_manager();
    // A tab without a runtime gets resting values: not loading, progress 1.0, not secure, no
    // history to move in. The page can therefore draw it without a special case.
    active = {{"id", tab->id},
              {"spaceId", tab->space_id},
              {"folderId", tab->folder_id},
              {"session", workspace.SessionOf(*tab)},
              {"networkContext", workspace.NetworkContextOf(*tab)},
              {"proxy", resolved(tab->space_id, tab->folder_id)},
              {"url", newtab ? "" : tab->url},
              {"title", tab->title},
              {"host", newtab ? "" : core::DisplayHost(tab->url)},
              {"favicon", tab->favicon_url},
              {"secure", runtime && runtime->secure},
              {"newtab", newtab},
              {"bookmarkId", bookmark ? bookmark->id : ""},
              {"zoom", ZoomPercent(runtime)},
              {"loading", runtime && runtime->loading},
              {"progress", runtime ? runtime->progress : 1.0},
              {"canBack", runtime && runtime->can_go_back},
              {"canForward", runtime && runtime->can_go_forward},
              {"installableExtension", extensions ? extensions->InstallableIdForUrl(tab->url) : ""},
              {"statusUrl", c.status_bubble().text()},
              {"webDark", web_dark}};
  }

  // An explicit array, so that no downloads come out as [] and not as null.
  json::Value downloads = json::Value::array();
  for (const DownloadEntry& entry : c.downloads().entries()) {
    downloads.push_back({{"id", entry.id},
                         {"name", entry.name},
                         {"path", entry.path},
                         {"received", entry.received},
                         {"total", entry.total},
                         {"percent", entry.percent},
                         {"speed", entry.speed},
                         {"state", entry.state},
                         {"finished", entry.finished}});
  }

  json::Value extensions = json::Value::array();
  std::set<std::string> listed;
  bool extensions_restart = false;
  if (const ExtensionsManager* manager = c.extensions_manager()) {
    extensions_restart = manager->restart_needed();
    for (const core::ExtensionInfo& info : manager->entries()) {
      // The reference stays good while later extensions are added, because std::map does not move
      // its nodes. The pruning has to wait until this loop is over.
      const ManifestFacts& facts = FactsOf(info);
      // The icon is given as an address under the UI origin built from the extension's id, not as
      // a file path. The popup and options entries tell only whether there is one.
      extensions.push_back({{"id", info.id},
                            {"name", info.name},
                            {"version", info.version},
                            {"description", info.description},
                            {"icon", info.icon.empty() ? "" : std::string(kUiOrigin) + "ext-icon/" + info.id},
                            {"popup", !info.popup.empty()},
                            {"enabled", info.enabled},
                            {"source", info.source},
                            {"pinned", info.pinned},
                            {"options", !info.options.empty()},
                            {"missingApis", facts.missing_apis},
                            {"permissions", facts.permissions}});
      listed.insert(info.id);
      // What the extension set on its button through its action API.
      const json::Value action = c.extension_runtime() ? c.extension_runtime()->ActionState(info.id) : json::Value();
      // Without an action state the record has no badge members, and "popup" keeps the value taken
      // from the extension's entry.
      if (action.is_object()) {
        // Taken after push_back, and nothing is pushed while it is in use; another push could move
        // the records and leave it dangling.
        json::Value& added = extensions.back();
        added["badge"] = json::Str(action, "badgeText");
        added["badgeColor"] = BadgeColor(json::Get(action, "badgeBackgroundColor"));
        // The extension's name serves as the title when the action state holds none.
        added["title"] = json::Str(action, "title", info.name);
        // The action state wins over the extension's entry in both directions: an empty popup here
        // turns "popup" to false even if the entry names one.
        added["popup"] = !json::Str(action, "popup").empty();
      }
    }
  }
  // Drops the facts of extensions that are gone, so the cache cannot grow with each install and
  // removal. Without a manager `listed` is empty and the whole cache goes.
  std::erase_if(manifest_facts_, [&](const auto& entry) { return !listed.count(entry.first); });

  json::Value engines = json::Value::array();
  for (const core::SearchEngine& engine : core::SearchEngines()) {
    engines.push_back({{"id", engine.id}, {"name", l10n::EngineName(engine.id, engine.name)}});
  }

  static const UpdateManager kNoUpdates("", nullptr);
  // Before there is an update manager an empty one answers, so "update" is written in its usual
  // form.
  const UpdateManager& updates = c.update_manager() ? *c.update_manager() : kNoUpdates;

  // The long lists (spaces, folders, tabs, bookmarks) are written straight
  // into the text, record by record; the rest goes through the document
  // library. Members come in the library's sorted order, so the text is what
  // it would dump.
  core::StateDocumentWriter doc(4096 + 512 * data.tabs.size() + 256 * (data.folders.size() + data.bookmarks.size()));
  // Members of the document go through `doc`, members inside a list record through `out`. Mixing
  // them up would put a member on the wrong level.
  core::JsonTextWriter& out = doc.out();
  // The order of the calls from here on is the order of the text. A new member belongs at its
  // sorted place, at the top level as well as inside a record, or the text no longer matches what
  // the library would dump.
  doc.Member("active", active);
  doc.Member("activeSpaceId", data.active_space_id);
  doc.Member("activeTabId", workspace.active_tab_id());
  doc.BeginList("bookmarks");
  for (const core::Bookmark& bookmark : data.bookmarks) {
    // The id is handed over to mark the record and is written once more below as an ordinary
    // member, at its sorted place.
    doc.BeginRecord(bookmark.id);
    out.Member("favicon", bookmark.favicon_url);
    out.Member("host", core::DisplayHost(bookmark.url));
    out.Member("id", bookmark.id);
    out.Member("title", bookmark.title);
    out.Member("url", bookmark.url);
    doc.EndRecord();
  }
  doc.EndList();
  doc.Member("downloads", downloads);
  // This object is built by the library, which sorts the keys itself, so the order of the entries
  // here is free.
  doc.Member("env", json::Value{{"os", platform::OsName()},
                                {"customTitlebar", platform::UseCustomTitlebar()},
                                {"maximized", c.chrome().maximized()},
                                {"app", kAppName},
                                {"version", kAppVersion},
                                // The engine this build runs on: WebKitGTK, on GTK.
                                {"chromium", engine::WebKitVersion()},
                                {"cef", engine::GtkVersion()}});
  doc.Member("extensions", extensions);
  doc.Member("extensionsRestart", extensions_restart);
  // In byte order a capital comes before the small letters, so "folderDepthMax" precedes
  // "folders".
  doc.Member("folderDepthMax", int64_t{2});
  doc.BeginList("folders");
  // Folders come grouped by space, in the order of the spaces. One whose space is not in the list
  // does not appear.
  for (const core::Space& space : data.spaces) {
    for (const core::Folder* folder : workspace.FoldersOf(space.id)) {
      doc.BeginRecord(folder->id);
      out.Member("collapsed", folder->collapsed);
      out.Member("color", folder->color);
      out.Member("depth", int64_t{workspace.FolderDepth(folder->id)});
      out.Member("id", folder->id);
      out.Member("isolated", folder->isolated);
      out.Member("name", folder->name);
      out.Member("parentId", folder->parent_id);
      out.Member("proxy", folder->proxy);
      // "proxy" is the folder's own setting; "resolvedProxy" is what comes out of the folder, its
      // space and the global default together.
      out.Key("resolvedProxy");
      out.Value(resolved(folder->space_id, folder->id));
      out.Member("spaceId", folder->space_id);
      out.Member("tabCount", static_cast<int64_t>(workspace.TabsInFolderTree(folder->id).size()));
      doc.EndRecord();
    }
  }
  doc.EndList();
  doc.Member("localization", l10n::Snapshot());
  // Without a server this is {}, not null, so the pages can read members from it either way.
  doc.Member("mcp", c.mcp_server() ? c.mcp_server()->PageStatus() : json::Value::object());
  doc.Member("palette", core::SpacePalette());
  doc.Member("proxy", proxies.ToJson());
  doc.Member("searchEngines", engines);
  doc.Member("selectedFolderId", c.folders().ActiveTargetFolder());
  doc.Member("settings", SettingsJson(data.settings, c.appearance().DarkAppearance()));
  doc.Member("shortcuts", c.shortcut_settings().ShortcutsJson());
  doc.BeginList("spaces");
  for (const core::Space& space : data.spaces) {
    doc.BeginRecord(space.id);
    out.Member("color", space.color);
    out.Member("icon", space.icon);
    out.Member("id", space.id);
    out.Member("name", space.name);
    out.Member("proxy", space.proxy);
    out.Key("resolvedProxy");
    // The empty folder id leaves only the space and the global default to decide the route.
    out.Value(resolved(space.id, ""));
    out.Member("tabCount", static_cast<int64_t>(workspace.TabsOf(space.id).size()));
    doc.EndRecord();
  }
  doc.EndList();
  doc.BeginList("tabs");
  // Fetched once before the loops, since each new tab record uses the same text.
  const std::string newtab_title = l10n::Text("tab.newTitle");
  for (const core::Space& space : data.spaces) {
    // Tabs follow the order of the spaces and, within a space, the order TabsOf gives.
    for (const core::Tab* tab : workspace.TabsOf(space.id)) {
      const TabRuntime* runtime = c.runtime(tab->id);
      const bool newtab = newtab::IsNewTabUrl(tab->url);
      // A tab whose browser only waits for its request context is awake.
      const bool sleeping = !runtime || (!runtime->view && !runtime->waiting_for_profile);
      doc.BeginRecord(tab->id);
      out.Member("favicon", tab->favicon_url);
      out.Member("folderId", tab->folder_id);
      // std::string() gives both branches the same type; the new tab page's internal address has
      // no host worth showing.
      out.Member("host", newtab ? std::string() : core::DisplayHost(tab->url));
      out.Member("id", tab->id);
      out.Member("loading", runtime && runtime->loading);
      out.Member("newtab", newtab);
      out.Member("pinned", tab->pinned);
      out.Member("session", workspace.SessionOf(*tab));
      out.Member("sleeping", sleeping);
      out.Member("spaceId", tab->space_id);
      // A new tab shows the localized title in place of the stored one.
      out.Member("title", newtab ? newtab_title : tab->title);
      // The views spare a copy of the URL for each tab; tab->url lives in the workspace and
      // outlasts the call.
      out.Member("url", newtab ? std::string_view() : std::string_view(tab->url));
      doc.EndRecord();
    }
  }
  doc.EndList();
  doc.Member("update", updates.ToJson());
  return doc.Finish();
}

// Drops the positions and keeps the text, for callers that want the whole document and no patch.
std::string UiBridge::BuildState() const { return BuildStateSnapshot().text; }

}  // namespace zelto
