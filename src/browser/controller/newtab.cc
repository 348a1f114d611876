// The localisation refresh: once the language bundle has changed, everything
// that shows localised text is brought up to date, the new-tab documents, the
// new-tab pages already open, and the UI pages through the state document.
#include "browser/controller/browser_controller.h"
#include "browser/platform/localization.h"
#include "browser/ui/newtab_data.h"
#include "browser/ui/newtab_scheme.h"
#include "browser/platform/platform.h"

namespace zelto {

void BrowserController::ApplyLocalization() {
  if (l10n::Configure(workspace_.data.settings)) RefreshLocalization();
}

void BrowserController::RefreshLocalization() {
  platform::RefreshLocalizedUi();
  UpdateNewTabData();
  // Open new-tab pages relabel themselves from the new bundle; the guard in
  // the script leaves any other page alone. The runtimes are keyed by tab id,
  // so they are visited in that order.
  const std::string script = newtab::LocaleScript(l10n::Bootstrap());
  for (const auto& [id, runtime] : runtimes_) {
    WebKitWebView* browser = runtime.browser.get();
    if (!browser) continue;
    const char* uri = webkit_web_view_get_uri(browser);
    if (!uri || !newtab::IsNewTabUrl(uri)) continue;
    webkit_web_view_evaluate_javascript(browser, script.c_str(), static_cast<gssize>(script.size()), nullptr, "",
                                        nullptr, nullptr, nullptr);
  }
  PushState();
}

}  // namespace zelto
