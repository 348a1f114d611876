// Seeded random edits of a workspace, for tests that check the model's
// invariants and the document's round trip over many shapes of workspace.
// Header-only so that only the model tests that include it link the model.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/workspace.h"

namespace zelto::testing {

// What one call of ApplyRandomEdit did. A test can copy the document first and expect it unchanged
// when refused is true, unless may_change_when_refused is set too. The reverse does not hold: an
// edit that is not refused may still have left everything as it was.
struct RandomEditResult {
  std::string name;      // the edit, for failure messages
  bool refused = false;  // the edit reported that it changed nothing
  // Popping the closed-tab stack consumes records of vanished spaces even
  // when it finds nothing to return.
  bool may_change_when_refused = false;
};

namespace fuzz_detail {

// A uniform index from 0 to n - 1, so n = 10 gives 0 to 9. Zero is handled apart because n - 1
// would wrap round to the largest size_t. The 0 returned then is no valid index, so callers must
// rule out an empty list before they use it.
inline size_t Below(std::mt19937& random, size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random);
}

// The options must not be empty. The result refers into the list passed in, which therefore has to
// outlive it; the lists below are static for that reason as well as to be built once.
inline const std::string& Pick(std::mt19937& random, const std::vector<std::string>& options) {
  return options[Below(random, options.size())];
}

// An id of the given list most of the time, else an unknown or empty one.
template <typename Record>
std::string SomeId(std::mt19937& random, const std::vector<Record>& list) {
  // On a filled list only a roll of 0 gives the unknown id, one time in ten. On an empty list
  // every roll ends here, and odd ones give the empty string, even ones the unknown id.
  size_t roll = Below(random, 10);
  if (roll == 0 || list.empty()) return roll % 2 ? "" : "no-such-id";
  return list[Below(random, list.size())].id;
}

// Mostly a folder of the given space (so tabs and folders really nest), at
// times any id at all.
inline std::string FolderIn(std::mt19937& random, const core::WorkspaceData& d,
                            std::string_view space_id) {
  std::vector<std::string> local;
  for (const core::Folder& folder : d.folders) {
    if (folder.space_id == space_id) local.push_back(folder.id);
  }
  // With no folder in the space, or one time in five, the choice widens to the folders of all
  // spaces, and SomeId may then still answer with an unknown id. An unknown space_id matches no
  // folder and so takes this way too.
  if (local.empty() || Below(random, 5) == 0) return SomeId(random, d.folders);
  return local[Below(random, local.size())];
}

// Mixes plain names with padded, blank, empty and non-ASCII ones, so that edits meet both text to
// keep and text to trim or turn down.
inline std::string SomeName(std::mt19937& random) {
  static const std::vector<std::string> kNames = {
      "Work", "  Home  ", "", " \t\r\n", "Café 工作", "Ünïcode 🚀", "a b", "x"};
  return Pick(random, kNames);
}

// Two values are a # with six hex digits, one of them in mixed case. The others each miss that
// form in one way: empty, a digit short, a word, a leading space, letters beyond F.
inline std::string SomeColor(std::mt19937& random) {
  static const std::vector<std::string> kColors = {"#12abEF", "#000000", "", "#12345", "red",
                                                   " #123456", "#GGGGGG"};
  return Pick(random, kColors);
}

inline std::string SomeIcon(std::mt19937& random) {
  static const std::vector<std::string> kIcons = {"i:house", "", "🚀🚀🚀🚀", "12345678901234567",
                                                  " i:star "};
  return Pick(random, kIcons);
}

// Near misses stand beside the plain words: "inherit" also comes padded and capitalised, and one
// value is 65 characters long.
inline std::string SomeRoute(std::mt19937& random) {
  static const std::vector<std::string> kRoutes = {"", "direct", "inherit", " inherit ", "auto",
                                                   "node-1", std::string(65, 'r'), "Inherit"};
  return Pick(random, kRoutes);
}

inline std::string SomeUrl(std::mt19937& random) {
  static const std::vector<std::string> kUrls = {"https://example.com/", "about:blank", "",
                                                 "tarvok://newtab/", "zelto://settings",
                                                 "https://例え.jp/パス"};
  return Pick(random, kUrls);
}

}  // namespace fuzz_detail

// Draws one edit, picks its arguments from the workspace as it is now, and turns the method's
// answer into refused. Ids are drawn as copies, so they stay valid while the edit changes the
// lists they came from.
inline RandomEditResult ApplyRandomEdit(core::Workspace& w, std::mt19937& random) {
  using namespace fuzz_detail;
  const auto& d = w.data;
  auto space = [&] { return SomeId(random, d.spaces); };
  auto folder = [&] { return SomeId(random, d.folders); };
  auto tab = [&] { return SomeId(random, d.tabs); };
  auto bookmark = [&] { return SomeId(random, d.bookmarks); };
  auto flag = [&] { return Below(random, 2) == 1; };
  // The tab's own space, or a random one when the id is unknown, so that a folder can still be
  // drawn for a tab that does not exist.
  auto space_of_tab = [&](const std::string& id) {
    const core::Tab* t = w.FindTab(id);
    return t ? t->space_id : space();
  };
  auto space_of_folder = [&](const std::string& id) {
    const core::Folder* f = w.FindFolder(id);
    return f ? f->space_id : space();
  };
  RandomEditResult result;
  // The draw gives 0 to 25: the labels cover 0 to 24 and default takes 25. AddTab and AddFolder
  // own two labels each and so come up twice as often, which makes the workspace grow. A new case
  // needs a higher bound here, or it is never drawn.
  switch (Below(random, 26)) {
    case 0:
      result.name = "AddSpace";
      // A handful of spaces is enough; more would spread the tabs thin.
      if (d.spaces.size() < 5) {
        // At five spaces or more nothing is called and refused stays false.
        w.AddSpace(SomeName(random), SomeColor(random), SomeIcon(random), SomeRoute(random));
      }
      break;
    case 1: {
      result.name = "UpdateSpace";
      core::Workspace::SpacePatch patch;
      // Each field is set on its own coin flip, so one patch in sixteen carries no field at all.
      if (flag()) patch.name = SomeName(random);
      if (flag()) patch.color = SomeColor(random);
      if (flag()) patch.icon = SomeIcon(random);
      if (flag()) patch.proxy = SomeRoute(random);
      result.refused = !w.UpdateSpace(space(), patch);
      break;
    }
    case 2:
      result.name = "MoveSpace";
      // Both ids are drawn independently and may be the same space.
      result.refused = !w.MoveSpace(space(), space());
      break;
    case 3:
      // Only one draw in twelve goes on to the removal. For the rest the || stops before the
      // workspace is touched, and the edit counts as refused.
      result.name = "RemoveSpace";
      // Removals are rarer than additions so the workspace keeps some shape.
      result.refused = Below(random, 12) != 0 || !w.RemoveSpace(space());
      break;
    case 4:
      result.name = "SetActiveSpace";
      result.refused = !w.SetActiveSpace(space());
      break;
    case 5:
    case 6: {
      result.name = "AddTab";
      // The space is settled first because the folder is drawn to match it. The opener may be a
      // tab of any space.
      const std::string target = space();
      const std::string opener = flag() ? tab() : "";
      const std::string in = FolderIn(random, d, target);
      result.refused = w.AddTab(target, SomeUrl(random), opener, in).empty();
      break;
    }
    case 7:
      result.name = "UpdateTab";
      result.refused = !w.UpdateTab(tab(), SomeUrl(random), SomeName(random), std::nullopt);
      break;
    case 8:
      result.name = "SetActiveTab";
      result.refused = !w.SetActiveTab(tab());
      break;
    case 9:
      result.name = "SetTabPinned";
      result.refused = !w.SetTabPinned(tab(), flag());
      break;
    case 10:
      result.name = "MoveTab";
      {
        const std::string moved = tab();
        const std::string into = flag() ? FolderIn(random, d, space_of_tab(moved)) : "";
        // Drawn from all tabs, so it can be the moved tab itself or one in another space or
        // folder.
        const std::string before = flag() ? tab() : "";
        result.refused = !w.MoveTab(moved, into, before);
      }
      break;
    case 11:
      result.name = "RemoveTab";
      result.refused = Below(random, 2) != 0 || !w.RemoveTab(tab());
      break;
    case 12:
      result.name = "AddBookmark";
      {
        std::string url = SomeUrl(random);
        // A suffix from 0 to 29 gives 30 addresses for each base, such as "about:blank7", few
        // enough for duplicates to turn up. The empty address stays empty so that this input is
        // tried as well.
        if (!url.empty()) url += std::to_string(Below(random, 30));
        result.refused =
            w.AddBookmark(url, SomeName(random), "", static_cast<int64_t>(random())).empty();
      }
      break;
    case 13:
      result.name = "RemoveBookmark";
      result.refused = !w.RemoveBookmark(bookmark());
      break;
    case 14:
      result.name = "RenameBookmark";
      result.refused = !w.RenameBookmark(bookmark(), SomeName(random));
      break;
    case 15:
      result.name = "MoveBookmark";
      result.refused = !w.MoveBookmark(bookmark(), bookmark());
      break;
    case 16:
    case 17: {
      result.name = "AddFolder";
      const std::string target = space();
      const std::string name = SomeName(random);
      const bool isolated = flag();
      const std::string color = SomeColor(random);
      const std::string parent = flag() ? FolderIn(random, d, target) : "";
      result.refused =
          w.AddFolder(target, name, isolated, color, parent, SomeRoute(random)).empty();
      break;
    }
    case 18:
      result.name = "RenameFolder";
      result.refused = !w.RenameFolder(folder(), SomeName(random));
      break;
    case 19:
      result.name = "SetFolderCollapsed";
      result.refused = !w.SetFolderCollapsed(folder(), flag());
      break;
    case 20:
      result.name = "SetFolderColor";
      result.refused = !w.SetFolderColor(folder(), SomeColor(random));
      break;
    case 21:
      result.name = "SetFolderProxy";
      result.refused = !w.SetFolderProxy(folder(), SomeRoute(random));
      break;
    case 22: {
      result.name = "MoveFolder";
      const std::string moved = folder();
      const std::string target = flag() ? space() : "";
      // An empty target stands for the folder's present space here, so the sibling and the parent
      // are drawn mostly from the space where the folder will end up.
      const std::string place = target.empty() ? space_of_folder(moved) : target;
      const std::string before = flag() ? FolderIn(random, d, place) : "";
      std::optional<std::string> parent;
      // Half the time no parent is passed, a quarter of the time an empty one, and a quarter of
      // the time a folder id. The optional keeps the first two apart.
      if (flag()) parent = flag() ? FolderIn(random, d, place) : "";
      std::optional<std::string_view> parent_view;
      // The view points into the string held by parent, which must stay alive and unchanged until
      // MoveFolder returns.
      if (parent) parent_view = *parent;
      result.refused = !w.MoveFolder(moved, target, before, parent_view);
      break;
    }
    case 23:
      result.name = flag() ? "RemoveFolder" : "RemoveFolderTree";
      // Three draws in four stop here and count as refused. The name chosen above also decides
      // which of the two removals runs.
      if (Below(random, 4) != 0) {
        result.refused = true;
      } else {
        result.refused = result.name == "RemoveFolder" ? !w.RemoveFolder(folder())
                                                       : !w.RemoveFolderTree(folder());
      }
      break;
    case 24: {
      result.name = "PushClosed";
      // A known tab gives a record that matches the workspace; otherwise the space and folder are
      // drawn apart and may be unknown or not belong together.
      const core::Tab* closed = w.FindTab(tab());
      if (closed) {
        w.PushClosed({closed->space_id, closed->url, closed->folder_id});
      } else {
        w.PushClosed({space(), SomeUrl(random), folder()});
      }
      break;
    }
    default:
      result.name = "PopClosed";
      result.refused = !w.PopClosed();
      result.may_change_when_refused = true;
      break;
  }
  return result;
}

// Applies the given number of edits to a new workspace and drops their results; zero edits return
// it as constructed. The id generator and the engine are both seeded before the workspace exists,
// so a failing seed can be run again in the same build.
inline core::Workspace RandomWorkspace(uint32_t seed, int edits) {
  core::SeedIdGeneratorForTesting(seed);
  std::mt19937 random(seed);
  core::Workspace workspace;
  for (int i = 0; i < edits; ++i) ApplyRandomEdit(workspace, random);
  return workspace;
}

}  // namespace zelto::testing
