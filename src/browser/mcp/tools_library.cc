// The library tool: the workspace's bookmarks, the per-space browsing
// history and the downloads of this run, read and changed through the
// controller. It never waits.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "browser/mcp/tools.h"

namespace zelto {
namespace {

// Applies when "limit" is missing. The tool's schema states the same number in its description, so
// the two change together.
constexpr int32_t kDefaultLimit = 50;
// Larger requests are cut down silently: a limit of 10000 behaves like 500.
constexpr int32_t kMaxLimit = 500;

// Leading blanks skipped, then decimal digits up to the first other
// character, 0 without any; only the low 32 bits are kept.
uint32_t DownloadIdFrom(const std::string& text) {
  // For example, "  42abc" gives 42, while "-7" gives 0 because the minus sign is no digit. The
  // cast in the loop below is needed since std::isspace is undefined for negative char values,
  // which bytes above 127 can be.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint32_t id = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Unsigned arithmetic wraps around by definition, so a long number is no error: "4294967298"
    // is 2 more than 2^32 and gives 2.
    id = id * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return id;
}

// Title and URL are joined with a blank before the search, so a query may match in either or run
// across both. The space id is not consulted.
void ListBookmarks(McpToolCall& call, size_t limit) {
  const std::string query = json::Str(call.arguments, "query", "");
  json::Value bookmarks = json::Value::array();
  for (const core::Bookmark& bookmark : call.controller->workspace().data.bookmarks) {
    // Counts the matches collected so far, not the bookmarks looked at, so a late match is still
    // found when earlier entries were filtered out.
    if (bookmarks.size() >= limit) break;
    // Compared byte for byte, so letter case matters here, unlike the
    // history search.
    if (!query.empty() && (bookmark.title + " " + bookmark.url).find(query) == std::string::npos) continue;
    bookmarks.push_back({{"addedAt", bookmark.added_at},
                         {"id", bookmark.id},
                         {"title", bookmark.title},
                         {"url", bookmark.url}});
  }
  call.reply(ToolResult(json::Value{{"bookmarks", std::move(bookmarks)}, {"ok", true}}, false));
}

// Leaves matching and limiting to the history's own search. The entries come back as pointers and
// are read out at once, before anything can change the history.
void ListHistory(McpToolCall& call, size_t limit) {
  const std::string space_id = json::Str(call.arguments, "spaceId", "");
  const std::string query = json::Str(call.arguments, "query", "");
  json::Value history = json::Value::array();
  for (const core::HistoryEntry* entry : call.controller->history().Search(query, limit, space_id)) {
    history.push_back({{"lastVisit", entry->last_visit},
                       {"spaceId", entry->space},
                       {"title", entry->title},
                       {"url", entry->url},
                       {"visits", entry->visit_count}});
  }
  call.reply(ToolResult(json::Value{{"history", std::move(history)}, {"ok", true}}, false));
}

// Every download of the list, whatever the limit: the list itself is short.
void ListDownloads(McpToolCall& call) {
  json::Value downloads = json::Value::array();
  for (const McpDownload& download : call.controller->Downloads()) {
    downloads.push_back({{"finishedAt", download.finished},
                         {"id", download.id},
                         {"name", download.name},
                         {"path", download.path},
                         {"percent", download.percent},
                         {"received", download.received},
                         {"state", download.state},
                         {"total", download.total},
                         {"url", download.url}});
  }
  call.reply(ToolResult(json::Value{{"downloads", std::move(downloads)}, {"ok", true}}, false));
}

// Answers for changes whose outcome is not examined: removing an id that does not exist is also
// answered with "ok": true.
void Done(McpToolCall& call) { call.reply(ToolResult(json::Value{{"ok", true}}, false)); }

}  // namespace

// Chooses by section first, then by action. Within a known section, an action without a branch of
// its own falls through to the listing, so "list" and "search" are the same and differ only by the
// query. An unknown section is an error.
void RunLibraryTool(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  McpController& controller = *call.controller;
  const std::string section = json::Str(arguments, "section", "bookmarks");
  const std::string action = json::Str(arguments, "action", "list");
  // Clamped while still signed: a limit of -5 becomes 1, whereas casting it first would give a
  // huge size_t. The bounds share the type int32_t because std::clamp takes a single type.
  const size_t limit =
      static_cast<size_t>(std::clamp(json::Int(arguments, "limit", kDefaultLimit), int32_t{1}, kMaxLimit));

  if (section == "bookmarks") {
    if (action == "add") {
      const std::string url = json::Str(arguments, "url", "");
      // The URL is the only mandatory part of a new bookmark; a missing title is passed on as an
      // empty string.
      if (url.empty()) {
        call.reply(ToolError("Missing bookmark 'url'"));
        return;
      }
      const std::string id = controller.AddBookmark(url, json::Str(arguments, "title", ""));
      call.reply(ToolResult(json::Value{{"bookmarkId", id}, {"ok", true}}, false));
    } else if (action == "remove") {
      controller.RemoveBookmark(json::Str(arguments, "id", ""));
      Done(call);
    } else {
      ListBookmarks(call, limit);
    }
  } else if (section == "history") {
    if (action == "remove") {
      controller.RemoveHistory(json::Str(arguments, "url", ""), json::Str(arguments, "spaceId", ""));
      Done(call);
    } else if (action == "clear") {
      controller.ClearHistory(json::Str(arguments, "spaceId", ""));
      Done(call);
    } else {
      ListHistory(call, limit);
    }
  } else if (section == "downloads") {
    if (action == "cancel") {
      // The id arrives as text and is converted here. Text without leading digits becomes 0 and is
      // passed on like any other id.
      controller.CancelDownload(DownloadIdFrom(json::Str(arguments, "id", "")));
      Done(call);
    } else if (action == "clear") {
      controller.ClearDownloads();
      Done(call);
    } else {
      ListDownloads(call);
    }
  } else {
    call.reply(ToolError("Unknown library section: " + section));
  }
}

}  // namespace zelto
