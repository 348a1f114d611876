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

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/extension_permissions.h"
#include "core/json.h"
#include "engine/content_scripts_protocol.h"

namespace zelto {
namespace {

// The current scripts of the enabled extensions, as an object whose "extensions" array holds id,
// world, prelude and scripts. ReadTable replaces it whole; OnWindowObjectCleared reads it for each
// new document, so a new table does not touch scripts that already run.
json::Value table = json::Value::object();

// One world per name for the life of the process: the UI process reaches a
// world, and its message handler, by the name the world was made with.
WebKitScriptWorld* WorldNamed(const std::string& name) {
  static std::map<std::string, WebKitScriptWorld*> worlds;
  // A name seen for the first time gets a null slot, which the next line fills through the
  // reference.
  WebKitScriptWorld*& world = worlds[name];
  if (!world) world = webkit_script_world_new_with_name(name.c_str());
  return world;
}

// The scripts of one extension that wait for a later moment of one document. It owns a reference
// to the context, and is itself owned by the JavaScript function that calls RunLater, whose
// destroy notify deletes it.
struct LaterScripts {
  JSCContext* context = nullptr;
  std::string world;
  std::vector<std::string> end;
  std::vector<std::string> idle;
  ~LaterScripts() {
    if (context) g_object_unref(context);
  }
};

// Runs one script and drops its value. An exception is printed and cleared here, so one failing
// script neither stops the ones after it nor shows up when a later caller asks the context for its
// exception.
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

// Builds the code that adds a style element. At document start there may be neither head nor root
// element to hold it, so put() then fails and an observer retries at each change of the tree until
// it succeeds. The style text goes in as a JSON string, which escapes quotes and line breaks:
// a{content:"x"} becomes "a{content:\"x\"}". Bytes that are not UTF-8 are replaced, as dump would
// otherwise throw.
std::string StyleCode(const std::string& css) {
  return "(function (text) { const s = document.createElement('style'); s.textContent = text;"
         " const put = () => { const p = document.head || document.documentElement; if (!p) return false;"
         " p.appendChild(s); return true; };"
         " if (!put()) new MutationObserver((m, o) => { if (put()) o.disconnect(); })"
         ".observe(document, {childList: true, subtree: true}); })(" +
         json::Value(css).dump(-1, ' ', false, json::Value::error_handler_t::replace) + ");";
}

// Anything but an array, and an empty array too, matches nothing: as "matches" that keeps a script
// out, as "exclude_matches" it excludes nothing. Elements that are not strings are skipped.
bool AnyMatch(const json::Value& patterns, const std::string& url) {
  if (!patterns.is_array()) return false;
  for (const json::Value& pattern : patterns) {
    if (pattern.is_string() && core::MatchesPattern(pattern.get<std::string>(), url)) return true;
  }
  return false;
}

// Evaluates `function_source`, a function expression, in `context` and calls
// it with `arguments`; what it returns is dropped.
void CallFunction(JSCContext* context, const char* function_source, std::vector<JSCValue*> arguments) {
  // The length of -1 means the source ends at its null character. The arguments stay the caller's
  // to release.
  JSCValue* function = jsc_context_evaluate(context, function_source, -1);
  JSCValue* ignored = jsc_value_function_callv(function, static_cast<unsigned>(arguments.size()), arguments.data());
  if (ignored) g_object_unref(ignored);
  g_object_unref(function);
}

// Called from JavaScript with 1 once the document is parsed and with 2 after it has loaded; see
// the function passed to CallFunction in OnWindowObjectCleared. The scripts run in the order they
// were gathered.
void RunLater(int kind, gpointer data) {
  auto* later = static_cast<LaterScripts*>(data);
  for (const std::string& code : kind == 1 ? later->end : later->idle) Evaluate(later->context, code, later->world);
}

// What the native post of one world needs: its context, for the answer, and
// its page, to send through.
struct Poster {
  JSCContext* context = nullptr;
  // Weak, so that a function living in a page's script context does not keep the page itself
  // alive.
  GWeakRef page;
  std::string extension_id;
  // The frame the world belongs to: 0 for the main frame, else the engine's
  // id of the frame.
  guint64 frame_id = 0;
  ~Poster() {
    g_weak_ref_clear(&page);
    if (context) g_object_unref(context);
  }
};

// One call on its way to the UI process. It holds the context until the reply comes, and the id by
// which the script side finds the call again.
struct PendingCall {
  JSCContext* context = nullptr;
  int id = 0;
  ~PendingCall() {
    if (context) g_object_unref(context);
  }
};

// Ends a call begun in NativePost and takes over the PendingCall made there. The script is
// answered in every case: with no reply, or one that does not carry a string, it gets the error
// text set below.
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
  // The answer is passed as a string literal, not as an object: id 4 with the answer {"a":1} gives
  // __tarvokNativeReply(4, "{\"a\":1}"). The leading test makes this a no-op in a world that does
  // not define the function.
  const std::string code = "globalThis.__tarvokNativeReply && globalThis.__tarvokNativeReply(" + std::to_string(call->id) +
                           ", " + json::Value(answer).dump(-1, ' ', false, json::Value::error_handler_t::replace) + ");";
  Evaluate(call->context, code, "reply");
}

// The native side of __tarvokNativePost(id, text). It returns at once; the reply arrives later
// through OnCallReply under the same id. When the page is gone the call is dropped.
void NativePost(int id, const char* text, gpointer data) {
  auto* poster = static_cast<Poster*>(data);
  // The weak reference yields a strong one, which keeps the page alive during the send and is
  // released at the end.
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&poster->page));
  if (!page) return;
  WebKitUserMessage* message = webkit_user_message_new(
      engine::kContentScriptsCallMessage,
      g_variant_new("(sst)", poster->extension_id.c_str(), text ? text : "", poster->frame_id));
  // Takes its own context reference, because the Poster may be deleted before the reply comes.
  auto* call = new PendingCall{static_cast<JSCContext*>(g_object_ref(poster->context)), id};
  webkit_web_page_send_message_to_view(page, message, nullptr, &OnCallReply, call);
  g_object_unref(page);
}

// Gives the world its way to the browser: a native function only the
// world's own scripts can reach.
void AddNativePost(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame, const std::string& extension_id) {
  auto* poster = new Poster();
  poster->frame_id = webkit_frame_is_main_frame(frame) ? 0 : webkit_frame_get_id(frame);
  poster->context = static_cast<JSCContext*>(g_object_ref(context));
  g_weak_ref_init(&poster->page, page);
  poster->extension_id = extension_id;
  // The function owns the poster from here on: the destroy notify deletes it when the engine lets
  // go of the function, so it must not be freed anywhere else.
  JSCValue* post = jsc_value_new_function(context, "__tarvokNativePost", G_CALLBACK(&NativePost), poster,
                                          [](gpointer data) { delete static_cast<Poster*>(data); }, G_TYPE_NONE, 2,
                                          G_TYPE_INT, G_TYPE_STRING);
  jsc_context_set_value(context, "__tarvokNativePost", post);
  g_object_unref(post);
}

// The frames of each page, as their documents were made, held weakly: the
// engine offers no way to walk a page's frames.
std::map<guint64, std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>>>& PageFrames() {
  // Keyed by page id. Each GWeakRef has its own heap cell because GLib remembers its address, so
  // it must not move when the vector grows.
  static std::map<guint64, std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>>> frames;
  return frames;
}

// Adds the frame to its page's list unless it is there already, as it is when a frame loads a
// second document. Entries whose frame has died are dropped first, which keeps the list from
// growing with each navigation.
void NoteFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto& frames = PageFrames()[webkit_web_page_get_id(page)];
  std::erase_if(frames, [](const auto& ref) {
    GObject* alive = static_cast<GObject*>(g_weak_ref_get(ref.get()));
    if (alive) g_object_unref(alive);
    return !alive;
  });
  for (const auto& ref : frames) {
    GObject* known = static_cast<GObject*>(g_weak_ref_get(ref.get()));
    // Released before the comparison, which is sound because only the pointers are compared and
    // the caller holds the frame alive.
    if (known) g_object_unref(known);
    if (known == G_OBJECT(frame)) return;
  }
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  // The weak reference must be cleared before its memory goes, or GLib would later write to the
  // freed address when the frame dies.
  frames.emplace_back(ref, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
}

// Runs for each new document of a frame. For each extension it first gathers the code of all
// matching scripts into three lists, then runs the prelude and the start list at once and leaves
// the other two to RunLater. All scripts of one extension share one context in the frame.
void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  NoteFrame(page, frame);
  const char* frame_uri = webkit_frame_get_uri(frame);
  std::string url = frame_uri ? frame_uri : "";
  const bool main_frame = webkit_frame_is_main_frame(frame);
  // Such a frame has no address of its own to match. Scripts that ask for "match_about_blank" are
  // matched against the page's address instead, and all others are skipped.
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
      // Exclusion wins: an address found in both lists does not get the script.
      if (!AnyMatch(json::Arr(script, "matches"), address) || AnyMatch(json::Arr(script, "exclude_matches"), address)) {
        continue;
      }
      const std::string run_at = json::Str(script, "run_at", "document_idle");
      // Style sheets go in before the page is drawn, whenever the scripts run.
      for (const json::Value& css : json::Arr(script, "css")) {
        if (css.is_string()) start.push_back(StyleCode(css.get<std::string>()));
      }
      // A missing "run_at" and any unknown value both end up in the idle list.
      std::vector<std::string>& into = run_at == "document_start" ? start
                                       : run_at == "document_end" ? later->end
                                                                  : later->idle;
      for (const json::Value& js : json::Arr(script, "js")) {
        if (js.is_string()) into.push_back(js.get<std::string>());
      }
    }
    // Checked before the context is asked for, so an extension with nothing to run here gets no
    // context in this frame.
    if (start.empty() && later->end.empty() && later->idle.empty()) continue;

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, WorldNamed(world_name));
    if (!context) continue;
    // The order matters: the native function is in place before the prelude runs, and the prelude
    // has run before the first content script.
    AddNativePost(context, page, frame, json::Str(extension, "id"));
    Evaluate(context, json::Str(extension, "prelude"), world_name);
    for (const std::string& code : start) Evaluate(context, code, world_name);
    if (!later->end.empty() || !later->idle.empty()) {
      // The reference to the context moves into the LaterScripts here, which is why only the else
      // branch releases it.
      later->context = context;
      later->world = world_name;
      // release() hands the scripts to the function, and its destroy notify deletes them.
      JSCValue* run = jsc_value_new_function(context, nullptr, G_CALLBACK(&RunLater), later.release(),
                                             [](gpointer data) { delete static_cast<LaterScripts*>(data); },
                                             G_TYPE_NONE, 1, G_TYPE_INT);
      // Keeps the end scripts ahead of the idle ones in every state. While loading,
      // DOMContentLoaded comes before load. When parsed but not loaded, end runs at once and idle
      // waits for load. When complete, end runs at once and idle follows from a timer.
      CallFunction(
          context,
          "(function (run) { const end = () => run(1); const idle = () => setTimeout(() => run(2), 0);"
          " if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', end, {once: true});"
          " else end();"
          " if (document.readyState === 'complete') idle(); else window.addEventListener('load', idle, {once: true});"
          " })",
          {run});
      // Only the local reference goes; the listeners and the timer still hold the function until
      // they have run.
      g_object_unref(run);
    } else {
      g_object_unref(context);
    }
  }
}

// Replaces the whole table. Text that does not yield an object leaves an empty one, so no content
// scripts run in later documents until a new table comes.
void ReadTable(const char* text) {
  json::Value parsed = json::Parse(text ? text : "");
  table = parsed.is_object() ? std::move(parsed) : json::Value::object();
  // Made before the pages that use them ask for them, so the message
  // handlers the UI process registers under these names land in them.
  for (const json::Value& extension : json::Arr(table, "extensions")) WorldNamed(json::Str(extension, "world"));
}

void RunInFrames(WebKitWebPage* page, WebKitUserMessage* message, const json::Value& request);

// Gives the extension's world in the page's main frame its shim, unless
// its content scripts already did, then answers.
gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  // Returning TRUE claims the message although the answer may come much later, since RunInFrames
  // keeps its own reference to it.
  if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsRunMessage) == 0) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const json::Value request =
        parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
            ? json::Parse(g_variant_get_string(parameters, nullptr))
            : json::Value();
    RunInFrames(page, message, request.is_object() ? request : json::Value::object());
    return TRUE;
  }
  // Messages of other names are left to other handlers.
  if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsPrepareMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const char* extension_id = nullptr;
    const char* world = nullptr;
    const char* prelude = nullptr;
    // The "&s" format borrows the strings from the message's parameters, so they are not freed
    // here and stay valid while the message lives.
    g_variant_get(parameters, "(&s&s&s)", &extension_id, &world, &prelude);
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSCContext* context = frame ? webkit_frame_get_js_context_for_script_world(frame, WorldNamed(world)) : nullptr;
    if (context) {
      // The marker tells whether a shim is already present. Without this test a second prelude
      // would run over the first in the same context.
      JSCValue* present = jsc_context_evaluate(context, "!!globalThis.__tarvokContentShim", -1);
      if (!present || !jsc_value_to_boolean(present)) {
        AddNativePost(context, page, frame, extension_id);
        Evaluate(context, prelude, world);
      }
      if (present) g_object_unref(present);
      g_object_unref(context);
    }
  }
  // Sent even when the parameters had another type or there was no context, so the sender is not
  // left waiting; the reply therefore does not tell whether the shim was added.
  webkit_user_message_send_reply(message, webkit_user_message_new(engine::kContentScriptsPrepareMessage, nullptr));
  return TRUE;
}

// One run of script in several frames, answered once every frame did.
struct FrameRun {
  WebKitUserMessage* message = nullptr;
  // Filled in the order the frames settle and sorted only before sending.
  json::Value results = json::Value::array();
  size_t unanswered = 0;
  ~FrameRun() {
    if (message) g_object_unref(message);
  }
  void Answer(json::Value entry) {
    results.push_back(std::move(entry));
    Done();
  }
  // Counts one part of the run as finished, and the last one sends the reply. Sorting by frame id
  // puts the main frame, whose id is 0, first.
  void Done() {
    if (--unanswered > 0) return;
    std::sort(results.begin(), results.end(),
              [](const json::Value& a, const json::Value& b) { return json::Int(a, "frameId") < json::Int(b, "frameId"); });
    webkit_user_message_send_reply(
        message, webkit_user_message_new(engine::kContentScriptsRunMessage,
                                         g_variant_new_string(results.dump(-1, ' ', false, json::Value::error_handler_t::replace).c_str())));
  }
};

// What the settle callback of one frame needs. Its share in the run keeps the FrameRun alive after
// RunInFrames has returned.
struct FrameAnswer {
  std::shared_ptr<FrameRun> run;
  int64_t frame_id = 0;
};

// Takes the outcome of one frame as JSON text: for frame 7, {"result":3} becomes
// {"frameId":7,"result":3}. An "error" takes precedence. A value JSON cannot hold, such as a
// function, is left out by JSON.stringify, so the missing "result" is reported as null.
void OnFrameSettled(const char* outcome, gpointer data) {
  auto* answer = static_cast<FrameAnswer*>(data);
  json::Value parsed = json::Parse(outcome ? outcome : "");
  json::Value entry{{"frameId", answer->frame_id}};
  if (parsed.is_object() && parsed.contains("error")) entry["error"] = parsed["error"];
  else entry["result"] = parsed.is_object() && parsed.contains("result") ? parsed["result"] : json::Value(nullptr);
  answer->run->Answer(std::move(entry));
}

// Runs the request's code in the chosen frames of the page and answers the message with one entry
// per frame. Frames that cannot be reached get an error entry and do not stop the others.
void RunInFrames(WebKitWebPage* page, WebKitUserMessage* message, const json::Value& request) {
  const std::string world = json::Str(request, "world");
  WebKitFrame* main = webkit_web_page_get_main_frame(page);
  std::vector<std::pair<int64_t, WebKitFrame*>> targets;
  std::vector<int64_t> wanted;
  for (const json::Value& id : json::Arr(request, "frameIds")) {
    if (id.is_number_integer()) wanted.push_back(id.get<int64_t>());
  }
  // A list of frame ids overrides "allFrames": with ids 0 and 7 just those two are taken. Without
  // ids, "allFrames" takes every known frame, and otherwise only the main frame is taken.
  auto take = [&](WebKitFrame* frame) {
    const int64_t id = frame == main ? 0 : static_cast<int64_t>(webkit_frame_get_id(frame));
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) return;
    if (!json::Bool(request, "allFrames", false) && wanted.empty() && frame != main) return;
    targets.push_back({id, frame});
  };
  if (main) take(main);
  for (const auto& ref : PageFrames()[webkit_web_page_get_id(page)]) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(ref.get()));
    if (!frame) continue;
    // The main frame was taken above and is in this list as well, so it is skipped here to run the
    // code once.
    if (frame != main) take(frame);
    g_object_unref(frame);
  }
  auto run = std::make_shared<FrameRun>();
  // The reply may be sent after the signal handler has returned, so the message needs a reference
  // of its own.
  run->message = static_cast<WebKitUserMessage*>(g_object_ref(message));
  // The extra one belongs to this function and is given back by the Done() at the end. With three
  // frames the count starts at 4 and cannot reach 0 before that call; with no frames it starts at
  // 1, and the reply is an empty array.
  run->unanswered = targets.size() + 1;
  for (const auto& [id, frame] : targets) {
    // An empty world name means the page's own world, where the code sees the page's globals.
    JSCContext* context = world.empty() ? webkit_frame_get_js_context(frame)
                                        : webkit_frame_get_js_context_for_script_world(frame, WorldNamed(world));
    const char* address = webkit_frame_get_uri(frame);
    // Each frame is tested by its own address, so a page within reach may still hold frames that
    // are not. A frame without an address is tested as an empty string.
    if (!context || !AnyMatch(json::Arr(request, "reach"), address ? address : "")) {
      if (context) g_object_unref(context);
      run->Answer(json::Value{{"frameId", id}, {"error", "Cannot access contents of the frame"}});
      continue;
    }
    // The shim belongs to extension worlds only and is never put into the page's own world. As in
    // OnPageMessage, it is added only where it is not present yet.
    if (!world.empty() && !json::Str(request, "prelude").empty()) {
      JSCValue* present = jsc_context_evaluate(context, "!!globalThis.__tarvokContentShim", -1);
      if (!present || !jsc_value_to_boolean(present)) {
        AddNativePost(context, page, frame, json::Str(request, "extension"));
        Evaluate(context, json::Str(request, "prelude"), world);
      }
      if (present) g_object_unref(present);
    }
    const std::string code = json::Str(request, "code");
    JSCValue* value = jsc_context_evaluate_with_source_uri(context, code.c_str(), static_cast<gssize>(code.size()),
                                                           "injected", 1);
    // Only an exception thrown while the code runs shows up here; a promise that is rejected later
    // comes through the settle function below.
    JSCException* exception = jsc_context_get_exception(context);
    auto* answer = new FrameAnswer{run, id};
    if (exception) {
      const char* text = jsc_exception_get_message(exception);
      json::Value error{{"error", text ? text : "Script failed"}};
      jsc_context_clear_exception(context);
      // Called directly, so that a thrown error takes the same JSON path as a settled value. No
      // JavaScript function owns the answer in this branch, hence the delete.
      OnFrameSettled(error.dump(-1, ' ', false, json::Value::error_handler_t::replace).c_str(), answer);
      delete answer;
    } else {
      // A promise is followed to its value; every value goes back as JSON.
      JSCValue* settle = jsc_value_new_function(context, nullptr, G_CALLBACK(&OnFrameSettled), answer,
                                                [](gpointer data) { delete static_cast<FrameAnswer*>(data); },
                                                G_TYPE_NONE, 1, G_TYPE_STRING);
      CallFunction(context,
                   "(function (value, settle) { Promise.resolve(value).then("
                   " (r) => settle(JSON.stringify({result: r === undefined ? null : r})),"
                   " (e) => settle(JSON.stringify({error: String(e && e.message || e)}))); })",
                   {value, settle});
      g_object_unref(settle);
    }
    if (value) g_object_unref(value);
    g_object_unref(context);
  }
  // Held back until every frame was started, so an answer that comes at once
  // cannot end the run early.
  run->Done();
}

// Messages to a single page, to prepare a world or run code, arrive on the page object; the script
// table arrives on the extension object in OnUserMessage.
void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&OnPageMessage), nullptr);
}

gboolean OnUserMessage(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), engine::kContentScriptsTableMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // A table message with parameters of another type is still claimed, but the current table stays
  // as it is.
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    ReadTable(g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

}  // namespace
}  // namespace zelto

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* data) {
  // The first table comes with the start-up data, so it is in place before the signals below can
  // ask for it.
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) zelto::ReadTable(g_variant_get_string(data, nullptr));
  // Connected to the default world alone, so one signal per document serves the worlds of all
  // extensions.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&zelto::OnWindowObjectCleared), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(&zelto::OnUserMessage), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(&zelto::OnPageCreated), nullptr);
}
