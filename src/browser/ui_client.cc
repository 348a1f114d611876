/*
 * Builds the web view of one interface page and passes its load, focus, navigation and close
 * signals on to the delegate. Each signal handler is static and finds its client through the data
 * pointer, so the client has to outlive its connections. Creation wires everything up before it
 * starts the load, and closing undoes this in a fixed order: reports first, then the connections,
 * then the client's reference to the view.
 */
#include "browser/ui_client.h"

#include <gtk/gtk.h>

#include "common/schemes.h"
#include "engine/engine.h"

namespace zelto {

void SetViewBackground(WebKitWebView* view, uint32_t argb) {
  if (!view) return;
  // Unpacks the bytes from alpha at the top to blue at the bottom and scales each to 0..1:
  // 0x80FF0000 gives red 1, green and blue 0, and alpha 128/255, about one half.
  GdkRGBA colour{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                 ((argb >> 24) & 0xFF) / 255.0f};
  webkit_web_view_set_background_color(view, &colour);
}

UiClient::UiClient(UiSurface surface, UiDelegate* delegate, std::shared_ptr<engine::MessageRouter> router)
    : surface_(surface), delegate_(delegate), router_(std::move(router)) {}

UiClient::~UiClient() = default;

engine::GObjectPtr<WebKitWebView> UiClient::CreateView(const std::string& url, WebKitNetworkSession* session,
                                                       uint32_t argb) {
  // The router tells the pages' queries apart by their content manager, so
  // every page has one of its own.
  auto manager = engine::Adopt(webkit_user_content_manager_new());
  // Context, session and content manager can be set only while the view is being constructed,
  // hence the property list here and no setters afterwards.
  auto view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kUi), "network-session",
      session, "user-content-manager", manager.get(), nullptr)));
  view_ = view;
  SetViewBackground(view.get(), argb);
  if (router_) router_->AttachView(view.get());
  connections_.push_back(
      engine::SignalConnection::Connect(view.get(), "load-changed", G_CALLBACK(&UiClient::OnLoadChanged), this));
  connections_.push_back(engine::SignalConnection::Connect(view.get(), "close", G_CALLBACK(&UiClient::OnClose), this));
  connections_.push_back(
      engine::SignalConnection::Connect(view.get(), "decide-policy", G_CALLBACK(&UiClient::OnDecidePolicy), this));
  GtkEventController* focus = gtk_event_controller_focus_new();
  connections_.push_back(
      engine::SignalConnection::Connect(focus, "enter", G_CALLBACK(&UiClient::OnFocusEnter), this));
  // The widget takes ownership of the controller, so it isn't released here.
  gtk_widget_add_controller(GTK_WIDGET(view.get()), focus);
  // Reported before the load starts, so the delegate knows the view by the time the first load
  // event arrives.
  if (delegate_) delegate_->OnUiBrowserCreated(surface_, view.get());
  webkit_web_view_load_uri(view.get(), url.c_str());
  return view;
}

void UiClient::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  // WebKit also sends the finished event after a failed load, so this report doesn't prove that
  // the page is there.
  if (event == WEBKIT_LOAD_FINISHED && self->delegate_) self->delegate_->OnUiLoadEnd(self->surface_, view);
}

void UiClient::OnClose(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  // Keep the view alive through the reports; the delegate drops its own
  // reference while it hears them.
  auto keep = engine::Retain(view);
  if (self->delegate_) self->delegate_->OnUiDoClose(view);
  if (self->router_) self->router_->OnBeforeClose(view);
  if (self->delegate_) self->delegate_->OnUiBeforeClose(view);
  // The connections go while `keep` still holds the view, since they refer to it.
  self->connections_.clear();
  self->view_.reset();
}

gboolean UiClient::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  // A response decision is of another class, so the cast below would not fit it; returning FALSE
  // leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // The URI can be null, from which a `std::string` must not be built. The empty text then fails
  // the origin test below.
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  // Only a plain navigation may stay on the origin. A new-window request goes to the delegate even
  // for a UI page, and with no user gesture needed, while any other navigation off the origin
  // without a gesture is just dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(kUiOrigin, 0) == 0) return FALSE;
  // Pages of the interface never leave it; a link the user followed opens
  // as a tab instead.
  if (self->delegate_ && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_is_user_gesture(action))) {
    self->delegate_->OpenUrlFromUi(uri);
  }
  // The decision is settled here, and TRUE keeps WebKit from applying its default to it.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void UiClient::OnFocusEnter(GtkEventControllerFocus*, gpointer data) {
  auto* self = static_cast<UiClient*>(data);
  if (self->delegate_) self->delegate_->OnUiFocused(self->surface_);
}

}  // namespace zelto
