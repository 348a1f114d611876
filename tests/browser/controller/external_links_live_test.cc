// Links between the browser and other applications, in the real window on a
// private desktop (a HOME of its own with test applications, so nothing real
// starts): a page's link to another application asks first in the "openapp"
// sheet and starts the application only after the user's gesture and
// consent, remembers "always allow" across a restart, and never starts
// anything for a blocked scheme; a link handed over from outside asks in the
// "openwith" sheet where to open when there is more than one session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/space_operations.h"
#include "core/files.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/live_window.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::Quoted;
using testing::RunScript;
using testing::SpinUntil;

class ExternalLinksLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/apps", "text/html",
                 "<!doctype html><title>apps</title><style>a,button{display:block;font:20px sans-serif;margin:24px}</style>"
                 "<a id=app href='testapp:open?x=1'>app</a>"
                 "<a id=mail href='mailto:someone@example.test'>mail</a>"
                 "<a id=blocked href='vbscript:run'>blocked</a>"
                 "<button id=later onclick=\"setTimeout(()=>{location.href='testapp:later'},2500)\">later</button>");
    MakeDesktop();
    StartBrowser();
  }
  // Test applications for "testapp:", "mailto:" and the blocked "vbscript:";
  // each writes the link it got as one line of its own log.
  static void MakeDesktop() {
    const std::string applications = MakePrivateHome();
    const std::string handler = dir_->Child("handler");
    testing::WriteFileForTest(handler, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"" + dir_->Child("") + "$1.log\"\n");
    chmod(handler.c_str(), 0755);
    for (const std::string name : {"testapp", "mail", "vbscript"}) {
      const std::string scheme = name == "mail" ? "mailto" : name;
      testing::WriteFileForTest(applications + "/" + name + ".desktop",
                                "[Desktop Entry]\nType=Application\nName=Test " + name + "\nExec=" + handler + " " +
                                    name + " %u\nMimeType=x-scheme-handler/" + scheme + ";\n");
    }
    testing::WriteFileForTest(dir_->Child("home") + "/.config/mimeapps.list",
                              "[Default Applications]\nx-scheme-handler/testapp=testapp.desktop\n"
                              "x-scheme-handler/mailto=mail.desktop\nx-scheme-handler/vbscript=vbscript.desktop\n");
  }
  // The links an application received, one per line.
  static std::string Launched(const std::string& app) {
    return core::ReadFile(dir_->Child(app + ".log")).value_or("");
  }
  static WebKitWebView* OpenPage() { return testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/apps"), "#app"); }
  static bool ClickIn(WebKitWebView* view, const std::string& selector) { return testing::ClickElement(view, selector); }
  static WebKitWebView* Sheet() { return c().ui_browser(UiSurface::kSheet); }
  // Waits a little, for what should not happen.
  static void Settle() { SpinUntil([] { return false; }, 1500); }
};

// A blocked scheme starts nothing, although an application is registered
// for it; a link to another application asks first, and Cancel starts
// nothing; "always allow" then starts it, writes the pair of scheme and page
// origin, and the next click starts it without asking, also after a restart.
TEST_F(ExternalLinksLive, AnApplicationStartsOnlyWithTheUsersConsent) {
  WebKitWebView* view = OpenPage();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ClickIn(view, "#blocked"));
  Settle();
  EXPECT_EQ(c().sheets().sheet_mode(), "");
  EXPECT_EQ(Launched("vbscript"), "");

  ASSERT_TRUE(ClickIn(view, "#app"));
  ASSERT_TRUE(SheetShows("openapp"));
  EXPECT_EQ(RunScript(Sheet(), "return document.querySelector('.openapp-url').textContent;"), Quoted("testapp:open?x=1"));
  ASSERT_TRUE(ClickIn(Sheet(), ".panel-openapp .actions .button:not(.primary)"));
  ASSERT_TRUE(SheetHidden());
  Settle();
  EXPECT_EQ(Launched("testapp"), "");

  ASSERT_TRUE(ClickIn(view, "#app"));
  ASSERT_TRUE(SheetShows("openapp"));
  ASSERT_TRUE(ClickIn(Sheet(), ".panel-openapp .remember"));
  EXPECT_TRUE(SpinUntil([] { return RunScript(Sheet(), "return document.querySelector('.remember').checked;") == "true"; }));
  EXPECT_EQ(Screenshot("sheet-openapp"), "");
  ASSERT_TRUE(ClickIn(Sheet(), ".openapp-launch"));
  ASSERT_TRUE(SheetHidden());
  ASSERT_TRUE(SpinUntil([] { return Launched("testapp") == "testapp:open?x=1\n"; }, 10000)) << Launched("testapp");
  const std::string origin = "http://127.0.0.1:" + std::to_string(site_->port());
  EXPECT_EQ(core::ReadFile(dir_->Child("data/app-links.json")).value_or(""), "[\n \"testapp " + origin + "\"\n]");

  ASSERT_TRUE(ClickIn(view, "#app"));
  ASSERT_TRUE(SpinUntil([] { return Launched("testapp") == "testapp:open?x=1\ntestapp:open?x=1\n"; }, 10000));
  EXPECT_EQ(c().sheets().sheet_mode(), "");

  // A page's own timer is no gesture of the user's: its link starts nothing.
  ASSERT_TRUE(ClickIn(view, "#later"));
  SpinUntil([] { return false; }, 4000);
  EXPECT_EQ(Launched("testapp"), "testapp:open?x=1\ntestapp:open?x=1\n");
  EXPECT_EQ(c().sheets().sheet_mode(), "");

  Restart();
  ASSERT_NE(controller_->window(), nullptr);
  view = OpenPage();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ClickIn(view, "#app"));
  ASSERT_TRUE(SpinUntil([] { return Launched("testapp") == "testapp:open?x=1\ntestapp:open?x=1\ntestapp:open?x=1\n"; },
                        10000));
  EXPECT_EQ(c().sheets().sheet_mode(), "");

  // Mail links start the mail client at once and are never written down.
  ASSERT_TRUE(ClickIn(view, "#mail"));
  ASSERT_TRUE(SpinUntil([] { return Launched("mail") == "mailto:someone@example.test\n"; }, 10000));
  EXPECT_EQ(c().sheets().sheet_mode(), "");
  EXPECT_EQ(core::ReadFile(dir_->Child("data/app-links.json")).value_or(""), "[\n \"testapp " + origin + "\"\n]");
}

// With two spaces a link from outside asks where to open; the answer with
// "always" set opens it there and the next link to that site goes straight
// to the same space; forgetting the site makes it ask again.
TEST_F(ExternalLinksLive, LinkFromOutsideAsksWhichSpace) {
  const std::string second = c().spaces().CreateSpace("Second", "", "", "");
  ASSERT_FALSE(second.empty());
  const std::string url = site_->Url("localhost", "/from-outside");
  ExternalLinks::HandleExternalLink(url);
  ASSERT_TRUE(SheetShows("openwith"));
  EXPECT_EQ(Screenshot("sheet-openwith"), "");
  ASSERT_TRUE(ClickIn(Sheet(), ".panel-openwith .remember"));
  ASSERT_TRUE(ClickIn(Sheet(), ".openwith-choice[data-id=" + Quoted(second) + "]"));
  ASSERT_TRUE(SheetHidden());
  auto tabs_with = [](const std::string& target, const std::string& space) {
    int count = 0;
    for (const core::Tab& tab : c().workspace().data.tabs) count += tab.url == target && tab.space_id == space;
    return count;
  };
  EXPECT_TRUE(SpinUntil([&] { return tabs_with(url, second) == 1; }));
  EXPECT_EQ(c().workspace().data.settings.site_sessions.at("localhost"), second);

  const std::string again = site_->Url("localhost", "/again");
  ExternalLinks::HandleExternalLink(again);
  EXPECT_TRUE(SpinUntil([&] { return tabs_with(again, second) == 1; }));
  EXPECT_EQ(c().sheets().sheet_mode(), "");

  c().external_links().ForgetSiteSession("localhost");
  EXPECT_EQ(c().workspace().data.settings.site_sessions.count("localhost"), 0u);
  ExternalLinks::HandleExternalLink(again);
  ASSERT_TRUE(SheetShows("openwith"));
  c().sheets().HideSheet(false);
}

}  // namespace
}  // namespace zelto
