/*
 * Pins the field-cleaning helpers and the values a fresh workspace starts with. The helper tests
 * call IsHexColor, Trimmed, CleanIcon and CleanProxy directly, without building a document. The
 * rest compare a default-constructed Settings and Workspace with literals, so changing a default
 * means changing its literal here too. The tests share no state.
 */
#include "core/workspace.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "core/workspace_fields.h"

namespace zelto::core {
namespace {

using namespace workspace_fields;

// The case with a leading blank shows that IsHexColor doesn't trim. A caller that wants to accept
// blanks has to trim first.
TEST(WorkspaceFields, HexColorNeedsHashAndSixHexDigits) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"#abcdef", true},  {"#ABCDEF", true},  {"#12aB9f", true},   {"#12345", false},
      {"#1234567", false}, {"123456", false}, {" #123456", false}, {"#12345g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHexColor(c.text), c.valid);
  }
}

TEST(WorkspaceFields, TrimmedRemovesOnlyAsciiBlanksAtTheEnds) {
  EXPECT_EQ(Trimmed(" \t\r\na b\n "), "a b");
  EXPECT_EQ(Trimmed(" \t\r\n"), "");
  // Form feed and vertical tab count as blanks for isspace() but not for Trimmed, so using that
  // function inside it would break this line.
  EXPECT_EQ(Trimmed("\fx\v"), "\fx\v");
  EXPECT_EQ(Trimmed("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space stays
}

TEST(WorkspaceFields, IconAndRouteRules) {
  EXPECT_EQ(CleanIcon("i:house"), "i:house");
  EXPECT_EQ(CleanIcon(std::string(16, 'a')), std::string(16, 'a'));
  // One character over the limit clears the icon; it is not cut to 16.
  EXPECT_EQ(CleanIcon(std::string(17, 'a')), "");
  // Four emoji at four UTF-8 bytes each make 16 bytes, so they fit even when the limit is counted
  // in bytes.
  EXPECT_EQ(CleanIcon("\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80"),
            "\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80");
  EXPECT_EQ(CleanIcon("  x  "), "x");

  // Trimming comes before the comparison with "inherit", and the comparison minds letter case, so
  // "Inherit" stays as a route name.
  EXPECT_EQ(CleanProxy(" inherit "), "");
  EXPECT_EQ(CleanProxy("Inherit"), "Inherit");
  EXPECT_EQ(CleanProxy(std::string(64, 'r')), std::string(64, 'r'));
  EXPECT_EQ(CleanProxy(std::string(65, 'r')), "");
  EXPECT_EQ(CleanProxy(" direct "), "direct");
}

TEST(WorkspaceSettings, DefaultsMatchTheTable) {
  Settings s;
  EXPECT_EQ(s.ui_language, "system");
  EXPECT_EQ(s.region, "system");
  EXPECT_TRUE(s.web_languages.empty());
  EXPECT_EQ(s.appearance, "system");
  EXPECT_EQ(s.theme, "plain");
  EXPECT_TRUE(s.space_tint);
  EXPECT_EQ(s.wallpaper, "theme");
  EXPECT_EQ(s.search_engine, "bing");
  EXPECT_EQ(s.custom_search_url, "");
  EXPECT_EQ(s.startup, "restore");
  EXPECT_EQ(s.sidebar_width, 240);
  EXPECT_TRUE(s.sidebar_visible);
  EXPECT_TRUE(s.show_shortcuts);
  EXPECT_FALSE(s.ask_download);
  EXPECT_EQ(s.web_dark, "auto");
  EXPECT_TRUE(s.web_dark_exceptions.empty());
  EXPECT_FALSE(s.onboarded);
  EXPECT_EQ(s.onboarding_version, 0);
  EXPECT_EQ(s.external_open, "ask");
  EXPECT_TRUE(s.site_sessions.empty());
  EXPECT_TRUE(s.shortcuts.empty());
  EXPECT_EQ(s.translate_to, "zh-Hans");
  EXPECT_TRUE(s.translate_offer);
  EXPECT_TRUE(s.translate_always.empty());
  EXPECT_TRUE(s.auto_update_check);
}

TEST(WorkspacePalette, EightColoursInOrderAndOneList) {
  const auto& palette = SpacePalette();
  // Stops the test on a wrong size, because the indexes below reach up to 7.
  ASSERT_EQ(palette.size(), 8u);
  EXPECT_EQ(palette[0], "#6E7BF2");
  EXPECT_EQ(palette[3], "#E36397");
  EXPECT_EQ(palette[7], "#7C8798");
  // Equal addresses show that both calls return one object, not a new list each time.
  EXPECT_EQ(&palette, &SpacePalette());
}

TEST(WorkspaceDefault, OnePersonalSpaceActiveAndNothingElse) {
  Workspace workspace;
  ASSERT_EQ(workspace.data.spaces.size(), 1u);
  const Space& space = workspace.data.spaces[0];
  // Only the form of the id is checked here, not a fixed value.
  EXPECT_TRUE(IsValidId(space.id));
  EXPECT_EQ(space.name, "Personal");
  EXPECT_EQ(space.color, "#6E7BF2");
  EXPECT_EQ(space.icon, "i:house");
  EXPECT_EQ(space.proxy, "");
  EXPECT_EQ(space.active_tab_id, "");
  EXPECT_EQ(workspace.data.active_space_id, space.id);
  EXPECT_TRUE(workspace.data.folders.empty());
  EXPECT_TRUE(workspace.data.tabs.empty());
  EXPECT_TRUE(workspace.data.bookmarks.empty());
  EXPECT_TRUE(workspace.data.pending_purge.empty());
  EXPECT_EQ(workspace.data.settings, Settings());
  EXPECT_TRUE(workspace.closed_tabs.empty());
}

}  // namespace
}  // namespace zelto::core
