// HTTP requests made by the browser itself (update checks and packages,
// subscriptions, extension packages), outside any page: one libsoup session
// per request, with the route given, explicit time limits and a size limit on
// the body. Everything runs on the UI thread's main loop; the completion is
// called there exactly once, unless the request was cancelled first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelto::engine {

struct UrlRequestOptions {
  std::string url;
  std::string method = "GET";
  // A proxy URL ("socks5://host:port", "http://user:pass@host:port"); empty
  // goes direct, without the system's proxy settings.
  std::string proxy;
  // Hosts that skip the proxy, in GLib's form ("localhost", "*.corp",
  // "10.0.0.0/8", with an optional port).
  std::vector<std::string> proxy_ignore_hosts;
  // The login an HTTP proxy asks for, offered once; never sent to the
  // server itself.
  std::string proxy_username;
  std::string proxy_password;
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty: the body is kept in memory. Otherwise it is written to this file,
  // created 0600 and truncated first, and removed when the request fails.
  std::string file_path;
  // The most body bytes taken, in memory or in the file. A body that grows
  // past it fails the request (with `too_large` set) rather than being cut.
  int64_t max_body_bytes = 1 << 20;
  // The longest wait for a connection or for the next bytes of the answer
  // (the socket's time-out: a server that stops sending mid-body fails the
  // request after this long), and how long an idle kept-alive connection may
  // stay open.
  int timeout_seconds = 60;
  int idle_timeout_seconds = 30;
  // When above 0, the longest the whole request may take, so that a server
  // sending a byte now and then cannot hold it open for ever.
  int deadline_seconds = 0;
  // Never answered from or stored into a cache.
  bool bypass_cache = true;
};

struct UrlResponse {
  // The HTTP status; 0 when the request failed before an answer came, or
  // when the body could not be read or written in full.
  int status = 0;
  // Empty in file mode.
  std::string body;
  // Response headers with lower-case names; a repeated header keeps its
  // values joined by ", ".
  std::map<std::string, std::string> headers;
  // Why the request failed, for logs (never holds the proxy's login).
  std::string error;
  bool too_large = false;
  int64_t received = 0;
};

using UrlCompletion = std::function<void(UrlResponse response)>;
// Bytes received so far and the expected total (-1 when the answer says none).
using UrlProgress = std::function<void(int64_t received, int64_t total)>;

class UrlRequest {
 public:
  virtual ~UrlRequest() = default;
  // Stops the request; its completion is never called. Safe to call again
  // and after the request ended.
  virtual void Cancel() = 0;
};

// Starts the request at once. Keep the handle to cancel it; dropping the
// handle does not stop the request.
std::shared_ptr<UrlRequest> StartUrlRequest(UrlRequestOptions options, UrlCompletion completion,
                                            UrlProgress progress = {});

}  // namespace zelto::engine
