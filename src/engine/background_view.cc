/*
 * Builds a web view for pages that must keep running while hidden, by switching off the engine
 * features that would slow them and creating the view with those settings in the given network
 * session.
 */
#include "engine/background_view.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/view_keys.h"

namespace zelto::engine {
namespace {

// The engine slows the timers of hidden pages and suspends their processes;
// a background page must keep time.
constexpr const char* kThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling",
                                               "PageVisibilityBasedProcessSuppression"};

}  // namespace

GObjectPtr<WebKitWebView> CreateBackgroundView(WebKitNetworkSession* session, WebKitUserContentManager* content) {
  auto settings = Adopt(webkit_settings_new());
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : kThrottlingFeatures) {
      // Features are matched by identifier, so a name the installed engine does not list is
      // skipped without an error.
      if (std::strcmp(webkit_feature_get_identifier(feature), name) == 0) {
        webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
  GObjectPtr<WebKitUserContentManager> own;
  // The caller may pass no content manager; `own` then keeps the new one alive until the view has
  // been constructed with it.
  if (!content) {
    own = Adopt(webkit_user_content_manager_new());
    content = own.get();
  }
  // The context, session and content manager can only be set at construction, hence g_object_new
  // with properties.
  auto view = Adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", GetWebContext(WebContextKind::kWeb),
                                                 "network-session", session, "user-content-manager", content, "settings",
                                                 settings.get(), nullptr)));
  GuardHiddenTextViewKeys(GTK_WIDGET(view.get()));
  return view;
}

}  // namespace zelto::engine
