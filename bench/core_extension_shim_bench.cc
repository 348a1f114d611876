#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/extension_shim.h"
#include "core/files.h"

namespace {

namespace fs = std::filesystem;

// An installed extension of a common size: a Manifest V3 worker, 120 pages
// in nested folders and a few megabytes of scripts, plus the shim source.
struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    extension = root + "/ext";
    shim = root + "/shim";
    zelto::core::WriteFileAtomic(shim + "/shim.js", std::string(60000, 's'));
    zelto::core::WriteFileAtomic(shim + "/cs.js", std::string(20000, 'c'));
    zelto::core::WriteFileAtomic(extension + "/manifest.json",
                                 R"({"name": "Bench", "version": "3.4.1", "manifest_version": 3,
                                     "background": {"service_worker": "bg/worker.js"},
                                     "content_scripts": [{"matches": ["<all_urls>"], "js": ["c.js"]}]})");
    zelto::core::WriteFileAtomic(extension + "/bg/worker.js", std::string(2 << 20, 'w'));
    for (int i = 0; i < 120; ++i) {
      zelto::core::WriteFileAtomic(extension + "/pages/" + std::to_string(i % 6) + "/p" + std::to_string(i) + ".html",
                                   "<!doctype html><html><head><title>p</title></head><body>" +
                                       std::string(8000, 'x') + "</body></html>");
    }
    for (int i = 0; i < 40; ++i) {
      zelto::core::WriteFileAtomic(extension + "/js/lib" + std::to_string(i) + ".js", std::string(50000, 'j'));
    }
  }
  ~Fixture() { fs::remove_all(root); }
  std::string root, extension, shim;
};

// What every start costs once the shim is in place: reading and comparing,
// no writes.
void BM_ReapplyShimUnchanged(benchmark::State& state) {
  Fixture fixture;
  zelto::core::ApplyExtensionShim(fixture.extension, fixture.shim);
  for (auto _ : state) benchmark::DoNotOptimize(zelto::core::ApplyExtensionShim(fixture.extension, fixture.shim));
}
BENCHMARK(BM_ReapplyShimUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
