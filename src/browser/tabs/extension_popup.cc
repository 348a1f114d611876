/*
 * Builds a web view for one page, feeds the size of its content back to a delegate, and turns
 * window, close, crash and Escape signals into delegate calls. A script injected into the page
 * measures it and posts a two-number array, which a native handler turns into a PopupSize.
 * Handlers get the client as a raw pointer and check the delegate before calling it, so clearing
 * the delegate silences them while the view lives on. Script, handlers and styling are all in
 * place before the page starts loading, and the destructor undoes the connections that carry the
 * raw pointer.
 */
#include "browser/tabs/extension_popup.h"

#include <gtk/gtk.h>

#include "engine/engine.h"
#include "engine/view_keys.h"

namespace zelto {
namespace {

// Must match the name the script uses under window.webkit.messageHandlers; with a different name
// the posted sizes would not reach the native handler.
constexpr char kSizeHandler[] = "tarvokPopupSize";

// Measures what the page's content wants (its widest line and its height,
// not the view's current size) and reports it whenever it changes.
constexpr char kSizeScript[] = R"JS(
(() => {
  const post = () => {
    const root = document.documentElement;
    const kept = root.style.cssText;
    root.style.width = 'max-content';
    root.style.height = 'max-content';
    const box = root.getBoundingClientRect();
    const size = [Math.ceil(box.width), Math.ceil(Math.max(box.height, document.body ? document.body.scrollHeight : 0))];
    root.style.cssText = kept;
    window.webkit.messageHandlers.tarvokPopupSize.postMessage(size);
  };
  post();
  new ResizeObserver(post).observe(document.body || document.documentElement);
  new MutationObserver(post).observe(document.documentElement, {childList: true, subtree: true, characterData: true});
})();
)JS";

// A hairline that sets the popup apart from the page under it.
constexpr int32_t kFrameWidth = 1;
// The 1px here has to agree with kFrameWidth, which the resize handler adds on each side.
constexpr char kFrameCss[] = "* { border: 1px solid rgba(128, 128, 128, 0.45); }";

}  // namespace

std::shared_ptr<ExtensionPopupClient> ExtensionPopupClient::Create(PopupDelegate* delegate,
                                                                   WebKitNetworkSession* context,
                                                                   const std::string& url) {
  if (!context) return nullptr;
  std::shared_ptr<ExtensionPopupClient> client(new ExtensionPopupClient(delegate));
  client->content_manager_ = engine::Adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = client->content_manager_.get();
  // The null world name means the page's main world, the same one the script below is added to, so
  // the script can see this handler.
  webkit_user_content_manager_register_script_message_handler(manager, kSizeHandler, nullptr);
  // Top frame only, so an embedded frame cannot report its own size as the popup's. Document end
  // means the body is normally parsed by the first measurement.
  WebKitUserScript* script = webkit_user_script_new(kSizeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script, so the local one can go.
  webkit_user_script_unref(script);
  client->view_ = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kWeb), "network-session",
      context, "user-content-manager", manager, nullptr)));
  if (!client->view_) return nullptr;
  engine::GuardHiddenTextViewKeys(GTK_WIDGET(client->view_.get()));
  ExtensionPopupClient* self = client.get();
  auto& connections = client->connections_;
  connections.push_back(engine::SignalConnection::Connect(
      manager, (std::string("script-message-received::") + kSizeHandler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* popup = static_cast<ExtensionPopupClient*>(data);
        // Messages that are not arrays are dropped, as are all messages once the delegate is
        // cleared.
        if (!popup->delegate_ || !jsc_value_is_array(value)) return;
        JSCValue* width = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* height = jsc_value_object_get_property_at_index(value, 1);
        PopupSize size;
        // The frame's hairline on both sides comes on top of the content.
        size.width = jsc_value_to_int32(width) + 2 * kFrameWidth;
        // Content of 300 by 200 is reported as 302 by 202. The class's minimum and maximum sizes
        // are not applied here.
        size.height = jsc_value_to_int32(height) + 2 * kFrameWidth;
        g_object_unref(width);
        g_object_unref(height);
        popup->delegate_->OnPopupResize(size);
      }),
      self));
  connections.push_back(engine::SignalConnection::Connect(
      client->view_.get(), "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        auto* popup = static_cast<ExtensionPopupClient*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // The new window becomes a tab; the engine makes none of its own.
        if (popup->delegate_) popup->delegate_->OpenUrlFromPopup(uri ? uri : "");
        return nullptr;
      }),
      self));
  auto close = G_CALLBACK(+[](WebKitWebView*, gpointer data) {
    auto* popup = static_cast<ExtensionPopupClient*>(data);
    if (popup->delegate_) popup->delegate_->OnPopupClosed();
  });
  connections.push_back(engine::SignalConnection::Connect(client->view_.get(), "close", close, self));
  connections.push_back(engine::SignalConnection::Connect(
      client->view_.get(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* popup = static_cast<ExtensionPopupClient*>(data);
        if (popup->delegate_) popup->delegate_->OnPopupClosed();
      }),
      self));

  GtkEventController* keys = gtk_event_controller_key_new();
  // The capture phase lets this controller see Escape before the web view handles it.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) -> gboolean {
                     auto* popup = static_cast<ExtensionPopupClient*>(data);
                     // Other keys, and Escape once the delegate is cleared, pass on to the page; a
                     // handled Escape stops here.
                     if (keyval != GDK_KEY_Escape || !popup->delegate_) return FALSE;
                     popup->delegate_->OnPopupClosed();
                     return TRUE;
                   }),
                   self);
  // The view takes ownership of the controller, so it is not released here.
  gtk_widget_add_controller(GTK_WIDGET(client->view_.get()), keys);
  client->frame_style_ = engine::Adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(client->frame_style_.get(), kFrameCss, -1);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(client->view_.get())),
                                 GTK_STYLE_PROVIDER(client->frame_style_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  webkit_web_view_load_uri(client->view_.get(), url.c_str());
  return client;
}

ExtensionPopupClient::~ExtensionPopupClient() {
  // Cleared first, so a signal arriving during teardown calls nobody.
  delegate_ = nullptr;
  connections_.clear();
  // The key controller holds this client as plain data: it goes with the
  // view's controllers, and the view may outlive the client in the engine.
  if (view_) {
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view_.get()));
    // Counts down from the last index; with three controllers it visits 2, 1, 0, and with none the
    // body never runs.
    for (guint i = g_list_model_get_n_items(controllers); i-- > 0;) {
      auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
      // Matching on this client as data leaves handlers that others put on key controllers
      // connected.
      if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) g_signal_handlers_disconnect_by_data(controller, this);
      // Getting an item from the list model returns a new reference, released on each pass.
      g_object_unref(controller);
    }
    g_object_unref(controllers);
  }
}

}  // namespace zelto
