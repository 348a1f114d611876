// The browsing history: which web pages the user visited in which space, with
// title, visit count and time of the latest visit, and its file
// "history.json". The controller holds one History by value and uses it on
// the UI thread only; the class has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::core {

// One visited page in one space.
struct HistoryEntry {
  // An http or https URL, stored without user name or password.
  std::string url;
  // May be empty.
  std::string title;
  // The id of the space the page was visited in; the empty id is a value of
  // its own.
  std::string space;
  // Unix seconds of the latest visit.
  int64_t last_visit = 0;
  int32_t visit_count = 1;
};

class History {
 public:
  // The most entries the list holds after a visit, and what it is cut to
  // when a new entry passes that. Cutting well below the cap means the sort
  // that goes with a cut happens once per several hundred new pages.
  static constexpr size_t kMaxEntries = 5000;
  static constexpr size_t kEntriesAfterTrim = 4500;

  // Counts a visit of `url` in `space` at `now` (Unix seconds). Only http and
  // https URLs are recorded; user name and password are dropped from the URL
  // first so that they never reach the file or the history list. An empty
  // title keeps the title known from an earlier visit.
  void AddVisit(std::string_view url, std::string_view title, std::string_view space, int64_t now);

  // Sets the title of the entry of (`url`, `space`) when there is one and
  // `title` is not empty.
  void UpdateTitle(std::string_view url, std::string_view space, std::string_view title);

  // Entries of `space` (of every space when it is empty) whose URL or title
  // contains `query` without regard to ASCII letter case, newest first, at
  // most `limit` of them. An empty query matches every entry. The pointers
  // stay valid until the history changes next.
  std::vector<const HistoryEntry*> Search(std::string_view query, size_t limit,
                                          std::string_view space) const;

  // The most visited sites of `space` (exactly that space; the empty id
  // selects the entries recorded without a space), one entry per display
  // host, at most `limit` of them. The pointers stay valid until the history
  // changes next.
  std::vector<const HistoryEntry*> TopSites(std::string_view space, size_t limit) const;

  // Removes every entry last visited at or after `since`.
  void ClearSince(int64_t since);
  // Removes every entry of `space`.
  void ClearSpace(std::string_view space);
  // Removes every entry of (`url`, `space`).
  void Remove(std::string_view url, std::string_view space);

  // The compact text of "history.json", entries in list order.
  std::string Serialize() const;

  // Reads the text of "history.json". Only text that is not a JSON object at
  // all gives nothing; damaged members fall back to defaults and entries that
  // are not web pages are dropped.
  static std::optional<History> Parse(std::string_view text);

  // In storage order: visits append, a cut leaves the list newest first.
  std::vector<HistoryEntry> entries;
};

}  // namespace zelto::core
