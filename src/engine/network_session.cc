/*
 * Creates WebKit network sessions and sets their proxy route and WebRTC policy. The route and
 * policy are also stored as data on the session object, so they are freed with it and can be read
 * back without a separate table. A proxy preference is checked and normalized first; one that
 * cannot be used sends the session to the unreachable proxy rather than leaving its former route
 * in place.
 */
#include "engine/network_session.h"

#include <string_view>
#include <utility>
#include <vector>

namespace zelto::engine {
namespace {

constexpr char kWebRtcPolicyKey[] = "zelto-webrtc-ip-handling-policy";
constexpr char kRouteKey[] = "zelto-session-route";

// The result is a view into `text`, so it must not outlive it; text of nothing but blanks gives an
// empty view.
std::string_view Trim(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// The bypass rules GLib understands: host names (with or without "*." or a
// leading dot), addresses, address ranges, each with an optional port.
std::vector<std::string> IgnoreHosts(std::string_view bypass_list) {
  // Empty rules and "<...>" rules are skipped: "a.com; <local>,,b.com" gives "a.com" and "b.com".
  std::vector<std::string> hosts;
  size_t start = 0;
  while (start <= bypass_list.size()) {
    size_t end = bypass_list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = bypass_list.size();
    const std::string_view rule = Trim(bypass_list.substr(start, end - start));
    if (!rule.empty() && rule.front() != '<') hosts.emplace_back(rule);
    // After the last rule `end` is the list's size, so `start` passes it and the loop ends; an
    // empty list takes one turn and adds nothing.
    start = end + 1;
  }
  return hosts;
}

// Compares case-sensitively, so the caller has to lower the scheme first.
bool IsSupportedProxyScheme(std::string_view scheme) {
  for (std::string_view supported : {"http", "https", "socks", "socks4", "socks4a", "socks5"}) {
    if (scheme == supported) return true;
  }
  return false;
}

// The server as a proxy URL GLib accepts, or empty when it is not one.
std::string ProxyUri(std::string_view server) {
  std::string uri(Trim(server));
  if (uri.empty()) return {};
  if (uri.find("://") == std::string::npos) uri = "http://" + uri;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  // Only the check uses the lowered scheme; the returned URL keeps the spelling it was given.
  g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  const char* host = g_uri_get_host(parsed);
  // User info is kept: it is how a SOCKS5 proxy gets its login.
  const bool usable = IsSupportedProxyScheme(scheme) && host && *host &&
                      (std::string_view(g_uri_get_path(parsed)).empty() || std::string_view(g_uri_get_path(parsed)) == "/") && !g_uri_get_query(parsed);
  g_uri_unref(parsed);
  return usable ? uri : std::string();
}

// Derives the host and port from `route.proxy`, so callers fill in only the URL and the bypass
// hosts. A URL without a port gives -1, while a direct route keeps the default 0.
void RememberRoute(WebKitNetworkSession* session, SessionRoute route) {
  if (GUri* parsed = route.proxy.empty() ? nullptr : g_uri_parse(route.proxy.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    route.proxy_host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    route.proxy_port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
  }
  // Storing under the same key frees the previous route through its deleter, so a session has one
  // route at a time.
  g_object_set_data_full(G_OBJECT(session), kRouteKey, new SessionRoute(std::move(route)),
                         [](gpointer data) { delete static_cast<SessionRoute*>(data); });
}

void SetCustomProxy(WebKitNetworkSession* session, const std::string& uri, const std::vector<std::string>& ignore) {
  SessionRoute route;
  route.proxy = uri;
  route.ignore_hosts = ignore;
  RememberRoute(session, std::move(route));
  // These pointers borrow from `ignore`, and the array needs its closing null because WebKit reads
  // it as a null-terminated list.
  std::vector<const char*> hosts;
  for (const std::string& host : ignore) hosts.push_back(host.c_str());
  hosts.push_back(nullptr);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), hosts.data());
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace

// An empty cache directory is passed as null, which leaves the choice to WebKit. `on_initialized`
// is handed on to AddCookies, not called here.
RequestContext CreateNetworkSession(const NetworkSessionSettings& settings, std::function<void()> on_initialized) {
  RequestContext session = Adopt(
      webkit_network_session_new(settings.data_directory.c_str(),
                                 settings.cache_directory.empty() ? nullptr : settings.cache_directory.c_str()));
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session.get());
  g_autofree char* store = g_build_filename(settings.data_directory.c_str(), kCookieStoreFile, nullptr);
  webkit_cookie_manager_set_persistent_storage(cookies, store, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The engine handles a session's messages in order, so the initial cookies
  // land in the store opened above.
  AddCookies(session.get(), settings.initial_cookies, std::move(on_initialized));
  return session;
}

RequestContext CreateEphemeralNetworkSession() { return Adopt(webkit_network_session_new_ephemeral()); }

std::string SetProxyPreference(WebKitNetworkSession* session, const ProxyPreference& preference) {
  if (!session) return "no network session";
  if (preference.mode == "direct") {
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    // Stores an empty route, so that SessionRouteOf stops reporting a proxy set earlier.
    RememberRoute(session, {});
    return {};
  }
  std::string error;
  if (preference.mode == "fixed_servers") {
    const std::string uri = ProxyUri(preference.server);
    if (!uri.empty()) {
      SetCustomProxy(session, uri, IgnoreHosts(preference.bypass_list));
      return {};
    }
    // The server text is left out: it may carry a user name and password.
    error = "unusable proxy server";
  } else {
    error = "unknown proxy mode";
  }
  // Both errors end here, with no bypass hosts, so none is exempted from the dead route.
  // SessionRouteOf then reports this proxy too, and requests made on the session's behalf can
  // follow it.
  SetCustomProxy(session, kUnreachableProxy, {});
  return error;
}

// Returns a copy, which a later route change does not touch; a null session reads as direct.
SessionRoute SessionRouteOf(WebKitNetworkSession* session) {
  const auto* route = session ? static_cast<const SessionRoute*>(g_object_get_data(G_OBJECT(session), kRouteKey))
                              : nullptr;
  return route ? *route : SessionRoute{};
}

// Stores its own copy of the text, unchecked, and replaces any earlier one. This only records the
// policy; nothing is set on WebKit here.
void SetWebRtcIpHandlingPolicy(WebKitNetworkSession* session, const std::string& policy) {
  if (!session) return;
  g_object_set_data_full(G_OBJECT(session), kWebRtcPolicyKey, g_strdup(policy.c_str()), g_free);
}

// A null session also gives "default", so callers need no check of their own.
std::string WebRtcIpHandlingPolicy(WebKitNetworkSession* session) {
  const char* policy = session ? static_cast<const char*>(g_object_get_data(G_OBJECT(session), kWebRtcPolicyKey))
                               : nullptr;
  return policy ? policy : "default";
}

}  // namespace zelto::engine
