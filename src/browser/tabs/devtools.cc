#include "browser/tabs/devtools.h"

#include <charconv>
#include <cmath>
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
#include "engine/view_snapshot.h"

namespace zelto {
namespace {

constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
constexpr int kServerError = -32000;

json::Value ProtocolError(int code, const std::string& message) {
  return json::Value{{"code", code}, {"message", message}};
}

WebKitNetworkSession* SessionOf(WebKitWebView* browser) { return webkit_web_view_get_network_session(browser); }

// The protocol's remote object for a value returned by value.
json::Value RemoteObject(const json::Value& value) {
  const char* type = "object";
  if (value.is_string()) type = "string";
  if (value.is_number()) type = "number";
  if (value.is_boolean()) type = "boolean";
  json::Value object{{"type", type}, {"value", value}};
  if (value.is_null()) object["subtype"] = "null";
  return object;
}

void Evaluate(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* expression = json::Get(params, "expression");
  if (!expression || !expression->is_string()) {
    completion(false, ProtocolError(kInvalidParams, "Invalid parameters"));
    return;
  }
  engine::EvaluateInPage(
      browser, expression->get<std::string>(), engine::kMainWorld, kDevToolsEvaluateDeadline,
      [completion = std::move(completion)](engine::ScriptOutcome outcome) {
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

CookieKey KeyOf(const engine::Cookie& cookie) {
  const engine::CookieFields fields = cookie.fields();
  return {fields.name, fields.domain, fields.path};
}

// The cookies of several addresses, each cookie once, in the order the
// engine gave them; `done` gets none when any lookup failed.
struct CookieGathering {
  engine::GObjectPtr<WebKitNetworkSession> session;
  std::vector<std::string> urls;
  size_t next = 0;
  engine::CookieList cookies;
  std::set<CookieKey> seen;
  std::function<void(std::optional<engine::CookieList>)> done;
};

void GatherNext(std::shared_ptr<CookieGathering> gathering) {
  if (gathering->next >= gathering->urls.size()) {
    engine::RunSoon([gathering] { gathering->done(std::move(gathering->cookies)); });
    return;
  }
  const std::string url = gathering->urls[gathering->next++];
  WebKitNetworkSession* session = gathering->session.get();
  engine::GetCookiesForUrl(session, url, [gathering](std::optional<engine::CookieList> found) {
    if (!found) {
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
  if (!member) return true;
  if (!member->is_string()) return false;
  *out = member->get<std::string>();
  return true;
}

void SetCookie(WebKitWebView* browser, const json::Value& params, DevToolsCompletion completion) {
  const json::Value* name = json::Get(params, "name");
  const json::Value* value = json::Get(params, "value");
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
    if (doomed.empty()) {
      completion(true, json::Value::object());
      return;
    }
    auto remaining = std::make_shared<size_t>(doomed.size());
    for (const engine::Cookie& cookie : doomed) {
      engine::DeleteCookie(session.get(), cookie, [remaining, completion](bool) {
        if (--*remaining == 0) completion(true, json::Value::object());
      });
    }
  };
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
        if (!image || image->empty()) {
          completion(false, ProtocolError(kServerError, "Unable to capture screenshot"));
          return;
        }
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
  const std::string script = "(() => { const type = " + json::Value(kind).dump() +
                             ", x = " + JsNumberLiteral(x->get<double>()) +
                             ", y = " + JsNumberLiteral(y->get<double>()) +
                             ", buttonName = " + json::Value(button).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                             ", count = " + std::to_string(json::Int(params, "clickCount", 0)) + ";" +
                             kMouseEventBody + "})()";
  engine::EvaluateInPage(browser, script, kInputWorld, kDevToolsEvaluateDeadline,
                         [completion = std::move(completion)](engine::ScriptOutcome outcome) {
                           if (!outcome.ok) {
                             completion(false, ProtocolError(kServerError, outcome.error));
                             return;
                           }
                           completion(true, json::Value::object());
                         });
}

}  // namespace

void DevToolsCall(WebKitWebView* browser, const std::string& method, const json::Value& params,
                  DevToolsCompletion completion) {
  if (!browser || !completion) return;
  if (method == "Runtime.evaluate") return Evaluate(browser, params, std::move(completion));
  if (method == "Network.getCookies") return GetCookies(browser, params, std::move(completion));
  if (method == "Network.setCookie") return SetCookie(browser, params, std::move(completion));
  if (method == "Network.deleteCookies") return DeleteCookies(browser, params, std::move(completion));
  if (method == "Page.captureScreenshot") return CaptureScreenshot(browser, params, std::move(completion));
  if (method == "Input.dispatchMouseEvent") return DispatchMouseEvent(browser, params, std::move(completion));
  completion(false, ProtocolError(kMethodNotFound, "'" + method + "' wasn't found"));
}

}  // namespace zelto
