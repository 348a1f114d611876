// One request for a page of the browser's own scheme, answered exactly once.
// A request dropped without an answer fails as "not found", so a handler that
// forgets to answer never leaves a page loading forever.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gobject_ptr.h"

namespace zelto::engine {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
struct SchemeResponse;

class SchemeRequest {
 public:
  explicit SchemeRequest(WebKitURISchemeRequest* request);
  ~SchemeRequest();
  SchemeRequest(SchemeRequest&&) noexcept = default;
  SchemeRequest& operator=(SchemeRequest&&) noexcept;
  SchemeRequest(const SchemeRequest&) = delete;
  SchemeRequest& operator=(const SchemeRequest&) = delete;

  std::string uri() const;
  std::string method() const;
  // A request header's value, empty when the request has none.
  std::string header(const std::string& name) const;
  // The request body, read whole; empty when there is none.
  std::string body() const;
  // The view that asked, or null when it is gone.
  WebKitWebView* web_view() const;

  // Answers with `body` as the whole response.
  void Respond(int status, const std::string& content_type, std::string body, const HttpHeaders& headers = {});
  // Answers with a prepared response (defined with `SchemeResponse`).
  void Respond(SchemeResponse response);
  // Refuses the request; the page sees a failed load.
  void Fail(const std::string& message);

  bool answered() const { return !request_; }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// Serves the requests of one host of the scheme. Runs on the UI thread.
using SchemeHandler = std::function<void(SchemeRequest request)>;

}  // namespace zelto::engine
