// The texts menus show for a selection and for a folder.
#include <gtest/gtest.h>

#include <string>

#include "browser/controller/context_menus.h"
#include "support/workspace_builder.h"

namespace zelto {
namespace {

// Compares returned strings for two functions that build menu text, without starting a window or
// an engine. The snippet test runs from a table of inputs and exact outputs, so a new rule for
// cutting or blanks belongs there as a row. The folder test fills a workspace in memory, looks
// folders up by id and asks for their labels, which depend on the folder list the parent id is
// resolved against.
TEST(SelectionSnippet, KeepsSixteenCharactersWithBlanksForBreaks) {
  struct Case {
    std::string text;
    std::string snippet;
  };
  const Case cases[] = {
      {"short", "short"},
      {"exactly sixteen!", "exactly sixteen!"},
      {"seventeen chars!!", "seventeen chars!\u2026"},
      {"line\none\ttab\rcr and more", "line one tab cr \u2026"},
      // Characters, not bytes: sixteen CJK characters are 48 bytes.
      {"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u4e00\u4e8c\u4e09\u56db\u4e94\u516d",
       "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u4e00\u4e8c\u4e09\u56db\u4e94\u516d"},
      {"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03",
       "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u2026"},
      {"", ""},
  };
  // Seventeen characters lose the last one and gain an ellipsis. In the row with breaks, newline,
  // tab and carriage return count as one blank apiece, so the sixteenth character is the blank
  // after "cr" and it stays before the ellipsis.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SelectionSnippet(c.text), c.snippet);
  }
}

TEST(FolderMenuLabel, NamesTheDirectParentOnlyAndWithoutItsSuffix) {
  core::Workspace workspace;
  workspace.data = testing::MakeDocument({testing::MakeSpace("s")});
  // The chain runs outer, middle, inner, while "gone" matches no folder in the list.
  workspace.data.folders = {testing::MakeFolder("outer", "s", testing::FolderKind::kAccount),
                            testing::MakeFolder("middle", "s", testing::FolderKind::kPlain, "outer"),
                            testing::MakeFolder("inner", "s", testing::FolderKind::kPlain, "middle"),
                            testing::MakeFolder("orphan", "s", testing::FolderKind::kPlain, "gone")};
  EXPECT_EQ(FolderMenuLabel(workspace, *workspace.FindFolder("middle")), "outer \u203a middle");
  EXPECT_EQ(FolderMenuLabel(workspace, *workspace.FindFolder("inner")), "middle \u203a inner");
  // An unresolved parent id leaves the folder's own name, with no separator in front.
  EXPECT_EQ(FolderMenuLabel(workspace, *workspace.FindFolder("orphan")), "orphan");
}

}  // namespace
}  // namespace zelto
