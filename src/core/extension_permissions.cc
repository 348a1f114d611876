/*
 * Answers what an extension may see and which of its files a page may load. Grants are read from
 * the manifest once per extension and kept in a cache that the caller owns. MatchesPattern splits
 * a pattern and an address into scheme, host and path and leaves the path to Glob, which also
 * matches the file lists in IsWebAccessible.
 */
#include "core/extension_permissions.h"

#include "core/ascii.h"
#include "core/extensions.h"
#include "core/files.h"
#include "core/json.h"

namespace zelto::core {
namespace {

// Letter case is folded for ASCII only, whatever locale the toolkit set:
// schemes and hosts are ASCII, and a byte of a UTF-8 sequence must never
// match another byte.
bool SameLetter(char a, char b) { return AsciiLower(a) == AsciiLower(b); }

bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

ExtPermissionSet ReadPermissions(const std::string& folder) {
  ExtPermissionSet set;
  std::string text = ReadFile(folder + "/manifest.json").value_or("{}");
  json::Value manifest = json::Parse(text);
  // Manifest version 2 mixes host patterns into "permissions", while version 3 gives them a key of
  // their own, so both keys go through the same sorting.
  for (const char* key : {"permissions", "host_permissions"}) {
    for (const json::Value& grant : json::Arr(manifest, key)) {
      if (!grant.is_string()) continue;
      const auto& name = grant.get_ref<const std::string&>();
      if (name == "tabs") {
        set.tabs = true;
      } else if (name == "activeTab") {
        // Anything with "://" is kept as a host pattern without checking its form; MatchesPattern
        // judges it later. Other named permissions are dropped.
        set.active_tab = true;
      } else if (name == "<all_urls>" || name.find("://") != std::string::npos) {
        set.host_patterns.push_back(name);
      }
    }
  }
  return set;
}

const ExtPermissionSet& CachedPermissions(std::map<std::string, ExtPermissionSet>& cache,
                                          const ExtensionRegistry& registry, const std::string& id) {
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  ExtPermissionSet set;
  if (const ExtensionInfo* entry = registry.Find(id)) set = ReadPermissions(entry->dir);
  // References to std::map elements survive later insertions, so the returned set stays valid
  // while its entry remains in the cache.
  return cache.emplace(id, std::move(set)).first->second;
}

bool MatchesPattern(std::string_view pattern, std::string_view address) {
  size_t address_split = address.find("://");
  if (address_split == std::string_view::npos) return false;
  std::string address_scheme = AsciiLowered(address.substr(0, address_split));
  // Addresses such as "about:blank" have no "://" and were turned down above, so even this pattern
  // does not take them.
  if (pattern == "<all_urls>") return IsWebScheme(address_scheme) || address_scheme == "file";

  size_t pattern_split = pattern.find("://");
  if (pattern_split == std::string_view::npos) return false;
  std::string pattern_scheme = AsciiLowered(pattern.substr(0, pattern_split));
  if (pattern_scheme == "*" ? !IsWebScheme(address_scheme) : pattern_scheme != address_scheme) {
    return false;
  }

  std::string_view pattern_rest = pattern.substr(pattern_split + 3);
  std::string_view address_rest = address.substr(address_split + 3);
  size_t pattern_slash = pattern_rest.find('/');
  // The address's authority ends at its path, query or fragment, whichever
  // comes first, so "https://evil.com?.b.com" has the host "evil.com".
  size_t address_slash = address_rest.find_first_of("/?#");
  std::string pattern_host = AsciiLowered(pattern_rest.substr(0, pattern_slash));
  std::string_view pattern_path =
      pattern_slash == std::string_view::npos ? "/*" : pattern_rest.substr(pattern_slash);
  std::string address_host = AsciiLowered(address_rest.substr(0, address_slash));
  std::string address_path =
      address_slash == std::string_view::npos ? "/" : std::string(address_rest.substr(address_slash));
  if (address_path.front() != '/') address_path.insert(0, "/");

  size_t at = address_host.rfind('@');
  if (at != std::string::npos) address_host.erase(0, at + 1);
  if (address_host.find(']') == std::string::npos) {
    size_t colon = address_host.rfind(':');
    if (colon != std::string::npos) address_host.erase(colon);
  }

  bool host_matches = pattern_host == "*" || pattern_host == address_host;
  if (!host_matches && pattern_host.starts_with("*.")) {
    std::string_view suffix = std::string_view(pattern_host).substr(2);
    host_matches = address_host == suffix ||
                   (address_host.size() > suffix.size() &&
                    std::string_view(address_host).ends_with(std::string(".") + std::string(suffix)));
  }
  return host_matches && Glob(pattern_path, address_path);
}

// Walks both texts once and, on a mismatch, returns to the latest "*" and lets it take one more
// character. Earlier stars need no second try, since their shortest match leaves the most text for
// the rest. For "*ab" on "aab" the first try fails at the second "a"; the star then takes one "a"
// and "ab" fits.
bool Glob(std::string_view pattern, std::string_view text) {
  size_t i = 0;
  size_t k = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (k < text.size()) {
    // The star is tested before the letters, so a "*" in the pattern is a wildcard even where the
    // text holds a "*" too.
    if (i < pattern.size() && pattern[i] == '*') {
      star = i++;
      star_text = k;
    } else if (i < pattern.size() && SameLetter(pattern[i], text[k])) {
      ++i;
      ++k;
    } else if (star == std::string_view::npos) {
      return false;
    } else {
      k = ++star_text;
      i = star + 1;
    }
  }
  while (i < pattern.size() && pattern[i] == '*') ++i;
  return i == pattern.size();
}

bool IsWebAccessible(const json::Value& manifest, std::string_view path, std::string_view page_url) {
  auto lists = [&](const json::Value& resources) {
    for (const json::Value& resource : resources) {
      if (!resource.is_string()) continue;
      std::string_view glob = resource.get_ref<const std::string&>();
      while (glob.starts_with('/')) glob.remove_prefix(1);
      // A glob that was nothing but slashes is empty by now and lists nothing.
      if (!glob.empty() && Glob(glob, path)) return true;
    }
    return false;
  };
  const json::Value& declared = json::Arr(manifest, "web_accessible_resources");
  // Version 2 lists have no page condition, so `page_url` plays no part there. A manifest without
  // a version is treated as version 2.
  if (json::Int(manifest, "manifest_version", 2) < 3) return lists(declared);
  for (const json::Value& group : declared) {
    // File and page must be accepted by the same group; a file listed in one group and a page
    // matched in another do not add up.
    if (!group.is_object() || !lists(json::Arr(group, "resources"))) continue;
    for (const json::Value& pattern : json::Arr(group, "matches")) {
      if (pattern.is_string() && MatchesPattern(pattern.get<std::string>(), page_url)) return true;
    }
  }
  return false;
}

}  // namespace zelto::core
