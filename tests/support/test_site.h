// A web site for engine tests, served by libsoup on 127.0.0.1 from the test's
// own main loop. It records every request with its Host and Cookie headers,
// and sets the cookies a request asks for: "/set?c=<Set-Cookie value>&c=..."
// (each value URI-encoded; tinyproxy passes on only the first of several
// Set-Cookie headers). Paths given with `Serve` answer their own body, paths
// given with `RequireLogin` answer 401 with a Basic challenge (every try,
// with or without credentials), paths given with `Hold` never answer (a
// load that stays pending until it is stopped, or until `Release` answers
// it), paths given with `Trickle` send the start of a body and then fall
// silent without ending it, and every other path answers a small page.
// Answers are never cached, so each load reaches the site. Header-only,
// like the other engine test helpers.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelto::testing {

class TestSite {
 public:
  struct Request {
    std::string host;
    // Path and query, as requested.
    std::string target;
    std::string cookie;
    std::string authorization;
    // The request's body, as a form posts it.
    std::string body;
  };

  TestSite() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &TestSite::Handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TestSite() {
    soup_server_disconnect(server_);
    for (auto& [message, path] : paused_) {
      g_signal_handlers_disconnect_by_data(message, this);
      g_object_unref(message);
    }
    g_object_unref(server_);
  }
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  int port() const { return port_; }
  // "http://" + host + ":" + port + target.
  std::string Url(const std::string& host, const std::string& target) const {
    return "http://" + host + ":" + std::to_string(port_) + target;
  }

  void Serve(const std::string& path, const std::string& content_type, const std::string& body) {
    Answer(path, 200, content_type, body);
  }
  // `Serve` with any status and extra response headers.
  void Answer(const std::string& path, int status, const std::string& content_type, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    pages_[path] = {status, content_type, body, headers};
  }
  void Trickle(const std::string& path, const std::string& start) { trickled_paths_[path] = start; }
  void RequireLogin(const std::string& path) { login_paths_.insert(path); }
  void Hold(const std::string& path) { held_paths_.insert(path); }
  // Answers the requests held for `path` with this body, and every later
  // one.
  void Release(const std::string& path, const std::string& content_type, const std::string& body) {
    held_paths_.erase(path);
    Serve(path, content_type, body);
    for (auto it = paused_.begin(); it != paused_.end();) {
      if (it->second != path) {
        ++it;
        continue;
      }
      SoupServerMessage* message = it->first;
      it = paused_.erase(it);
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
      soup_server_message_unpause(message);
      g_object_unref(message);
    }
  }

  const std::vector<Request>& requests() const { return requests_; }
  // How many requests had a target containing `text`.
  int Count(const std::string& text) const {
    int count = 0;
    for (const Request& request : requests_) count += request.target.find(text) != std::string::npos;
    return count;
  }
  // The last request whose target contains `text`.
  std::optional<Request> Find(const std::string& text) const {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->target.find(text) != std::string::npos) return *it;
    }
    return std::nullopt;
  }

 private:
  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* site = static_cast<TestSite*>(data);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    GUri* uri = soup_server_message_get_uri(message);
    Request request;
    const char* host = soup_message_headers_get_one(headers, "Host");
    const char* cookie = soup_message_headers_get_one(headers, "Cookie");
    const char* authorization = soup_message_headers_get_one(headers, "Authorization");
    request.authorization = authorization ? authorization : "";
    request.host = host ? host : "";
    request.cookie = cookie ? cookie : "";
    request.target = path;
    if (GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message))) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
      request.body.assign(data ? data : "", size);
      g_bytes_unref(body);
    }
    if (const char* query = g_uri_get_query(uri)) request.target += std::string("?") + query;
    site->requests_.push_back(request);

    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_append(response, "Cache-Control", "no-store");
    if (std::string(path) == "/set") {
      const char* query = g_uri_get_query(uri);
      gchar** pairs = g_strsplit(query ? query : "", "&", -1);
      for (gchar** pair = pairs; *pair; ++pair) {
        if (!g_str_has_prefix(*pair, "c=")) continue;
        g_autofree char* value = g_uri_unescape_string(*pair + 2, nullptr);
        if (value) soup_message_headers_append(response, "Set-Cookie", value);
      }
      g_strfreev(pairs);
    }
    if (site->held_paths_.count(path)) {
      // Paused until released or the server goes; the browser sees a load
      // in progress. A request whose client went is forgotten.
      site->paused_.emplace(static_cast<SoupServerMessage*>(g_object_ref(message)), path);
      g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
                         auto& paused = static_cast<TestSite*>(data)->paused_;
                         if (auto it = paused.find(gone); it != paused.end()) {
                           paused.erase(it);
                           g_object_unref(gone);
                         }
                       }),
                       site);
      soup_server_message_pause(message);
      return;
    }
    if (site->login_paths_.count(path)) {
      soup_message_headers_append(response, "WWW-Authenticate", "Basic realm=\"site\"");
      static const char kDenied[] = "<!doctype html><title>denied</title>";
      soup_server_message_set_status(message, 401, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kDenied, sizeof kDenied - 1);
      return;
    }
    if (auto trickle = site->trickled_paths_.find(path); trickle != site->trickled_paths_.end()) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_message_headers_set_encoding(response, SOUP_ENCODING_CHUNKED);
      SoupMessageBody* body = soup_server_message_get_response_body(message);
      soup_message_body_append(body, SOUP_MEMORY_COPY, trickle->second.data(), trickle->second.size());
      // Never completed: the client gets the first chunk and then silence.
      return;
    }
    if (auto page = site->pages_.find(path); page != site->pages_.end()) {
      soup_server_message_set_status(message, page->second.status, nullptr);
      for (const auto& [name, value] : page->second.headers) {
        soup_message_headers_append(response, name.c_str(), value.c_str());
      }
      soup_server_message_set_response(message, page->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                       page->second.body.data(), page->second.body.size());
      return;
    }
    static const char kPage[] = "<!doctype html><title>site</title><p>ok</p>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage, sizeof kPage - 1);
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::vector<Request> requests_;
  struct Page {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::map<std::string, Page> pages_;
  std::map<std::string, std::string> trickled_paths_;
  std::set<std::string> login_paths_;
  std::set<std::string> held_paths_;
  // The held requests (one reference each), with their paths.
  std::map<SoupServerMessage*, std::string> paused_;
};

}  // namespace zelto::testing
