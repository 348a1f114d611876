// What keeping background tab views sized costs: 20 tab views in the main
// window's content panel, one in front, with still pages (text only) or live
// ones (a timer that updates the text every 50 ms and a CSS animation).
// Compares views kept stacked at the panel's size (what the browser does, so
// tools can read and capture background pages) with views hidden (0x0,
// throttled by the engine). Reports the resident memory of this process and
// of every engine process it started, and the processor time all of them
// use while idle. Needs a display (run it under Xvfb), as the browser does.
//   build/bench/bench_browser_background_tabs_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser_bench_main.h"
#include "process_usage.h"
#include "browser/ui/main_window.h"
#include "engine/engine.h"
#include "engine/gobject_ptr.h"

namespace {

using zelto::MainWindow;
using zelto::bench::MeasureTree;
using zelto::bench::Usage;

constexpr int kBackgroundTabs = 20;

constexpr char kLivePage[] =
    "<!doctype html><title>live</title><style>@keyframes spin{to{transform:rotate(360deg)}}"
    "#s{width:40px;height:40px;background:#47c;animation:spin 1s linear infinite}</style>"
    "<div id=s></div><p id=t>0</p><p>" "Lorem ipsum dolor sit amet, consectetur adipiscing elit. "
    "</p><script>let n=0;setInterval(()=>{document.getElementById('t').textContent=++n},50)</script>";

// A page that only shows text, as most background tabs do once loaded.
constexpr char kStillPage[] =
    "<!doctype html><title>still</title><h1>Article</h1><p>Lorem ipsum dolor sit amet, consectetur "
    "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>";

class QuietWindowDelegate : public zelto::WindowDelegate {
 public:
  void OnWindowReady(GtkWindow*) override {}
  bool OnWindowCloseRequested() override { return true; }
  void OnWindowDestroyed() override {}
  void OnWindowResized() override {}
  void OnWindowActivated() override {}
  bool OnShortcut(const zelto::engine::KeyEvent&) override { return false; }
};

void Spin(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
}

enum class Mode { kStacked, kHidden };

void BM_BackgroundTabs(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const int background = static_cast<int>(state.range(1));
  const char* page = state.range(2) ? kLivePage : kStillPage;
  QuietWindowDelegate delegate;
  for (auto _ : state) {
    std::shared_ptr<MainWindow> window = MainWindow::Create(&delegate, nullptr, nullptr, nullptr, nullptr, nullptr);
    gtk_window_set_default_size(window->window(), 1280, 800);
    Spin(std::chrono::milliseconds(500));
    const Usage before = MeasureTree();
    std::vector<zelto::engine::GObjectPtr<WebKitWebView>> views;
    for (int i = 0; i <= background; ++i) {
      auto session = zelto::engine::Adopt(webkit_network_session_new_ephemeral());
      auto settings = zelto::engine::Adopt(webkit_settings_new());
      webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      views.push_back(zelto::engine::Adopt(WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                       zelto::engine::GetWebContext(zelto::engine::WebContextKind::kWeb), "network-session",
                       session.get(), "settings", settings.get(), nullptr))));
      window->AddContentView(views.back().get());
      const std::string base = "http://site" + std::to_string(i) + ".test/";
      webkit_web_view_load_html(views.back().get(), page, base.c_str());
    }
    window->ShowContentView(views.front().get());
    if (mode == Mode::kHidden) {
      for (size_t i = 1; i < views.size(); ++i) gtk_widget_set_visible(GTK_WIDGET(views[i].get()), FALSE);
    }
    Spin(std::chrono::seconds(4));
    const Usage settled = MeasureTree();
    const auto window_start = std::chrono::steady_clock::now();
    Spin(std::chrono::seconds(5));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start).count();
    const Usage after = MeasureTree();
    state.SetIterationTime(elapsed);
    state.counters["rss_mb"] = after.rss_mb;
    state.counters["added_rss_mb"] = after.rss_mb - before.rss_mb;
    state.counters["cpu_percent"] = 100.0 * (after.cpu_seconds - settled.cpu_seconds) / elapsed;
    for (auto& view : views) window->RemoveContentView(view.get());
    views.clear();
    gtk_window_destroy(window->window());
    Spin(std::chrono::seconds(1));
  }
}
BENCHMARK(BM_BackgroundTabs)
    ->ArgNames({"hidden", "background", "live"})
    ->Args({static_cast<int>(Mode::kStacked), 0, 0})
    ->Args({static_cast<int>(Mode::kStacked), kBackgroundTabs, 0})
    ->Args({static_cast<int>(Mode::kHidden), kBackgroundTabs, 0})
    ->Args({static_cast<int>(Mode::kStacked), 0, 1})
    ->Args({static_cast<int>(Mode::kStacked), kBackgroundTabs, 1})
    ->Args({static_cast<int>(Mode::kHidden), kBackgroundTabs, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zelto::bench::RunBrowserBenchmarks(argc, argv); }
