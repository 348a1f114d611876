// Cookies of a network session: reading them all, adding them, and one owned
// cookie value that keeps every attribute of the engine's cookie. A cookie
// whose domain has no leading dot is host-only (sent to that host alone); one
// with a leading dot is a domain cookie. Copying a `Cookie` keeps that
// distinction, which a round trip through a Set-Cookie header would not.
#pragma once

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gobject_ptr.h"

namespace zelto::engine {

// The attributes of a cookie as plain values, for storing cookies outside the
// engine's own store.
struct CookieFields {
  std::string name;
  std::string value;
  // With a leading dot for a domain cookie, without for a host-only one.
  std::string domain;
  std::string path = "/";
  // Unix seconds; none for a session cookie, which ends with the browser.
  std::optional<int64_t> expires;
  bool secure = false;
  bool http_only = false;
  // "None", "Lax" or "Strict".
  std::string same_site = "None";

  bool operator==(const CookieFields&) const = default;
};

class Cookie {
 public:
  // Takes ownership of `cookie`, which must not be null.
  explicit Cookie(SoupCookie* cookie);
  Cookie(const Cookie& other);
  Cookie& operator=(const Cookie& other);
  Cookie(Cookie&&) noexcept = default;
  Cookie& operator=(Cookie&&) noexcept = default;
  ~Cookie() = default;

  // A cookie with these attributes; none when the name or the domain is
  // empty, or the same-site text is not one of the three.
  static std::optional<Cookie> FromFields(const CookieFields& fields);

  CookieFields fields() const;
  std::string domain() const;
  bool is_session() const;
  SoupCookie* get() const { return cookie_.get(); }

 private:
  struct Free {
    void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
  };
  std::unique_ptr<SoupCookie, Free> cookie_;
};

using CookieList = std::vector<Cookie>;

// Every cookie of `session`, handed to `done` on the UI thread, never before
// this call returns. None when the engine could not answer (its network
// process went away), which callers must not take for "no cookies".
void GetAllCookies(WebKitNetworkSession* session, std::function<void(std::optional<CookieList>)> done);

// Adds `cookies` to `session` as they are, replacing a cookie of the same
// name, domain and path. `done` runs on the UI thread once the engine has
// taken every one of them (also when it refused some), never before this call
// returns.
void AddCookies(WebKitNetworkSession* session, const CookieList& cookies, std::function<void()> done);

// The cookies `session` would send to `url`, handed to `done` on the UI
// thread, never before this call returns; none when the engine could not
// answer.
void GetCookiesForUrl(WebKitNetworkSession* session, const std::string& url,
                      std::function<void(std::optional<CookieList>)> done);

// Adds one cookie, or deletes one (matched by name, domain and path), and
// tells `done` whether the engine took the change; never before this call
// returns.
void AddCookie(WebKitNetworkSession* session, const Cookie& cookie, std::function<void(bool)> done);
void DeleteCookie(WebKitNetworkSession* session, const Cookie& cookie, std::function<void(bool)> done);

// Deletes every cookie of `session` and tells `done`, once the engine has
// finished, whether it succeeded; never before this call returns.
void ClearCookies(WebKitNetworkSession* session, std::function<void(bool)> done);

// Runs `changed` on the UI thread whenever a cookie of `session` is added,
// replaced or deleted, whoever made the change (a response, a page's script,
// this browser), until the returned connection goes. Several changes in a row
// call it once each.
SignalConnection WatchCookieChanges(WebKitNetworkSession* session, std::function<void()> changed);

}  // namespace zelto::engine
