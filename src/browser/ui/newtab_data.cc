/*
 * Turns the workspace and the visit history into compact JSON texts, and wraps such a text in a
 * script for a page that is already open. BuildDocuments fills one base object with the settings
 * all documents share, then adds the name, colours and shortcuts that differ. CompactText
 * serialises both the documents and the locale bundle.
 */
#include "browser/ui/newtab_data.h"

#include <set>

#include "browser/platform/localization.h"
#include "core/search_engines.h"
#include "core/url_input.h"

namespace zelto::newtab {
namespace {

// Without the replace handler, dump throws on a string that is not valid UTF-8, so one bad title
// would stop BuildDocuments altogether.
std::string CompactText(const json::Value& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace);
}

// The engine's localised name, or "search.title" for a custom engine.
std::string SearchName(const std::string& engine) {
  for (const core::SearchEngine& row : core::SearchEngines()) {
    if (engine == row.id) return l10n::EngineName(row.id, row.name);
  }
  return l10n::Text("search.title");
}

}  // namespace

json::Value Shortcuts(const core::Workspace& workspace, const core::History& history,
                      const std::string& space_id) {
  json::Value list = json::Value::array();
  // One host set for both sources: a visited site whose host is already a
  // bookmark shortcut is skipped, and an empty host counts as one host.
  std::set<std::string> hosts;
  for (const core::Bookmark& bookmark : workspace.data.bookmarks) {
    if (list.size() >= kMaxShortcuts) break;
    if (!hosts.insert(core::DisplayHost(bookmark.url)).second) continue;
    list.push_back({{"title", bookmark.title}, {"url", bookmark.url}, {"favicon", bookmark.favicon_url}});
  }
  // The cap counts both sources together: after 6 bookmark shortcuts, the first 2 top sites with
  // new hosts fill the list. Asking for 16 leaves spares for sites skipped as duplicates.
  for (const core::HistoryEntry* entry : history.TopSites(space_id, kTopSitesAsked)) {
    if (list.size() >= kMaxShortcuts) break;
    std::string host = core::DisplayHost(entry->url);
    if (!hosts.insert(host).second) continue;
    list.push_back({{"title", entry->title.empty() ? host : entry->title}, {"url", entry->url}, {"favicon", ""}});
  }
  return list;
}

std::vector<Document> BuildDocuments(const core::Workspace& workspace, const core::History& history) {
  const core::Settings& settings = workspace.data.settings;
  json::Value base = {
      {"appearance", settings.appearance},
      {"localization", l10n::Bootstrap()},
      {"searchEngine", settings.search_engine},
      {"searchName", SearchName(settings.search_engine)},
      {"searchUrl", core::SearchTemplate(settings.search_engine, settings.custom_search_url)},
      {"showShortcuts", settings.show_shortcuts},
      {"theme", settings.theme},
      {"wallpaper", settings.wallpaper},
  };
  std::vector<Document> documents;
  for (const core::Space& space : workspace.data.spaces) {
    json::Value doc = base;
    doc["shortcuts"] = Shortcuts(workspace, history, space.id);
    doc["space"] = {{"name", space.name}, {"color", space.color}, {"icon", space.icon}};
    documents.push_back({space.id, CompactText(doc)});
    for (const core::Folder* account : workspace.AccountsOf(space.id)) {
      // The account's document reuses doc and so keeps the space's shortcuts. Assigning a whole
      // new object drops the space's own icon and colour; the space's text was already serialised
      // above.
      doc["space"] = {{"name", account->name},
                      {"color", account->color},
                      {"icon", ""},
                      {"account", true},
                      {"spaceName", space.name}};
      documents.push_back({account->id, CompactText(doc)});
    }
  }
  return documents;
}

// The text is pasted in as a JavaScript expression, so it must already be serialised JSON, such as
// Document::text.
std::string DataScript(const std::string& document_text) {
  return "window.zeltoNewTabData&&window.zeltoNewTabData(" + document_text + ");";
}

std::string LocaleScript(const json::Value& bundle) {
  return "window.zeltoNewTabLocale&&window.zeltoNewTabLocale(" + CompactText(bundle) + ");";
}

}  // namespace zelto::newtab
