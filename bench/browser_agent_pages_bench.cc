// What the agent's page tools cost, from the tool call to its answer on the
// UI thread: a snapshot of a page with 5,000 elements (every tenth a
// control), and a screenshot of a 1280x800 view as JPEG and as PNG. The view
// sits in a window of that size and is served to the tools by a controller
// that knows only this one tab. Needs a display (run it under Xvfb).
//   build/bench/bench_browser_agent_pages_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "browser/mcp/mcp_controller.h"
#include "browser/mcp/server.h"
#include "browser/tabs/devtools.h"
#include "engine/engine.h"
#include "engine/gobject_ptr.h"

namespace {

using zelto::json::Value;

std::string LargePage() {
  std::string page = "<!doctype html><title>large</title><h1>Catalogue</h1>";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 0) {
      page += "<a href=\"/item/" + n + "\">item " + n + "</a>";
    } else if (i % 50 == 1) {
      page += "<div><input placeholder=\"field " + n + "\"></div>";
    } else {
      page += "<p>paragraph " + n + " with some words</p>";
    }
  }
  return page;
}

// One tab, always ready, whose DevTools calls go to the bench's view.
class OneTabController : public zelto::McpController {
 public:
  explicit OneTabController(WebKitWebView* view) : view_(view) {
    tab_id_ = workspace_.AddTab(workspace_.data.active_space_id, "http://bench.test/", "", "");
    workspace_.SetActiveTab(tab_id_);
  }
  const zelto::core::Workspace& workspace() const override { return workspace_; }
  std::optional<zelto::McpTabRuntime> Runtime(const std::string& tab_id) const override {
    if (tab_id != tab_id_) return std::nullopt;
    zelto::McpTabRuntime runtime;
    runtime.has_browser_view = true;
    runtime.has_browser = true;
    return runtime;
  }
  std::string DefaultProxy() const override { return "direct"; }
  Value ProxyStatus() const override { return Value::object(); }
  Value DescribeResolved(const zelto::core::Workspace::ResolvedProxy&) const override { return Value::object(); }
  bool IsNewTabUrl(const std::string&) const override { return false; }
  void PostUiTaskAfter(std::function<void()> task, int64_t delay_ms) override {
    auto* held = new std::function<void()>(std::move(task));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms), +[](gpointer data) {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    }, held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void EnsureTabView(const std::string&) override {}
  void DevToolsCall(const std::string&, const std::string& method, const Value& params,
                    DevToolsCompletion completion) override {
    zelto::DevToolsCall(view_, method, params, std::move(completion));
  }
  void ClearSessionCookies(const std::string&, std::function<void(bool)> done) override { done(false); }
  std::string SearchTemplate() const override { return ""; }
  std::string NewTab(const std::string&, const std::string&, bool, const std::string&) override { return ""; }
  void Navigate(const std::string&, const std::string&) override {}
  void HistoryAction(const std::string&, const std::string&) override {}
  void ActivateTab(const std::string&) override {}
  void CloseTab(const std::string&) override {}
  void SetTabPinned(const std::string&, bool) override {}
  void DuplicateTab(const std::string&) override {}
  void SleepTab(const std::string&) override {}
  void MoveTab(const std::string&, const std::string&, const std::string&) override {}
  void OpenTabIn(const std::string&, const std::string&) override {}

 private:
  WebKitWebView* view_;
  zelto::core::Workspace workspace_;
  std::string tab_id_;
};

void SpinUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

struct Page {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A 1280x800 window showing `html`, loaded and painted.
Page ShowPage(const std::string& html) {
  Page page;
  page.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(page.window, 1280, 800);
  auto session = zelto::engine::Adopt(webkit_network_session_new_ephemeral());
  page.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           zelto::engine::GetWebContext(zelto::engine::WebContextKind::kWeb),
                                           "network-session", session.get(), nullptr));
  gtk_window_set_child(page.window, GTK_WIDGET(page.view));
  gtk_window_present(page.window);
  webkit_web_view_load_html(page.view, html.c_str(), "http://bench.test/");
  SpinUntil([&] { return !webkit_web_view_is_loading(page.view); });
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  SpinUntil([&] { return std::chrono::steady_clock::now() > settle; });
  return page;
}

void RunTool(benchmark::State& state, const std::string& html, const std::string& tool, const Value& arguments) {
  Page page = ShowPage(html);
  OneTabController controller(page.view);
  zelto::McpServer server(&controller, std::filesystem::temp_directory_path() / "tarvok-bench-agent", [] {},
                          [](std::function<void()> task) { task(); });
  for (auto _ : state) {
    bool answered = false;
    bool failed = false;
    server.CallToolOnUiThread(tool, arguments, [&](const Value& answer) {
      answered = true;
      failed = answer.value("isError", false);
    });
    SpinUntil([&] { return answered; });
    if (failed) state.SkipWithError("the tool failed");
  }
  gtk_window_destroy(page.window);
}

void BM_SnapshotOf5000Elements(benchmark::State& state) {
  RunTool(state, LargePage(), "tarvok_page_snapshot", Value::object());
}
BENCHMARK(BM_SnapshotOf5000Elements)->Unit(benchmark::kMillisecond);

// The same page's round trip for a script that does nothing: what a tool
// call costs besides its page work.
void BM_EvalRoundTrip(benchmark::State& state) {
  RunTool(state, LargePage(), "tarvok_page_eval", Value{{"expression", "0"}});
}
BENCHMARK(BM_EvalRoundTrip)->Unit(benchmark::kMillisecond);

void BM_Screenshot1280x800(benchmark::State& state) {
  RunTool(state, LargePage(), "tarvok_page_screenshot",
          Value{{"format", state.range(0) ? "png" : "jpeg"}});
}
BENCHMARK(BM_Screenshot1280x800)->ArgName("png")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  static const char* engine_argv[] = {"bench", nullptr};
  zelto::engine::Settings settings;
  settings.scheme = "tarvok";
  settings.ui_host = "ui";
  settings.web_host = "newtab";
  settings.log_severity = zelto::engine::LogSeverity::kWarning;
  if (!zelto::engine::Initialize(1, engine_argv, settings, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
