// Thousands of seeded random edits: after each one the workspace must still
// keep every invariant (so repairing a copy changes nothing), and an edit that
// reports a refusal must have left the workspace exactly as it was.
#include <gtest/gtest.h>

#include <map>

#include "core/ids.h"
#include "core/workspace.h"
#include "support/workspace_fuzz.h"

namespace zelto::core {
namespace {

TEST(WorkspaceRandomEdits, KeepInvariantsAndRefusalsChangeNothing) {
  std::map<std::string, int> applied, refused;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeedIdGeneratorForTesting(seed);
    std::mt19937 random(seed);
    Workspace w;
    for (int step = 0; step < 1500; ++step) {
      const Workspace before = w;
      testing::RandomEditResult edit = testing::ApplyRandomEdit(w, random);
      SCOPED_TRACE("step " + std::to_string(step) + ": " + edit.name);
      if (edit.refused) {
        ++refused[edit.name];
        if (!edit.may_change_when_refused) ASSERT_EQ(w, before);
      } else {
        ++applied[edit.name];
      }
      Workspace repaired = w;
      repaired.Sanitize();
      ASSERT_EQ(repaired.data, w.data);
    }
  }
  // Every kind of edit both succeeded and was refused somewhere, so the
  // sequence really exercised the model rather than bouncing off it.
  for (const char* name : {"AddTab", "MoveTab", "MoveFolder", "AddFolder", "RemoveSpace",
                           "SetTabPinned", "RenameBookmark", "SetFolderColor"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(applied[name], 0);
    EXPECT_GT(refused[name], 0);
  }
  EXPECT_GT(applied["RemoveFolder"] + applied["RemoveFolderTree"], 0);
}

}  // namespace
}  // namespace zelto::core
