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
  // The view that asked, or null when it is gone.
  WebKitWebView* web_view() const;

  // Answers with `body` as the whole response.
  void Respond(int status, const std::string& content_type, std::string body, const HttpHeaders& headers = {});
  // Refuses the request; the page sees a failed load.
  void Fail(const std::string& message);

  bool answered() const { return !request_; }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// Serves the requests of one host of the scheme. Runs on the UI thread.
using SchemeHandler = std::function<void(SchemeRequest request)>;

}  // namespace zelto::engine
