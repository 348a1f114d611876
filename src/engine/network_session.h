// Network sessions: the engine's request contexts. Each holds its own cookie
// jar, storage, cache and proxy route; a persistent one keeps them under its
// data directory, an ephemeral one in memory only.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cookies.h"
#include "engine/gobject_ptr.h"

namespace zelto::engine {

using RequestContext = GObjectPtr<WebKitNetworkSession>;

// The cookie store of a persistent session, inside its data directory.
inline constexpr char kCookieStoreFile[] = "cookies.sqlite";

struct NetworkSessionSettings {
  // Cookies, local storage, IndexedDB and the like.
  std::string data_directory;
  std::string cache_directory;
  // Cookies the session starts with beside those of its store, such as the
  // session cookies of the last run.
  CookieList initial_cookies;
};

// Makes a persistent session on the settings' directories, with its cookies
// kept in an SQLite store there (the engine keeps none on disk otherwise).
// `on_initialized` runs once from the main loop, never inline, after the
// initial cookies are in place; until then a request could go out without
// them. It may be dropped unrun when the main loop stops first.
RequestContext CreateNetworkSession(const NetworkSessionSettings& settings, std::function<void()> on_initialized);

// A session that writes nothing to disk.
RequestContext CreateEphemeralNetworkSession();

// The route of a session: mode "direct", or "fixed_servers" with `server` (a
// proxy URL: http, https, socks, socks4, socks4a or socks5; "host:port"
// alone means http; a SOCKS5 login goes in the user info, percent-encoded,
// since the engine asks for HTTP proxy logins only) and `bypass_list` (hosts that go direct, separated by
// commas or semicolons; "<local>" and other "<...>" rules have no equivalent
// here and are dropped, which sends more through the proxy, never less).
// Loopback destinations go through a fixed server too unless listed.
struct ProxyPreference {
  std::string mode = "direct";
  std::string server;
  std::string bypass_list;
};

// The unroutable local endpoint a session is sent to when its route cannot be
// applied, so its requests fail instead of leaving by another way.
inline constexpr char kUnreachableProxy[] = "socks5://127.0.0.1:1";

// Applies `preference` to the session's next requests. Returns an error text,
// empty on success; on error the session is routed to `kUnreachableProxy`.
std::string SetProxyPreference(WebKitNetworkSession* session, const ProxyPreference& preference);

// The route last applied to a session, for requests the browser makes on the
// session's behalf outside its pages: `proxy` is the proxy URL its pages use
// (empty: direct) and `ignore_hosts` the hosts that bypass it, as the engine
// was given them. A session never given a route goes direct.
// `proxy_host` and `proxy_port` name the proxy server (host without
// brackets), for finding its login.
struct SessionRoute {
  std::string proxy;
  std::vector<std::string> ignore_hosts;
  std::string proxy_host;
  int proxy_port = 0;
};
SessionRoute SessionRouteOf(WebKitNetworkSession* session);

// The WebRTC IP-handling policy of a session ("default" or
// "disable_non_proxied_udp"), which views made in the session follow: WebRTC
// stays off in views of a session whose policy is not "default".
void SetWebRtcIpHandlingPolicy(WebKitNetworkSession* session, const std::string& policy);
// "default" for a session never given one.
std::string WebRtcIpHandlingPolicy(WebKitNetworkSession* session);

}  // namespace zelto::engine
