/*
 * Remembers which page origins may open links of which application scheme. Each permission is one
 * string, the scheme, a space and the origin, kept in a set that is stored as a JSON array in the
 * data folder. The lookups and changes all load the file on first use, and a change writes the
 * whole set back. Origins are compared as plain text, so both sides have to come in the form
 * OriginOf gives.
 */
#include "browser/controller/app_links.h"

#include <optional>

#include "core/files.h"
#include "engine/logging.h"

namespace zelto {
namespace {

constexpr char kAllowedFile[] = "app-links.json";

std::string AllowKey(const std::string& scheme, const std::string& origin) { return scheme + " " + origin; }

}  // namespace

AppLinks::AppLinks(const std::filesystem::path& data_dir) : data_dir_(data_dir) {}

std::string AppLinks::OriginOf(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return "";
  const size_t start = separator + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, start)) + std::string(authority);
}

std::filesystem::path AppLinks::File() const { return data_dir_ / kAllowedFile; }

void AppLinks::Load() {
  if (loaded_) return;
  // Set before reading, so a missing or damaged file is tried once and the copy of a damaged one
  // is made once.
  loaded_ = true;
  const std::string path = File().string();
  std::optional<std::string> text = core::ReadFile(path);
  if (!text) return;
  const json::Value list = json::Parse(*text);
  if (!list.is_array()) {
    // The next remembered answer rewrites the file, so a damaged one is
    // kept aside first.
    const std::string copy = core::KeepCorruptCopy(path, *text);
    LOG(WARNING) << kAllowedFile << " is damaged; starting with no allowed application links"
                 << (copy.empty() ? std::string() : "; a copy is kept as \"" + copy + "\"");
    return;
  }
  for (const json::Value& item : list) {
    // Items that are not strings are skipped, and the next save leaves them out of the file.
    if (item.is_string()) keys_.insert(item.get<std::string>());
  }
}

void AppLinks::Save() {
  json::Value list = json::Value::array();
  for (const std::string& key : keys_) list.push_back(key);
  // Invalid UTF-8 in a key is written as replacement characters; the default handler would throw.
  core::WriteFileAtomic(File().string(), list.dump(1, ' ', false, json::Value::error_handler_t::replace));
}

// Takes an origin, while Allow takes the full page address and reduces it itself.
bool AppLinks::Allowed(const std::string& scheme, const std::string& origin) {
  Load();
  return keys_.count(AllowKey(scheme, origin)) > 0;
}

void AppLinks::Allow(const std::string& scheme, const std::string& page) {
  const std::string origin = OriginOf(page);
  // Without this check, one answer on a page with no origin would be stored under an empty origin
  // and hold for all such pages.
  if (origin.empty()) return;
  // Loading comes before the insert because Save writes the set alone; otherwise the permissions
  // already in the file would be lost.
  Load();
  keys_.insert(AllowKey(scheme, origin));
  Save();
}

json::Value AppLinks::List() {
  Load();
  json::Value list = json::Value::array();
  for (const std::string& key : keys_) {
    // Keys were written as scheme, one space and origin; a hand-edited key
    // without the space still shows, as a scheme with no origin.
    const size_t space = key.find(' ');
    list.push_back({{"scheme", key.substr(0, space)},
                    {"origin", space == std::string::npos ? std::string() : key.substr(space + 1)}});
  }
  return list;
}

void AppLinks::Revoke(const std::string& scheme, const std::string& origin) {
  Load();
  size_t removed = keys_.erase(AllowKey(scheme, origin));
  // Such a key is the bare scheme, while AllowKey with an empty origin ends in a space, so the
  // entry that List shows without an origin needs its own erase.
  if (origin.empty()) removed += keys_.erase(scheme);
  if (removed == 0) return;
  Save();
}

}  // namespace zelto
