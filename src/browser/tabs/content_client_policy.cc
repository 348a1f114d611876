// Where navigations, links with a target and popups go. Tabs never turn into
// extra windows: whatever asks for a new tab or window becomes a tab of the
// workspace, and addresses of other applications are stopped here and handed
// to the controller, which asks the user.
#include "browser/tabs/content_client.h"

#include "engine/user_activation.h"

namespace zelto {

namespace {

std::string ActionUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The disposition a click asks for: a middle click or Ctrl opens in the
// background, Shift in a new window; anything else stays where it is.
int32_t ClickDisposition(WebKitNavigationAction* action, int32_t otherwise) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return otherwise;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (webkit_navigation_action_get_mouse_button(action) == 2 || (modifiers & GDK_CONTROL_MASK)) {
    return kDispositionNewBackgroundTab;
  }
  if (modifiers & GDK_SHIFT_MASK) return kDispositionNewWindow;
  return otherwise;
}

// Whether the page in `view` may open one more page (a popup, or a tab from
// a modified click) now. A page that may open windows by itself may open
// any; otherwise it takes a gesture, and one user activation opens one page
// however many the page's handler asks for. The engine itself lets a
// script's click on a link with a target through without a gesture.
bool MayOpenPage(WebKitWebView* view, bool user_gesture) {
  if (webkit_settings_get_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view))) return true;
  return user_gesture && engine::ConsumeUserActivation(view);
}

}  // namespace

gboolean ContentClient::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A page the view cannot show is saved instead of dropped: the engine
    // downloads attachments by itself but ignores other types it cannot
    // display, so a link to an archive would do nothing at all.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
        webkit_response_policy_decision_is_mime_type_supported(response)) {
      return FALSE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool handled = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? self->DecideNewWindow(view, action)
                                                                             : self->DecideNavigation(view, action);
  if (!handled) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool ContentClient::DecideNavigation(WebKitWebView* view, WebKitNavigationAction* action) {
  const std::string url = ActionUri(action);
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  // A modified click on a plain link asks for another tab, not this one.
  const int32_t disposition = ClickDisposition(action, kDispositionCurrentTab);
  if (disposition != kDispositionCurrentTab) return OpenUrlFromTab(view, url, disposition, gesture);

  ContentDelegate* delegate = delegate_.load();
  if (delegate && gesture && !webkit_navigation_action_is_redirect(action)) delegate->OnUserActivation(view);
  if (!IsExternalAppUrl(url)) return false;
  // The view's own address is the page that asked; the engine hands no frame
  // to the UI process, and an "about:" page has no origin of its own to
  // report, so such a page reports its address as it is.
  const char* origin = webkit_web_view_get_uri(view);
  if (delegate) delegate->OnExternalProtocolNavigation(view, url, origin ? origin : "");
  return true;
}

bool ContentClient::DecideNewWindow(WebKitWebView* view, WebKitNavigationAction* action) {
  const std::string url = ActionUri(action);
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  const int32_t disposition = ClickDisposition(action, kDispositionNewForegroundTab);
  // A plain link with a target or a script's window.open goes on to become a
  // popup, which the controller adopts as a tab related to this one: the page
  // keeps its handle on the new window and shares its network session.
  if (disposition == kDispositionNewForegroundTab && !IsExternalAppUrl(url)) return false;
  return OpenUrlFromTab(view, url, disposition, gesture);
}

bool ContentClient::OpenUrlFromTab(WebKitWebView* view, const std::string& url, int32_t disposition,
                                   bool user_gesture) {
  ContentDelegate* delegate = delegate_.load();
  if (IsExternalAppUrl(url)) {
    // In the current tab the navigation reaches the navigation check, which
    // stops it and reports where it came from.
    if (disposition == kDispositionCurrentTab) return false;
    if (delegate) {
      if (user_gesture) delegate->OnUserActivation(view);
      delegate->OnExternalAppLink(view, url);
    }
    return true;
  }
  if (disposition >= kDispositionNewForegroundTab && disposition <= kDispositionNewWindow) {
    if (delegate && MayOpenPage(view, user_gesture)) {
      delegate->OnOpenUrlInNewTab(view, url, disposition != kDispositionNewBackgroundTab);
    }
    return true;
  }
  return false;
}

GtkWidget* ContentClient::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  const std::string url = ActionUri(action);
  if (IsExternalAppUrl(url)) {
    if (delegate) {
      if (webkit_navigation_action_is_user_gesture(action)) delegate->OnUserActivation(view);
      delegate->OnExternalAppLink(view, url);
    }
    return nullptr;
  }
  if (!delegate) return nullptr;
  // Refused the way the engine refuses a script's popup without a gesture,
  // so the page cannot tell the two apart.
  if (!MayOpenPage(view, webkit_navigation_action_is_user_gesture(action))) return nullptr;
  const bool scripted = webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  delegate->OnBeforePopup(view, url, scripted ? kDispositionNewPopup : kDispositionNewForegroundTab);

  // The popup shares its opener's web process and network session, so it
  // lives in the opener's network context and the opener keeps its handle.
  auto popup = engine::Adopt(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings", webkit_web_view_get_settings(view),
                   "user-content-manager", webkit_web_view_get_user_content_manager(view), nullptr)));
  if (!delegate->OnPopupViewCreated(view, popup.get())) return nullptr;
  g_object_set_data(G_OBJECT(view), kSharesWebProcessKey, GINT_TO_POINTER(1));
  g_object_set_data(G_OBJECT(popup.get()), kSharesWebProcessKey, GINT_TO_POINTER(1));
  self->Attach(popup.get());
  // The engine only reads the page of the view it is handed and never lets
  // a reference go: the tab's runtime holds the view, and it is released
  // with the tab (or with the download the tab was opened for).
  return GTK_WIDGET(popup.get());
}

}  // namespace zelto
