// Closing, moving and reopening tabs and the space and folder operations of
// the controller, with real tab browsers on a loopback site.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/external_links.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/link_queue.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/download_list.h"
#include "browser/controller/space_operations.h"
#include "browser/platform/localization.h"
#include "browser/platform/platform.h"
#include "browser/profiles/space_profiles.h"
#include "core/files.h"
#include "core/store.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

constexpr char kFixturePage[] = "<!doctype html><title>ui</title><script>window.zelto={_state(){},_patch(){},_event(){}};</script>";

// One browser run over a fixture workspace in its own data directory; a
// second run over the same directory sees what the first one left.
class BrowserRun {
 public:
  explicit BrowserRun(const testing::TempDir& dir) : dir_(dir) {}
  ~BrowserRun() { Stop(); }

  void Start(const std::optional<core::Workspace>& workspace) {
    for (const char* page : {"sidebar.html", "toolbar.html", "sheet.html"}) {
      core::WriteFileAtomic(dir_.Child("ui") + "/" + page, kFixturePage);
    }
    if (workspace) {
      core::WriteFileAtomic(dir_.Child("data/workspace.json"), core::SerializeWorkspace(workspace->data));
    }
    setenv("ZELTO_USER_DATA_DIR", dir_.Child("data").c_str(), 1);
    setenv("ZELTO_UI_DIR", dir_.Child("ui").c_str(), 1);
    platform::InitPaths();
    testing::EnsureEngineStarted();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    // The first tab may load before the window is shown; the tests act on
    // the browser once its session is back.
    SpinUntil([&] { return controller_->external_links().link_queue().links_ready(); });
  }

  void Stop() {
    if (!controller_) return;
    controller_->close_sequence().RequestQuit();
    SpinUntil([&] { return controller_->window() == nullptr; }, 20000);
    controller_.reset();
  }

  BrowserController& c() { return *controller_; }
  core::Workspace& ws() { return controller_->workspace(); }

  const TabRuntime* Runtime(const std::string& id) {
    auto it = controller_->runtimes().find(id);
    return it == controller_->runtimes().end() ? nullptr : &it->second;
  }
  WebKitWebView* Browser(const std::string& id) {
    const TabRuntime* runtime = Runtime(id);
    return runtime ? runtime->browser.get() : nullptr;
  }
  bool WaitForBrowser(const std::string& id) { return SpinUntil([&] { return Browser(id) != nullptr; }); }
  // Whether the tab's browser runs in the request context of `context_id`.
  bool RunsIn(const std::string& tab_id, const std::string& context_id) {
    WebKitWebView* browser = Browser(tab_id);
    engine::RequestContext context = controller_->space_profiles()->ExistingContextFor(context_id);
    return browser && context && webkit_web_view_get_network_session(browser) == context.get();
  }

 private:
  const testing::TempDir& dir_;
  std::unique_ptr<BrowserController> controller_;
};

// Each test runs under a display with a loopback site and a workspace past
// its onboarding whose first space is `work`.
class ControllerTabOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
    workspace.data.settings.onboarded = true;
    work = workspace.data.active_space_id;
  }
  std::string Url(const std::string& path) const { return site.Url("127.0.0.1", path); }

  testing::TempDir dir;
  testing::TestSite site;
  core::Workspace workspace;
  std::string work;
};

TEST_F(ControllerTabOps, CloseChoosesTheSuccessorKeepsDownloadsAndReopens) {
  const std::string group = workspace.AddFolder(work, "Group", false, "", "", "");
  const std::string a = workspace.AddTab(work, Url("/a"), "", "");
  const std::string b = workspace.AddTab(work, Url("/b"), "", group);
  const std::string c = workspace.AddTab(work, Url("/c"), "", "");
  workspace.SetActiveTab(b);
  BrowserRun run(dir);
  run.Start(workspace);
  ASSERT_TRUE(run.WaitForBrowser(b));

  // Closing the active tab shows the tab the model picks in its place and
  // remembers where the closed one was.
  const std::string successor = run.ws().SuccessorForClosedTab(b);
  ASSERT_FALSE(successor.empty());
  run.c().CloseTab(b, false);
  ASSERT_TRUE(SpinUntil([&] { return run.ws().FindTab(b) == nullptr && run.Runtime(b) == nullptr; }));
  EXPECT_EQ(run.ws().active_tab_id(), successor);
  ASSERT_TRUE(run.WaitForBrowser(successor));
  ASSERT_EQ(run.ws().closed_tabs.size(), 1u);
  EXPECT_EQ(run.ws().closed_tabs.back(), (core::Workspace::ClosedTab{work, Url("/b"), group}));

  // Reopening puts the page back into its space and folder.
  std::optional<core::Workspace::ClosedTab> closed = run.ws().PopClosed();
  ASSERT_TRUE(closed);
  const std::string reopened = run.c().NewTab(closed->space_id, closed->url, true, "", closed->folder_id);
  const core::Tab* tab = run.ws().FindTab(reopened);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->folder_id, group);
  EXPECT_EQ(tab->url, Url("/b"));
  ASSERT_TRUE(run.WaitForBrowser(reopened));

  // A tab whose browser still downloads leaves the workspace at once with
  // its record; the browser lives on until the download code closes it,
  // and that close adds no second record.
  WebKitWebView* downloading = run.Browser(reopened);
  DownloadEntry download;
  download.id = 7;
  download.browser_id = reinterpret_cast<uintptr_t>(downloading);
  run.c().downloads().AddDownloadForTesting(download);
  run.c().CloseTab(reopened, false);
  EXPECT_EQ(run.ws().FindTab(reopened), nullptr);
  EXPECT_EQ(run.ws().closed_tabs.size(), 1u);
  EXPECT_EQ(run.c().downloads().download_tabs().at(7), reopened);
  EXPECT_EQ(run.Browser(reopened), downloading);
  run.c().tabs().ForceCloseBrowser(downloading);
  ASSERT_TRUE(SpinUntil([&] { return run.Runtime(reopened) == nullptr; }));
  EXPECT_EQ(run.ws().closed_tabs.size(), 1u);

  // A background tab without a browser closes at once; closing the last
  // tab of the space opens the new-tab page there.
  const std::string other = successor == a ? c : a;
  run.c().CloseTab(other, false);
  EXPECT_EQ(run.ws().FindTab(other), nullptr);
  EXPECT_EQ(run.ws().active_tab_id(), successor);
  run.c().CloseTab(successor, false);
  ASSERT_TRUE(SpinUntil([&] { return run.ws().FindTab(successor) == nullptr; }));
  const auto left = run.ws().TabsOf(work);
  ASSERT_EQ(left.size(), 1u);
  const std::string newtab_page = left[0]->id;
  EXPECT_EQ(left[0]->url.rfind("tarvok://newtab/", 0), 0u) << left[0]->url;
  EXPECT_EQ(run.ws().active_tab_id(), newtab_page);

  // The active tab never sleeps; a background one with a browser does and
  // keeps its place without a record.
  const std::string background = run.c().NewTab(work, Url("/bg"), false, "", "");
  ASSERT_TRUE(run.WaitForBrowser(background));
  const size_t records = run.ws().closed_tabs.size();
  run.c().tabs().SleepTab(newtab_page);
  run.c().tabs().SleepTab(background);
  ASSERT_TRUE(SpinUntil([&] { return run.Browser(background) == nullptr; }));
  EXPECT_NE(run.ws().FindTab(background), nullptr);
  ASSERT_NE(run.Runtime(background), nullptr);
  EXPECT_FALSE(run.Runtime(background)->closing);
  EXPECT_NE(run.Browser(run.ws().active_tab_id()), nullptr);
  EXPECT_EQ(run.ws().closed_tabs.size(), records);
  // Discarding leaves no record where closing would.
  run.c().tabs().DiscardTab(background);
  EXPECT_EQ(run.ws().FindTab(background), nullptr);
  EXPECT_EQ(run.ws().closed_tabs.size(), records);
}

TEST_F(ControllerTabOps, MovesKeepTheBrowserInItsContextAndReopenInAnother) {
  const std::string tab = workspace.AddTab(work, Url("/start"), "", "");
  workspace.SetActiveTab(tab);
  BrowserRun run(dir);
  run.Start(workspace);
  ASSERT_TRUE(run.WaitForBrowser(tab));

  // Log in: the site sets a cookie in the space's jar.
  webkit_web_view_load_uri(run.Browser(tab), Url("/set?c=sid%3D1").c_str());
  // The cookie is stored once that page has finished loading.
  ASSERT_TRUE(SpinUntil([&] {
    WebKitWebView* browser = run.Browser(tab);
    const char* uri = webkit_web_view_get_uri(browser);
    return uri && std::string(uri) == Url("/set?c=sid%3D1") && !webkit_web_view_is_loading(browser);
  }));
  webkit_web_view_load_uri(run.Browser(tab), Url("/home").c_str());
  ASSERT_TRUE(SpinUntil([&] {
    return run.ws().FindTab(tab)->url == Url("/home") && site.Find("/home");
  }));
  EXPECT_NE(site.Find("/home")->cookie.find("sid=1"), std::string::npos);

  // Within the space: a plain group shares the space's context, so the tab
  // keeps its id and its browser.
  const std::string group = run.c().folders().CreateFolder(work, "  ", {}, false, "", "", "", "");
  ASSERT_FALSE(group.empty());
  EXPECT_EQ(run.ws().FindFolder(group)->name, l10n::Text("group.new"));
  EXPECT_EQ(run.ws().TabsOf(work).size(), 1u);
  EXPECT_EQ(run.c().folders().selected_folder_id(), group);
  WebKitWebView* browser = run.Browser(tab);
  run.c().tabs().MoveTab(tab, "", group, "");
  EXPECT_EQ(run.ws().FindTab(tab)->folder_id, group);
  EXPECT_EQ(run.Browser(tab), browser);

  // A blank account name is numbered; an account made without tabs opens
  // the new-tab page in it.
  const std::string account = run.c().folders().CreateFolder(work, "", {}, true, "", "", "", "");
  ASSERT_FALSE(account.empty());
  EXPECT_EQ(run.ws().FindFolder(account)->name, l10n::Text("account.numbered", {{"count", "1"}}));
  ASSERT_EQ(run.ws().TabsInFolder(account).size(), 1u);
  EXPECT_EQ(run.ws().active_tab_id(), run.ws().TabsInFolder(account)[0]->id);

  // Into the account: a new tab with a new id in the account's jar, the
  // old one gone without a record.
  run.c().ActivateTab(tab, true);
  ASSERT_EQ(run.ws().active_tab_id(), tab);
  const size_t requests = site.requests().size();
  run.c().tabs().MoveTab(tab, "", account, "");
  ASSERT_TRUE(SpinUntil([&] { return run.ws().FindTab(tab) == nullptr && run.Runtime(tab) == nullptr; }));
  EXPECT_TRUE(run.ws().closed_tabs.empty());
  const std::string moved = run.ws().active_tab_id();
  ASSERT_NE(moved, tab);
  EXPECT_EQ(run.ws().FindTab(moved)->folder_id, account);
  EXPECT_EQ(run.ws().FindTab(moved)->url, Url("/home"));
  ASSERT_TRUE(run.WaitForBrowser(moved));
  EXPECT_TRUE(run.RunsIn(moved, account));
  ASSERT_TRUE(SpinUntil([&] { return site.requests().size() > requests && site.Find("/home"); }));
  EXPECT_EQ(site.Find("/home")->cookie.find("sid=1"), std::string::npos) << site.Find("/home")->cookie;

  // A folder of another space, or a space that does not exist, moves
  // nothing.
  const std::string home = run.c().spaces().CreateSpace("Home", "", "", "");
  const std::string elsewhere = run.c().folders().CreateFolder(home, "Else", {}, false, "", "", "", "");
  run.c().tabs().MoveTab(moved, work, elsewhere, "");
  run.c().tabs().MoveTab(moved, "no-such-space", "", "");
  EXPECT_EQ(run.ws().FindTab(moved)->folder_id, account);
  EXPECT_EQ(run.ws().FindTab(moved)->space_id, work);
}

TEST_F(ControllerTabOps, FolderRouteReopensLiveTabsAndSleepingOnesFollowWhenShown) {
  const std::string group = workspace.AddFolder(work, "Group", false, "", "", "");
  const std::string loose = workspace.AddTab(work, Url("/loose"), "", "");
  const std::string live = workspace.AddTab(work, Url("/live"), "", group);
  const std::string sleeping = workspace.AddTab(work, Url("/sleeping"), "", group);
  workspace.SetActiveTab(live);
  BrowserRun run(dir);
  run.Start(workspace);
  ASSERT_TRUE(run.WaitForBrowser(live));
  ASSERT_TRUE(run.RunsIn(live, work));

  run.c().folders().SetFolderProxy(group, "direct");
  ASSERT_TRUE(SpinUntil([&] { return run.ws().FindTab(live) == nullptr && run.Runtime(live) == nullptr; }));
  EXPECT_TRUE(run.ws().closed_tabs.empty());
  // The reopened tab takes the old one's place and stays the active tab.
  const auto tabs = run.ws().TabsInFolder(group);
  ASSERT_EQ(tabs.size(), 2u);
  const std::string reopened = tabs[0]->id;
  EXPECT_EQ(tabs[1]->id, sleeping);
  EXPECT_EQ(run.ws().active_tab_id(), reopened);
  ASSERT_TRUE(run.WaitForBrowser(reopened));
  EXPECT_TRUE(run.RunsIn(reopened, group));
  // The loose tab and the sleeping tab keep their ids; the sleeping one
  // runs in the folder's context once it is shown.
  EXPECT_NE(run.ws().FindTab(loose), nullptr);
  ASSERT_NE(run.Runtime(sleeping), nullptr);
  EXPECT_FALSE(run.Runtime(sleeping)->view);
  run.c().ActivateTab(sleeping, true);
  ASSERT_TRUE(run.WaitForBrowser(sleeping));
  EXPECT_TRUE(run.RunsIn(sleeping, group));

  // Setting the same route again reopens nothing.
  run.c().folders().SetFolderProxy(group, "direct");
  SpinUntil([] { return false; }, 200);
  EXPECT_NE(run.ws().FindTab(sleeping), nullptr);
  EXPECT_NE(run.ws().FindTab(reopened), nullptr);

  // Dissolving the group moves its tabs up into the space's context, so
  // its open tabs are reopened there.
  run.c().folders().DeleteFolder(group, false);
  ASSERT_TRUE(SpinUntil([&] { return run.ws().FindTab(sleeping) == nullptr; }));
  const std::string active = run.ws().active_tab_id();
  ASSERT_TRUE(run.WaitForBrowser(active));
  EXPECT_TRUE(run.RunsIn(active, work));
  EXPECT_EQ(run.ws().FindFolder(group), nullptr);
  // Letting the group's context go leaves the browser running.
  SpinUntil([] { return false; }, 1000);
  EXPECT_NE(run.Browser(active), nullptr);
}

TEST_F(ControllerTabOps, SpacesCycleAndADeletedSpaceIsPurgedAtTheNextStart) {
  const std::string home = workspace.AddSpace("Home", "", "", "");
  const std::string account = workspace.AddFolder(home, "Acct", true, "", "", "");
  const std::string work_tab = workspace.AddTab(work, Url("/w"), "", "");
  const std::string home_tab = workspace.AddTab(home, Url("/h"), "", "");
  const std::string account_tab = workspace.AddTab(home, Url("/acct"), "", account);
  workspace.SetActiveSpace(work);
  workspace.SetActiveTab(work_tab);

  std::filesystem::path home_dir, account_dir;
  {
    BrowserRun run(dir);
    run.Start(workspace);
    ASSERT_TRUE(run.WaitForBrowser(work_tab));

    // A blank name takes the localised one; the new space is not active.
    const std::string third = run.c().spaces().CreateSpace(" \t ", "", "", "");
    EXPECT_EQ(run.ws().FindSpace(third)->name, l10n::Text("space.new"));
    EXPECT_EQ(run.ws().data.active_space_id, work);
    // Backwards from the first space wraps to the last, which has no tab
    // and so gets a new-tab page; forwards from the last wraps to the first.
    run.c().spaces().CycleSpace(-1);
    EXPECT_EQ(run.ws().data.active_space_id, third);
    EXPECT_EQ(run.ws().TabsOf(third).size(), 1u);
    run.c().spaces().CycleSpace(1);
    EXPECT_EQ(run.ws().data.active_space_id, work);
    run.c().spaces().DeleteSpace(third);

    // Both of the space's contexts come to exist.
    run.c().spaces().ActivateSpace(home);
    run.c().ActivateTab(account_tab, true);
    ASSERT_TRUE(run.WaitForBrowser(account_tab));
    run.c().ActivateTab(home_tab, true);
    ASSERT_TRUE(run.WaitForBrowser(home_tab));
    home_dir = run.c().space_profiles()->ProfileDir(home);
    account_dir = run.c().space_profiles()->ProfileDir(account);
    ASSERT_TRUE(std::filesystem::exists(home_dir));
    ASSERT_TRUE(std::filesystem::exists(account_dir));

    // Deleting the active space shows the other space's tab.
    run.c().spaces().DeleteSpace(home);
    EXPECT_EQ(run.ws().data.active_space_id, work);
    EXPECT_EQ(run.ws().FindTab(home_tab), nullptr);
    ASSERT_TRUE(SpinUntil([&] { return run.Runtime(home_tab) == nullptr && run.Runtime(account_tab) == nullptr; }));
    EXPECT_NE(run.Browser(work_tab), nullptr);
    const auto& purge = run.ws().data.pending_purge;
    EXPECT_NE(std::find(purge.begin(), purge.end(), home), purge.end());
    EXPECT_NE(std::find(purge.begin(), purge.end(), account), purge.end());
    // The only space left cannot be deleted.
    run.c().spaces().DeleteSpace(work);
    EXPECT_NE(run.ws().FindSpace(work), nullptr);
  }
  // The next start deletes the stored data of the deleted space's contexts.
  BrowserRun next(dir);
  next.Start(std::nullopt);
  EXPECT_TRUE(SpinUntil([&] { return !std::filesystem::exists(home_dir) && !std::filesystem::exists(account_dir); }));
}

TEST_F(ControllerTabOps, ExitCheckWaitsForTheContextWithItsRoute) {
  testing::EnsureEngineStarted();
  {
    // Without the managers the check fails at once.
    BrowserController bare;
    std::optional<json::Value> answer;
    bare.proxy_routes().CheckExitIpForContext("", "", [&](const json::Value& value) { answer = value; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (json::Value{{"ok", false}}));
  }
  const std::string account = workspace.AddFolder(work, "Acct", true, "", "", "direct");
  BrowserRun run(dir);
  run.Start(workspace);
  // No tab has used the account yet, so its context is made for the check,
  // and the check runs only once that context is ready.
  ASSERT_FALSE(run.c().space_profiles()->ExistingContextFor(account));
  bool answered = false;
  bool ready_when_answered = false;
  run.c().proxy_routes().CheckExitIpForContext(work, account, [&](const json::Value&) {
    answered = true;
    ready_when_answered = run.c().space_profiles()->ReadyContextFor(account, account) != nullptr;
  });
  ASSERT_TRUE(SpinUntil([&] { return answered; }));
  EXPECT_TRUE(ready_when_answered);
}

}  // namespace
}  // namespace zelto
