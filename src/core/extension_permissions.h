// What an extension may see of tabs, and the two pattern languages used with
// tabs: Chrome match patterns and simple case-insensitive globs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zelto::core {

class ExtensionRegistry;

// The grants of one extension's manifest that decide whether it sees a tab's
// address, title and icon.
struct ExtPermissionSet {
  // Host permissions in manifest order ("permissions", then
  // "host_permissions"); duplicates kept.
  std::vector<std::string> host_patterns;
  bool tabs = false;
  bool active_tab = false;
};

// Reads the grants from "manifest.json" in `folder`. An unreadable or invalid
// manifest grants nothing.
ExtPermissionSet ReadPermissions(const std::string& folder);

// The grants of extension `id`, read from its registered folder the first
// time they are asked for and then kept in `cache` for the life of the
// process, so a manifest is parsed once however many tabs are described. An
// id without registry entry gets an empty set, kept like any other.
const ExtPermissionSet& CachedPermissions(std::map<std::string, ExtPermissionSet>& cache,
                                          const ExtensionRegistry& registry, const std::string& id);

// Whether `address` lies within the Chrome match pattern `pattern`
// ("<all_urls>", or scheme://host/path with "*" wildcards). Scheme, host and
// path compare without regard to case; user information and the port of the
// address are ignored, while a port in the pattern is kept and so never
// matches.
bool MatchesPattern(std::string_view pattern, std::string_view address);

// A whole-text match where "*" stands for any run of characters and every
// other character compares without regard to case.
bool Glob(std::string_view pattern, std::string_view text);

// Whether a web page at `page_url` may load the extension's file `path`
// (relative to its folder, without a leading slash): the manifest's
// "web_accessible_resources" lists it, as path globs (manifest version 2) or
// as objects whose "resources" list it and whose "matches" take the page.
bool IsWebAccessible(const json::Value& manifest, std::string_view path, std::string_view page_url);

}  // namespace zelto::core
