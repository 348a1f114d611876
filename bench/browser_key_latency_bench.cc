// How long a key press takes from the X server to a field of a page: the
// time from the key event reaching the browser process to the field's input
// event in the page, over 200 keys typed by xdotool at its default speed
// into (1) a field of the browser's own sheet page, through the browser's
// shortcut matching and key ordering, and (2) the same kind of field in a
// bare WebKitGTK view in a plain window, the floor the engine itself costs.
// Prints the median and the 95th percentile of each. Needs a display and
// xdotool.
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
#include "core/json.h"
#include "core/store.h"
#include "core/workspace.h"
#include "engine/engine.h"

#ifndef ZELTO_SOURCE_DIR
#error "ZELTO_SOURCE_DIR names the source tree, whose ui/ folder the browser serves"
#endif

namespace {

using zelto::BrowserController;
using zelto::UiSurface;

constexpr int kKeys = 200;

template <typename Condition>
bool SpinUntil(Condition condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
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

// Records when each key press reaches the window (before any of its views).
void RecordKeyArrivals(GtkWidget* window, std::vector<double>* arrivals) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) -> gboolean {
                     static_cast<std::vector<double>*>(data)->push_back(NowMs());
                     return FALSE;
                   }),
                   arrivals);
  gtk_widget_add_controller(window, keys);
}

// Types kKeys letters into whatever has the focus while the loop runs, and
// answers the latencies of the keys whose input event the page recorded.
std::vector<double> TypeAndMeasure(WebKitWebView* view, const std::vector<double>& arrivals) {
  RunScript(view,
            "window.__inputTimes=[];addEventListener('input',()=>window.__inputTimes.push("
            "performance.timeOrigin+performance.now()),true);return 1;");
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += static_cast<char>('a' + i % 26);
  const char* argv[] = {"xdotool", "type", text.c_str(), nullptr};
  GPid pid = 0;
  bool done = false;
  const size_t before = arrivals.size();
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    return {};
  }
  g_child_watch_add(pid, +[](GPid, gint, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
  SpinUntil([&] { return done; }, 60000);
  SpinUntil([&] { return RunScript(view, "return window.__inputTimes.length;") == std::to_string(kKeys); }, 20000);
  const zelto::json::Value times = zelto::json::Value::parse(RunScript(view, "return window.__inputTimes;"), nullptr, false);
  std::vector<double> latencies;
  if (!times.is_array()) return latencies;
  for (size_t i = 0; i < times.size() && before + i < arrivals.size(); ++i) {
    latencies.push_back(times[i].get<double>() - arrivals[before + i]);
  }
  return latencies;
}

void Report(const char* name, std::vector<double> latencies) {
  if (latencies.empty()) {
    std::printf("%-28s no keys arrived\n", name);
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies[latencies.size() / 2];
  const double p95 = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
  std::printf("%-28s keys %3zu  median %6.2f ms  p95 %6.2f ms\n", name, latencies.size(), median, p95);
}

std::vector<double> BareEngine() {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  std::vector<double> arrivals;
  RecordKeyArrivals(window, &arrivals);
  webkit_web_view_load_html(view, "<!doctype html><input id=field>", "http://127.0.0.1/");
  gtk_window_present(GTK_WINDOW(window));
  SpinUntil([&] { return !webkit_web_view_is_loading(view) && gtk_widget_get_mapped(GTK_WIDGET(view)); }, 10000);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  RunScript(view, "document.getElementById('field').focus();return 1;");
  std::vector<double> latencies = TypeAndMeasure(view, arrivals);
  gtk_window_destroy(GTK_WINDOW(window));
  return latencies;
}

std::vector<double> BrowserSheetField() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("key-latency-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  zelto::core::Workspace workspace;
  workspace.data.settings.onboarded = true;
  workspace.data.settings.ui_language = "en";
  std::ofstream(dir / "workspace.json") << zelto::core::SerializeWorkspace(workspace.data);
  setenv("ZELTO_USER_DATA_DIR", dir.c_str(), 1);
  setenv("ZELTO_UI_DIR", ZELTO_SOURCE_DIR "/ui", 0);
  zelto::platform::InitPaths();
  auto* controller = new BrowserController();
  controller->Start();
  std::vector<double> latencies;
  if (SpinUntil([&] { return controller->window() && controller->ui_loaded(UiSurface::kSheet); }, 30000)) {
    controller->sheets().ShowSheet("settings", zelto::json::Value{{"section", "proxies"}});
    WebKitWebView* sheet = controller->ui_browser(UiSurface::kSheet);
    SpinUntil([&] { return RunScript(sheet, "return !!document.querySelector('#node-add');") == "true"; }, 10000);
    RunScript(sheet, "document.querySelector('#node-add').click();return 1;");
    SpinUntil([&] { return RunScript(sheet, "return !!document.querySelector('#node-form input[name=name]');") == "true"; },
              10000);
    std::vector<double> arrivals;
    RecordKeyArrivals(GTK_WIDGET(controller->window()->window()), &arrivals);
    gtk_widget_grab_focus(GTK_WIDGET(sheet));
    RunScript(sheet, "document.querySelector('#node-form input[name=name]').focus();return 1;");
    latencies = TypeAndMeasure(sheet, arrivals);
  }
  controller->close_sequence().RequestQuit();
  SpinUntil([&] { return controller->window() == nullptr; }, 20000);
  std::filesystem::remove_all(dir);
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* engine_argv[] = {"bench", nullptr};
  zelto::engine::Settings settings;
  settings.scheme = "tarvok";
  settings.ui_host = "ui";
  settings.web_host = "newtab";
  settings.log_severity = zelto::engine::LogSeverity::kWarning;
  if (!zelto::engine::Initialize(1, engine_argv, settings, nullptr)) return 1;
  Report("browser sheet field", BrowserSheetField());
  Report("bare WebKitGTK field", BareEngine());
  return 0;
}
