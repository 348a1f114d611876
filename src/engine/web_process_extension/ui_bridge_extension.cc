// The web-process side of the UI command bridge, loaded only into the web
// processes of the UI pages' web context. It decides per script context
// whether a page gets `zeltoQuery` and `zeltoQueryCancel`: only the main
// frame of a view whose owner registered the bridge channel, and only while
// that frame shows a page under the UI origin. Sub-frames, other origins and
// views without the channel get nothing.
//
// The functions live in the page's own world and talk to the UI process
// through the channel of an isolated world, which page scripts cannot reach.

#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/gobject_ptr.h"
#include "engine/ui_bridge_protocol.h"

namespace zelto::engine {
namespace {

// Defines the two page functions in the page's world. It receives the native
// functions that forward to the bridge world and returns the function through
// which answers come back.
constexpr char kPageScript[] = R"JS((function (post, cancel, queryName, cancelName) {
  'use strict';
  const pending = new Map();
  let lastId = 0;
  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, queryName, fixed(function (query) {
    if (query === null || typeof query !== 'object') throw new TypeError(queryName + ' expects an object');
    if (typeof query.request !== 'string') throw new TypeError(queryName + ' expects a string "request"');
    const persistent = query.persistent === true;
    const id = ++lastId;
    pending.set(id, { persistent, onSuccess: query.onSuccess, onFailure: query.onFailure });
    post(id, query.request, persistent);
    return id;
  }));
  Object.defineProperty(window, cancelName, fixed(function (id) {
    if (pending.delete(id)) cancel(id);
  }));
  return function deliver(id, ok, response, code, message) {
    const query = pending.get(id);
    if (!query) return;
    if (!ok || !query.persistent) pending.delete(id);
    const callback = ok ? query.onSuccess : query.onFailure;
    if (typeof callback !== 'function') return;
    try {
      if (ok) callback(response); else callback(code, message);
    } catch (error) {
      // A failing page callback must not break the bridge; report it the
      // way an uncaught error of the page is reported.
      setTimeout(() => { throw error; });
    }
  };
}))JS";

// Sets up the bridge world of the same document: the sender of queries and
// cancellations over the channel, and the entry point for answers that the UI
// process delivers later. Returns null when the view has no channel, that is
// when its owner did not make it a UI view.
constexpr char kBridgeScript[] = R"JS((function (token, deliver, channelName, deliverName) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[channelName];
  if (!channel) return null;
  globalThis[deliverName] = function (replyToken, id, ok, response, code, message) {
    if (replyToken === token) deliver(id, ok, response, code, message);
  };
  const answer = (id, reply) => {
    // Persistent queries are acknowledged with null; their answers arrive
    // through the deliver function.
    if (reply === null || typeof reply !== 'object') return;
    deliver(id, reply.ok === true, String(reply.response ?? ''), reply.code | 0, String(reply.message ?? ''));
  };
  return {
    send(id, request, persistent) {
      channel.postMessage({ op: 'query', token, id, request, persistent })
        .then((reply) => answer(id, reply), (error) => deliver(id, false, '', -1, String(error)));
    },
    cancel(id) {
      channel.postMessage({ op: 'cancel', token, id }).catch(() => {});
    },
  };
}))JS";

std::string ui_origin;
WebKitScriptWorld* bridge_world = nullptr;

// The bridge of one document. It ends when the main frame gets its next
// document; natives of the old document then find it gone and do nothing.
struct ContextBridge {
  GObjectPtr<JSCValue> send;         // bridge world
  GObjectPtr<JSCValue> cancel;       // bridge world
  GObjectPtr<JSCValue> page_deliver; // page world
};

// Attached to each web page: the bridge of its current main-frame document.
struct PageBridge {
  std::shared_ptr<ContextBridge> current;
};

using WeakBridge = std::weak_ptr<ContextBridge>;

void DeleteWeakBridge(gpointer data) { delete static_cast<WeakBridge*>(data); }

PageBridge& BridgeOf(WebKitWebPage* page) {
  static const char kKey[] = "zelto-page-bridge";
  auto* bridge = static_cast<PageBridge*>(g_object_get_data(G_OBJECT(page), kKey));
  if (!bridge) {
    bridge = new PageBridge();
    g_object_set_data_full(G_OBJECT(page), kKey, bridge, [](gpointer data) { delete static_cast<PageBridge*>(data); });
  }
  return *bridge;
}

void DropResult(JSCValue* result) {
  if (result) g_object_unref(result);
}

// Page world: zeltoQuery's hop into the bridge world.
void PostQuery(int id, const char* request, gboolean persistent, gpointer data) {
  if (auto bridge = static_cast<WeakBridge*>(data)->lock()) {
    DropResult(jsc_value_function_call(bridge->send.get(), G_TYPE_INT, id, G_TYPE_STRING, request ? request : "",
                                       G_TYPE_BOOLEAN, persistent, G_TYPE_NONE));
  }
}

// Page world: zeltoQueryCancel's hop into the bridge world.
void PostCancel(int id, gpointer data) {
  if (auto bridge = static_cast<WeakBridge*>(data)->lock()) {
    DropResult(jsc_value_function_call(bridge->cancel.get(), G_TYPE_INT, id, G_TYPE_NONE));
  }
}

// Bridge world: an answer on its way back to the page.
void DeliverAnswer(int id, gboolean ok, const char* response, int code, const char* message, gpointer data) {
  if (auto bridge = static_cast<WeakBridge*>(data)->lock()) {
    DropResult(jsc_value_function_call(bridge->page_deliver.get(), G_TYPE_INT, id, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                       response ? response : "", G_TYPE_INT, code, G_TYPE_STRING,
                                       message ? message : "", G_TYPE_NONE));
  }
}

bool IsTrustedFrame(WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame) || ui_origin.empty()) return false;
  const char* uri = webkit_frame_get_uri(frame);
  return uri && std::strncmp(uri, ui_origin.c_str(), ui_origin.size()) == 0;
}

GObjectPtr<JSCValue> Evaluate(JSCContext* context, const char* script) {
  return Adopt(jsc_context_evaluate(context, script, -1));
}

void InstallBridge(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* page_world) {
  auto bridge = std::make_shared<ContextBridge>();
  auto page_context = Adopt(webkit_frame_get_js_context_for_script_world(frame, page_world));
  auto bridge_context = Adopt(webkit_frame_get_js_context_for_script_world(frame, bridge_world));
  if (!page_context || !bridge_context) return;

  g_autofree char* token = g_uuid_string_random();
  auto deliver = Adopt(jsc_value_new_function(bridge_context.get(), nullptr, G_CALLBACK(DeliverAnswer),
                                              new WeakBridge(bridge), DeleteWeakBridge, G_TYPE_NONE, 5, G_TYPE_INT,
                                              G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING));
  auto setup = Evaluate(bridge_context.get(), kBridgeScript);
  auto channel = Adopt(jsc_value_function_call(setup.get(), G_TYPE_STRING, token, JSC_TYPE_VALUE, deliver.get(),
                                               G_TYPE_STRING, kBridgeMessageHandler, G_TYPE_STRING,
                                               kBridgeDeliverFunction, G_TYPE_NONE));
  if (!channel || !jsc_value_is_object(channel.get())) return;  // Not a UI view: no bridge.
  bridge->send = Adopt(jsc_value_object_get_property(channel.get(), "send"));
  bridge->cancel = Adopt(jsc_value_object_get_property(channel.get(), "cancel"));

  auto post = Adopt(jsc_value_new_function(page_context.get(), nullptr, G_CALLBACK(PostQuery), new WeakBridge(bridge),
                                           DeleteWeakBridge, G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_STRING,
                                           G_TYPE_BOOLEAN));
  auto cancel = Adopt(jsc_value_new_function(page_context.get(), nullptr, G_CALLBACK(PostCancel),
                                             new WeakBridge(bridge), DeleteWeakBridge, G_TYPE_NONE, 1, G_TYPE_INT));
  auto define = Evaluate(page_context.get(), kPageScript);
  bridge->page_deliver = Adopt(jsc_value_function_call(define.get(), JSC_TYPE_VALUE, post.get(), JSC_TYPE_VALUE,
                                                       cancel.get(), G_TYPE_STRING, kJsQueryFunction, G_TYPE_STRING,
                                                       kJsCancelFunction, G_TYPE_NONE));
  if (!bridge->page_deliver || !jsc_value_is_function(bridge->page_deliver.get())) return;
  BridgeOf(page).current = std::move(bridge);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Sub-frames never get the bridge and never end the main frame's.
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document in the main frame ends the bridge of the previous one,
  // whatever the new document is.
  BridgeOf(page).current.reset();
  if (IsTrustedFrame(frame)) InstallBridge(page, frame, world);
}

}  // namespace
}  // namespace zelto::engine

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* user_data) {
  using namespace zelto::engine;
  if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_VARDICT)) {
    const char* origin = nullptr;
    if (g_variant_lookup(const_cast<GVariant*>(user_data), kExtensionDataUiOrigin, "&s", &origin) && origin) {
      ui_origin = origin;
    }
  }
  bridge_world = webkit_script_world_new_with_name(kBridgeWorldName);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
