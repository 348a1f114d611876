/*
 * Times writing, reading and loading one large generated workspace. The benchmarks share a single
 * generator and call it before their loops, so building the data is never part of the time.
 * Serializing starts from data that has been through a Workspace, while the other two start from
 * text written straight from the generated data. The last one adds the Workspace constructor to
 * the parse, so its extra time over the plain parse is the cost of that step.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/store.h"
#include "core/workspace.h"

namespace {

using zelto::core::Folder;
using zelto::core::Space;
using zelto::core::Tab;
using zelto::core::WorkspaceData;

// A heavy user's workspace: 50 spaces, 300 folders (every space with two
// accounts, each holding two plain groups, and two loose groups), 5,000 tabs
// spread over folders and loose places, and a few hundred bookmarks.
WorkspaceData LargeWorkspace() {
  WorkspaceData data;
  for (int s = 0; s < 50; ++s) {
    Space space;
    space.id = "space" + std::to_string(s);
    space.name = "Space " + std::to_string(s) + " 工作";
    space.color = "#6E7BF2";
    space.icon = "i:house";
    data.spaces.push_back(space);
    for (int f = 0; f < 6; ++f) {
      Folder folder;
      folder.id = space.id + "-folder" + std::to_string(f);
      folder.space_id = space.id;
      folder.name = "Folder " + std::to_string(f);
      folder.isolated = f == 0 || f == 3;
      folder.color = folder.isolated ? "#E36397" : "";
      // Folders 1 and 2 name folder 0 as their parent, which is already in the list because the
      // loop pushes it first.
      if (f == 1 || f == 2) folder.parent_id = space.id + "-folder0";
      if (f == 4) folder.proxy = "node-" + std::to_string(s);
      data.folders.push_back(folder);
    }
  }
  for (int t = 0; t < 5000; ++t) {
    // The reference stays valid because no space is added after the first loop; adding one here
    // could move the vector's storage.
    const Space& space = data.spaces[t % 50];
    Tab tab;
    tab.id = "tab" + std::to_string(t);
    tab.space_id = space.id;
    // Every seventh tab keeps an empty folder id and lies loose in its space. Tab 100 goes to
    // space 0 and, as 100 % 7 is 2, into folder 100 % 6 = 4.
    if (t % 7 != 0) tab.folder_id = space.id + "-folder" + std::to_string(t % 6);
    tab.url = "https://example.com/articles/" + std::to_string(t) + "?ref=sidebar";
    tab.title = "An article about things, part " + std::to_string(t) + " — 続き";
    tab.favicon_url = "https://example.com/favicon.ico";
    tab.pinned = t % 50 == 3;  // folder 3 is an account
    data.tabs.push_back(tab);
  }
  for (int b = 0; b < 300; ++b) {
    data.bookmarks.push_back({"bm" + std::to_string(b), "https://example.org/" + std::to_string(b),
                              "Bookmark " + std::to_string(b), "", 1700000000 + b});
  }
  data.active_space_id = data.spaces[0].id;
  return data;
}

void BM_SerializeLargeWorkspace(benchmark::State& state) {
  // Going through Workspace first means the serialized data is in the state its constructor
  // leaves, as it would be in a running browser.
  const WorkspaceData data = zelto::core::Workspace(LargeWorkspace()).data;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zelto::core::SerializeWorkspace(data);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of the last text stands for all iterations, since each one serializes the same
  // constant data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeLargeWorkspace)->Unit(benchmark::kMillisecond);

void BM_ParseLargeWorkspace(benchmark::State& state) {
  const std::string text = zelto::core::SerializeWorkspace(LargeWorkspace());
  for (auto _ : state) benchmark::DoNotOptimize(zelto::core::ParseWorkspace(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeWorkspace)->Unit(benchmark::kMillisecond);

// What a start costs: the text read, the document repaired into a workspace.
void BM_LoadAndRepairLargeWorkspace(benchmark::State& state) {
  const std::string text = zelto::core::SerializeWorkspace(LargeWorkspace());
  size_t tabs = 0, folders = 0;
  for (auto _ : state) {
    // The dereference needs a successful parse; the text comes from SerializeWorkspace just above.
    // The workspace is built anew each time, so every iteration starts from unrepaired data.
    zelto::core::Workspace workspace(*zelto::core::ParseWorkspace(text));
    tabs = workspace.data.tabs.size();
    folders = workspace.data.folders.size();
    benchmark::DoNotOptimize(workspace);
  }
  // The generator makes 5,000 tabs and 300 folders; other numbers here mean that loading added or
  // removed some.
  state.counters["tabs"] = static_cast<double>(tabs);
  state.counters["folders"] = static_cast<double>(folders);
}
BENCHMARK(BM_LoadAndRepairLargeWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace
