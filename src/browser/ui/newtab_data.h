// The data of the new-tab page: one JSON document for every space and every
// account folder, describing that session's page (its name and colour, the
// search engine, up to eight shortcuts from the bookmarks and the space's
// most visited sites, the display settings and the localisation bundle).
// The new-tab origin serves the document of a tab's session as "data.js";
// the controller rebuilds them after every state push and stores each one
// under its space or folder id.
#pragma once

#include <string>
#include <vector>

#include "core/history.h"
#include "core/json.h"
#include "core/workspace.h"

namespace zelto::newtab {

// The most shortcuts a page shows, and how many top sites are asked for to
// fill them after the bookmarks.
inline constexpr size_t kMaxShortcuts = 8;
inline constexpr size_t kTopSitesAsked = 16;

struct Document {
  std::string id;    // the space or account folder id
  std::string text;  // compact JSON, non-ASCII as it is, bad UTF-8 replaced
};

// The documents in workspace order: each space, followed by its account
// folders (`core::Workspace::AccountsOf`). Plain folders get none; their tabs
// use the document of their session. Reads the localisation bundle.
std::vector<Document> BuildDocuments(const core::Workspace& workspace, const core::History& history);

// The shortcuts of one space: bookmarks first, in bookmark order, then the
// space's top sites, one per display host, at most kMaxShortcuts.
json::Value Shortcuts(const core::Workspace& workspace, const core::History& history,
                      const std::string& space_id);

// The script run in an open new-tab page when the language changed; a page
// that does not define the function ignores it.
std::string LocaleScript(const json::Value& bundle);

// The script run in an open new-tab page when its document changed (its
// space renamed, its shortcuts or appearance changed).
std::string DataScript(const std::string& document_text);

}  // namespace zelto::newtab
