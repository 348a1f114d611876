/*
 * Turns the workspace document into JSON text and back, bringing older schemas up to the current
 * one on the way in. Reading parses the text, reshapes the parsed object through the migrations
 * and only then copies it field by field into the plain structs, so the field readers know just
 * one schema. Writing goes the other way without a migration and emits the current version number.
 * An optional report is filled in two steps around the migration, and comparing it later with the
 * repaired data yields a log line about lost records. The functions share no mutable state; the
 * key names used by the reading and writing halves have to agree.
 */
#include "core/store.h"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/json.h"
#include "core/json_writer.h"
#include "core/shortcuts.h"

namespace zelto::core {

namespace {

using json::Value;

// The search template version 1 shipped as its default. A stored version-1
// template equal to it was never the user's choice and is not carried over.
constexpr std::string_view kDefaultV1Search = "https://www.bing.com/search?q=%s";

// ---------------------------------------------------------------------------
// Migration of older documents, on the parsed JSON object

Value MigrateVersion1(const Value& old) {
  // Accounts become spaces under the same ids, so the account_id of a tab can serve unchanged as
  // its space_id below.
  Value spaces = Value::array();
  for (const Value& account : json::Arr(old, "accounts")) {
    spaces.push_back({{"id", json::Str(account, "id")},
                      {"name", json::Str(account, "name")},
                      {"color", json::Str(account, "color")},
                      {"icon", ""},
                      {"active_tab_id", ""}});
  }
  Value tabs = Value::array();
  // Each folder_id is empty because the migrated document starts with an empty folder list.
  for (const Value& tab : json::Arr(old, "tabs")) {
    tabs.push_back({{"id", json::Str(tab, "id")},
                    {"space_id", json::Str(tab, "account_id")},
                    {"folder_id", ""},
                    {"url", json::Str(tab, "url")},
                    {"title", json::Str(tab, "title")},
                    {"favicon_url", json::Str(tab, "favicon_url")},
                    {"pinned", json::Bool(tab, "pinned", false)}});
  }
  // Version 1 had one active tab for the whole window; its space becomes the
  // active space and remembers it as its own active tab.
  const std::string active_tab = json::Str(old, "active_tab_id");
  // Stays empty when no tab has the remembered id; no space then receives an active tab.
  std::string active_space;
  for (const Value& tab : tabs) {
    // get_ref demands a string and does not convert. That holds here because the loops above built
    // these ids with json::Str, whatever the old document contained.
    if (tab["id"].get_ref<const std::string&>() != active_tab) continue;
    active_space = tab["space_id"].get<std::string>();
    for (Value& space : spaces) {
      if (space["id"].get_ref<const std::string&>() == active_space) {
        space["active_tab_id"] = active_tab;
      }
    }
  }
  // Someone upgrading from version 1 has used the browser already.
  Value settings = {{"onboarded", true}};
  // The search template is the only version 1 setting carried over. The others are absent from the
  // new object, so ReadSettings gives them their defaults.
  const std::string search_url = json::Str(json::Obj(old, "settings"), "search_url");
  if (!search_url.empty() && search_url != kDefaultV1Search) {
    settings["search_engine"] = "custom";
    settings["custom_search_url"] = search_url;
  }
  // Copied only when it is a list; a missing member or one of another kind becomes an empty list.
  const Value* purge = json::Get(old, "pending_purge");
  // Marked as version 2, not as the current one, because Migrate carries on from here with the
  // later steps.
  return {{"version", 2},
          {"spaces", std::move(spaces)},
          {"folders", Value::array()},
          {"tabs", std::move(tabs)},
          {"bookmarks", Value::array()},
          {"active_space_id", active_space},
          {"settings", std::move(settings)},
          {"pending_purge", purge && purge->is_array() ? *purge : Value::array()}};
}

void Migrate(Value& root) {
  // A document without a version number counts as version 1.
  int32_t version = json::Int(root, "version", 1);
  // A document with the current number or a higher one is left as it is, and the readers take the
  // members they know.
  if (version >= kWorkspaceDocumentVersion) return;
  if (version <= 1) {
    // The result is a complete new value before it replaces root, so reading from root while
    // building it is fine. Members that MigrateVersion1 does not name are gone afterwards.
    root = MigrateVersion1(root);
    version = 2;
  }
  // Versions 2 to 4 differ only in their number, and in version 5 folders
  // gained parents; older folders all start at the top level.
  if (Value* folders = root.contains("folders") ? &root["folders"] : nullptr;
      folders && folders->is_array()) {
    // The member is looked up with contains first, since indexing a mutable object by a missing
    // key would insert a null. Elements that are not objects are passed over, because a string or
    // number cannot be indexed by key.
    for (Value& folder : *folders) {
      if (folder.is_object()) folder["parent_id"] = "";
    }
  }
  root["version"] = kWorkspaceDocumentVersion;
}

// ---------------------------------------------------------------------------
// Reading

std::vector<std::string> StringElements(const Value& array, bool keep_empty) {
  // Order and duplicates are kept, and elements that are not strings are dropped. For example,
  // ["a", 5, "", "a"] gives "a", "", "a" with keep_empty and "a", "a" without it.
  std::vector<std::string> out;
  for (const Value& element : array) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (keep_empty || !text.empty()) out.push_back(text);
  }
  return out;
}

// A custom search template is used as the address of every search, so only
// a web address with a place for the query is taken from a stored document.
bool IsUsableCustomSearchUrl(const std::string& url) {
  // Searching backwards from position 0 can match only at the very start, so this is a
  // case-sensitive prefix test.
  return url.rfind("http", 0) == 0 && url.find("%s") != std::string::npos;
}

// Starts from a default Settings and hands each field's present value to the JSON reader as the
// fallback, so the defaults live in Settings alone. A new setting needs a line here and one in
// WriteSettings under the same key, or it is lost on the next save.
Settings ReadSettings(const Value& object) {
  Settings s;
  auto text = [&](const char* key, std::string& field) { field = json::Str(object, key, field); };
  auto flag = [&](const char* key, bool& field) { field = json::Bool(object, key, field); };
  text("ui_language", s.ui_language);
  text("region", s.region);
  text("appearance", s.appearance);
  text("theme", s.theme);
  text("wallpaper", s.wallpaper);
  text("search_engine", s.search_engine);
  text("custom_search_url", s.custom_search_url);
  text("startup", s.startup);
  text("external_open", s.external_open);
  text("translate_to", s.translate_to);
  flag("space_tint", s.space_tint);
  flag("sidebar_visible", s.sidebar_visible);
  flag("show_shortcuts", s.show_shortcuts);
  flag("ask_download", s.ask_download);
  flag("onboarded", s.onboarded);
  flag("translate_offer", s.translate_offer);
  flag("auto_update_check", s.auto_update_check);
  s.sidebar_width = json::Int(object, "sidebar_width", s.sidebar_width);
  s.onboarding_version = json::Int(object, "onboarding_version", s.onboarding_version);
  // Anything but exactly "off", including a missing value, means "auto".
  s.web_dark = json::Str(object, "web_dark") == "off" ? "off" : "auto";
  // Unlike the text and flag fields, the lists are assigned outright, with no fallback to what
  // Settings() holds.
  s.web_languages = StringElements(json::Arr(object, "web_languages"), /*keep_empty=*/true);
  s.web_dark_exceptions =
      StringElements(json::Arr(object, "web_dark_exceptions"), /*keep_empty=*/false);
  s.translate_always = StringElements(json::Arr(object, "translate_always"), /*keep_empty=*/false);
  for (const auto& [host, session] : json::Obj(object, "site_sessions").items()) {
    if (!host.empty() && session.is_string()) s.site_sessions[host] = session.get<std::string>();
  }
  ShortcutOverrides shortcuts;
  // An id with an empty list still gets an entry, which keeps it distinct from an id that is not
  // mentioned. An id whose value is not a list is treated as not mentioned.
  for (const auto& [id, keys] : json::Obj(object, "shortcuts").items()) {
    if (keys.is_array()) shortcuts[id] = StringElements(keys, /*keep_empty=*/true);
  }
  s.shortcuts = SanitizeShortcuts(shortcuts);

  // Runs after both search fields are read, since it may change the two together. With the engine
  // "custom" and a template lacking "%s", the template is cleared and the engine returns to the
  // default; with another engine chosen, only the template is cleared.
  if (!IsUsableCustomSearchUrl(s.custom_search_url)) {
    s.custom_search_url.clear();
    if (s.search_engine == "custom") s.search_engine = Settings().search_engine;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Writing

Value StringArray(const std::vector<std::string>& list) {
  // Starting from an explicit array makes an empty list print as [] and not as null.
  Value array = Value::array();
  for (const std::string& text : list) array.push_back(text);
  return array;
}

// The order of the members in the braces does not matter, because the JSON object sorts its keys.
// The names must match those in ReadSettings.
Value WriteSettings(const Settings& s) {
  Value sessions = Value::object();
  for (const auto& [host, session] : s.site_sessions) sessions[host] = session;
  Value shortcuts = Value::object();
  for (const auto& [id, keys] : s.shortcuts) shortcuts[id] = StringArray(keys);
  return {{"ui_language", s.ui_language},
          {"region", s.region},
          {"web_languages", StringArray(s.web_languages)},
          {"appearance", s.appearance},
          {"theme", s.theme},
          {"space_tint", s.space_tint},
          {"wallpaper", s.wallpaper},
          {"search_engine", s.search_engine},
          {"custom_search_url", s.custom_search_url},
          {"startup", s.startup},
          {"sidebar_width", s.sidebar_width},
          {"sidebar_visible", s.sidebar_visible},
          {"show_shortcuts", s.show_shortcuts},
          {"ask_download", s.ask_download},
          {"web_dark", s.web_dark},
          {"web_dark_exceptions", StringArray(s.web_dark_exceptions)},
          {"onboarded", s.onboarded},
          {"onboarding_version", s.onboarding_version},
          {"external_open", s.external_open},
          {"site_sessions", std::move(sessions)},
          {"shortcuts", std::move(shortcuts)},
          {"translate_to", s.translate_to},
          {"translate_offer", s.translate_offer},
          {"translate_always", StringArray(s.translate_always)},
          {"auto_update_check", s.auto_update_check}};
}

// The members of a document and the kind of value each must hold; one of
// another kind is read as missing, which loses what it held.
struct MemberKind {
  const char* member;
  // A pointer to one of the type tests of Value, called on the member that was found.
  bool (Value::*is_kind)() const noexcept;
  // Worded with its article, as DroppedRecordsSummary puts it straight after "is not".
  const char* kind;
};
constexpr MemberKind kMemberKinds[] = {
    {"version", &Value::is_number, "a number"},   {"spaces", &Value::is_array, "a list"},
    {"folders", &Value::is_array, "a list"},              {"tabs", &Value::is_array, "a list"},
    {"bookmarks", &Value::is_array, "a list"},            {"active_space_id", &Value::is_string, "a string"},
    {"settings", &Value::is_object, "an object"},         {"pending_purge", &Value::is_array, "a list"},
};

// Read before any migration, which rebuilds the document and would hide
// members that were there with the wrong kind of value.
void ReadMistypedMembers(const Value& root, WorkspaceReadReport& report) {
  // Cleared first so that a report used for an earlier document carries nothing over.
  report.mistyped.clear();
  for (const MemberKind& member : kMemberKinds) {
    const auto it = root.find(member.member);
    // A missing member is not mistyped; only one that is present with the wrong kind is listed.
    if (it != root.end() && !((*it).*member.is_kind)()) report.mistyped.push_back(member.member);
  }
}

// Runs after the migration, so the accounts of a version 1 document are counted as spaces. An
// element without an id adds an empty string, which keeps the number of ids equal to the number of
// elements.
void ReadRecordIds(const Value& root, WorkspaceReadReport& report) {
  const auto read = [&](const char* member, std::vector<std::string>& ids) {
    ids.clear();
    const auto it = root.find(member);
    if (it == root.end() || !it->is_array()) return;
    for (const Value& record : *it) ids.push_back(json::Str(record, "id"));
  };
  read("spaces", report.space_ids);
  read("folders", report.folder_ids);
  read("tabs", report.tab_ids);
  read("bookmarks", report.bookmark_ids);
}

}  // namespace

std::string DroppedRecordsSummary(const WorkspaceReadReport& read, const WorkspaceData& repaired) {
  std::string summary;
  const auto add = [&](const std::string& part) { summary += (summary.empty() ? "" : "; ") + part; };
  const auto count = [&](const char* kind, const std::vector<std::string>& before, const auto& after) {
    // A multiset, so that duplicates are counted one by one: each kept record can account for only
    // one id of the text. With "a", "a", "b" before and a single "a" after, the first "a" uses up
    // the match, the second "a" and "b" count as dropped, and the result is "2 of 3 tabs". Records
    // are matched by id alone, so one whose id was changed counts as dropped too.
    std::unordered_multiset<std::string> kept;
    for (const auto& record : after) kept.insert(record.id);
    size_t dropped = 0;
    for (const std::string& id : before) {
      auto it = kept.find(id);
      if (it == kept.end()) {
        ++dropped;
      } else {
        kept.erase(it);
      }
    }
    if (dropped > 0) add(std::to_string(dropped) + " of " + std::to_string(before.size()) + " " + kind);
  };
  count("spaces", read.space_ids, repaired.spaces);
  count("folders", read.folder_ids, repaired.folders);
  count("tabs", read.tab_ids, repaired.tabs);
  count("bookmarks", read.bookmark_ids, repaired.bookmarks);
  // A member of the wrong kind has no ids to count, so its loss would not show in the numbers
  // above and is named separately.
  for (const std::string& member : read.mistyped) {
    for (const MemberKind& known : kMemberKinds) {
      if (member == known.member) add("\"" + member + "\" is not " + known.kind);
    }
  }
  return summary;
}

std::string SerializeWorkspace(const WorkspaceData& data) {
  // Written straight into the text, members in sorted order, as the
  // document library would print the same document.
  // Reserved for the whole text: the records' strings plus what the
  // layout adds around them (keys, quotes, indentation), so that it is
  // never moved while it grows.
  size_t size = 4096;
  // Each record adds a flat allowance for layout plus its string lengths: two tabs with 100 bytes
  // of strings each add 600 to the starting 4096.
  for (const Tab& tab : data.tabs) {
    size += 200 + tab.favicon_url.size() + tab.folder_id.size() + tab.id.size() + tab.space_id.size() +
            tab.title.size() + tab.url.size();
  }
  for (const Bookmark& bookmark : data.bookmarks) {
    size += 160 + bookmark.favicon_url.size() + bookmark.id.size() + bookmark.title.size() + bookmark.url.size();
  }
  for (const Folder& folder : data.folders) {
    size += 240 + folder.color.size() + folder.id.size() + folder.name.size() + folder.parent_id.size() +
            folder.proxy.size() + folder.space_id.size();
  }
  size += data.spaces.size() * 400 + data.pending_purge.size() * 64;
  std::string text;
  // Sets aside capacity only; the text is still empty when the writer starts.
  text.reserve(size);
  JsonTextWriter out(text, 2);
  out.BeginObject();
  // Nothing here sorts the keys, so a new member has to be inserted at its alphabetical place,
  // both at this level and inside the records.
  out.Member("active_space_id", data.active_space_id);
  out.Key("bookmarks");
  out.BeginArray();
  for (const Bookmark& bookmark : data.bookmarks) {
    out.BeginObject();
    out.Member("added_at", static_cast<int64_t>(bookmark.added_at));
    out.Member("favicon_url", bookmark.favicon_url);
    out.Member("id", bookmark.id);
    out.Member("title", bookmark.title);
    out.Member("url", bookmark.url);
    out.EndObject();
  }
  out.EndArray();
  out.Key("folders");
  out.BeginArray();
  for (const Folder& folder : data.folders) {
    out.BeginObject();
    out.Member("collapsed", folder.collapsed);
    out.Member("color", folder.color);
    out.Member("id", folder.id);
    out.Member("isolated", folder.isolated);
    out.Member("name", folder.name);
    out.Member("parent_id", folder.parent_id);
    out.Member("proxy", folder.proxy);
    out.Member("space_id", folder.space_id);
    out.EndObject();
  }
  out.EndArray();
  out.Key("pending_purge");
  out.BeginArray();
  for (const std::string& id : data.pending_purge) out.String(id);
  out.EndArray();
  out.Key("settings");
  // The settings are built as a JSON value first, which brings their keys into order without care
  // at this point.
  out.Value(WriteSettings(data.settings));
  out.Key("spaces");
  out.BeginArray();
  for (const Space& space : data.spaces) {
    out.BeginObject();
    out.Member("active_tab_id", space.active_tab_id);
    out.Member("color", space.color);
    out.Member("icon", space.icon);
    out.Member("id", space.id);
    out.Member("name", space.name);
    out.Member("proxy", space.proxy);
    out.EndObject();
  }
  out.EndArray();
  out.Key("tabs");
  out.BeginArray();
  for (const Tab& tab : data.tabs) {
    out.BeginObject();
    out.Member("favicon_url", tab.favicon_url);
    out.Member("folder_id", tab.folder_id);
    out.Member("id", tab.id);
    out.Member("pinned", tab.pinned);
    out.Member("space_id", tab.space_id);
    out.Member("title", tab.title);
    out.Member("url", tab.url);
    out.EndObject();
  }
  out.EndArray();
  // Written as the current version whatever the document was read from, so Migrate leaves the
  // saved text alone the next time.
  out.Member("version", static_cast<int64_t>(kWorkspaceDocumentVersion));
  out.EndObject();
  return text;
}

std::optional<WorkspaceData> ParseWorkspace(std::string_view text, WorkspaceReadReport* report) {
  Value root = json::ParseRepairingUtf8(text);
  // Returns before the report is touched, so a caller's report keeps its earlier contents when
  // there is no document.
  if (!root.is_object()) return std::nullopt;
  // The order of these steps matters: kinds are checked on the document as stored, ids are
  // collected once it has the current shape, and the fields are read last.
  if (report) ReadMistypedMembers(root, *report);
  Migrate(root);
  if (report) ReadRecordIds(root, *report);

  WorkspaceData data;
  // Each element becomes a record, even with an empty or repeated id or a reference to nothing.
  // Dropping such records is left to the later repair, and DroppedRecordsSummary can then compare
  // against the full list.
  for (const Value& record : json::Arr(root, "spaces")) {
    Space space;
    space.id = json::Str(record, "id");
    space.name = json::Str(record, "name");
    space.color = json::Str(record, "color");
    space.icon = json::Str(record, "icon");
    space.active_tab_id = json::Str(record, "active_tab_id");
    space.proxy = json::Str(record, "proxy");
    data.spaces.push_back(std::move(space));
  }
  for (const Value& record : json::Arr(root, "folders")) {
    Folder folder;
    folder.id = json::Str(record, "id");
    folder.space_id = json::Str(record, "space_id");
    folder.name = json::Str(record, "name");
    folder.collapsed = json::Bool(record, "collapsed", false);
    folder.isolated = json::Bool(record, "isolated", false);
    folder.color = json::Str(record, "color");
    folder.parent_id = json::Str(record, "parent_id");
    folder.proxy = json::Str(record, "proxy");
    data.folders.push_back(std::move(folder));
  }
  for (const Value& record : json::Arr(root, "tabs")) {
    Tab tab;
    tab.id = json::Str(record, "id");
    tab.space_id = json::Str(record, "space_id");
    tab.folder_id = json::Str(record, "folder_id");
    tab.url = json::Str(record, "url");
    tab.title = json::Str(record, "title");
    tab.favicon_url = json::Str(record, "favicon_url");
    tab.pinned = json::Bool(record, "pinned", false);
    data.tabs.push_back(std::move(tab));
  }
  for (const Value& record : json::Arr(root, "bookmarks")) {
    Bookmark bookmark;
    bookmark.id = json::Str(record, "id");
    bookmark.url = json::Str(record, "url");
    bookmark.title = json::Str(record, "title");
    bookmark.favicon_url = json::Str(record, "favicon_url");
    // Read as 64 bits, matching the width SerializeWorkspace writes.
    bookmark.added_at = json::Int64(record, "added_at");
    data.bookmarks.push_back(std::move(bookmark));
  }
  // Taken as stored, without checking that a space with this id was read.
  data.active_space_id = json::Str(root, "active_space_id");
  data.settings = ReadSettings(json::Obj(root, "settings"));
  // Empty strings are kept here; only elements that are not strings are left out.
  data.pending_purge = StringElements(json::Arr(root, "pending_purge"), /*keep_empty=*/true);
  return data;
}

}  // namespace zelto::core
