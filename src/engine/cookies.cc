/*
 * Wraps libsoup cookies as owned values and runs WebKit's asynchronous cookie calls on a network
 * session. A call first looks up the session's manager; when there is none, the callback is told
 * through RunSoon, not from inside the call. Otherwise a heap record with the callback travels
 * through the engine as user data, and the answer function takes it back, finishes the call and
 * passes the result on. These callbacks are wrapped so that the session stays alive until after
 * the answer has been delivered.
 */
#include "engine/cookies.h"

#include <string_view>
#include <utility>

#include "engine/gobject_ptr.h"
#include "engine/main_loop_callback.h"

namespace zelto::engine {
namespace {

// NONE and any value outside the enum both end as "None", so the result is always a text that
// SameSitePolicy accepts.
const char* SameSiteName(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_LAX:
      return "Lax";
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "Strict";
    case SOUP_SAME_SITE_POLICY_NONE:
      break;
  }
  return "None";
}

// The match is exact, case included: "lax" gives nothing, and FromFields then refuses the cookie.
std::optional<SoupSameSitePolicy> SameSitePolicy(std::string_view name) {
  if (name == "None") return SOUP_SAME_SITE_POLICY_NONE;
  if (name == "Lax") return SOUP_SAME_SITE_POLICY_LAX;
  if (name == "Strict") return SOUP_SAME_SITE_POLICY_STRICT;
  return std::nullopt;
}

// A std::string must not be built from a null pointer, so an absent attribute becomes empty text.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

Cookie::Cookie(SoupCookie* cookie) : cookie_(cookie) {}

// Duplicates the SoupCookie, so each Cookie frees its own.
Cookie::Cookie(const Cookie& other) : cookie_(soup_cookie_copy(other.cookie_.get())) {}

Cookie& Cookie::operator=(const Cookie& other) {
  if (this != &other) cookie_.reset(soup_cookie_copy(other.cookie_.get()));
  return *this;
}

std::optional<Cookie> Cookie::FromFields(const CookieFields& fields) {
  const std::optional<SoupSameSitePolicy> same_site = SameSitePolicy(fields.same_site);
  if (fields.name.empty() || fields.domain.empty() || !same_site) return std::nullopt;
  const std::string path = fields.path.empty() ? "/" : fields.path;
  // A max age of -1 makes a session cookie; it stays one unless an expiry is set below.
  Cookie cookie(soup_cookie_new(fields.name.c_str(), fields.value.c_str(), fields.domain.c_str(), path.c_str(), -1));
  if (fields.expires) {
    GDateTime* expires = g_date_time_new_from_unix_utc(*fields.expires);
    // GLib gives null for a time outside the range it can represent. The whole cookie is then
    // refused, rather than kept as a session cookie with a different lifetime.
    if (!expires) return std::nullopt;
    soup_cookie_set_expires(cookie.get(), expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(cookie.get(), fields.secure);
  soup_cookie_set_http_only(cookie.get(), fields.http_only);
  soup_cookie_set_same_site_policy(cookie.get(), *same_site);
  return cookie;
}

CookieFields Cookie::fields() const {
  SoupCookie* cookie = cookie_.get();
  CookieFields fields;
  fields.name = Text(soup_cookie_get_name(cookie));
  fields.value = Text(soup_cookie_get_value(cookie));
  fields.domain = Text(soup_cookie_get_domain(cookie));
  fields.path = Text(soup_cookie_get_path(cookie));
  // A session cookie has no expiry date, so the field stays unset, which FromFields turns back
  // into a session cookie.
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) fields.expires = g_date_time_to_unix(expires);
  fields.secure = soup_cookie_get_secure(cookie);
  fields.http_only = soup_cookie_get_http_only(cookie);
  fields.same_site = SameSiteName(soup_cookie_get_same_site_policy(cookie));
  return fields;
}

std::string Cookie::domain() const { return Text(soup_cookie_get_domain(cookie_.get())); }

bool Cookie::is_session() const { return soup_cookie_get_expires(cookie_.get()) == nullptr; }

namespace {

// The cookie manager's answer may come after its session was let go (a
// released request context saving its cookies); the manager must not outlive
// its session, so the session is held until the answer's task is done too.
template <typename... Args>
std::function<void(Args...)> KeepSessionUntilDone(WebKitNetworkSession* session,
                                                  std::function<void(Args...)> done) {
  // Meant to be called once, since the call moves the session reference out; that is also why the
  // lambda is mutable.
  return [keep = Retain(session), done = std::move(done)](Args... args) mutable {
    // An empty callback is skipped here, which lets the answer functions call the wrapped one
    // without checking it.
    if (done) done(std::forward<Args>(args)...);
    // Hands the reference to a closure that does nothing but hold it until it is destroyed in a
    // later turn of the main loop. Dropping it right here could destroy the manager while it is
    // still delivering this answer.
    RunSoon([keep = std::move(keep)] {});
  };
}

using CookiesDone = std::function<void(std::optional<CookieList>)>;
using SuccessDone = std::function<void(bool)>;

// The returned manager is borrowed from the session, so no caller releases it.
WebKitCookieManager* ManagerOf(WebKitNetworkSession* session) {
  return session ? webkit_network_session_get_cookie_manager(session) : nullptr;
}

// Takes over the list and its cookies: each SoupCookie passes to a Cookie that frees it later, so
// only the list nodes are freed here. A null list is GLib's empty list and gives an empty result.
CookieList TakeCookieList(GList* list) {
  CookieList cookies;
  for (GList* item = list; item; item = item->next) cookies.emplace_back(static_cast<SoupCookie*>(item->data));
  g_list_free(list);
  return cookies;
}

// Runs `done` with `false` soon, for calls the engine cannot take.
void FailSoon(SuccessDone done) {
  RunSoon([done = std::move(done)] { done(false); });
}

// One engine call that answers with a list of cookies through its finish
// function; none when the engine could not answer.
using ListFinish = GList* (*)(GObject* source, GAsyncResult* result, GError** error);

// The user data of one pending list call, owned by the engine call until OnListAnswer takes it
// back.
struct ListCall {
  ListFinish finish;
  CookiesDone done;
};

void OnListAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the record on both the error path and the normal one.
  std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
  GError* error = nullptr;
  GList* list = call->finish(source, result, &error);
  // The error decides, not the list: a null list without an error means there are no cookies,
  // while nullopt means there was no answer.
  if (error) {
    g_error_free(error);
    call->done(std::nullopt);
    return;
  }
  call->done(TakeCookieList(list));
}

// The manager of `session`, or none, in which case `done` is told soon.
WebKitCookieManager* ManagerOrNothing(WebKitNetworkSession* session, CookiesDone& done) {
  WebKitCookieManager* manager = ManagerOf(session);
  // The callback is moved away only in this case, so a caller that gets null must return without
  // using it.
  if (!manager) RunSoon([done = std::move(done)] { done(std::nullopt); });
  return manager;
}

}  // namespace

void GetAllCookies(WebKitNetworkSession* session, CookiesDone done) {
  WebKitCookieManager* manager = ManagerOrNothing(session, done);
  if (!manager) return;
  // The unary plus turns the captureless lambda into the plain function pointer that ListCall
  // stores. It has to be the finish function that belongs to the call started below.
  ListFinish finish = +[](GObject* source, GAsyncResult* result, GError** error) {
    return webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error);
  };
  webkit_cookie_manager_get_all_cookies(manager, nullptr, OnListAnswer,
                                        new ListCall{finish, KeepSessionUntilDone(session, std::move(done))});
}

void GetCookiesForUrl(WebKitNetworkSession* session, const std::string& url, CookiesDone done) {
  WebKitCookieManager* manager = ManagerOrNothing(session, done);
  if (!manager) return;
  ListFinish finish = +[](GObject* source, GAsyncResult* result, GError** error) {
    return webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error);
  };
  webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, OnListAnswer,
                                    new ListCall{finish, KeepSessionUntilDone(session, std::move(done))});
}

void AddCookies(WebKitNetworkSession* session, const CookieList& cookies, std::function<void()> done) {
  WebKitCookieManager* manager = session ? webkit_network_session_get_cookie_manager(session) : nullptr;
  // An empty list must be handled here: with no adds there would be no answer to count down, and
  // the callback would never run.
  if (!manager || cookies.empty()) {
    RunSoon(std::move(done));
    return;
  }
  // One countdown shared by every add; the last answer runs `done`.
  struct Countdown {
    size_t remaining;
    std::function<void()> done;
  };
  // The count starts at the full number before the first add is issued, so it cannot reach zero
  // early. With three cookies it goes 3, 2, 1, and the third answer brings it to 0.
  auto* countdown = new Countdown{cookies.size(), KeepSessionUntilDone(session, std::move(done))};
  for (const Cookie& cookie : cookies) {
    webkit_cookie_manager_add_cookie(
        manager, cookie.get(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* countdown = static_cast<Countdown*>(data);
          GError* error = nullptr;
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          // A refused cookie still counts as an answer; its error is dropped, since the callback
          // carries no result.
          if (error) g_error_free(error);
          if (--countdown->remaining > 0) return;
          // Moved out so that the callback survives the deletion of the countdown that held it.
          std::function<void()> finished = std::move(countdown->done);
          delete countdown;
          if (finished) finished();
        },
        countdown);
  }
}

namespace {

// One engine call that reports success through its finish function.
using FinishCall = gboolean (*)(GObject* source, GAsyncResult* result, GError** error);

struct SuccessCall {
  FinishCall finish;
  SuccessDone done;
};

void OnSuccessAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SuccessCall> call(static_cast<SuccessCall*>(data));
  GError* error = nullptr;
  // The finish function returns false on failure and sets the error, whose details are dropped;
  // the callback learns only the outcome.
  const bool ok = call->finish(source, result, &error);
  if (error) g_error_free(error);
  call->done(ok);
}

// Wrapping the callback in this one place gives adding, deleting and clearing the same hold on the
// session.
SuccessCall* NewSuccessCall(WebKitNetworkSession* session, FinishCall finish, SuccessDone done) {
  return new SuccessCall{finish, KeepSessionUntilDone(session, std::move(done))};
}

}  // namespace

// Unlike AddCookies, which ignores refusals, this reports the engine's verdict on the cookie.
void AddCookie(WebKitNetworkSession* session, const Cookie& cookie, SuccessDone done) {
  WebKitCookieManager* manager = ManagerOf(session);
  if (!manager) return FailSoon(std::move(done));
  FinishCall finish = +[](GObject* source, GAsyncResult* result, GError** error) {
    return webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error);
  };
  webkit_cookie_manager_add_cookie(manager, cookie.get(), nullptr, OnSuccessAnswer,
                                   NewSuccessCall(session, finish, std::move(done)));
}

void DeleteCookie(WebKitNetworkSession* session, const Cookie& cookie, SuccessDone done) {
  WebKitCookieManager* manager = ManagerOf(session);
  if (!manager) return FailSoon(std::move(done));
  FinishCall finish = +[](GObject* source, GAsyncResult* result, GError** error) {
    return webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error);
  };
  webkit_cookie_manager_delete_cookie(manager, cookie.get(), nullptr, OnSuccessAnswer,
                                      NewSuccessCall(session, finish, std::move(done)));
}

void ClearCookies(WebKitNetworkSession* session, SuccessDone done) {
  WebKitWebsiteDataManager* data = session ? webkit_network_session_get_website_data_manager(session) : nullptr;
  if (!data) return FailSoon(std::move(done));
  FinishCall finish = +[](GObject* source, GAsyncResult* result, GError** error) {
    return webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error);
  };
  // Clearing goes through the website data manager, which selects by data type. The time span of 0
  // means all time, so cookies go whatever their age.
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, OnSuccessAnswer,
                                    NewSuccessCall(session, finish, std::move(done)));
}

SignalConnection WatchCookieChanges(WebKitNetworkSession* session, std::function<void()> changed) {
  WebKitCookieManager* manager = ManagerOf(session);
  // With nothing to watch or nobody to tell, the caller gets an empty connection.
  if (!manager || !changed) return {};
  using Changed = std::function<void()>;
  // The callback lives on the heap because the signal can fire many times after this function
  // returns. The destroy notify deletes it when the handler is disconnected or the manager is
  // finalized. It is not wrapped like the callbacks above, so this closure holds no session
  // reference.
  const gulong handler = g_signal_connect_data(
      manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) { (*static_cast<Changed*>(data))(); }),
      new Changed(std::move(changed)), +[](gpointer data, GClosure*) { delete static_cast<Changed*>(data); },
      GConnectFlags(0));
  return SignalConnection(manager, handler);
}

}  // namespace zelto::engine
