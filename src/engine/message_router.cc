/*
 * Carries queries from a page's script to C++ handlers and brings their answers back. A message
 * arrives through the view's user content manager, becomes an entry in queries_, and is offered to
 * the handlers in order until one takes it; that handler answers through a QueryCallback, which
 * finds the query again by its id. Navigation, a lost web process, a finalized view or a removed
 * handler cancels the queries concerned. A query leaves queries_ before its page or handler is
 * told that it ended, so calls made back into the router from there find a consistent map.
 */
#include "engine/message_router.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/gobject_ptr.h"
#include "engine/logging.h"
#include "engine/ui_bridge_protocol.h"

namespace zelto::engine {

// The reply is a boxed type with its own ref and unref functions, not a GObject, so GObjectPtr
// needs these traits. The specialization must stand before the first use of such a pointer.
template <>
struct RefTraits<WebKitScriptMessageReply>
    : BoxedRefTraits<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref> {};

// One attached view. Signal handlers and the weak reference hold its raw address, so it lives
// behind a unique_ptr and does not move when views_ grows. The view is not owned and becomes null
// once finalized; the manager is retained and may outlive it.
struct MessageRouter::ViewEntry {
  MessageRouter* router;
  WebKitWebView* view;
  GObjectPtr<WebKitUserContentManager> manager;
  SignalConnection message;
  SignalConnection load_changed;
  SignalConnection terminated;
};

// A query that has not ended. A single query leaves with its first answer, while a persistent one
// stays through any number of successes until it fails or is cancelled.
struct MessageRouter::Query {
  int64_t id;
  WebKitWebView* view;
  QueryFrame frame;
  // The page's own name for the query: its document's token and number.
  std::string token;
  // Chosen by the page and compared together with the view and token; the router's own key is id.
  int page_id;
  bool persistent;
  Handler* handler = nullptr;
  // Single answers go back through the reply of the message that asked;
  // persistent queries are acknowledged at once and answered by script.
  GObjectPtr<WebKitScriptMessageReply> reply;
  // Kept because the answer's script values have to be built in the context that asked, possibly
  // long after the message signal has returned.
  GObjectPtr<JSCContext> context;
};

namespace {

// Gives an empty string for a missing property as well as for one of another type; HandleQuery
// tells these apart with HasProperty first.
std::string StringProperty(JSCValue* object, const char* name) {
  auto value = Adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  g_autofree char* text = jsc_value_to_string(value.get());
  return text ? text : "";
}

bool HasProperty(JSCValue* object, const char* name, bool (*is_type)(JSCValue*)) {
  auto value = Adopt(jsc_value_object_get_property(object, name));
  return value && is_type(value.get());
}

// HasProperty takes a pointer to a function returning bool; the JSC checks return gboolean, a
// different type, so they need these wrappers.
bool IsString(JSCValue* value) { return jsc_value_is_string(value); }
bool IsNumber(JSCValue* value) { return jsc_value_is_number(value); }

int IntProperty(JSCValue* object, const char* name) {
  auto value = Adopt(jsc_value_object_get_property(object, name));
  return value && jsc_value_is_number(value.get()) ? jsc_value_to_int32(value.get()) : 0;
}

bool BoolProperty(JSCValue* object, const char* name) {
  auto value = Adopt(jsc_value_object_get_property(object, name));
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

// Takes over the caller's reference to `value`, which allows a freshly made value to be passed in
// directly.
void SetProperty(JSCValue* object, const char* name, JSCValue* value) {
  jsc_value_object_set_property(object, name, value);
  g_object_unref(value);
}

bool IsUnderUiOrigin(WebKitWebView* view) {
  const std::string& origin = UiOrigin();
  const char* uri = webkit_web_view_get_uri(view);
  return !origin.empty() && uri && std::string_view(uri).substr(0, origin.size()) == origin;
}

// The length is passed explicitly, so a NUL inside the text also fails the check and is replaced,
// where c_str() would later have cut the text short.
std::string ValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

// Answers a message with null, which the bridge world takes as "no answer".
void ReplyNull(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto null_value = Adopt(jsc_value_new_null(context));
  webkit_script_message_reply_return_value(reply, null_value.get());
}

void IgnoreScriptResult(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  // The page may have gone or navigated meanwhile; the answer is then moot.
  if (error) g_error_free(error);
}

}  // namespace

// The callback holds only a weak link and an id. Once the router is gone or the query has ended, a
// late answer does nothing.
void QueryCallback::Success(const std::string& response) {
  if (auto router = router_.lock()) (*router)->Answer(query_id_, true, response, 0, {});
}

void QueryCallback::Failure(int error_code, const std::string& error_message) {
  if (auto router = router_.lock()) (*router)->Answer(query_id_, false, {}, error_code, error_message);
}

bool QueryCallback::active() const {
  auto router = router_.lock();
  return router && (*router)->IsActive(query_id_);
}

// Callbacks share this pointer weakly: it exists just so that its end can tell them the router is
// gone.
MessageRouter::MessageRouter() : self_(std::make_shared<MessageRouter*>(this)) {}

MessageRouter::~MessageRouter() {
  // Dropped first, so that from here on no callback can reach the router. Waiting pages then get
  // null, and handlers are not told of these cancellations.
  self_.reset();
  handlers_.clear();
  for (auto& [id, query] : queries_) {
    if (query->reply) ReplyNull(query->reply.get(), query->context.get());
  }
  queries_.clear();
  while (!views_.empty()) DetachView(views_.back().get());
}

bool MessageRouter::AddHandler(Handler* handler, bool first) {
  // Handlers are held as plain pointers, so each must be removed before it is destroyed. Null and
  // duplicates are refused.
  if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
  handlers_.insert(first ? handlers_.begin() : handlers_.end(), handler);
  return true;
}

bool MessageRouter::RemoveHandler(Handler* handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return false;
  CancelQueries(nullptr, handler);
  // Searched for anew because OnQueryCanceled, called from CancelQueries, may have changed
  // handlers_ and left `it` invalid.
  handlers_.erase(std::find(handlers_.begin(), handlers_.end(), handler));
  return true;
}

bool MessageRouter::AttachView(WebKitWebView* view) {
  if (!view) return false;
  // Clears out entries whose view was finalized, since they may still hold the manager that the
  // new view uses. Going backwards keeps the indices right: with three entries and the middle one
  // dead, erasing index 1 moves only index 2, which was already looked at.
  for (size_t i = views_.size(); i-- > 0;) {
    if (!views_[i]->view) DetachView(views_[i].get());
  }
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  for (const auto& entry : views_) {
    if (entry->view == view || entry->manager.get() == manager) {
      LOG(ERROR) << "a view's user content manager is shared; its queries could not be told apart";
      return false;
    }
  }
  auto entry = std::make_unique<ViewEntry>();
  entry->router = this;
  entry->view = view;
  entry->manager = Retain(manager);
  // Connected before the handler is registered, so no message is missed.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeMessageHandler;
  entry->message = SignalConnection::Connect(manager, signal.c_str(), G_CALLBACK(&OnScriptMessage), entry.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeMessageHandler,
                                                                              kBridgeWorldName)) {
    LOG(ERROR) << "the view's bridge channel is registered already";
    return false;
  }
  entry->load_changed = SignalConnection::Connect(view, "load-changed", G_CALLBACK(&OnLoadChanged), entry.get());
  entry->terminated =
      SignalConnection::Connect(view, "web-process-terminated", G_CALLBACK(&OnWebProcessTerminated), entry.get());
  // Must be taken back in DetachView if the view is still alive, because it hands the entry's
  // address to the view.
  g_object_weak_ref(G_OBJECT(view), &OnViewFinalized, entry.get());
  views_.push_back(std::move(entry));
  return true;
}

// These three may be called in addition to the router's own signal handlers; whichever comes
// second finds the queries already gone.
void MessageRouter::OnBeforeBrowse(WebKitWebView* view) { CancelQueries(view, nullptr); }
void MessageRouter::OnBeforeClose(WebKitWebView* view) { CancelQueries(view, nullptr); }
void MessageRouter::OnRenderProcessTerminated(WebKitWebView* view) { CancelQueries(view, nullptr); }

size_t MessageRouter::GetPendingCount(WebKitWebView* view) const {
  // Null counts the queries of all views.
  if (!view) return queries_.size();
  return static_cast<size_t>(std::count_if(queries_.begin(), queries_.end(),
                                           [view](const auto& item) { return item.second->view == view; }));
}

gboolean MessageRouter::OnScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer data) {
  auto* entry = static_cast<ViewEntry*>(data);
  // The manager can outlive its view and still deliver a message; there is then no page left to
  // serve.
  if (!entry->view) {
    ReplyNull(reply, jsc_value_get_context(message));
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  const std::string op = StringProperty(message, "op");
  if (op == "query") {
    entry->router->HandleQuery(entry, message, reply);
  } else if (op == "cancel") {
    entry->router->HandleCancel(entry, message, reply);
  } else {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
  }
  return TRUE;
}

void MessageRouter::HandleQuery(ViewEntry* entry, JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  if (!HasProperty(message, "token", IsString) || !HasProperty(message, "id", IsNumber) ||
      !HasProperty(message, "request", IsString)) {
    webkit_script_message_reply_return_error_message(raw_reply, "malformed bridge message");
    return;
  }
  auto query = std::make_unique<Query>();
  // Ids are not reused, so a callback kept from an ended query cannot answer a later one.
  query->id = next_query_id_++;
  query->view = entry->view;
  query->token = StringProperty(message, "token");
  query->page_id = IntProperty(message, "id");
  query->persistent = BoolProperty(message, "persistent");
  query->context = Retain(jsc_value_get_context(message));
  const char* uri = webkit_web_view_get_uri(entry->view);
  // The extension only gives the functions to a view's main frame.
  query->frame = QueryFrame{true, uri ? uri : ""};
  // A persistent query keeps no reply, and that is how Answer knows to deliver by script. The
  // page's message is settled here at once.
  if (query->persistent) {
    ReplyNull(raw_reply, query->context.get());
  } else {
    query->reply = Retain(raw_reply);
  }
  // Copied out because a handler may end the query from inside OnQuery, which destroys the Query
  // while these values are still in use.
  const int64_t id = query->id;
  const std::string request = StringProperty(message, "request");
  const QueryFrame frame = query->frame;
  const bool persistent = query->persistent;
  queries_[id] = std::move(query);

  // The extension decided already; this second look covers a view that
  // navigated off the UI origin while the message was on its way.
  if (!IsUnderUiOrigin(entry->view)) {
    Answer(id, false, {}, kForbiddenCode, "forbidden");
    return;
  }
  // A copy is walked because OnQuery may add or remove handlers, which would invalidate iterators
  // into handlers_.
  const std::vector<Handler*> handlers = handlers_;
  for (Handler* handler : handlers) {
    auto it = queries_.find(id);
    // The previous handler declined, yet the query was answered or cancelled during its call, so
    // nobody else is asked.
    if (it == queries_.end()) return;
    // Set before the call, so that a cancellation arriving during OnQuery reaches this handler. It
    // is cleared again if the handler declines, which keeps later cancellations away from it.
    it->second->handler = handler;
    auto callback = std::shared_ptr<QueryCallback>(new QueryCallback(self_, id));
    if (handler->OnQuery(entry->view, frame, id, request, persistent, std::move(callback))) return;
    if (auto again = queries_.find(id); again != queries_.end()) again->second->handler = nullptr;
  }
  Answer(id, false, {}, kUnhandledCode, "unhandled query");
}

void MessageRouter::HandleCancel(ViewEntry* entry, JSCValue* message, WebKitScriptMessageReply* reply) {
  const std::string token = StringProperty(message, "token");
  const int page_id = IntProperty(message, "id");
  // This settles the cancel message itself, whether or not a query matches; the query may have
  // been answered while the cancel was on its way.
  ReplyNull(reply, jsc_value_get_context(message));
  for (auto it = queries_.begin(); it != queries_.end(); ++it) {
    Query& query = *it->second;
    if (query.view == entry->view && query.token == token && query.page_id == page_id) {
      // Taken out of the map before the handler hears of it, since the handler may call back into
      // the router. The loop ends here, so the erased iterator is not used again.
      std::unique_ptr<Query> ended = std::move(it->second);
      queries_.erase(it);
      if (ended->handler) ended->handler->OnQueryCanceled(ended->view, ended->frame, ended->id);
      return;
    }
  }
}

void MessageRouter::Answer(int64_t query_id, bool ok, const std::string& raw_response, int code,
                           const std::string& raw_message) {
  auto it = queries_.find(query_id);
  // Unknown ids are ignored, which makes a second answer to a single query, or one after a cancel,
  // do nothing.
  if (it == queries_.end()) return;
  // Script strings and GVariant strings must be UTF-8; a handler's stray
  // byte becomes U+FFFD instead of breaking the answer.
  const std::string response = ValidUtf8(raw_response);
  const std::string message = ValidUtf8(raw_message);
  Query* query = it->second.get();
  std::unique_ptr<Query> ended;
  // A failure ends either kind of query, a success only a single one. For a persistent query,
  // Success, Success, Failure delivers three answers and the last removes it. `ended` keeps the
  // object alive for the rest of the function.
  if (!ok || !query->persistent) {
    ended = std::move(it->second);
    queries_.erase(it);
  }
  if (query->reply) {
    JSCContext* context = query->context.get();
    JSCValue* answer = jsc_value_new_object(context, nullptr, nullptr);
    SetProperty(answer, "ok", jsc_value_new_boolean(context, ok));
    SetProperty(answer, "response", jsc_value_new_string(context, response.c_str()));
    SetProperty(answer, "code", jsc_value_new_number(context, code));
    SetProperty(answer, "message", jsc_value_new_string(context, message.c_str()));
    webkit_script_message_reply_return_value(query->reply.get(), answer);
    g_object_unref(answer);
    query->reply.reset();
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(query->token.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_int32(query->page_id));
  // Script arguments cannot be booleans; the body turns this back into one.
  g_variant_builder_add(&arguments, "{sv}", "ok", g_variant_new_int32(ok ? 1 : 0));
  // The texts travel as arguments and are not pasted into the script body, so quotes or line
  // breaks in them need no escaping.
  g_variant_builder_add(&arguments, "{sv}", "response", g_variant_new_string(response.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "code", g_variant_new_int32(code));
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
  // The typeof check turns delivery into nothing in a document that lacks the function.
  const std::string body = std::string("if (typeof ") + kBridgeDeliverFunction + " === 'function') " +
                           kBridgeDeliverFunction + "(token, id, ok === 1, response, code, message);";
  webkit_web_view_call_async_javascript_function(query->view, body.c_str(), -1, g_variant_builder_end(&arguments),
                                                 kBridgeWorldName, nullptr, nullptr, &IgnoreScriptResult, nullptr);
}

bool MessageRouter::IsActive(int64_t query_id) const { return queries_.count(query_id) != 0; }

// Null matches everything: RemoveHandler passes no view to reach one handler's queries in all
// views, and navigation passes no handler to reach all queries of one view.
void MessageRouter::CancelQueries(WebKitWebView* view, Handler* handler) {
  // Matches are first moved out and only then reported, because OnQueryCanceled may change
  // queries_ and would break a walk over it.
  std::vector<std::unique_ptr<Query>> ended;
  for (auto it = queries_.begin(); it != queries_.end();) {
    if ((!view || it->second->view == view) && (!handler || it->second->handler == handler)) {
      ended.push_back(std::move(it->second));
      it = queries_.erase(it);
    } else {
      ++it;
    }
  }
  // Unanswered single queries still hold the page's message; it is answered
  // with null so that the page hears nothing, as for any cancelled query.
  for (auto& query : ended) {
    if (query->reply) ReplyNull(query->reply.get(), query->context.get());
    if (query->handler) query->handler->OnQueryCanceled(query->view, query->frame, query->id);
  }
}

void MessageRouter::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new document starts or replaces the old one: its queries cannot be
  // answered any more.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    // Both events are needed: the old document keeps running between them and can still send
    // queries after the first cancellation.
    static_cast<ViewEntry*>(data)->router->CancelQueries(view, nullptr);
  }
}

void MessageRouter::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<ViewEntry*>(data)->router->CancelQueries(view, nullptr);
}

void MessageRouter::OnViewFinalized(gpointer data, GObject*) {
  auto* entry = static_cast<ViewEntry*>(data);
  entry->router->CancelQueries(entry->view, nullptr);
  // The entry stays until the next attach or the router's end: the view's
  // other weak pointers (those of the signal connections) are being cleared
  // right now and point into it.
  entry->view = nullptr;
}

void MessageRouter::DetachView(ViewEntry* entry) {
  if (entry->view) {
    // Without this the view would later call OnViewFinalized with a freed entry. A finalized view
    // has used up its weak reference, which the null pointer tells.
    g_object_weak_unref(G_OBJECT(entry->view), &OnViewFinalized, entry);
    CancelQueries(entry->view, nullptr);
  }
  entry->message.Disconnect();
  entry->load_changed.Disconnect();
  entry->terminated.Disconnect();
  // Done even when the view is gone, since the retained manager would otherwise keep the name
  // registered and a later AttachView with the same manager would fail.
  if (entry->manager) {
    webkit_user_content_manager_unregister_script_message_handler(entry->manager.get(), kBridgeMessageHandler,
                                                                  kBridgeWorldName);
  }
  // This destroys the entry, so callers must not use their pointer afterwards.
  views_.erase(std::remove_if(views_.begin(), views_.end(), [entry](const auto& item) { return item.get() == entry; }),
               views_.end());
}

}  // namespace zelto::engine
