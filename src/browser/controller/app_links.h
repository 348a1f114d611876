// The pairs of URL scheme and page origin whose links to another application
// the user allowed for good, kept in "app-links.json" in the data directory.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zelto {

class AppLinks {
 public:
  // `data_dir` is the controller's, which may still change before the first
  // use (the start sets it, tests replace it).
  explicit AppLinks(const std::filesystem::path& data_dir);

  // The page's origin as the allow-list keys it: scheme, "://" and the host
  // with its port, in the page URL's own case. User name and password are
  // left out, so the file never holds credentials; an address without "://"
  // has no origin.
  static std::string OriginOf(std::string_view url);

  // Whether links of `scheme` from pages of `origin` open without asking.
  bool Allowed(const std::string& scheme, const std::string& origin);
  // Remembers the answer for the origin of `page` and rewrites the file;
  // nothing is remembered for a page without an origin.
  void Allow(const std::string& scheme, const std::string& page);
  // The pairs as [{"scheme", "origin"}] sorted.
  json::Value List();
  // Removes one pair (with an empty origin, also a key that is only the
  // scheme) and rewrites the file when it held it.
  void Revoke(const std::string& scheme, const std::string& origin);

 private:
  void Load();
  void Save();
  std::filesystem::path File() const;

  const std::filesystem::path& data_dir_;
  // "scheme origin" keys.
  std::set<std::string> keys_;
  bool loaded_ = false;
};

}  // namespace zelto
