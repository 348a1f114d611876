#include "browser/controller/find_session.h"

namespace zelto {
namespace {

constexpr guint kMaxMatches = 1000;
// The current match of a new backward search, until the count arrives.
constexpr int32_t kLastMatch = -1;

// The engine marks the current match as the page's selection, which it
// draws in its faint grey while the find bar has the keyboard focus. While
// find runs, the page's selection takes the usual match yellow instead.
constexpr char kMatchStyle[] =
    "::selection { background-color: #FFD23F !important; color: #1C1C1F !important; }";

WebKitUserStyleSheet* MatchStyleSheet() {
  static WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(kMatchStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                  nullptr, nullptr);
  return sheet;
}

// The content manager that carries the match style now, or null; cleared
// by GLib when that manager goes.
gpointer styled_manager = nullptr;

void RemoveMatchStyle() {
  if (!styled_manager) return;
  auto* manager = static_cast<WebKitUserContentManager*>(styled_manager);
  webkit_user_content_manager_remove_style_sheet(manager, MatchStyleSheet());
  g_object_remove_weak_pointer(G_OBJECT(manager), &styled_manager);
  styled_manager = nullptr;
}

void AddMatchStyle(WebKitWebView* browser) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(browser);
  if (!manager || manager == styled_manager) return;
  RemoveMatchStyle();
  webkit_user_content_manager_add_style_sheet(manager, MatchStyleSheet());
  styled_manager = manager;
  g_object_add_weak_pointer(G_OBJECT(manager), &styled_manager);
}

}  // namespace

FindSession::FindSession(std::unique_ptr<FindHost> host) : host_(std::move(host)) {}

FindSession::~FindSession() = default;

void FindSession::Report(bool final_update) {
  host_->ShowFindResult(json::Value{{"count", find_count_}, {"active", find_active_}, {"final", final_update}});
}

void FindSession::FindInPage(const std::string& text, bool forward, bool find_next) {
  WebKitWebView* browser = host_->ActiveBrowser();
  if (!browser) return;
  WebKitFindController* finder = webkit_web_view_get_find_controller(browser);
  if (text.empty()) {
    StopFind();
    Report(true);
    return;
  }
  guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  if (find_next && text == find_query_ && find_count_ > 0) {
    // Stepping: the engine moves the highlight, the index follows it.
    find_active_ = forward ? find_active_ % find_count_ + 1 : (find_active_ <= 1 ? find_count_ : find_active_ - 1);
    if (forward) {
      webkit_find_controller_search_next(finder);
    } else {
      webkit_find_controller_search_previous(finder);
    }
    Report(true);
    return;
  }
  find_query_ = text;
  AddMatchStyle(browser);
  // A search backwards starts at the last match, which the count names.
  find_active_ = forward ? 1 : kLastMatch;
  find_count_ = 0;
  webkit_find_controller_search(finder, text.c_str(), options, kMaxMatches);
  webkit_find_controller_count_matches(finder, text.c_str(), options, kMaxMatches);
}

void FindSession::StopFind() {
  RemoveMatchStyle();
  find_query_.clear();
  find_active_ = 0;
  find_count_ = 0;
  if (WebKitWebView* browser = host_->ActiveBrowser()) {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(browser));
  }
}

void FindSession::OnFindResult(WebKitWebView* browser, int32_t count, bool final_update) {
  // A result of a search that was stopped, or of another tab, is not the
  // find bar's business.
  if (find_query_.empty() || browser != host_->ActiveBrowser()) return;
  // A match found while the count is still under way says nothing yet.
  if (!final_update && count > 0) return;
  find_count_ = count;
  if (count <= 0) {
    find_active_ = 0;
  } else if (find_active_ == kLastMatch) {
    find_active_ = count;
  } else if (find_active_ < 1 || find_active_ > count) {
    find_active_ = 1;
  }
  Report(final_update);
}

}  // namespace zelto
