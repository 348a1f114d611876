// The web-process side of extensions' content scripts, loaded into the web
// processes of the web context. The UI process hands it a table of the
// enabled extensions' content scripts (sources included); for every frame
// whose document is made, it picks the scripts whose patterns match the
// frame's address and runs them in that extension's own script world, which
// shares the page's DOM but none of its globals.
//
// Style sheets are added as style elements from that world; scripts run at
// document start, after the document is parsed, or once it has loaded, as
// each asks.

#include <webkit/webkit-web-process-extension.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/extension_permissions.h"
#include "core/json.h"
#include "engine/content_scripts_protocol.h"

namespace zelto {
namespace {

json::Value table = json::Value::object();

// One world per name for the life of the process: the UI process reaches a
// world, and its message handler, by the name the world was made with.
WebKitScriptWorld* WorldNamed(const std::string& name) {
  static std::map<std::string, WebKitScriptWorld*> worlds;
  WebKitScriptWorld*& world = worlds[name];
  if (!world) world = webkit_script_world_new_with_name(name.c_str());
  return world;
}

struct LaterScripts {
  JSCContext* context = nullptr;
  std::string world;
  std::vector<std::string> end;
  std::vector<std::string> idle;
  ~LaterScripts() {
    if (context) g_object_unref(context);
  }
};

void Evaluate(JSCContext* context, const std::string& code, const std::string& source) {
  JSCValue* result = jsc_context_evaluate_with_source_uri(context, code.c_str(), static_cast<gssize>(code.size()),
                                                          source.c_str(), 1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_autofree char* report = jsc_exception_report(exception);
    g_printerr("content script %s failed: %s\n", source.c_str(), report ? report : "");
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
}

std::string StyleCode(const std::string& css) {
  return "(function (text) { const s = document.createElement('style'); s.textContent = text;"
         " const put = () => { const p = document.head || document.documentElement; if (!p) return false;"
         " p.appendChild(s); return true; };"
         " if (!put()) new MutationObserver((m, o) => { if (put()) o.disconnect(); })"
         ".observe(document, {childList: true, subtree: true}); })(" +
         json::Value(css).dump(-1, ' ', false, json::Value::error_handler_t::replace) + ");";
}

bool AnyMatch(const json::Value& patterns, const std::string& url) {
  if (!patterns.is_array()) return false;
  for (const json::Value& pattern : patterns) {
    if (pattern.is_string() && core::MatchesPattern(pattern.get<std::string>(), url)) return true;
  }
  return false;
}

void RunLater(int kind, gpointer data) {
  auto* later = static_cast<LaterScripts*>(data);
  for (const std::string& code : kind == 1 ? later->end : later->idle) Evaluate(later->context, code, later->world);
}

// What the native post of one world needs: its context, for the answer, and
// its page, to send through.
struct Poster {
  JSCContext* context = nullptr;
  GWeakRef page;
  std::string extension_id;
  ~Poster() {
    g_weak_ref_clear(&page);
    if (context) g_object_unref(context);
  }
};

struct PendingCall {
  JSCContext* context = nullptr;
  int id = 0;
  ~PendingCall() {
    if (context) g_object_unref(context);
  }
};

void OnCallReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  std::string answer = R"({"error":"Extension context invalidated."})";
  if (reply) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      answer = g_variant_get_string(parameters, nullptr);
    }
    g_object_unref(reply);
  }
  const std::string code = "globalThis.__tarvokNativeReply && globalThis.__tarvokNativeReply(" + std::to_string(call->id) +
                           ", " + json::Value(answer).dump(-1, ' ', false, json::Value::error_handler_t::replace) + ");";
  Evaluate(call->context, code, "reply");
}

void NativePost(int id, const char* text, gpointer data) {
  auto* poster = static_cast<Poster*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&poster->page));
  if (!page) return;
  WebKitUserMessage* message = webkit_user_message_new(
      engine::kContentScriptsCallMessage, g_variant_new("(ss)", poster->extension_id.c_str(), text ? text : ""));
  auto* call = new PendingCall{static_cast<JSCContext*>(g_object_ref(poster->context)), id};
  webkit_web_page_send_message_to_view(page, message, nullptr, &OnCallReply, call);
  g_object_unref(page);
}

// Gives the world its way to the browser: a native function only the
// world's own scripts can reach.
void AddNativePost(JSCContext* context, WebKitWebPage* page, const std::string& extension_id) {
  auto* poster = new Poster();
  poster->context = static_cast<JSCContext*>(g_object_ref(context));
  g_weak_ref_init(&poster->page, page);
  poster->extension_id = extension_id;
  JSCValue* post = jsc_value_new_function(context, "__tarvokNativePost", G_CALLBACK(&NativePost), poster,
                                          [](gpointer data) { delete static_cast<Poster*>(data); }, G_TYPE_NONE, 2,
                                          G_TYPE_INT, G_TYPE_STRING);
  jsc_context_set_value(context, "__tarvokNativePost", post);
  g_object_unref(post);
}

void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* frame_uri = webkit_frame_get_uri(frame);
  std::string url = frame_uri ? frame_uri : "";
  const bool main_frame = webkit_frame_is_main_frame(frame);
  const bool blank = url.empty() || url.starts_with("about:");
  const char* page_uri = webkit_web_page_get_uri(page);
  for (const json::Value& extension : json::Arr(table, "extensions")) {
    const std::string world_name = json::Str(extension, "world");
    auto later = std::make_unique<LaterScripts>();
    std::vector<std::string> start;
    for (const json::Value& script : json::Arr(extension, "scripts")) {
      if (!main_frame && !json::Bool(script, "all_frames", false)) continue;
      std::string address = url;
      if (blank) {
        if (!json::Bool(script, "match_about_blank", false) || !page_uri) continue;
        address = page_uri;
      }
      if (!AnyMatch(json::Arr(script, "matches"), address) || AnyMatch(json::Arr(script, "exclude_matches"), address)) {
        continue;
      }
      const std::string run_at = json::Str(script, "run_at", "document_idle");
      // Style sheets go in before the page is drawn, whenever the scripts run.
      for (const json::Value& css : json::Arr(script, "css")) {
        if (css.is_string()) start.push_back(StyleCode(css.get<std::string>()));
      }
      std::vector<std::string>& into = run_at == "document_start" ? start
                                       : run_at == "document_end" ? later->end
                                                                  : later->idle;
      for (const json::Value& js : json::Arr(script, "js")) {
        if (js.is_string()) into.push_back(js.get<std::string>());
      }
    }
    if (start.empty() && later->end.empty() && later->idle.empty()) continue;

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, WorldNamed(world_name));
    if (!context) continue;
    AddNativePost(context, page, json::Str(extension, "id"));
    Evaluate(context, json::Str(extension, "prelude"), world_name);
    for (const std::string& code : start) Evaluate(context, code, world_name);
    if (!later->end.empty() || !later->idle.empty()) {
      later->context = context;
      later->world = world_name;
      JSCValue* run = jsc_value_new_function(context, nullptr, G_CALLBACK(&RunLater), later.release(),
                                             [](gpointer data) { delete static_cast<LaterScripts*>(data); },
                                             G_TYPE_NONE, 1, G_TYPE_INT);
      JSCValue* schedule = jsc_context_evaluate(
          context,
          "(function (run) { const end = () => run(1); const idle = () => setTimeout(() => run(2), 0);"
          " if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', end, {once: true});"
          " else end();"
          " if (document.readyState === 'complete') idle(); else window.addEventListener('load', idle, {once: true});"
          " })",
          -1);
      JSCValue* ignored = jsc_value_function_call(schedule, JSC_TYPE_VALUE, run, G_TYPE_NONE);
      if (ignored) g_object_unref(ignored);
      g_object_unref(schedule);
      g_object_unref(run);
    } else {
      g_object_unref(context);
    }
  }
}

void ReadTable(const char* text) {
  json::Value parsed = json::Value::parse(text ? text : "", nullptr, false);
  table = parsed.is_object() ? std::move(parsed) : json::Value::object();
  // Made before the pages that use them ask for them, so the message
  // handlers the UI process registers under these names land in them.
  for (const json::Value& extension : json::Arr(table, "extensions")) WorldNamed(json::Str(extension, "world"));
}

// Gives the extension's world in the page's main frame its shim, unless
// its content scripts already did, then answers.
gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsPrepareMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const char* extension_id = nullptr;
    const char* world = nullptr;
    const char* prelude = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &extension_id, &world, &prelude);
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSCContext* context = frame ? webkit_frame_get_js_context_for_script_world(frame, WorldNamed(world)) : nullptr;
    if (context) {
      JSCValue* present = jsc_context_evaluate(context, "!!globalThis.__tarvokContentShim", -1);
      if (!present || !jsc_value_to_boolean(present)) {
        AddNativePost(context, page, extension_id);
        Evaluate(context, prelude, world);
      }
      if (present) g_object_unref(present);
      g_object_unref(context);
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(engine::kContentScriptsPrepareMessage, nullptr));
  return TRUE;
}

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&OnPageMessage), nullptr);
}

gboolean OnUserMessage(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsTableMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    ReadTable(g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

}  // namespace
}  // namespace zelto

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) zelto::ReadTable(g_variant_get_string(data, nullptr));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&zelto::OnWindowObjectCleared), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(&zelto::OnUserMessage), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(&zelto::OnPageCreated), nullptr);
}
