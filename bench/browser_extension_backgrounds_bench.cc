// What an extension's backgrounds cost per login: one extension whose
// service worker (a dedicated worker in a hidden host page) listens to tab
// events and messages, run for one login and for five, each login with its
// own request context as account folders have. Reports the memory of this
// process and every engine process it started (resident and proportional)
// once every worker answers a message, and the share of one login.
// Needs a display (run it under Xvfb).
//   build/bench/bench_browser_extension_backgrounds_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/extensions/extension_runtime.h"
#include "browser_bench_main.h"
#include "core/crx.h"
#include "core/extensions.h"
#include "core/files.h"
#include "engine/gobject_ptr.h"
#include "engine/script_eval.h"
#include "process_usage.h"

namespace {

namespace fs = std::filesystem;
using zelto::bench::MeasureTree;
using zelto::bench::Usage;

// The background entry names only worker.js, which in turn pulls in background.js, so both scripts
// have to be in the extension's folder.
constexpr char kManifest[] = R"({"manifest_version": 3, "name": "Bench Worker", "version": "1",
  "permissions": ["storage", "tabs"], "background": {"service_worker": "worker.js"}})";
constexpr char kWorker[] = "importScripts('background.js');";
// The reply 'here' is the exact text WorkerAnswers looks for, so the two change together.
constexpr char kBackground[] = R"JS(
chrome.tabs.onUpdated.addListener(() => {});
chrome.runtime.onMessage.addListener((message, sender, respond) => { respond('here'); });
)JS";

// Stands in for the browser's account handling: logins are numbered from 0, and each has its own
// persistent session, made on first use and owned by this object.
class Logins : public zelto::ExtensionRuntimeDelegate {
 public:
  explicit Logins(fs::path root) : root_(std::move(root)) {}
  // Offers the first `open` logins, so 2 gives login0 and login1, and 0 gives none.
  std::vector<BackgroundSite> BackgroundSites() override {
    std::vector<BackgroundSite> sites;
    for (int i = 0; i < open; ++i) sites.push_back({Login(i), Session(i)});
    return sites;
  }
  // Finds the login by the session's address; a session that was not made here gives an empty
  // string.
  std::string LoginOf(WebKitNetworkSession* context) override {
    for (auto& [login, session] : sessions_) {
      if (session.get() == context) return login;
    }
    return "";
  }
  fs::path LoginFolder(const std::string& login) override { return root_ / ("Account-" + login); }
  // Refuses each tab call at once, so a caller gets an answer although there are no tabs.
  void OnTabApiCall(const std::string&, const std::string&, const std::string& method, const zelto::json::Value&,
                    Reply reply) override {
    reply(zelto::json::Value{{"error", "Not supported: " + method}});
  }
  static std::string Login(int i) { return "login" + std::to_string(i); }
  // Looking up a new login inserts an empty entry, which is then filled. The returned pointer is
  // borrowed: the map keeps the session alive. The folder matches the one LoginFolder gives.
  WebKitNetworkSession* Session(int i) {
    auto& session = sessions_[Login(i)];
    if (!session) {
      const fs::path dir = root_ / ("Account-" + Login(i));
      session = zelto::engine::Adopt(webkit_network_session_new(dir.c_str(), (dir / "Cache").c_str()));
    }
    return session.get();
  }
  // How many logins BackgroundSites reports; raised to the full count just before the runtime
  // starts.
  int open = 0;

 private:
  fs::path root_;
  std::map<std::string, zelto::engine::GObjectPtr<WebKitNetworkSession>> sessions_;
};

// Runs the main loop for a fixed time without blocking in it, so the deadline holds even when no
// event comes. The 2 ms sleep while nothing is pending keeps the wait from using a whole core.
void Spin(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
}

// Whether the login's worker answers a message, as a page's would be.
bool WorkerAnswers(zelto::ExtensionRuntime& runtime, const std::string& id, const std::string& login) {
  WebKitWebView* view = runtime.BackgroundView(id, login);
  // No background view for this login yet counts as no answer, and the caller tries again.
  if (!view) return false;
  bool done = false;
  bool answered = false;
  zelto::engine::EvaluateInFrame(view, "",
                                 "globalThis.__tarvokOnMessage ? globalThis.__tarvokOnMessage({}, {}).then((r) => r.r) : null",
                                 [&](zelto::engine::EvalOutcome outcome) {
                                   // The result arrives as JSON text, so the expected string
                                   // includes its quotes. While the page has no message hook the
                                   // script yields null, which does not match.
                                   answered = outcome.ok && outcome.text == "\"here\"";
                                   done = true;
                                 });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return answered;
}

void BM_ExtensionBackgrounds(benchmark::State& state) {
  const int logins = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The process id keeps simultaneous runs apart, and the removal clears what an earlier process
    // with the same id left behind.
    const fs::path root = fs::temp_directory_path() / ("tarvok-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "worker";
    fs::create_directories(folder);
    zelto::core::WriteFileAtomic((folder / "manifest.json").string(), kManifest);
    zelto::core::WriteFileAtomic((folder / "worker.js").string(), kWorker);
    zelto::core::WriteFileAtomic((folder / "background.js").string(), kBackground);
    zelto::core::ExtensionRegistry registry((root / "Extensions").string());
    zelto::core::ExtensionInfo entry = *zelto::core::ReadExtensionManifest(folder.string(), {"en"});
    entry.id = zelto::core::UnpackedExtensionId(folder.string());
    entry.source = "folder";
    registry.Upsert(entry);

    Logins delegate(root);
    // The logins' request contexts exist before, as their tabs' do.
    for (int i = 0; i < logins; ++i) delegate.Session(i);
    // Lets the work of creating the sessions settle, so that it falls into the `before` reading
    // and not into the extension's cost.
    Spin(std::chrono::milliseconds(500));
    const Usage before = MeasureTree();
    const auto start = std::chrono::steady_clock::now();
    auto runtime = std::make_unique<zelto::ExtensionRuntime>(registry, fs::path(ZELTO_SOURCE_DIR) / "ui" / "extension-shim",
                                                             &delegate);
    // Set before Start, so that the runtime finds all the logins when it asks for its sites.
    delegate.open = logins;
    runtime->Start();
    // Waits for the logins in turn, each with a fresh 20 second limit; the workers asked later
    // have been able to start meanwhile.
    for (int i = 0; i < logins; ++i) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!WorkerAnswers(*runtime, entry.id, Logins::Login(i)) && std::chrono::steady_clock::now() < end) Spin(std::chrono::milliseconds(50));
    }
    // The time runs from creating the runtime to the end of the last wait, without the settling
    // pause that follows.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    Spin(std::chrono::seconds(3));
    const Usage after = MeasureTree();
    state.counters["added_rss_mb"] = after.rss_mb - before.rss_mb;
    state.counters["added_pss_mb"] = after.pss_mb - before.pss_mb;
    // Proportional memory divides shared pages among the processes using them, so its sum does not
    // count them repeatedly as resident memory does. An added 200 MB over 5 logins gives 40 MB
    // each.
    state.counters["pss_mb_per_login"] = (after.pss_mb - before.pss_mb) / logins;
    // The runtime goes while its delegate still exists, and the loop then runs for a second so
    // that teardown can proceed before the folders are deleted.
    runtime.reset();
    Spin(std::chrono::seconds(1));
    fs::remove_all(root);
  }
}
// One iteration per login count, since each builds everything anew and waits several seconds;
// comparing 1 with 5 shows how the cost grows with logins.
BENCHMARK(BM_ExtensionBackgrounds)->ArgName("logins")->Arg(1)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zelto::bench::RunBrowserBenchmarks(argc, argv); }
