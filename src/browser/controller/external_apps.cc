// Links to other applications (mail, chat, any program registered on the
// desktop for a URL scheme): the one gate every such request passes, the
// sheet that asks the user, and the pairs of scheme and page origin the user
// allowed for good, kept in "app-links.json".
#include <string_view>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"
#include "browser/tabs/content_client.h"
#include "core/files.h"
#include "core/url_input.h"
#include "engine/logging.h"

namespace zelto {

namespace {

constexpr char kAllowedFile[] = "app-links.json";

// The page's origin as the allow-list keys it: scheme, "://" and the host
// with its port, in the page URL's own case. User name and password are
// left out, so the file never holds credentials; an address without "://"
// has no origin.
std::string OriginOf(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return "";
  const size_t start = separator + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, start)) + std::string(authority);
}

std::string AllowKey(const std::string& scheme, const std::string& origin) { return scheme + " " + origin; }

}  // namespace

void BrowserController::LoadAllowedAppLinks() {
  if (app_links_loaded_) return;
  app_links_loaded_ = true;
  const std::string path = (data_dir_ / kAllowedFile).string();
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
    if (item.is_string()) app_links_.insert(item.get<std::string>());
  }
}

void BrowserController::OnExternalProtocol(uintptr_t browser_id, const std::string& url, const std::string& page_url) {
  if (closing_) return;
  const std::string scheme = SchemeOf(url);
  if (IsBrowserScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  if (browser_id != 0) {
    for (auto& [tab_id, runtime] : runtimes_) {
      if (reinterpret_cast<uintptr_t>(runtime.browser.get()) != browser_id) continue;
      if (!runtime.opener_tab_id.empty() && !ShowedAPage(runtime) && workspace_.FindTab(tab_id)) {
        // A blank tab a page opened only to reach this link goes away.
        runtime.no_closed_record = true;
        PostToController([id = tab_id](BrowserController& controller) { controller.CloseTab(id, false); });
      } else if (tab_id != workspace_.active_tab_id()) {
        return;
      }
      break;
    }
  }
  const std::string app = platform::ExternalHandlerName(url);
  if (app.empty() || !user_activation_ || sheet_mode() == "openapp") return;
  const std::string origin = OriginOf(page_url);
  LoadAllowedAppLinks();
  user_activation_ = false;
  if (scheme == "mailto" || scheme == "news" || scheme == "snews" || app_links_.count(AllowKey(scheme, origin))) {
    platform::OpenExternalUrl(url);
    return;
  }
  ShowSheet("openapp", json::Value{{"url", url},
                                   {"scheme", scheme},
                                   {"app", app},
                                   {"origin", origin},
                                   {"host", core::DisplayHost(page_url)}});
}

void BrowserController::LaunchExternalApp(const std::string& url, const std::string& origin, bool remember) {
  const std::string scheme = SchemeOf(url);
  if (IsBrowserScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  HideSheet(false);
  if (remember && !OriginOf(origin).empty()) {
    LoadAllowedAppLinks();
    app_links_.insert(AllowKey(scheme, OriginOf(origin)));
    SaveAllowedAppLinks();
  }
  platform::OpenExternalUrl(url);
}

void BrowserController::SaveAllowedAppLinks() {
  json::Value list = json::Value::array();
  for (const std::string& key : app_links_) list.push_back(key);
  core::WriteFileAtomic((data_dir_ / kAllowedFile).string(), list.dump(1, ' ', false, json::Value::error_handler_t::replace));
}

json::Value BrowserController::AllowedAppLinks() {
  LoadAllowedAppLinks();
  json::Value list = json::Value::array();
  for (const std::string& key : app_links_) {
    // Keys were written as scheme, one space and origin; a hand-edited key
    // without the space still shows, as a scheme with no origin.
    const size_t space = key.find(' ');
    list.push_back({{"scheme", key.substr(0, space)},
                    {"origin", space == std::string::npos ? std::string() : key.substr(space + 1)}});
  }
  return list;
}

void BrowserController::RevokeAppLink(const std::string& scheme, const std::string& origin) {
  LoadAllowedAppLinks();
  size_t removed = app_links_.erase(AllowKey(scheme, origin));
  if (origin.empty()) removed += app_links_.erase(scheme);
  if (removed == 0) return;
  SaveAllowedAppLinks();
}

}  // namespace zelto
