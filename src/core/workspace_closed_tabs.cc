// The stack of recently closed tabs and the choice of the tab that takes over
// after a close or for next/previous tab.
#include <string>

#include "core/workspace.h"

namespace zelto::core {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Keeps the stack bounded: the 26th record pushes out the oldest one at the front. The space and
// folder of a record are not checked here but in PopClosed, since both can change while it waits.
void Workspace::PushClosed(ClosedTab record) {
  // The new-tab page and the browser's own pages are not worth reopening.
  if (record.url.empty() || StartsWith(record.url, "tarvok://") ||
      StartsWith(record.url, "zelto://")) {
    return;
  }
  closed_tabs.push_back(std::move(record));
  while (closed_tabs.size() > kMaxClosedTabs) closed_tabs.pop_front();
}

// Takes records from the newest end until one can be reopened; a record whose space no longer
// exists is dropped for good, and the result is nullopt once the stack runs dry.
std::optional<Workspace::ClosedTab> Workspace::PopClosed() {
  while (!closed_tabs.empty()) {
    ClosedTab record = std::move(closed_tabs.back());
    closed_tabs.pop_back();
    if (!FindSpace(record.space_id)) continue;
    const Folder* folder = FindFolder(record.folder_id);
    // A folder that is gone or now lies in another space does not cost the user the tab: it comes
    // back loose in its own space.
    if (!folder || folder->space_id != record.space_id) record.folder_id.clear();
    return record;
  }
  return std::nullopt;
}

bool Workspace::IsHiddenByCollapsedFolder(const Tab& tab) const {
  const Folder* folder = FindFolder(tab.folder_id);
  // The step limit ends the walk even if parent links form a loop.
  for (size_t steps = 0; folder && steps < data.folders.size(); ++steps) {
    if (folder->collapsed) return true;
    folder = FindFolder(folder->parent_id);
  }
  return false;
}

// Must be called while the tab is still in the document, because its place in TabsOf is the
// starting point.
std::string Workspace::SuccessorForClosedTab(std::string_view tab_id) const {
  const Tab* closed = FindTab(tab_id);
  if (!closed) return {};
  std::vector<const Tab*> tabs = TabsOf(closed->space_id);
  size_t index = 0;
  while (index < tabs.size() && tabs[index] != closed) ++index;
  if (index == tabs.size()) return {};

  auto qualifies = [&](const Tab* candidate) {
    if (candidate->pinned != closed->pinned) return false;
    return closed->pinned || !IsHiddenByCollapsedFolder(*candidate);
  };
  // The nearest tab before the closed one wins over any tab after it.
  for (size_t i = index; i-- > 0;) {
    if (qualifies(tabs[i])) return tabs[i]->id;
  }
  for (size_t i = index + 1; i < tabs.size(); ++i) {
    if (qualifies(tabs[i])) return tabs[i]->id;
  }
  // No tab qualified, so a direct neighbour is taken even if it differs in pinning or is hidden by
  // a collapsed folder.
  if (index > 0) return tabs[index - 1]->id;
  if (index + 1 < tabs.size()) return tabs[index + 1]->id;
  return {};
}

std::string Workspace::AdjacentTab(std::string_view tab_id, int32_t offset) const {
  const Tab* tab = FindTab(tab_id);
  std::vector<const Tab*> tabs = TabsOf(tab ? tab->space_id : data.active_space_id);
  if (tabs.empty()) return {};
  const int64_t count = static_cast<int64_t>(tabs.size());
  for (int64_t i = 0; i < count; ++i) {
    if (tabs[static_cast<size_t>(i)] == tab) {
      // The remainder of a negative number is negative in C++, so the count is added once more:
      // with 3 tabs, i = 0 and offset -1 give -1, then 2, the last tab.
      int64_t target = ((i + offset) % count + count) % count;
      return tabs[static_cast<size_t>(target)]->id;
    }
  }
  return tabs.front()->id;
}

}  // namespace zelto::core
