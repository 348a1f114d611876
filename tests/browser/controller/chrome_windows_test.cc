// Where links open that come from outside a tab: addresses that a window of
// the engine's own asks for open as tabs of the session its request context
// belongs to, found by the context's directory; links other applications
// hand over open in the session remembered for their site, else in the one
// the settings name, or wait for the user's answer.
#include <gtest/gtest.h>

#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"
#include "browser/controller/sheet_presenter.h"

namespace zelto {
namespace {

const core::Tab* TabShowing(const core::Workspace& workspace, const std::string& url) {
  for (const core::Tab& tab : workspace.data.tabs) {
    if (tab.url == url) return &tab;
  }
  return nullptr;
}

// After one link was opened: no new tab when `space` is empty, else one new
// tab showing `url` in `space` and `folder`.
void ExpectOpenedIn(const core::Workspace& workspace, size_t tabs_before, const std::string& url,
                    const std::string& space, const std::string& folder) {
  if (space.empty()) {
    EXPECT_EQ(workspace.data.tabs.size(), tabs_before);
    return;
  }
  ASSERT_EQ(workspace.data.tabs.size(), tabs_before + 1);
  const core::Tab* opened = TabShowing(workspace, url);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->space_id, space);
  EXPECT_EQ(opened->folder_id, folder);
}

TEST(ChromeWindowsTest, AnAddressOpensInTheSessionOfItsContextDirectory) {
  BrowserController controller;
  core::Workspace& workspace = controller.workspace();
  const std::string home = workspace.AddSpace("Home", "", "", "");
  const std::string work = workspace.AddSpace("Work", "", "", "");
  const std::string account = workspace.AddFolder(work, "Mail", true, "", "", "");
  const std::string plain = workspace.AddFolder(work, "Reading", false, "", "", "");
  ASSERT_TRUE(workspace.SetActiveSpace(home));

  struct Case {
    std::string url;
    std::string path;
    std::string space;   // empty: no tab opens
    std::string folder;
  };
  const Case cases[] = {
      {"https://a.example/", "/data/Tarvok/Account-" + work, work, ""},
      {"https://b.example/", "/data/Tarvok/Account-" + account + "/", work, account},
      // Not a session of its own: a plain folder, an unknown id, another
      // directory, none.
      {"https://c.example/", "/data/Tarvok/Account-" + plain, home, ""},
      {"https://d.example/", "/data/Tarvok/Account-nobody", home, ""},
      {"https://e.example/", "/data/Tarvok/Cache", home, ""},
      {"https://f.example/", "", home, ""},
      {"about:blank", "/data/Tarvok/Account-" + work, "", ""},
      {"", "/data/Tarvok/Account-" + work, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.path);
    const size_t before = workspace.data.tabs.size();
    controller.external_links().OpenFromChromeWindow(c.url, c.path);
    ExpectOpenedIn(workspace, before, c.url, c.space, c.folder);
  }
}

// A remembered site wins over the setting unless its session is gone; the
// setting names a space or an account folder, anything else is the active
// space; "ask" with more than one session opens nothing until the answer,
// and an answer with "remember" keeps the site's session.
TEST(ChromeWindowsTest, ALinkFromOutsideOpensInTheSessionItBelongsTo) {
  BrowserController controller;
  core::Workspace& workspace = controller.workspace();
  const std::string home = workspace.AddSpace("Home", "", "", "");
  const std::string work = workspace.AddSpace("Work", "", "", "");
  const std::string account = workspace.AddFolder(work, "Mail", true, "", "", "");
  ASSERT_TRUE(workspace.SetActiveSpace(home));
  core::Settings& settings = workspace.data.settings;
  settings.site_sessions = {{"mail.example", account}, {"gone.example", "nobody"}};
  ExternalLinks& links = controller.external_links();

  struct Case {
    std::string url;
    std::string external_open;
    std::string space;  // empty: no tab opens
    std::string folder;
  };
  const Case cases[] = {
      {"https://mail.example/a", "current", work, account},
      {"https://mail.example/b", "ask", work, account},
      {"https://gone.example/", work, work, ""},
      {"https://a.example/", "current", home, ""},
      {"https://b.example/", work, work, ""},
      {"https://c.example/", account, work, account},
      {"https://d.example/", "nobody", home, ""},
      {"ftp://e.example/", "current", "", ""},
      {"https://f.example/", "ask", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.external_open);
    settings.external_open = c.external_open;
    const size_t before = workspace.data.tabs.size();
    links.OpenExternalUrl(c.url);
    ExpectOpenedIn(workspace, before, c.url, c.space, c.folder);
  }
  EXPECT_TRUE(controller.sheets().ShowsOrAwaits("openwith"));

  // An answer naming no session opens nothing and keeps nothing.
  links.OpenExternalChoice("https://f.example/", "nobody", true);
  EXPECT_EQ(TabShowing(workspace, "https://f.example/"), nullptr);
  EXPECT_EQ(settings.site_sessions.count("f.example"), 0u);
  links.OpenExternalChoice("https://f.example/", work, true);
  ASSERT_NE(TabShowing(workspace, "https://f.example/"), nullptr);
  EXPECT_EQ(TabShowing(workspace, "https://f.example/")->space_id, work);
  EXPECT_EQ(settings.site_sessions.at("f.example"), work);
}

}  // namespace
}  // namespace zelto
