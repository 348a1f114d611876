/*
 * Wraps one WebKit scheme request and gives it a single answer. The accessors read from the held
 * request; Respond or Fail finishes it and then clears request_, so a null request_ means it needs
 * no answer here. From then on the accessors return their defaults and further answers do nothing.
 * The destructor and move assignment call Fail on a request that is still open.
 */
#include "engine/scheme_request.h"

namespace zelto::engine {

SchemeRequest::SchemeRequest(WebKitURISchemeRequest* request) : request_(Retain(request)) {}

SchemeRequest::~SchemeRequest() {
  if (request_) Fail("not found");
}

SchemeRequest& SchemeRequest::operator=(SchemeRequest&& other) noexcept {
  // Without this check, assigning an object to itself would fail its own open request.
  if (this != &other) {
    // The request about to be replaced could no longer be answered from here, so it is failed
    // first.
    if (request_) Fail("not found");
    request_ = std::move(other.request_);
  }
  return *this;
}

std::string SchemeRequest::uri() const {
  const char* uri = request_ ? webkit_uri_scheme_request_get_uri(request_.get()) : nullptr;
  return uri ? uri : "";
}

std::string SchemeRequest::method() const {
  const char* method = request_ ? webkit_uri_scheme_request_get_http_method(request_.get()) : nullptr;
  return method ? method : "GET";
}

std::string SchemeRequest::header(const std::string& name) const {
  SoupMessageHeaders* headers = request_ ? webkit_uri_scheme_request_get_http_headers(request_.get()) : nullptr;
  const char* value = headers ? soup_message_headers_get_one(headers, name.c_str()) : nullptr;
  return value ? value : "";
}

std::string SchemeRequest::body() const {
  GInputStream* stream = request_ ? webkit_uri_scheme_request_get_http_body(request_.get()) : nullptr;
  if (!stream) return "";
  std::string body;
  char buffer[16384];
  while (true) {
    // Blocks until data arrives. Zero is the end of the stream; an error is negative and also ends
    // the loop, keeping what was read so far.
    const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read <= 0) break;
    body.append(buffer, static_cast<size_t>(read));
  }
  g_object_unref(stream);
  return body;
}

WebKitWebView* SchemeRequest::web_view() const {
  return request_ ? webkit_uri_scheme_request_get_web_view(request_.get()) : nullptr;
}

void SchemeRequest::Respond(int status, const std::string& content_type, std::string body,
                            const HttpHeaders& headers) {
  if (!request_) return;
  // Taken before the move below, which gives the content away.
  const gssize length = static_cast<gssize>(body.size());
  // The stream reads the string in place and frees it when it goes.
  auto* owned = new std::string(std::move(body));
  // The pointer must come from the heap string: a short string keeps its characters inside the
  // object, so moving it changes their address.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  auto stream = Adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = Adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  if (!headers.empty()) {
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes over the header set.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  }
  webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
  request_.reset();
}

void SchemeRequest::Fail(const std::string& message) {
  if (!request_) return;
  // The error code is the same for every failure; only the message differs.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request_.get(), error);
  g_error_free(error);
  request_.reset();
}

}  // namespace zelto::engine
