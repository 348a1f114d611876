#include "core/history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/ascii.h"
#include "core/json.h"
#include "core/url_input.h"

namespace zelto::core {
namespace {

bool IsRecordable(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// `url` without the user name and password of its authority. People paste
// addresses with credentials in them; the history must not keep those where
// the history sheet, the new-tab page and agents can read them.
std::string WithoutUserInfo(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  size_t authority_begin = separator + 3;
  // Web URL parsers end the authority at a backslash as well, so a "@" after
  // one belongs to the path and must stay.
  size_t authority_end = url.find_first_of("/?#\\", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  size_t at = url.substr(authority_begin, authority_end - authority_begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string stripped(url.substr(0, authority_begin));
  stripped += url.substr(authority_begin + at + 1);
  return stripped;
}

// Whether `lowered_needle` occurs in `haystack` with the haystack's ASCII
// letters lowered. Compares in place so that a search over thousands of
// entries allocates nothing per entry.
bool ContainsIgnoringAsciiCase(std::string_view haystack, std::string_view lowered_needle) {
  auto found = std::search(haystack.begin(), haystack.end(), lowered_needle.begin(), lowered_needle.end(),
                           [](char h, char n) { return AsciiLower(h) == n; });
  return found != haystack.end();
}

// Entries with equal keys keep their list order (pointers into one vector
// compare in list order), so results do not change from one call to the next.
bool NewerFirst(const HistoryEntry* a, const HistoryEntry* b) {
  if (a->last_visit != b->last_visit) return a->last_visit > b->last_visit;
  return a < b;
}

bool MoreVisitedFirst(const HistoryEntry* a, const HistoryEntry* b) {
  if (a->visit_count != b->visit_count) return a->visit_count > b->visit_count;
  return NewerFirst(a, b);
}

}  // namespace

void History::AddVisit(std::string_view url, std::string_view title, std::string_view space, int64_t now) {
  if (!IsRecordable(url)) return;
  std::string stored_url = WithoutUserInfo(url);
  for (HistoryEntry& entry : entries) {
    if (entry.url == stored_url && entry.space == space) {
      ++entry.visit_count;
      entry.last_visit = now;
      if (!title.empty()) entry.title = std::string(title);
      return;
    }
  }
  entries.push_back(HistoryEntry{std::move(stored_url), std::string(title), std::string(space), now, 1});
  if (entries.size() > kMaxEntries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.last_visit > b.last_visit; });
    entries.resize(kEntriesAfterTrim);
  }
}

void History::UpdateTitle(std::string_view url, std::string_view space, std::string_view title) {
  if (title.empty()) return;
  std::string stored_url = WithoutUserInfo(url);
  for (HistoryEntry& entry : entries) {
    if (entry.url == stored_url && entry.space == space) {
      entry.title = std::string(title);
      return;
    }
  }
}

std::vector<const HistoryEntry*> History::Search(std::string_view query, size_t limit,
                                                 std::string_view space) const {
  std::vector<const HistoryEntry*> matches;
  if (limit == 0) return matches;
  std::string lowered_query = AsciiLowered(query);
  for (const HistoryEntry& entry : entries) {
    if (!space.empty() && entry.space != space) continue;
    if (lowered_query.empty() || ContainsIgnoringAsciiCase(entry.url, lowered_query) ||
        ContainsIgnoringAsciiCase(entry.title, lowered_query)) {
      matches.push_back(&entry);
    }
  }
  if (matches.size() > limit) {
    std::partial_sort(matches.begin(), matches.begin() + static_cast<ptrdiff_t>(limit), matches.end(),
                      NewerFirst);
    matches.resize(limit);
  } else {
    std::sort(matches.begin(), matches.end(), NewerFirst);
  }
  return matches;
}

std::vector<const HistoryEntry*> History::TopSites(std::string_view space, size_t limit) const {
  std::vector<const HistoryEntry*> candidates;
  for (const HistoryEntry& entry : entries) {
    if (entry.space == space) candidates.push_back(&entry);
  }
  std::sort(candidates.begin(), candidates.end(), MoreVisitedFirst);
  std::vector<const HistoryEntry*> sites;
  std::unordered_set<std::string> taken_hosts;
  for (const HistoryEntry* entry : candidates) {
    if (sites.size() >= limit) break;
    if (taken_hosts.insert(DisplayHost(entry->url)).second) sites.push_back(entry);
  }
  return sites;
}

void History::ClearSince(int64_t since) {
  std::erase_if(entries, [since](const HistoryEntry& entry) { return entry.last_visit >= since; });
}

void History::ClearSpace(std::string_view space) {
  std::erase_if(entries, [space](const HistoryEntry& entry) { return entry.space == space; });
}

void History::Remove(std::string_view url, std::string_view space) {
  std::string stored_url = WithoutUserInfo(url);
  std::erase_if(entries, [&](const HistoryEntry& entry) {
    return entry.space == space && entry.url == stored_url;
  });
}

std::string History::Serialize() const {
  json::Value list = json::Value::array();
  for (const HistoryEntry& entry : entries) {
    list.push_back(json::Value{{"u", entry.url},
                               {"t", entry.title},
                               {"s", entry.space},
                               {"v", entry.last_visit},
                               {"n", entry.visit_count}});
  }
  json::Value document{{"entries", std::move(list)}, {"version", 1}};
  // Titles come from web pages and may hold broken UTF-8; replacing it keeps
  // the file readable instead of failing the save.
  return document.dump(-1, ' ', /*ensure_ascii=*/false, json::Value::error_handler_t::replace);
}

std::optional<History> History::Parse(std::string_view text) {
  json::Value document = json::ParseRepairingUtf8(text);
  if (!document.is_object()) return std::nullopt;
  History history;
  for (const json::Value& element : json::Arr(document, "entries")) {
    HistoryEntry entry;
    entry.url = json::Str(element, "u");
    if (!IsRecordable(entry.url)) continue;
    // Files written before user names were dropped may still hold them.
    entry.url = WithoutUserInfo(entry.url);
    entry.title = json::Str(element, "t");
    entry.space = json::Str(element, "s");
    entry.last_visit = json::Int64(element, "v");
    entry.visit_count = json::Int(element, "n", 1);
    history.entries.push_back(std::move(entry));
  }
  return history;
}

}  // namespace zelto::core
