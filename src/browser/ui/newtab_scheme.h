// The new-tab page "tarvok://newtab/": the files of the UI directory's
// "newtab" folder, the shared and vendor files it uses, and "data.js", which
// hands the page the data of the space or account whose cookie jar its tab
// uses. Tabs of every space share the web context, so one handler serves
// them all and finds the space or account by the requesting view's network
// session.
//
// The data script is private to the new-tab page: it is served only to a
// view whose committed page is a new-tab page, never to a web page that asks
// for it (not even one that is navigating to the new-tab page meanwhile),
// and a view's main frame may load nothing but the page itself.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <string_view>

#include "browser/ui/resource_util.h"

namespace zelto::newtab {

inline constexpr char kHost[] = "newtab";
inline constexpr char kPrefix[] = "tarvok://newtab/";

// Whether `url` begins with "tarvok://newtab/", byte for byte.
bool IsNewTabUrl(std::string_view url);

// Stores the data text (a compact JSON object) that new-tab pages of `key`
// get; whether it differs from the text stored before. Thread-safe.
bool SetData(const std::string& key, std::string json);

// One request as the handler weighs it.
struct Request {
  std::string url;
  // The load of the view's main frame itself.
  bool main_frame = false;
  // A sub-resource asked for by a page that is a new-tab page.
  bool from_new_tab_page = false;
};

// The answer for a request of the pages of `key`, or nothing.
std::optional<resource::Response> Serve(const Request& request, const std::string& key);

// Records which space or account the pages of `session` belong to; the
// request context service calls it when a context becomes ready. A session
// nobody recorded gets the data of the empty key.
void RegisterSession(WebKitNetworkSession* session, std::string key);
std::string KeyForSession(WebKitNetworkSession* session);

// Makes the handler answer the web context's new-tab requests.
void RegisterSchemeHandler();

}  // namespace zelto::newtab
