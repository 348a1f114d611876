// The UI-process side of the command bridge: it receives the queries that UI
// pages send with `zeltoQuery`, hands them to its handlers and carries their
// answers back. A query is answered once, or, when the page marked it
// persistent, any number of times until the page cancels it, a failure ends
// it, or the page navigates, closes or loses its web process.
//
// Only views attached to the router can send queries, and a query is only
// taken while its view shows a page under the UI origin; the web-process
// extension has already made sure it comes from the view's main frame.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelto::engine {

// Where a query came from.
struct QueryFrame {
  bool is_main = false;
  std::string url;
};

class MessageRouter;

// The answer side of one query. Calls after the query ended (answered,
// failed or cancelled) do nothing. UI thread only.
class QueryCallback {
 public:
  // Answers the query; a persistent query stays open for more answers.
  void Success(const std::string& response);
  // Ends the query with an error code and message.
  void Failure(int error_code, const std::string& error_message);
  // False once the query ended.
  bool active() const;

 private:
  friend class MessageRouter;
  QueryCallback(std::weak_ptr<MessageRouter*> router, int64_t query_id) : router_(std::move(router)), query_id_(query_id) {}

  std::weak_ptr<MessageRouter*> router_;
  int64_t query_id_;
};

class MessageRouter {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Returns true when this handler takes the query; it must then answer it
    // through `callback`, now or later. False passes it to the next handler.
    virtual bool OnQuery(WebKitWebView* view, const QueryFrame& frame, int64_t query_id, const std::string& request,
                         bool persistent, std::shared_ptr<QueryCallback> callback) = 0;
    // A query this handler took ended without an answer (cancelled by the
    // page, its navigation or close, or its handler's removal).
    virtual void OnQueryCanceled(WebKitWebView* view, const QueryFrame& frame, int64_t query_id) {}
  };

  // The failure sent when a query comes from a view off the UI origin, and
  // when no handler takes a query.
  static constexpr int kForbiddenCode = 403;
  static constexpr int kUnhandledCode = -1;

  MessageRouter();
  ~MessageRouter();
  MessageRouter(const MessageRouter&) = delete;
  MessageRouter& operator=(const MessageRouter&) = delete;

  // Handlers are asked in order; `first` puts this one before the others.
  bool AddHandler(Handler* handler, bool first);
  // Cancels the handler's open queries and forgets it.
  bool RemoveHandler(Handler* handler);

  // Lets `view` send queries. Its user content manager must be its own:
  // queries carry no view, so the manager tells them apart. Call before the
  // view loads its first page.
  bool AttachView(WebKitWebView* view);

  // Cancel the view's open queries (all of them come from its main frame).
  // Main-frame navigation, close and the end of the web process are noticed
  // by the router itself; these are for callers that learn of them earlier.
  void OnBeforeBrowse(WebKitWebView* view);
  void OnBeforeClose(WebKitWebView* view);
  void OnRenderProcessTerminated(WebKitWebView* view);

  // Open queries of `view` (all views when null).
  size_t GetPendingCount(WebKitWebView* view = nullptr) const;

 private:
  friend class QueryCallback;
  struct ViewEntry;
  struct Query;

  static gboolean OnScriptMessage(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void OnViewFinalized(gpointer data, GObject* view);

  void HandleQuery(ViewEntry* entry, JSCValue* message, WebKitScriptMessageReply* reply);
  void HandleCancel(ViewEntry* entry, JSCValue* message, WebKitScriptMessageReply* reply);
  void Answer(int64_t query_id, bool ok, const std::string& response, int code, const std::string& message);
  bool IsActive(int64_t query_id) const;
  // Ends the matching queries without an answer and tells their handlers.
  void CancelQueries(WebKitWebView* view, Handler* handler);
  void DetachView(ViewEntry* entry);

  std::vector<Handler*> handlers_;
  std::vector<std::unique_ptr<ViewEntry>> views_;
  std::map<int64_t, std::unique_ptr<Query>> queries_;
  int64_t next_query_id_ = 1;
  // Callbacks hold this weakly, so they outlive the router harmlessly.
  std::shared_ptr<MessageRouter*> self_;
};

}  // namespace zelto::engine
