/*
 * Answers a subset of the DevTools protocol for a web view by turning method calls into engine
 * calls for scripts, cookies, snapshots and style sheets. A request enters through
 * ExecuteDevToolsMethod, which checks it and passes it to Dispatch; the chosen handler reports
 * through a completion, and the completion's answer is queued and then told to the observers
 * registered for that view. Script worlds and the forced dark sheet are stored on the view object
 * itself, while observer lists sit in one process-wide map whose entry is dropped when the view
 * goes. Nothing here takes a lock, so requests, registrations and answers have to stay on one
 * thread.
 */
#include "browser/tabs/devtools.h"

#include <charconv>
#include <cmath>

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cookies.h"
#include "engine/gobject_ptr.h"
#include "engine/main_loop_callback.h"
#include "engine/page_script.h"
#include "engine/user_activation.h"
#include "engine/view_snapshot.h"

namespace zelto {
namespace {

// These are the JSON-RPC error numbers; -32000 lies in the range that standard leaves to the
// implementation, and is used here for requests that were well formed but could not be carried
// out.
constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
constexpr int kServerError = -32000;

json::Value ProtocolError(int code, const std::string& message) {
  return json::Value{{"code", code}, {"message", message}};
}

WebKitNetworkSession* SessionOf(WebKitWebView* browser) { return webkit_web_view_get_network_session(browser); }

// The protocol's remote object for a value returned by value.
json::Value RemoteObject(const json::Value& value) {
  // "object" is the fallback and so covers null, arrays and objects alike; of these only null is
  // told apart, by its subtype below.
  const char* type = "object";
  if (value.is_string()) type = "string";
  if (value.is_number()) type = "number";
  if (value.is_boolean()) type = "boolean";
  json::Value object{{"type", type}, {"value", value}};
  if (value.is_null()) object["subtype"] = "null";
  return object;
}

// The script worlds made for a view by "Page.createIsolatedWorld", by
// execution-context id. The main world has the id 1 and is not listed.
using Worlds = std::map<int, std::string>;
// CreateIsolatedWorld hands out ids from one above this, so an isolated world can never be
// mistaken for the page's own.
constexpr int kMainContextId = 1;
constexpr char kWorldsKey[] = "zelto-devtools-worlds";
constexpr char kMainFrameId[] = "main";

// The map is made on first use, even by a mere lookup, and belongs to the view: its destroy
// callback deletes it with the view. The reference must not be kept beyond the view's life.
Worlds& WorldsOf(WebKitWebView* browser) {
  auto* worlds = static_cast<Worlds*>(g_object_get_data(G_OBJECT(browser), kWorldsKey));
  if (!worlds) {
    worlds = new Worlds();
    g_object_set_data_full(G_OBJECT(browser), kWorldsKey, worlds, [](gpointer data) { delete static_cast<Worlds*>(data); });
  }
  return *worlds;
}

// The observers attached to each live browser, by registration token. A
// browser's entry goes with the browser.
using ObserverList = std::vector<std::pair<int, std::weak_ptr<DevToolsObserver>>>;

// The map is allocated once and never deleted, so a registration destroyed late during process
// exit still finds it usable.
std::map<WebKitWebView*, ObserverList>& Observers() {
  static auto* observers = new std::map<WebKitWebView*, ObserverList>();
  return *observers;
}

// The object is already being disposed when this runs, so its pointer serves only as a map key and
// must not be used as a view.
void ForgetBrowser(gpointer, GObject* gone) { Observers().erase(reinterpret_cast<WebKitWebView*>(gone)); }

// Calls `tell` for each observer of `browser` at this moment.
void TellObservers(WebKitWebView* browser, const std::function<void(DevToolsObserver&)>& tell) {
  auto found = Observers().find(browser);
  if (found == Observers().end()) return;
  // The observers are locked into a list of their own before the first one is called. A callback
  // may add or drop registrations, which would invalidate a walk over the stored list, and the
  // shared pointers keep each observer alive through its call. One that is unregistered by an
  // earlier callback of the same round is therefore still told.
  std::vector<std::shared_ptr<DevToolsObserver>> live;
  for (const auto& [token, observer] : found->second) {
    if (std::shared_ptr<DevToolsObserver> locked = observer.lock()) live.push_back(std::move(locked));
  }
  for (const std::shared_ptr<DevToolsObserver>& observer : live) tell(*observer);
}

// Invalid UTF-8 is replaced rather than reported, because the default way of dumping throws on it
// and page or cookie text may hold such bytes.
std::string MessageText(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void Evaluate(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* expression = json::Get(params, "expression");
  if (!expression || !expression->is_string()) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  std::string world = engine::kMainWorld;
  if (const json::Value* context = json::Get(params, "contextId")) {
    // A context id that is not a number becomes -1, which no world has, so it ends in the same
    // error as an unknown id. Id 1 passes without being in the map and keeps the main world; id 2
    // works only if this very view was given it by "Page.createIsolatedWorld".
    const int id = context->is_number() ? context->get<int>() : -1;
    const Worlds& worlds = WorldsOf(browser);
    auto found = worlds.find(id);
    if (id != kMainContextId && found == worlds.end()) {
      completion(false, ProtocolError(kServerError, "Cannot find context with specified id"));
      return;
    }
    if (found != worlds.end()) world = found->second;
  }
  // As in a console, the text may be an expression or a statement list.
  engine::EvaluateInputInPage(
      browser, expression->get<std::string>(), world, kDevToolsEvaluateDeadline,
      [completion = std::move(completion)](engine::ScriptOutcome outcome) {
        // A script that failed is still a protocol call that succeeded: the completion gets true,
        // and the failure travels in exceptionDetails. Only bad parameters or an unknown context
        // make the call itself fail.
        if (!outcome.ok) {
          const json::Value thrown{{"type", "object"}, {"subtype", "error"}, {"description", outcome.error}};
          completion(true, json::Value{{"result", thrown},
                                       {"exceptionDetails",
                                        {{"exceptionId", 1},
                                         {"text", "Uncaught"},
                                         {"lineNumber", 0},
                                         {"columnNumber", 0},
                                         {"exception", thrown}}}});
          return;
        }
        json::Value value = json::Parse(outcome.json);
        // Undefined comes back as the protocol's own type, without a value.
        if (outcome.json == "null" && value.is_null()) {
          completion(true, json::Value{{"result", {{"type", "undefined"}}}});
          return;
        }
        completion(true, json::Value{{"result", RemoteObject(value)}});
      });
}

// A cookie without an expiry is reported with "expires" -1 and "session" true. The size counts the
// bytes of name and value together: "sid" with "abc" gives 6.
json::Value CookieObject(const engine::Cookie& cookie) {
  const engine::CookieFields fields = cookie.fields();
  return json::Value{
      {"name", fields.name},
      {"value", fields.value},
      {"domain", fields.domain},
      {"path", fields.path},
      {"expires", fields.expires ? static_cast<double>(*fields.expires) : -1.0},
      {"size", fields.name.size() + fields.value.size()},
      {"httpOnly", fields.http_only},
      {"secure", fields.secure},
      {"session", !fields.expires},
      {"sameSite", fields.same_site},
  };
}

using CookieKey = std::tuple<std::string, std::string, std::string>;

// The value is left out on purpose of identity: two cookies with one name but different domains or
// paths are different cookies, while the same triple found through two addresses is one.
CookieKey KeyOf(const engine::Cookie& cookie) {
  const engine::CookieFields fields = cookie.fields();
  return {fields.name, fields.domain, fields.path};
}

// The cookies of several addresses, each cookie once, in the order the
// engine gave them; `done` gets none when any lookup failed.
struct CookieGathering {
  // Holds a reference, so the session outlasts the chain of lookups even if the view that asked is
  // gone before it ends.
  engine::GObjectPtr<WebKitNetworkSession> session;
  std::vector<std::string> urls;
  size_t next = 0;
  engine::CookieList cookies;
  std::set<CookieKey> seen;
  std::function<void(std::optional<engine::CookieList>)> done;
};

// Looks up one address at a time; each answer starts the next lookup, and the pending callback is
// what keeps the shared state alive. If two addresses both yield "sid" for ".example.com" and "/",
// the one found first is kept. When the list is used up, or was empty from the start, `done` is
// called from the main loop rather than from here.
void GatherNext(std::shared_ptr<CookieGathering> gathering) {
  if (gathering->next >= gathering->urls.size()) {
    engine::RunSoon([gathering] { gathering->done(std::move(gathering->cookies)); });
    return;
  }
  // The index moves on before the lookup starts, so the callback finds the next address whenever
  // it runs.
  const std::string url = gathering->urls[gathering->next++];
  WebKitNetworkSession* session = gathering->session.get();
  engine::GetCookiesForUrl(session, url, [gathering](std::optional<engine::CookieList> found) {
    if (!found) {
      // One failed lookup ends the gathering: the remaining addresses are not asked and the
      // cookies found so far are dropped, so a caller never takes a partial list for a full one.
      gathering->done(std::nullopt);
      return;
    }
    for (engine::Cookie& cookie : *found) {
      if (gathering->seen.insert(KeyOf(cookie)).second) gathering->cookies.push_back(std::move(cookie));
    }
    GatherNext(gathering);
  });
}

void CookiesForUrls(WebKitNetworkSession* session, std::vector<std::string> urls,
                    std::function<void(std::optional<engine::CookieList>)> done) {
  auto gathering = std::make_shared<CookieGathering>();
  gathering->session = engine::Retain(session);
  gathering->urls = std::move(urls);
  gathering->done = std::move(done);
  GatherNext(std::move(gathering));
}

void GetCookies(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  std::vector<std::string> urls;
  // A given "urls" member decides alone, so an empty array yields an empty list. Only when the
  // member is absent is the page's own address used, and a view without an address also yields an
  // empty list.
  if (const json::Value* list = json::Get(params, "urls")) {
    if (!list->is_array()) {
      completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
      return;
    }
    for (const json::Value& url : *list) {
      if (!url.is_string()) {
        completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
        return;
      }
      urls.push_back(url.get<std::string>());
    }
  } else if (const char* page = webkit_web_view_get_uri(browser); page && *page) {
    urls.push_back(page);
  }
  CookiesForUrls(SessionOf(browser), std::move(urls),
                 [completion = std::move(completion)](std::optional<engine::CookieList> cookies) {
                   if (!cookies) {
                     completion(false, ProtocolError(kServerError, "Cookies are not available"));
                     return;
                   }
                   json::Value list = json::Value::array();
                   for (const engine::Cookie& cookie : *cookies) list.push_back(CookieObject(cookie));
                   completion(true, json::Value{{"cookies", std::move(list)}});
                 });
}

// The host of an http or https address, or nothing.
std::optional<std::string> HostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if ((scheme != "http" && scheme != "https") || host.empty()) return std::nullopt;
  return host;
}

// A string member, an absent one, or a member of another type (nothing).
bool OptionalString(const json::Value& params, const char* key, std::string* out) {
  const json::Value* member = json::Get(params, key);
  // An absent member leaves `out` untouched, so whatever the caller put there beforehand is the
  // default. That is how the path in SetCookie stays "/".
  if (!member) return true;
  if (!member->is_string()) return false;
  *out = member->get<std::string>();
  return true;
}

void SetCookie(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* name = json::Get(params, "name");
  const json::Value* value = json::Get(params, "value");
  // These values stand when the request omits the member. The address is used only for its host
  // and only if no domain is named; its path does not become the cookie's path.
  std::string url, domain, path = "/", same_site = "None";
  const bool well_formed = name && name->is_string() && value && value->is_string() &&
                           OptionalString(params, "url", &url) && OptionalString(params, "domain", &domain) &&
                           OptionalString(params, "path", &path) && OptionalString(params, "sameSite", &same_site);
  if (!well_formed || (same_site != "None" && same_site != "Lax" && same_site != "Strict")) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  engine::CookieFields fields;
  fields.name = name->get<std::string>();
  fields.value = value->get<std::string>();
  fields.path = path.empty() ? "/" : path;
  fields.same_site = same_site;
  fields.secure = json::Bool(params, "secure", false);
  fields.http_only = json::Bool(params, "httpOnly", false);
  if (!domain.empty()) {
    // A named domain makes a domain cookie, sent to its subdomains too.
    fields.domain = domain.front() == '.' ? domain : "." + domain;
  } else if (!url.empty()) {
    std::optional<std::string> host = HostOf(url);
    if (!host) {
      completion(false, ProtocolError(kInvalidParams, "Invalid cookie fields"));
      return;
    }
    fields.domain = *host;
  } else {
    completion(false, ProtocolError(kInvalidParams, "At least one of the url and domain needs to be specified"));
    return;
  }
  std::optional<engine::Cookie> cookie = engine::Cookie::FromFields(fields);
  if (!cookie) {
    completion(false, ProtocolError(kInvalidParams, "Invalid cookie fields"));
    return;
  }
  // A cookie the engine did not add is reported through "success" being false, not as a protocol
  // error.
  engine::AddCookie(SessionOf(browser), *cookie, [completion = std::move(completion)](bool added) {
    completion(true, json::Value{{"success", added}});
  });
}

void DeleteCookies(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* name = json::Get(params, "name");
  std::string url, domain, path;
  const bool well_formed = name && name->is_string() && OptionalString(params, "url", &url) &&
                           OptionalString(params, "domain", &domain) && OptionalString(params, "path", &path);
  if (!well_formed) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  // A name alone is refused, since the lookup without an address goes through the cookies of the
  // whole session and would match that name on unrelated sites.
  if (url.empty() && domain.empty()) {
    completion(false, ProtocolError(kInvalidParams, "At least one of the url and domain needs to be specified"));
    return;
  }
  WebKitNetworkSession* session = SessionOf(browser);
  auto matches = [name = name->get<std::string>(), domain, path](const engine::Cookie& cookie) {
    const engine::CookieFields fields = cookie.fields();
    if (fields.name != name) return false;
    if (!domain.empty() && fields.domain != domain && fields.domain != "." + domain) return false;
    return path.empty() || fields.path == path;
  };
  auto delete_found = [session = engine::Retain(session), matches, completion = std::move(completion)](
                          std::optional<engine::CookieList> found) {
    if (!found) {
      completion(false, ProtocolError(kServerError, "Cookies are not available"));
      return;
    }
    engine::CookieList doomed;
    for (engine::Cookie& cookie : *found) {
      if (matches(cookie)) doomed.push_back(std::move(cookie));
    }
    // With nothing to delete the request has to be answered here, as no deletion callback would
    // ever run to do it.
    if (doomed.empty()) {
      completion(true, json::Value::object());
      return;
    }
    // The deletions share one counter, set to the full number before the first starts, so a
    // deletion that ends at once cannot bring it to zero early. With three cookies the third
    // callback answers. Their results are ignored: the answer means that the attempts have ended.
    auto remaining = std::make_shared<size_t>(doomed.size());
    for (const engine::Cookie& cookie : doomed) {
      engine::DeleteCookie(session.get(), cookie, [remaining, completion](bool) {
        if (--*remaining == 0) completion(true, json::Value::object());
      });
    }
  };
  // An address narrows the lookup to the cookies that apply to it, and a domain given as well
  // narrows it further. With only a domain, the session's cookies are fetched and the filter does
  // the whole selection.
  if (!url.empty()) {
    engine::GetCookiesForUrl(session, url, std::move(delete_found));
  } else {
    engine::GetAllCookies(session, std::move(delete_found));
  }
}

// The visible part of the page, at the view's own size: what a screenshot
// with the protocol's defaults shows.
void CaptureScreenshot(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  std::string format = "png";
  if (!OptionalString(params, "format", &format) || (format != "png" && format != "jpeg")) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  const int quality = json::Int(params, "quality", 80);
  engine::CaptureVisibleImage(
      browser, format == "png" ? engine::ImageFormat::kPng : engine::ImageFormat::kJpeg, quality,
      [completion = std::move(completion)](std::optional<std::string> image) {
        // An image without bytes counts as a failure too, so a successful answer always carries
        // data.
        if (!image || image->empty()) {
          completion(false, ProtocolError(kServerError, "Unable to capture screenshot"));
          return;
        }
        // The encoder allocates the text and the JSON value takes a copy of it, so it is freed
        // once the answer is built.
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(image->data()), image->size());
        json::Value answer{{"data", encoded}};
        g_free(encoded);
        completion(true, answer);
      });
}

// The engine cannot make trusted input here, so a mouse event becomes the
// DOM events a user's would cause, dispatched at the element under the
// point from a world of its own, where the page cannot reach the code that
// makes them. Pages can tell them apart only by their isTrusted flag.
constexpr char kMouseEventBody[] = R"JS(
  const target = document.elementFromPoint(x, y);
  if (!target) return false;
  const button = ({left: 0, middle: 1, right: 2})[buttonName] ?? 0;
  const pressed = ({0: 1, 1: 4, 2: 2})[button];
  const state = globalThis.__tarvokPointer || (globalThis.__tarvokPointer = {over: null});
  const fire = (Kind, name, extra) => target.dispatchEvent(new Kind(name, Object.assign({
    bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
    screenX: x + (window.screenX || 0), screenY: y + (window.screenY || 0), button, detail: count,
  }, extra)));
  const pointer = (name, extra) => fire(PointerEvent, name, Object.assign(
      {pointerId: 1, pointerType: 'mouse', isPrimary: true}, extra));
  if (type === 'mouseMoved') {
    if (state.over !== target) {
      state.over = target;
      pointer('pointerover', {buttons: 0});
      fire(MouseEvent, 'mouseover', {buttons: 0});
    }
    pointer('pointermove', {button: -1, buttons: 0});
    fire(MouseEvent, 'mousemove', {button: 0, buttons: 0});
  } else if (type === 'mousePressed') {
    pointer('pointerdown', {buttons: pressed});
    if (fire(MouseEvent, 'mousedown', {buttons: pressed})) {
      const focusable = target.closest(
          'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]');
      if (focusable && typeof focusable.focus === 'function') focusable.focus({preventScroll: true});
    }
    if (button === 2) fire(MouseEvent, 'contextmenu', {buttons: pressed});
  } else if (type === 'mouseReleased') {
    pointer('pointerup', {buttons: 0});
    fire(MouseEvent, 'mouseup', {buttons: 0});
    if (button === 0) {
      fire(MouseEvent, 'click', {buttons: 0});
      if (count === 2) fire(MouseEvent, 'dblclick', {buttons: 0});
    } else {
      fire(MouseEvent, 'auxclick', {buttons: 0});
    }
  }
  return true;
)JS";

// The script remembers the element under the pointer in this world's global object, so successive
// events have to use the same world. A second move over the same element then sends no further
// "pointerover"; in another world it would look like a fresh entry.
constexpr char kInputWorld[] = "tarvok-input";

std::string JsNumberLiteral(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[32];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

void DispatchMouseEvent(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* type = json::Get(params, "type");
  const json::Value* x = json::Get(params, "x");
  const json::Value* y = json::Get(params, "y");
  // "none" is missing from the script's button table and falls back to 0 there, the left button,
  // as does an unknown name. A release without a button therefore also sends a click.
  std::string button = "none";
  if (!type || !type->is_string() || !x || !x->is_number() || !y || !y->is_number() ||
      !OptionalString(params, "button", &button)) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  const std::string kind = type->get<std::string>();
  if (kind != "mouseMoved" && kind != "mousePressed" && kind != "mouseReleased") {
    completion(false, ProtocolError(kInvalidParams, "Unsupported mouse event type"));
    return;
  }
  // The strings go in as JSON, which quotes and escapes them, so a button name cannot end its
  // literal and run as code. A left press at 10, 20.5 starts with: const type = "mousePressed", x
  // = 10, y = 20.5, buttonName = "left". A click count of 2 makes the release send "dblclick"
  // after "click".
  const std::string script = "(() => { const type = " + json::Value(kind).dump() +
                             ", x = " + JsNumberLiteral(x->get<double>()) +
                             ", y = " + JsNumberLiteral(y->get<double>()) +
                             ", buttonName = " + json::Value(button).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                             ", count = " + std::to_string(json::Int(params, "clickCount", 0)) + ";" +
                             kMouseEventBody + "})()";
  // An agent's press may open one page, as a person's click may.
  if (kind == "mousePressed") engine::AddUserActivation(browser);
  // The page's own handlers run while this script dispatches the events, so the activation has to
  // be added first for a window they open to find it. A point with no element under it makes the
  // script return false, which is still answered as success.
  engine::EvaluateInPage(browser, script, kInputWorld, kDevToolsEvaluateDeadline,
                         [completion = std::move(completion)](engine::ScriptOutcome outcome) {
                           if (!outcome.ok) {
                             completion(false, ProtocolError(kServerError, outcome.error));
                             return;
                           }
                           completion(true, json::Value::object());
                         });
}

// The frames of the page: the main frame only, since the engine names no
// other frame to this process.
void FrameTree(WebKitWebView* browser, DevToolsCompletion completion) {
  const char* uri = webkit_web_view_get_uri(browser);
  // The id reported here is the one CreateIsolatedWorld accepts as "frameId", so the two must keep
  // using the same constant.
  json::Value frame{{"id", kMainFrameId}, {"loaderId", kMainFrameId}, {"url", uri ? uri : ""},
                    {"securityOrigin", ""}, {"mimeType", "text/html"}};
  engine::RunSoon([completion = std::move(completion), frame = std::move(frame)] {
    completion(true, json::Value{{"frameTree", {{"frame", frame}}}});
  });
}

void CreateIsolatedWorld(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const std::string frame = json::Str(params, "frameId", "");
  const std::string name = json::Str(params, "worldName", "");
  if (frame != kMainFrameId) {
    completion(false, ProtocolError(kServerError, "No frame for given id found"));
    return;
  }
  // A world without a name would be the page's own: it gets one.
  static int next_id = kMainContextId + 1;
  // Ids are counted across all views and not reused, but each is listed only for its own view, so
  // using it with another view fails. Asking twice for the same world name gives two ids that lead
  // to the same world.
  const int id = next_id++;
  // For id 2 without a name the world becomes "zelto-world-2", while the event below still reports
  // the empty name that was given.
  WorldsOf(browser)[id] = name.empty() ? "zelto-world-" + std::to_string(id) : name;
  const json::Value context{{"id", id}, {"origin", ""}, {"name", name}, {"auxData", {{"frameId", frame}, {"isDefault", false}}}};
  // Observers hear of the new context before they get the result: the completion only queues its
  // message, whereas the event is told directly. The retained view stays alive until both steps
  // are done.
  engine::RunSoon([browser = engine::Retain(browser), completion = std::move(completion), id, context] {
    completion(true, json::Value{{"executionContextId", id}});
    const std::string params = MessageText(json::Value{{"context", context}});
    TellObservers(browser.get(), [&](DevToolsObserver& observer) {
      observer.OnDevToolsEvent(browser.get(), "Runtime.executionContextCreated", params);
    });
  });
}

// The page's dark look, made in the page itself: the page is drawn inverted
// with its hues kept, and pictures are turned back, so they keep their own
// colours. The page's own colours stay what its scripts and styles read.
constexpr char kForcedDarkSheet[] =
    "html{background-color:#fff;filter:invert(1) hue-rotate(180deg)!important}"
    "img,video,picture,canvas,embed,object,svg image,[style*=\"background-image\"]"
    "{filter:invert(1) hue-rotate(180deg)!important}";
constexpr char kDarkSheetKey[] = "zelto-forced-dark";

void SetForcedDark(WebKitWebView* browser, bool enabled) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(browser);
  auto* current = static_cast<WebKitUserStyleSheet*>(g_object_get_data(G_OBJECT(browser), kDarkSheetKey));
  // Nothing happens when the view is already in the wanted state. Adding a second sheet would
  // replace the remembered one, and the first could then no longer be removed.
  if (!manager || enabled == (current != nullptr)) return;
  if (enabled) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kForcedDarkSheet, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    // The view takes over the reference from creating the sheet, and its destroy callback releases
    // it. The stored pointer is also the mark that the dark look is on.
    g_object_set_data_full(G_OBJECT(browser), kDarkSheetKey, sheet,
                           [](gpointer data) { webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(data)); });
  } else {
    // The sheet is removed from the manager before the key is cleared, because clearing it
    // releases the view's reference and `current` must not be used after that.
    webkit_user_content_manager_remove_style_sheet(manager, current);
    g_object_set_data(G_OBJECT(browser), kDarkSheetKey, nullptr);
  }
}

void Completed(DevToolsCompletion completion) {
  engine::RunSoon([completion = std::move(completion)] { completion(true, json::Value::object()); });
}

// The colour-scheme preference is the application's own, which follows
// the browser's appearance for every page alike; a request for the
// other scheme than the one in force is refused.
void SetEmulatedMedia(const json::Value& params, DevToolsCompletion completion) {
  for (const json::Value& feature : json::Arr(params, "features")) {
    if (json::Str(feature, "name", "") != "prefers-color-scheme") continue;
    const std::string value = json::Str(feature, "value", "");
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    // Whatever is not "dark" counts as light, and an empty value asks for nothing and passes. If
    // the application is light, "light" is accepted and "dark" refused. Other media features are
    // skipped and still answered with success.
    if (!value.empty() && (value == "dark") != static_cast<bool>(dark)) {
      completion(false, ProtocolError(kServerError, "The colour scheme follows the browser's appearance"));
      return;
    }
  }
  Completed(std::move(completion));
}

// Names are matched exactly, and the completion is moved into the one handler that answers it. A
// new handler must call it once on each of its paths, or the request gets no answer.
void Dispatch(WebKitWebView* browser, const std::string& method, const json::Value& params,
              DevToolsCompletion completion) {
  if (method == "Runtime.evaluate") return Evaluate(browser, params, std::move(completion));
  if (method == "Network.getCookies") return GetCookies(browser, params, std::move(completion));
  if (method == "Network.setCookie") return SetCookie(browser, params, std::move(completion));
  if (method == "Network.deleteCookies") return DeleteCookies(browser, params, std::move(completion));
  if (method == "Page.captureScreenshot") return CaptureScreenshot(browser, params, std::move(completion));
  if (method == "Input.dispatchMouseEvent") return DispatchMouseEvent(browser, params, std::move(completion));
  if (method == "Page.getFrameTree") return FrameTree(browser, std::move(completion));
  if (method == "Page.createIsolatedWorld") return CreateIsolatedWorld(browser, params, std::move(completion));
  if (method == "Emulation.setEmulatedMedia") return SetEmulatedMedia(params, std::move(completion));
  if (method == "Emulation.setAutoDarkModeOverride") {
    // A request without "enabled" counts as false and so takes the sheet away.
    SetForcedDark(browser, json::Bool(params, "enabled", false));
    return Completed(std::move(completion));
  }
  completion(false, ProtocolError(kMethodNotFound, "'" + method + "' wasn't found"));
}

}  // namespace

DevToolsRegistration& DevToolsRegistration::operator=(DevToolsRegistration&& other) noexcept {
  if (this == &other) return *this;
  // `old` takes over the present registration and ends it when this function returns, after the
  // new one is in place. Without the self check above, a move onto itself would unregister the
  // very token it goes on holding.
  DevToolsRegistration old(browser_, token_);
  browser_ = std::exchange(other.browser_, nullptr);
  token_ = std::exchange(other.token_, 0);
  return *this;
}

DevToolsRegistration::~DevToolsRegistration() {
  // Token 0 marks an empty or moved-from registration; real tokens start at 1.
  if (!token_) return;
  // A browser that is gone took its list along; a later browser at the same
  // address never holds this token.
  auto found = Observers().find(browser_);
  if (found == Observers().end()) return;
  std::erase_if(found->second, [this](const auto& entry) { return entry.first == token_; });
}

// Only a weak pointer is stored, so the caller has to keep both the observer and the returned
// registration for as long as it wants messages. An observer added twice is told twice.
DevToolsRegistration AddDevToolsObserver(WebKitWebView* browser, const std::shared_ptr<DevToolsObserver>& observer) {
  if (!browser || !observer) return {};
  static int next_token = 1;
  auto [entry, added] = Observers().try_emplace(browser);
  // The weak reference is taken only when the view's entry is new. The entry stays even after its
  // last observer leaves, so a later registration does not add a second one.
  if (added) g_object_weak_ref(G_OBJECT(browser), &ForgetBrowser, nullptr);
  const int token = next_token++;
  entry->second.emplace_back(token, observer);
  return DevToolsRegistration(browser, token);
}

// Counts registrations rather than living observers: one whose observer has expired is included
// until the registration itself ends.
size_t DevToolsObserverCount(WebKitWebView* browser) {
  auto found = Observers().find(browser);
  return found == Observers().end() ? 0 : found->second.size();
}

bool ForcedDarkApplied(WebKitWebView* browser) {
  return browser && g_object_get_data(G_OBJECT(browser), kDarkSheetKey) != nullptr;
}

int ExecuteDevToolsMethod(WebKitWebView* browser, int message_id, const std::string& method,
                          const json::Value& params) {
  // A refused request returns 0 and sends no message, which is why 0 cannot be used as a message
  // id.
  if (!browser || message_id == 0 || method.empty() || !(params.is_object() || params.is_null())) return 0;
  // Handlers look up members in an object, so absent parameters are turned into an empty one.
  const json::Value given = params.is_null() ? json::Value::object() : params;
  // The answer always comes after this call returned, as the protocol's
  // answers do, also where a method knows it at once.
  Dispatch(browser, method, given,
           [browser = engine::Retain(browser), message_id](bool ok, const json::Value& answer) {
             // The answer is turned into text before it is queued, since the reference is good
             // only during this call. Observers are looked up on delivery: one added in the
             // meantime hears the answer, and with none left it is dropped.
             engine::RunSoon([browser, message_id, ok, text = MessageText(answer)] {
               TellObservers(browser.get(), [&](DevToolsObserver& observer) {
                 observer.OnDevToolsMethodResult(browser.get(), message_id, ok, text);
               });
             });
           });
  // The id only says that the request was accepted; an unknown method also returns it, and its
  // error reaches the observers as a result.
  return message_id;
}

}  // namespace zelto
