/*
 * Turns the WebKit signals of every attached tab view into calls on one delegate. Attach connects
 * the signals and files the connections under the view; OnClose reports the end and drops them.
 * The handlers are static and get the client as their data pointer, so the client has to outlive
 * the connections. Each handler loads the atomic delegate once and uses that value throughout, and
 * a null delegate means nothing is reported.
 */
#include "browser/content_client.h"

namespace zelto {

ContentClient::~ContentClient() = default;

void ContentClient::Attach(WebKitWebView* view) {
  // The entry is created on first use. Attaching the same view twice would add a second set of
  // connections and double every report, so call this once per view.
  auto& connections = connections_[view];
  connections.push_back(engine::SignalConnection::Connect(view, "close", G_CALLBACK(&ContentClient::OnClose), this));
  connections.push_back(
      engine::SignalConnection::Connect(view, "notify::uri", G_CALLBACK(&ContentClient::OnUriChanged), this));
  connections.push_back(
      engine::SignalConnection::Connect(view, "notify::title", G_CALLBACK(&ContentClient::OnTitleChanged), this));
  connections.push_back(
      engine::SignalConnection::Connect(view, "load-changed", G_CALLBACK(&ContentClient::OnLoadChanged), this));
  // Reported after the signals are connected, so whatever the delegate starts in this call is
  // already heard.
  if (ContentDelegate* delegate = delegate_.load()) delegate->OnContentBrowserCreated(view, view);
}

void ContentClient::OnClose(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  // The delegate may release its last reference to the view in the first call; this one keeps it
  // alive for the second and for the rest of the signal.
  auto keep = engine::Retain(view);
  // The page agreed to close (its leave prompt, if any, was accepted): the
  // owner takes the view down, so the engine's own close is not wanted.
  if (ContentDelegate* delegate = self->delegate_.load()) {
    delegate->OnContentDoClose(view);
    delegate->OnContentBeforeClose(view);
  }
  // Done with or without a delegate, so no entry stays behind under the address of a closed view.
  self->connections_.erase(view);
}

void ContentClient::OnUriChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  // WebKit returns null while the view has no address; the delegate gets an empty string instead.
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnAddressChange(WEBKIT_WEB_VIEW(object), uri ? uri : "");
}

void ContentClient::OnTitleChanged(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (ContentDelegate* delegate = self->delegate_.load()) delegate->OnTitleChange(WEBKIT_WEB_VIEW(object), title ? title : "");
}

void ContentClient::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ContentClient*>(data);
  ContentDelegate* delegate = self->delegate_.load();
  if (!delegate) return;
  // Redirects and commits in between are skipped, so the flag is true at the start and false at
  // the finish. WebKit sends the finish after a failed load too, so the loading state ends there
  // as well.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) {
    delegate->OnLoadingStateChange(view, event == WEBKIT_LOAD_STARTED, webkit_web_view_can_go_back(view),
                                   webkit_web_view_can_go_forward(view));
  }
}

}  // namespace zelto
