// What the agent's page tools cost, from the tool call to its answer on the
// UI thread: a snapshot of a page with 5,000 elements (every tenth a
// control), and a screenshot of a 1280x800 view as JPEG and as PNG. The view
// sits in a window of that size and is served to the tools by a controller
// that knows only this one tab. Needs a display (run it under Xvfb).
//   build/bench/bench_browser_agent_pages_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "browser/mcp/server.h"
#include "browser/tabs/devtools.h"
#include "engine/engine.h"
#include "engine/gobject_ptr.h"
#include "support/mcp_test_support.h"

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

// Sends DevTools calls to one view and hands each result to its call, as
// the browser's controller does.
class BenchDevTools : public zelto::DevToolsObserver, public std::enable_shared_from_this<BenchDevTools> {
 public:
  void Call(WebKitWebView* view, const std::string& method, const Value& params,
            zelto::McpController::DevToolsCompletion completion) {
    if (registration_.empty()) registration_ = zelto::AddDevToolsObserver(view, shared_from_this());
    const int id = next_id_++;
    pending_[id] = std::move(completion);
    if (zelto::ExecuteDevToolsMethod(view, id, method, params) == 0) {
      auto refused = pending_.extract(id);
      refused.mapped()(false, Value());
    }
  }
  void OnDevToolsMethodResult(WebKitWebView*, int id, bool ok, const std::string& result) override {
    auto found = pending_.extract(id);
    if (!found.empty()) found.mapped()(ok, zelto::json::Parse(result));
  }
  void OnDevToolsEvent(WebKitWebView*, const std::string&, const std::string&) override {}

 private:
  zelto::DevToolsRegistration registration_;
  std::map<int, zelto::McpController::DevToolsCompletion> pending_;
  int next_id_ = 1;
};

// The test controller with one tab, always ready, whose DevTools calls go
// to the bench's view.
struct OneTabController {
  explicit OneTabController(WebKitWebView* view) {
    const std::string tab_id =
        fake.workspace_model.AddTab(fake.workspace_model.data.active_space_id, "http://bench.test/", "", "");
    fake.workspace_model.SetActiveTab(tab_id);
    fake.runtimes[tab_id].has_browser_view = true;
    fake.runtimes[tab_id].has_browser = true;
    fake.devtools = [view, calls = devtools.get()](const std::string& method, const Value& params,
                                                   zelto::McpController::DevToolsCompletion completion) {
      calls->Call(view, method, params, std::move(completion));
    };
  }
  std::shared_ptr<BenchDevTools> devtools = std::make_shared<BenchDevTools>();
  zelto::testing::FakeMcpController fake;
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
  zelto::McpServer server(&controller.fake, std::filesystem::temp_directory_path() / "tarvok-bench-agent", [] {},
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

#include "browser_bench_main.h"

int main(int argc, char** argv) { return zelto::bench::RunBrowserBenchmarks(argc, argv); }
