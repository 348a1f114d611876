// How long a key press takes from the X server to a field of a page: the
// time from the X event (its server time) to the field's input event in the
// page, over 200 keys typed by xdotool at its default speed into (1) a field
// of the browser's own sheet page, open over the window with its backdrop,
// through the browser's shortcut matching and key ordering, and (2) the same
// kind of field in a bare WebKitGTK view in a plain window of the browser
// window's size, the floor the engine itself costs. Prints the median and
// the 95th percentile of each, and the same split where the press is seen:
// the X event to the window, the window to the page's keydown, and that to
// its input event. (3) A field of a web page in a tab, clicked into by the
// pointer right before the keys, so that the first keys come while the
// click is still on its way to the page. Needs a display and xdotool.
//
//   bench_browser_key_latency_bench
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/platform/platform.h"
#include "browser_bench_main.h"
#include "core/json.h"
#include "core/workspace.h"
#include "whole_browser_bench.h"

// Last: Xlib's macros would clash with the names above.
#include <gdk/x11/gdkx.h>

namespace {

using zelto::BrowserController;
using zelto::UiSurface;

constexpr int kKeys = 200;

// Runs the default main context until `condition` holds or `timeout_ms`
// passed. The loop blocks between events, as the browser's own does: a busy
// spin would take a core from the web processes it measures.
template <typename Condition>
bool SpinUntil(Condition condition, int timeout_ms) {
  bool expired = false;
  const guint timer = g_timeout_add(timeout_ms, +[](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  bool held = condition();
  while (!held && !expired) {
    g_main_context_iteration(nullptr, TRUE);
    held = condition();
  }
  if (!expired) g_source_remove(timer);
  return held;
}

std::string RunScript(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* async_result, gpointer data) {
        auto* out = static_cast<Result*>(data);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async_result, nullptr);
        if (value) {
          g_autofree char* json = jsc_value_to_json(value, 0);
          out->text = json ? json : "";
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  SpinUntil([&] { return result.done; }, 10000);
  return result.text;
}

// Wall-clock milliseconds, the clock the page's timeOrigin + now() is on.
double NowMs() { return g_get_real_time() / 1000.0; }

// One key press as the browser process saw it: when the X server made it
// (its event time, on the server's monotonic clock, moved to the wall clock)
// and when it reached the window, before any of the window's views.
struct Arrival {
  double x_event_ms;
  double window_ms;
  // Held for the run: a key the browser held back behind a click comes
  // round the window a second time, and counts once.
  GdkEvent* event;
};

void RecordKeyArrivals(GtkWidget* window, std::vector<Arrival>* arrivals) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey* controller, guint, guint, GdkModifierType,
                                  gpointer data) -> gboolean {
                     const double wall = NowMs();
                     const double monotonic = g_get_monotonic_time() / 1000.0;
                     GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
                     auto* arrivals = static_cast<std::vector<Arrival>*>(data);
                     if (std::any_of(arrivals->begin(), arrivals->end(),
                                     [&](const Arrival& arrival) { return arrival.event == event; })) {
                       return FALSE;
                     }
                     // The X server's clock is its monotonic one in 32-bit
                     // milliseconds; the event is at most moments old.
                     const uint32_t server = event ? gdk_event_get_time(event) : 0;
                     const uint32_t now = static_cast<uint32_t>(static_cast<int64_t>(monotonic));
                     const double age = server ? static_cast<double>(static_cast<uint32_t>(now - server)) : 0;
                     const double x_event = age < 60000 ? wall - age - (monotonic - static_cast<int64_t>(monotonic))
                                                        : wall;
                     arrivals->push_back({std::min(x_event, wall), wall, event ? gdk_event_ref(event) : nullptr});
                     return FALSE;
                   }),
                   arrivals);
  gtk_widget_add_controller(window, keys);
}

// What one target's keys cost, split where the press is seen: the X event
// to the window, the window to the page's keydown, and that to its input.
struct Latencies {
  std::vector<double> total;
  std::vector<double> to_window;
  std::vector<double> to_keydown;
  std::vector<double> to_input;
};

// Types kKeys letters into whatever has the focus while the loop runs (after
// the xdotool words `first`, if any), and answers the latencies of the keys
// whose input event the page recorded. Nothing is asked of the page while
// the keys come, so no measuring round trip stands in their way.
Latencies TypeAndMeasure(WebKitWebView* view, const std::vector<Arrival>& arrivals,
                         const std::vector<std::string>& first = {}) {
  RunScript(view,
            "const now=()=>performance.timeOrigin+performance.now();"
            "window.__keyTimes=[];window.__inputTimes=[];"
            "addEventListener('keydown',()=>window.__keyTimes.push(now()),true);"
            "addEventListener('input',()=>window.__inputTimes.push(now()),true);return 1;");
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<const char*> argv = {"xdotool"};
  for (const std::string& word : first) argv.push_back(word.c_str());
  argv.insert(argv.end(), {"type", text.c_str(), nullptr});
  GPid pid = 0;
  bool done = false;
  const size_t before = arrivals.size();
  if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    return {};
  }
  g_child_watch_add(pid, +[](GPid, gint, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
  SpinUntil([&] { return done; }, 60000);
  SpinUntil([&] { return RunScript(view, "return window.__inputTimes.length;") == std::to_string(kKeys); }, 20000);
  const zelto::json::Value keys = zelto::json::Value::parse(RunScript(view, "return window.__keyTimes;"), nullptr, false);
  const zelto::json::Value inputs =
      zelto::json::Value::parse(RunScript(view, "return window.__inputTimes;"), nullptr, false);
  Latencies latencies;
  if (!keys.is_array() || !inputs.is_array() || keys.size() != inputs.size() || arrivals.size() - before != keys.size()) {
    std::printf("keys lost: %zu pressed, %zu keydown, %zu input\n", arrivals.size() - before,
                keys.is_array() ? keys.size() : 0, inputs.is_array() ? inputs.size() : 0);
    return latencies;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Arrival& arrival = arrivals[before + i];
    const double keydown = keys[i].get<double>();
    const double input = inputs[i].get<double>();
    latencies.total.push_back(input - arrival.x_event_ms);
    latencies.to_window.push_back(arrival.window_ms - arrival.x_event_ms);
    latencies.to_keydown.push_back(keydown - arrival.window_ms);
    latencies.to_input.push_back(input - keydown);
  }
  return latencies;
}

void Report(const char* name, const Latencies& latencies) {
  if (latencies.total.empty()) {
    std::printf("%-22s no keys arrived\n", name);
    return;
  }
  struct Figures {
    double median, p95;
  };
  auto figures = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return Figures{values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
  };
  const Figures total = figures(latencies.total);
  const Figures window = figures(latencies.to_window);
  const Figures keydown = figures(latencies.to_keydown);
  const Figures input = figures(latencies.to_input);
  std::printf(
      "%-22s keys %3zu  X event to input: median %7.2f ms  p95 %7.2f ms"
      "  (to window %.2f/%.2f, to keydown %.2f/%.2f, keydown to input %.2f/%.2f)\n",
      name, latencies.total.size(), total.median, total.p95, window.median, window.p95, keydown.median, keydown.p95,
      input.median, input.p95);
}

// A bare view in a plain window of `width` x `height`: the browser's own
// size, since every frame of a window costs by its area where the display
// draws without a graphics processor.
Latencies BareEngine(int width, int height) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  std::vector<Arrival> arrivals;
  RecordKeyArrivals(window, &arrivals);
  webkit_web_view_load_html(view, "<!doctype html><input id=field>", "http://127.0.0.1/");
  gtk_window_present(GTK_WINDOW(window));
  SpinUntil([&] { return !webkit_web_view_is_loading(view) && gtk_widget_get_mapped(GTK_WIDGET(view)); }, 10000);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  RunScript(view, "document.getElementById('field').focus();return 1;");
  Latencies latencies = TypeAndMeasure(view, arrivals);
  gtk_window_destroy(GTK_WINDOW(window));
  return latencies;
}

// The xdotool words that click the centre of `selector` in `view`.
std::vector<std::string> ClickOn(WebKitWebView* view, const std::string& selector) {
  const zelto::json::Value box = zelto::json::Value::parse(
      RunScript(view, "const r=document.querySelector('" + selector +
                          "').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];"),
      nullptr, false);
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view));
  if (!box.is_array() || box.size() != 2 || !native) return {};
  const graphene_point_t point = GRAPHENE_POINT_INIT(box[0].get<float>(), box[1].get<float>());
  graphene_point_t in_native;
  if (!gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(native), &point, &in_native)) return {};
  double surface_x = 0, surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!GDK_IS_X11_SURFACE(surface)) return {};
  return {"mousemove", "--window", std::to_string(gdk_x11_surface_get_xid(surface)),
          std::to_string(static_cast<int>(in_native.x + surface_x)),
          std::to_string(static_cast<int>(in_native.y + surface_y)), "click", "1"};
}

// A field of a web page in a tab of the same browser, clicked into by the
// pointer right before the keys.
Latencies BrowserPageField(BrowserController* controller) {
  controller->sheets().HideSheet(false);
  const std::string tab =
      controller->NewTab(controller->workspace().data.active_space_id,
                         "data:text/html,<!doctype html><input id=field style='margin:40px'>", true, "", "");
  WebKitWebView* view = nullptr;
  SpinUntil([&] {
    const zelto::TabRuntime* runtime = controller->runtime(tab);
    view = runtime ? runtime->browser.get() : nullptr;
    return view && gtk_widget_get_mapped(GTK_WIDGET(view)) &&
           RunScript(view, "return document.readyState==='complete'&&!!document.querySelector('#field');") == "true";
  }, 20000);
  if (!view) return {};
  const std::vector<std::string> click = ClickOn(view, "#field");
  if (click.empty()) return {};
  std::vector<Arrival> arrivals;
  RecordKeyArrivals(GTK_WIDGET(controller->window()->window()), &arrivals);
  return TypeAndMeasure(view, arrivals, click);
}

Latencies BrowserSheetField(int* width, int* height, Latencies* page) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("key-latency-bench-" + std::to_string(getpid()));
  zelto::core::Workspace workspace;
  workspace.data.settings.onboarded = true;
  workspace.data.settings.ui_language = "en";
  BrowserController* controller = zelto::bench::StartBrowserOver(dir, workspace.data);
  Latencies latencies;
  if (SpinUntil([&] { return controller->window() && controller->ui_loaded(UiSurface::kSheet); }, 30000)) {
    controller->sheets().ShowSheet("settings", zelto::json::Value{{"section", "proxies"}});
    WebKitWebView* sheet = controller->ui_browser(UiSurface::kSheet);
    auto has = [&](const char* selector) {
      return RunScript(sheet, std::string("return !!document.querySelector('") + selector + "');") == "true";
    };
    SpinUntil([&] { return has("#node-add"); }, 10000);
    RunScript(sheet, "document.querySelector('#node-add').click();return 1;");
    SpinUntil([&] { return has("#node-form input[name=name]"); }, 10000);
    // The sheet's opening (its backdrop pictures, its panel rising in) is
    // over before the keys come: they measure typing, not the opening.
    SpinUntil([&] { return has(".backdrop .piece") && RunScript(sheet, "return document.getAnimations().length;") == "0"; },
              10000);
    std::vector<Arrival> arrivals;
    GtkWidget* window = GTK_WIDGET(controller->window()->window());
    *width = gtk_widget_get_width(window);
    *height = gtk_widget_get_height(window);
    RecordKeyArrivals(window, &arrivals);
    gtk_widget_grab_focus(GTK_WIDGET(sheet));
    RunScript(sheet, "document.querySelector('#node-form input[name=name]').focus();return 1;");
    latencies = TypeAndMeasure(sheet, arrivals);
    *page = BrowserPageField(controller);
  }
  controller->close_sequence().RequestQuit();
  SpinUntil([&] { return controller->window() == nullptr; }, 20000);
  std::filesystem::remove_all(dir);
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zelto::bench::StartBenchEngine()) return 1;
  int width = 800, height = 400;
  Latencies page;
  const Latencies sheet = BrowserSheetField(&width, &height, &page);
  Report("browser sheet field", sheet);
  Report("browser page field", page);
  Report("bare WebKitGTK field", BareEngine(width, height));
  return 0;
}
