// The extensions' view of the tabs, on a controller without window: integer
// ids, ids bound by address, what each extension may see of a tab, the query
// filters and where the tabs they open land.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/folder_operations.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "core/crx.h"
#include "core/extensions.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

// Fixture with one extension for each kind of access (tabs, activeTab, host permissions) and four
// tabs, three in the space and one in an account folder. No window is opened, so the calls work on
// tab records and not on loaded pages.
class ExtTabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    controller_.SetDataDirForTesting(dir_.path());
    // Has to come before Register, which writes into this manager's registry. The other two
    // managers stay null.
    controller_.SetManagersForTesting(nullptr, std::make_unique<ExtensionsManager>(dir_.Child("Extensions"), nullptr),
                                      nullptr);
    tabs_ext_ = Register("tabs", R"({"name": "T", "version": "1", "permissions": ["tabs"]})");
    active_ext_ = Register("active", R"({"name": "A", "version": "1", "permissions": ["activeTab", "storage"]})");
    host_ext_ = Register("host", R"({"name": "H", "version": "1", "host_permissions": ["https://*.example/*"]})");
    core::Workspace& ws = controller_.workspace();
    space_ = ws.data.active_space_id;
    account_ = controller_.folders().CreateFolder(space_, "Work", {}, true, "", "", "", "");
    // Apart from the fragment this is also the address of hidden_ below, so a lookup by address
    // has to tell the two tabs apart by their login.
    a_ = ws.AddTab(space_, "https://a.example/page#top", "", "");
    ws.UpdateTab(a_, std::nullopt, "A page", std::nullopt);
    b_ = ws.AddTab(space_, "https://b.test/", "", "");
    newtab_ = ws.AddTab(space_, "", "", "");
    hidden_ = ws.AddTab(space_, "https://a.example/page", "", account_);
    // The tab in front is the one that calls without a tabId act on, so those calls mean b_.
    ws.SetActiveTab(b_);
  }

  // Writes the manifest into a folder of its own and reads it back as an unpacked extension, whose
  // id is derived from the folder. The manifest has to parse, since the result is dereferenced at
  // once, and each extension needs a different name to get a different id.
  std::string Register(const std::string& name, const std::string& manifest) {
    const std::string folder = dir_.Child(name);
    std::filesystem::create_directories(folder);
    testing::WriteFileForTest(folder + "/manifest.json", manifest);
    core::ExtensionInfo entry = *core::ReadExtensionManifest(folder, {"en"});
    entry.id = core::UnpackedExtensionId(folder);
    entry.source = "folder";
    controller_.extensions_manager()->registry().Upsert(entry);
    return entry.id;
  }

  // Sends one call as the extension and waits for its reply. An empty login stands for the space;
  // pass account_ to call from the account. If no reply comes in time, the expectation fails and
  // the result is null.
  json::Value Call(const std::string& id, const std::string& method, const json::Value& args,
                   const std::string& login = "") {
    std::optional<json::Value> reply;
    controller_.ext_tabs().OnExtensionCall(login.empty() ? space_ : login, id, method, args,
                                           [&](const json::Value& value) { reply = value; });
    EXPECT_TRUE(testing::SpinUntil([&] { return reply.has_value(); }));
    return reply.value_or(json::Value());
  }
  json::Value Query(const std::string& id, const json::Value& query) {
    return Call(id, "tabs.query", {{"query", query}})["ok"];
  }
  // Joins the titles in reply order, each closed by "|", with "-" for a tab whose title the reply
  // leaves out. Three tabs of which only the first may be seen give "A page|-|-|".
  static std::string Titles(const json::Value& tabs) {
    std::string out;
    for (const json::Value& tab : tabs) out += (tab.contains("title") ? json::Str(tab, "title") : "-") + "|";
    return out;
  }

  // Declared before the controller and so destroyed after it: the files outlast the managers that
  // use them.
  testing::TempDir dir_;
  BrowserController controller_;
  std::string tabs_ext_, active_ext_, host_ext_;
  // The first two are passed as logins. The other four are the workspace's own tab ids, not the
  // integers that extensions are given.
  std::string space_, account_, a_, b_, newtab_, hidden_;
};

// An id is handed out when it is first asked for: a_ takes 1, b_ takes 2, and asking for a_ again
// still gives 1.
TEST_F(ExtTabsTest, IdsComeFromOneCounterAndStayWithTheirTabs) {
  const int32_t first = controller_.ext_tabs().ExtTabId(a_);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(controller_.ext_tabs().ExtTabId(b_), 2);
  EXPECT_EQ(controller_.ext_tabs().ExtTabId(a_), 1);
  // Drops the id while the tab itself stays in the workspace. The next request takes 3 and not the
  // freed 1, so an old id can't come to name a different tab.
  controller_.ext_tabs().ForgetExtTab(a_);
  EXPECT_EQ(controller_.ext_tabs().ExtTabId(a_), 3);
  // One counter serves both logins, hence 4 for the account's tab.
  EXPECT_EQ(controller_.ext_tabs().ExtTabId(hidden_), 4);
}

// The counter is fresh, so own is 1. Binding 77 changes which id is given out for a_, yet both 77
// and 1 lead back to it, so an extension that remembers the older id still reaches the tab.
TEST_F(ExtTabsTest, AnIdBoundFromElsewhereNamesTheTabBesideItsOwnUntilItCloses) {
  ExtensionTabs& tabs = controller_.ext_tabs();
  const int32_t own = tabs.ExtTabId(a_);
  tabs.BindExtTabId(77, a_);
  EXPECT_EQ(tabs.ExtTabId(a_), 77);
  EXPECT_EQ(tabs.TabOfExtId(77), a_);
  EXPECT_EQ(tabs.TabOfExtId(own), a_);
  // The counter is not moved by a bound id.
  EXPECT_EQ(tabs.ExtTabId(b_), own + 1);
  tabs.ForgetExtTab(a_);
  EXPECT_EQ(tabs.TabOfExtId(77), "");
  EXPECT_EQ(tabs.TabOfExtId(own), "");
  // own + 1 went to b_ above, so a_ now gets own + 2, which is 3 here.
  EXPECT_EQ(tabs.ExtTabId(a_), own + 2);
  EXPECT_EQ(tabs.TabOfExtId(own + 1), b_);
}

// A listen call is answered with a null "ok" whether the name is kept or not, so the difference
// shows only in the Listeners lists. A method such as tabs.query and the bare prefix "tabs." don't
// count as events.
TEST_F(ExtTabsTest, OnlyTabEventsAreListenedToAndEachLoginKeepsItsOwn) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"tabs.onUpdated", true},     {"tabs.onRemoved", true}, {"tabs.query", false},
      {"runtime.onMessage", false}, {"tabs.", false},         {"", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    ExtensionTabs& tabs = controller_.ext_tabs();
    EXPECT_EQ(Call(tabs_ext_, "events.listen", {{"name", item.name}}, account_), (json::Value{{"ok", nullptr}}));
    EXPECT_EQ(tabs.Listeners(account_, item.name),
              item.kept ? std::vector<std::string>{tabs_ext_} : std::vector<std::string>{});
    EXPECT_TRUE(tabs.Listeners(space_, item.name).empty());
  }
  // The rows share one controller, so the two names kept by the first rows still count here.
  EXPECT_TRUE(controller_.ext_tabs().HasListeners(account_, tabs_ext_));
  EXPECT_FALSE(controller_.ext_tabs().HasListeners(space_, tabs_ext_));
  EXPECT_FALSE(controller_.ext_tabs().HasListeners(account_, host_ext_));
}

// Each row grants at one address, moves the tab and asks again. Scheme, host and port must stay
// the same while path, query and fragment may change, so a grant at port 8443 is lost at the
// default port. Empty and file addresses hold no grant even when the tab doesn't move.
TEST_F(ExtTabsTest, AnActiveTabGrantHoldsForTheOriginShownUntilTheTabLeavesItOrCloses) {
  const struct {
    const char* granted_at;
    const char* now_at;
    bool holds;
  } cases[] = {
      {"https://a.example/x", "https://a.example/y?q#h", true},
      {"https://a.example/x", "https://b.example/x", false},
      {"https://a.example/x", "http://a.example/x", false},
      {"https://a.example:8443/x", "https://a.example/x", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/other", true},
      {"", "", false},
      {"file:///tmp/page.html", "file:///tmp/page.html", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.granted_at) + " -> " + item.now_at);
    core::Workspace& ws = controller_.workspace();
    const std::string tab_id = ws.AddTab(space_, item.granted_at, "", "");
    controller_.ext_tabs().GrantActiveTab(active_ext_, *ws.FindTab(tab_id));
    ws.UpdateTab(tab_id, std::string_view(item.now_at), std::nullopt, std::nullopt);
    EXPECT_EQ(controller_.ext_tabs().HasActiveTabGrant(active_ext_, *ws.FindTab(tab_id)), item.holds);
    EXPECT_FALSE(controller_.ext_tabs().HasActiveTabGrant(host_ext_, *ws.FindTab(tab_id)));
    // The tab keeps its record and address, so it is the forgetting alone that ends the grant.
    controller_.ext_tabs().ForgetExtTab(tab_id);
    EXPECT_FALSE(controller_.ext_tabs().HasActiveTabGrant(active_ext_, *ws.FindTab(tab_id)));
  }
}

// The two error texts tell how far a call got: "Cannot access the page" stops at the permission
// check, "The tab is asleep" comes after it. With no tabId the calls aim at b_, the tab in front.
TEST_F(ExtTabsTest, AClickOnTheButtonLetsAnActiveTabExtensionReachThePageShown) {
  const json::Value inject{{"kind", "js"}, {"code", "1"}};
  const json::Value refused{{"error", "Cannot access the page"}};
  // Past the access check the call finds the tab asleep: there is no view.
  const json::Value reached{{"error", "The tab is asleep"}};
  EXPECT_EQ(Call(active_ext_, "tabs.inject", inject), refused);
  std::optional<bool> delivered;
  // The value handed to the callback isn't compared with anything; the test only waits for it to
  // arrive before it injects again.
  controller_.ext_tabs().ClickExtensionAction(active_ext_, [&](bool took) { delivered = took; });
  ASSERT_TRUE(testing::SpinUntil([&] { return delivered.has_value(); }));
  EXPECT_EQ(Call(active_ext_, "tabs.inject", inject), reached);
  // Another tab, and an extension without the permission, gain nothing.
  EXPECT_EQ(
      Call(active_ext_, "tabs.inject", {{"kind", "js"}, {"code", "1"}, {"tabId", controller_.ext_tabs().ExtTabId(a_)}}),
      refused);
  controller_.ext_tabs().ClickExtensionAction(tabs_ext_, [](bool) {});
  EXPECT_EQ(Call(tabs_ext_, "tabs.inject", inject), refused);
  // Moves b_ from b.test to c.test, another origin, which ends the grant the click gave.
  controller_.workspace().UpdateTab(b_, std::string_view("https://c.test/"), std::nullopt, std::nullopt);
  EXPECT_EQ(Call(active_ext_, "tabs.inject", inject), refused);
}

// The host extension sees only a_, the one tab its *.example pattern covers. The activeTab
// extension sees the tab in front although nobody clicked its button here, while injecting into
// that tab does take a click.
TEST_F(ExtTabsTest, WhatAnExtensionSeesFollowsItsPermissions) {
  EXPECT_EQ(Titles(Query(tabs_ext_, json::Value::object())), "A page|https://b.test/|chrome://newtab/|");
  EXPECT_EQ(Titles(Query(active_ext_, json::Value::object())), "-|https://b.test/|-|");
  EXPECT_EQ(Titles(Query(host_ext_, json::Value::object())), "A page|-|-|");
  // The account's tab is another login's, whatever its address.
  EXPECT_EQ(Titles(Query(tabs_ext_, json::Value::object())).find("page|A"), std::string::npos);
  EXPECT_EQ(Query(tabs_ext_, json::Value::object())[0]["index"], 0);
  EXPECT_EQ(Query(tabs_ext_, json::Value::object())[2]["discarded"], true);
}

// All the conditions of one query must hold. An empty list of address patterns matches no tab
// instead of lifting the filter, "<all_urls>" leaves out the new tab page, and "a P*" finds "A
// page" because titles are compared without regard to case.
TEST_F(ExtTabsTest, QueryFiltersCombine) {
  const struct {
    const char* query;
    const char* titles;
  } cases[] = {
      {R"({"windowId": 1})", "A page|https://b.test/|chrome://newtab/|"},
      {R"({"windowId": -2, "active": true})", "https://b.test/|"},
      {R"({"windowId": 2})", ""},
      {R"({"url": []})", ""},
      {R"({"url": "<all_urls>"})", "A page|https://b.test/|"},
      {R"({"url": ["*://*.example/*", "https://b.test/*"]})", "A page|https://b.test/|"},
      {R"({"title": "a P*"})", "A page|"},
      {R"({"index": 2})", "chrome://newtab/|"},
      {R"({"status": "loading"})", ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.query);
    EXPECT_EQ(Titles(Query(tabs_ext_, json::Value::parse(item.query))), item.titles);
  }
  // A title pattern of "*" matches a tab whose title the extension may not
  // see; an address pattern never does.
  EXPECT_EQ(Query(host_ext_, {{"title", "*"}}).size(), 3u);
  EXPECT_EQ(Query(host_ext_, {{"url", "https://b.test/*"}}).size(), 0u);
}

TEST_F(ExtTabsTest, AnUnknownIdIsBoundByItsAddressOnceAndNeverToAnotherLogin) {
  // hidden_ has exactly this address and a_ has it with "#top", yet a_ is found: fragments are
  // ignored, and only tabs of the caller's login are candidates.
  const json::Value got = Call(tabs_ext_, "tabs.get", {{"tabId", 77}, {"hint", "https://a.example/page"}});
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_EQ(got["ok"]["id"], 77);
  EXPECT_EQ(got["ok"]["title"], "A page");
  // Bound: later calls need no address.
  EXPECT_EQ(Call(tabs_ext_, "tabs.get", {{"tabId", 77}})["ok"]["title"], "A page");
  // The account's tab has the same address but another login.
  EXPECT_EQ(Call(tabs_ext_, "tabs.get", {{"tabId", 77}}, account_), (json::Value{{"error", "No tab with id: 77."}}));
  EXPECT_EQ(Call(tabs_ext_, "tabs.get", {{"tabId", 78}, {"hint", "https://a.example/page"}}, account_)["ok"]["id"], 78);
  // A second tab of that address: an unclaimed one wins over the claimed.
  const std::string twin = controller_.workspace().AddTab(space_, "https://a.example/page", "", "");
  EXPECT_EQ(Call(tabs_ext_, "tabs.get", {{"tabId", 79}, {"hint", "https://a.example/page#other"}})["ok"]["id"], 79);
  EXPECT_EQ(controller_.ext_tabs().ExtTabId(twin), 79);
  // A boolean is no id, so the call falls back to the active tab. That is b_, which belongs to the
  // space, so the account has none.
  EXPECT_EQ(Call(tabs_ext_, "tabs.get", {{"tabId", true}}, account_), (json::Value{{"error", "No active tab"}}));
}

TEST_F(ExtTabsTest, TabsOpenInTheLoginAndRelativeAddressesArePagesOfTheExtension) {
  const json::Value created = Call(tabs_ext_, "tabs.create", {{"props", {{"url", "/options.html"}, {"active", false}}}},
                                   account_);
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  EXPECT_EQ(created["ok"]["status"], "loading");
  EXPECT_EQ(created["ok"]["pendingUrl"], "chrome-extension://" + tabs_ext_ + "/options.html");
  EXPECT_EQ(created["ok"]["index"], 0);
  // The reply names the new tab by its integer id, so its record is looked up by address. The
  // pointer leads into the workspace's own list and is read before a further call could change
  // that list.
  const core::Tab* tab = nullptr;
  for (const core::Tab& t : controller_.workspace().data.tabs) {
    if (t.url == json::Str(created["ok"], "pendingUrl")) tab = &t;
  }
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->folder_id, account_);
  // Asked from the space, the window holds a_, b_ and newtab_. Neither hidden_ nor the tab just
  // created in the account is counted.
  EXPECT_EQ(Call(tabs_ext_, "windows.get", {{"populate", true}})["ok"]["tabs"].size(), 3u);
  // The calling tab is identified by the page address passed along, again without regard to the
  // fragment of a_.
  EXPECT_EQ(Call(tabs_ext_, "tabs.getCurrent", {{"url", "https://a.example/page"}})["ok"]["title"], "A page");
  // With no view to ask, the zoom is given as 1.0.
  EXPECT_EQ(Call(tabs_ext_, "tabs.zoom", json::Value::object()), (json::Value{{"ok", 1.0}}));
}

}  // namespace
}  // namespace zelto
