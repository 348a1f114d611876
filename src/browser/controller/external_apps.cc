// Links to other applications (mail, chat, any program registered on the
// desktop for a URL scheme): the one gate every such request passes and the
// sheet that asks the user; the answers kept for good are `AppLinks`'.
#include "browser/controller/app_links.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/platform.h"
#include "browser/tabs/content_client.h"
#include "core/url_input.h"

namespace zelto {

void BrowserController::OnExternalProtocol(uintptr_t browser_id, const std::string& url, const std::string& page_url) {
  if (close_->closing()) return;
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
  if (app.empty() || !user_activation_ || sheets_->sheet_mode() == "openapp") return;
  const std::string origin = AppLinks::OriginOf(page_url);
  const bool allowed = app_links_->Allowed(scheme, origin);
  user_activation_ = false;
  if (scheme == "mailto" || scheme == "news" || scheme == "snews" || allowed) {
    platform::OpenExternalUrl(url);
    return;
  }
  sheets_->ShowSheet("openapp", json::Value{{"url", url},
                                   {"scheme", scheme},
                                   {"app", app},
                                   {"origin", origin},
                                   {"host", core::DisplayHost(page_url)}});
}

void BrowserController::LaunchExternalApp(const std::string& url, const std::string& origin, bool remember) {
  const std::string scheme = SchemeOf(url);
  if (IsBrowserScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  sheets_->HideSheet(false);
  if (remember) app_links_->Allow(scheme, origin);
  platform::OpenExternalUrl(url);
}

}  // namespace zelto
