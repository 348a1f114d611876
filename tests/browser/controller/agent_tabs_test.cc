// An agent drives a running browser through its MCP server with the official
// client: tabs opened in spaces and account folders, navigation with waits,
// tab management, page scripts in background and sleeping tabs, and the
// cookies of each tab's session. One browser start serves every case; the
// binary runs in a private network namespace with a loopback site, and under
// a decimal-comma locale, so numbers the browser formats for pages or agents
// must not follow the locale.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/download_list.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/settings_operations.h"
#include "browser/mcp/server.h"
#include "browser/mcp/tools.h"
#include "browser/platform/platform.h"
#include "browser/ui/main_window.h"
#include "core/files.h"
#include "core/store.h"
#include "support/agent_browser.h"
#include "support/engine_test_support.h"
#include "support/mcp_agent.h"
#include "support/process_support.h"
#include "support/proxy_servers.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// A loopback port that takes connections but never answers them, so a page
// loaded from it keeps loading.
class SilentServer {
 public:
  // The socket listens but nothing accepts from it. The kernel completes the handshake for
  // connections in the backlog, so a client connects and sends its request and then waits for a
  // reply that never comes. The address leaves the port at zero, so the system picks a free one
  // and getsockname reads it back.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(fd_); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Generates the decimal-comma locale in `dir` and makes it the process's
// locale for everything that starts later; empty on success.
std::string UseDecimalCommaLocale(const std::string& dir) {
  const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 2>&1";
  int status = -1;
  std::string output = testing::RunCommand(command, &status);
  // localedef warns about some source files but still writes the locale.
  setenv("LOCPATH", dir.c_str(), 1);
  // LC_ALL overrides the other locale variables, and setting it in the environment lets child
  // processes inherit it too.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The empty name makes setlocale read the environment just set. A null result, and not
  // localedef's exit status, is what decides that the locale is missing.
  if (!std::setlocale(LC_ALL, "")) return "de_DE.UTF-8 is not available: " + output;
  // Checks the effect and not just the name: 0.5 has to print as `0,5`, or the number tests would
  // pass without testing anything.
  char number[16];
  std::snprintf(number, sizeof number, "%.1f", 0.5);
  return std::string(number) == "0,5" ? "" : "the locale does not use a decimal comma";
}

// Members are destroyed in reverse order of declaration, so `running` has to stay below `silent`
// for the browser to be gone before the server's socket closes.
struct Browser {
  std::unique_ptr<SilentServer> silent;
  // Goes first, while the silent server still takes connections.
  testing::AgentBrowser running;
  std::string work, other, account, plain_other, home;
};

Browser* browser = nullptr;

class AgentTabsTest : public testing::AgentBrowserTest {
 protected:
  // A step that leaves an error stops the ones after it. The locale must be in place before Start,
  // since the browser runs in this process and formats its numbers under the process's locale.
  static void SetUpTestSuite() {
    if (browser) return;
    browser = new Browser;
    // Points into `browser`, which owns the object, so TearDownTestSuite deletes only the outer
    // struct and clears both pointers.
    shared = &browser->running;
    testing::TestDisplay();
    browser->running.setup_error = testing::PrivateNetworkNamespaceError();
    if (browser->running.setup_error.empty()) browser->running.setup_error = UseDecimalCommaLocale(browser->running.dir.Child(""));
    if (!browser->running.setup_error.empty() || !std::getenv("DISPLAY")) return;
    browser->running.site = std::make_unique<testing::TestSite>();
    browser->silent = std::make_unique<SilentServer>();
    testing::TestSite& site = *browser->running.site;
    site.Serve("/first", "text/html", "<!doctype html><title>First</title><p>one</p>");
    site.Serve("/second", "text/html", "<!doctype html><title>Second</title><p>two</p>");

    core::Workspace workspace;
    browser->work = workspace.data.active_space_id;
    browser->other = workspace.AddSpace("Other", "", "", "");
    // The flag makes this an account folder, with a session of its own, while `plain_other` below
    // is an ordinary folder whose id does not name a session. Several cases depend on that
    // difference.
    browser->account = workspace.AddFolder(browser->work, "Account", true, "", "", "");
    browser->plain_other = workspace.AddFolder(browser->other, "Plain", false, "", "", "");
    browser->home = workspace.AddTab(browser->work, site.Url("127.0.0.1", "/home"), "", "");
    workspace.AddTab(browser->other, site.Url("127.0.0.1", "/elsewhere"), "", "");
    workspace.SetActiveSpace(browser->work);
    workspace.SetActiveTab(browser->home);
    workspace.data.settings.onboarded = true;
    browser->running.setup_error = browser->running.Start(workspace);
  }

  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
    shared = nullptr;
  }


  static std::string OpenTab(const json::Value& arguments) {
    json::Value opened = Call("tarvok_tab_open", arguments);
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    return json::Str(opened, "tabId", "");
  }

  static std::vector<std::string> CookieNames(const std::string& tab_id, const std::string& url) {
    json::Value got = Call("tarvok_session_cookies", {{"tabId", tab_id}, {"url", url}});
    EXPECT_EQ(got["ok"], true) << got.dump();
    std::vector<std::string> names;
    for (const json::Value& cookie : json::Arr(got, "cookies")) {
      names.push_back(json::Str(cookie, "name", "") + "=" + json::Str(cookie, "value", ""));
    }
    return names;
  }

  struct Evaluation {
    bool ok = false;
    json::Value value;
    std::string error;
  };
  // Calls the server inside this process directly, without the client, so a case can see the raw
  // result: success flag, value and error text apart.
  static Evaluation Eval(const std::string& tab_id, const std::string& expression) {
    // An empty optional means no answer yet, which is different from an answer of null. After a
    // timeout the caller gets the default Evaluation, whose `ok` is false, so its own check fails
    // too.
    std::optional<Evaluation> result;
    c().mcp_server()->EvalInTabMain(tab_id, expression,
                                    [&](bool ok, const json::Value& value, const std::string& error) {
                                      EXPECT_FALSE(result) << "answered twice";
                                      result = Evaluation{ok, value, error};
                                    });
    EXPECT_TRUE(SpinUntil([&] { return result.has_value(); }, 20000));
    return result.value_or(Evaluation{});
  }

  static const TabRuntime* Runtime(const std::string& tab_id) { return c().runtime(tab_id); }
  // The place in the workspace's tab list; for an unknown id this is the list's size, not an
  // error.
  static size_t PositionOf(const std::string& tab_id) {
    const auto& tabs = ws().data.tabs;
    return std::find_if(tabs.begin(), tabs.end(), [&](const core::Tab& tab) { return tab.id == tab_id; }) -
           tabs.begin();
  }
};

TEST_F(AgentTabsTest, ATabInAnAccountFolderCarriesThatFoldersCookiesAndALooseTabDoesNot) {
  // An account of its own, whose jar holds nothing another case set.
  const std::string account = c().folders().CreateFolder(browser->work, "Own account", {}, true, "", "", "", "");
  ASSERT_FALSE(account.empty());
  const std::string active = ws().active_tab_id();
  // `%3D` is an escaped `=`, so the site is asked to set the cookie `sid=account`.
  json::Value in_account = Call("tarvok_tab_open", {{"url", Url("/set?c=sid%3Daccount")},
                                                    {"folderId", account},
                                                    {"foreground", false}});
  ASSERT_EQ(in_account["ok"], true) << in_account.dump();
  const std::string account_tab = in_account["tabId"];
  // The open waited for the page: the site's answer is in, and the tab sits
  // in the folder's session without taking the user's active tab.
  EXPECT_EQ(in_account["loading"], false);
  EXPECT_EQ(in_account["url"], Url("/set?c=sid%3Daccount"));
  EXPECT_EQ(in_account["folderId"], account);
  EXPECT_EQ(in_account["spaceId"], browser->work);
  // A tab in an account folder uses the folder's id as its session id; a loose tab, further down,
  // has its space's id instead.
  EXPECT_EQ(in_account["sessionId"], account);
  EXPECT_EQ(ws().active_tab_id(), active);
  ASSERT_TRUE(site().Find("/set?c=sid"));

  const std::string loose_tab = OpenTab({{"url", Url("/loose")}, {"spaceId", browser->work}, {"foreground", false}});
  EXPECT_EQ(ws().FindTab(loose_tab)->folder_id, "");

  EXPECT_EQ(CookieNames(account_tab, Url("/")), std::vector<std::string>{"sid=account"});
  // Needs the work space's own jar to be empty at this point, so a case that leaves cookies in
  // that session would break this one; the cookie case below clears it before it ends.
  EXPECT_EQ(CookieNames(loose_tab, Url("/")), std::vector<std::string>{});
  json::Value loose_get = Call("tarvok_session_cookies", {{"tabId", loose_tab}});
  EXPECT_EQ(loose_get["sessionId"], browser->work);

  // The site sees the same: the account's next request carries the cookie,
  // the loose tab's does not.
  Call("tarvok_tab_navigate", {{"tabId", account_tab}, {"url", Url("/check-account")}});
  Call("tarvok_tab_navigate", {{"tabId", loose_tab}, {"url", Url("/check-loose")}});
  ASSERT_TRUE(site().Find("/check-account") && site().Find("/check-loose"));
  EXPECT_NE(site().Find("/check-account")->cookie.find("sid=account"), std::string::npos);
  EXPECT_EQ(site().Find("/check-loose")->cookie.find("sid="), std::string::npos);
}

TEST_F(AgentTabsTest, CookiesSetByTheAgentReachThePageAndClearingStaysInTheTabsSession) {
  const std::string tab = OpenTab({{"url", Url("/jar")}, {"foreground", false}});
  const std::string account_tab =
      OpenTab({{"url", Url("/set?c=keep%3D1")}, {"folderId", browser->account}, {"foreground", false}});

  // Without url or domain the cookie is set for the tab's own page.
  json::Value set = Call("tarvok_session_cookies", {{"tabId", tab}, {"action", "set"}, {"name", "agent"},
                                                    {"value", "v1"}});
  EXPECT_EQ(set, json::Value({{"ok", true}, {"tabId", tab}, {"sessionId", browser->work}}));
  // Read without a reload, so the cookie is in the jar the open page uses and is visible to its
  // scripts.
  Evaluation seen = Eval(tab, "document.cookie");
  ASSERT_TRUE(seen.ok) << seen.error;
  EXPECT_NE(seen.value.get<std::string>().find("agent=v1"), std::string::npos) << seen.value;
  Call("tarvok_tab_navigate", {{"tabId", tab}, {"url", Url("/after-set")}});
  EXPECT_NE(site().Find("/after-set")->cookie.find("agent=v1"), std::string::npos);

  // Filters: the name exactly, letter case included; the domain as a
  // substring.
  json::Value named = Call("tarvok_session_cookies", {{"tabId", tab}, {"name", "agent"}});
  ASSERT_EQ(json::Arr(named, "cookies").size(), 1u) << named.dump();
  EXPECT_EQ(named["cookies"][0]["value"], "v1");
  EXPECT_EQ(named["cookies"][0]["domain"], "127.0.0.1");
  EXPECT_TRUE(json::Arr(Call("tarvok_session_cookies", {{"tabId", tab}, {"name", "Agent"}}), "cookies").empty());
  EXPECT_EQ(json::Arr(Call("tarvok_session_cookies", {{"tabId", tab}, {"domain", "0.0"}}), "cookies").size(), 1u);

  // A same-site value the engine does not know fails in the engine, which is
  // an answer, not a tool error.
  json::Value refused = Call("tarvok_session_cookies", {{"tabId", tab}, {"action", "set"}, {"name", "bad"},
                                                        {"sameSite", "lax"}});
  // `ok` is false but there is no `error` member, and that is how a refusal by the engine differs
  // from the tool errors in the table below.
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused.contains("error"));

  json::Value deleted = Call("tarvok_session_cookies", {{"tabId", tab}, {"action", "delete"}, {"name", "agent"}});
  EXPECT_EQ(deleted["ok"], true);
  EXPECT_EQ(CookieNames(tab, Url("/")), std::vector<std::string>{});
  Call("tarvok_tab_navigate", {{"tabId", tab}, {"url", Url("/after-delete")}});
  EXPECT_EQ(site().Find("/after-delete")->cookie.find("agent="), std::string::npos);

  // Clearing answers once the jar is empty, and leaves the account folder of
  // the same space logged in.
  Call("tarvok_session_cookies", {{"tabId", tab}, {"action", "set"}, {"name", "again"}, {"value", "2"}});
  // Proves that there is something to clear; without it the empty jar after the clear would say
  // nothing.
  ASSERT_EQ(CookieNames(tab, Url("/")), std::vector<std::string>{"again=2"});
  json::Value cleared = Call("tarvok_session_cookies", {{"tabId", tab}, {"action", "clear"}});
  EXPECT_EQ(cleared, json::Value({{"ok", true}, {"cleared", true}, {"tabId", tab}, {"sessionId", browser->work}}));
  EXPECT_EQ(CookieNames(tab, Url("/")), std::vector<std::string>{});
  // The account folder lies in the same space but has its own session, so a clear that went by
  // space would have lost `keep=1`.
  const std::vector<std::string> kept = CookieNames(account_tab, Url("/"));
  EXPECT_NE(std::find(kept.begin(), kept.end(), "keep=1"), kept.end());

  // `GET` shows that action names are matched with their letter case; leaving the action out lists
  // the cookies, as the calls above do.
  struct Case {
    json::Value arguments;
    std::string error;
  } cases[] = {
      {{{"tabId", tab}, {"action", "GET"}}, "Unknown cookie action: GET"},
      {{{"tabId", tab}, {"action", "set"}, {"value", "x"}}, "Missing cookie 'name'"},
      {{{"tabId", tab}, {"action", "delete"}}, "Missing cookie 'name'"},
      {{{"tabId", "no-such-tab"}}, "No tab found with id: no-such-tab"},
      // The wait runs for the active tab, but the action looks the empty id
      // up.
      {{{"tabId", ""}}, "Tab browser not ready"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.dump());
    EXPECT_EQ(ErrorOf("tarvok_session_cookies", test.arguments), test.error);
  }
}

TEST_F(AgentTabsTest, NavigationWaitsForTheLoadAndMovesThroughHistory) {
  // No `foreground` is given, and the tab becomes the active one, so that is the default.
  json::Value opened = Call("tarvok_tab_open", {{"url", Url("/first")}});
  const std::string tab = opened["tabId"];
  EXPECT_EQ(opened["title"], "First");
  EXPECT_EQ(ws().active_tab_id(), tab);

  json::Value second = Call("tarvok_tab_navigate", {{"tabId", tab}, {"url", Url("/second")}});
  EXPECT_EQ(second, json::Value({{"ok", true}, {"tabId", tab}, {"title", "Second"}, {"url", Url("/second")}}));
  json::Value back = Call("tarvok_tab_navigate", {{"tabId", tab}, {"action", "back"}});
  EXPECT_EQ(back["url"], Url("/first"));
  EXPECT_EQ(back["title"], "First");
  json::Value forward = Call("tarvok_tab_navigate", {{"tabId", tab}, {"action", "forward"}});
  EXPECT_EQ(forward["url"], Url("/second"));
  // Counted after the moves through history, which may or may not fetch the page again, so that
  // the reload alone accounts for the one extra request.
  const int loads = site().Count("/second");
  json::Value reloaded = Call("tarvok_tab_navigate", {{"tabId", tab}, {"action", "reload"}});
  EXPECT_EQ(reloaded["url"], Url("/second"));
  EXPECT_EQ(site().Count("/second"), loads + 1);
  EXPECT_EQ(Call("tarvok_tab_navigate", {{"tabId", tab}, {"action", "stop"}}),
            json::Value({{"ok", true}, {"tabId", tab}, {"action", "stop"}}));

  EXPECT_EQ(ErrorOf("tarvok_tab_navigate", {{"tabId", tab}}), "Missing 'url' for goto navigation");
  EXPECT_EQ(ErrorOf("tarvok_tab_navigate", {{"tabId", "gone"}, {"url", Url("/x")}}), "Tab not found: gone");
  // Here an empty id is looked up as it stands and does not fall back to the active tab.
  EXPECT_EQ(ErrorOf("tarvok_tab_navigate", {{"tabId", ""}, {"url", Url("/x")}}), "Tab not found: ");

  // A page that never finishes counts as ready at the limit.
  json::Value slow = Call("tarvok_tab_open", {{"url", browser->silent->Url("/slow")}, {"timeoutMs", 300},
                                              {"foreground", false}});
  // The 300 ms limit is what ends this wait, since the silent server never replies; `loading` in
  // the answer tells the agent that the page is not finished.
  EXPECT_EQ(slow["ok"], true);
  EXPECT_EQ(slow["loading"], true);

  // The user closes a tab while the agent waits for its load.
  browser->running.agent->Send("tarvok_tab_navigate",
                       {{"tabId", tab}, {"url", browser->silent->Url("/hangs")}, {"timeoutMs", 20000}});
  // Sending and receiving are separate here, so the test can act while the call is pending. The
  // tab has to be loading before it is closed, or the close could come before the wait; the 20
  // second limit leaves time for the close to be what ends it.
  ASSERT_TRUE(SpinUntil([&] { return Runtime(tab) && Runtime(tab)->loading; }));
  c().CloseTab(tab, false);
  json::Value closed = browser->running.agent->Receive();
  EXPECT_EQ(closed["isError"], true);
  EXPECT_EQ(json::Str(closed["result"], "error", ""), "Tab closed");
  EXPECT_EQ(ws().FindTab(tab), nullptr);
}

TEST_F(AgentTabsTest, BackgroundTabsAreSizedForScriptsAndSleepingTabsWakeInTheirPlace) {
  const std::string active = ws().active_tab_id();
  const std::string tab = OpenTab({{"url", Url("/first")}, {"folderId", browser->account}, {"foreground", false}});
  EXPECT_EQ(ws().active_tab_id(), active);
  ASSERT_NE(Runtime(tab), nullptr);
  // The background tab does have an engine view, only not the one the window shows.
  ASSERT_NE(Runtime(tab)->view.get(), c().window()->VisibleContentView());

  // The tab was never shown, yet its page has the content panel's size.
  const Rect content = c().window()->ContentBounds();
  Evaluation size = Eval(tab, "({width: innerWidth, height: innerHeight, title: document.title})");
  ASSERT_TRUE(size.ok) << size.error;
  EXPECT_EQ(size.value, json::Value({{"height", content.height}, {"title", "First"}, {"width", content.width}}));

  // The engine can also capture it, as a screenshot of a background tab
  // needs.
  std::optional<std::pair<int, int>> captured;
  // The call takes a C callback, so the lambda captures nothing (the `+` turns it into a function
  // pointer) and writes through the data pointer. `captured` therefore has to live until the
  // callback has run.
  webkit_web_view_get_snapshot(
      Runtime(tab)->browser.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        // The finish call hands over a reference, released below. A failure stores (0, 0), so the
        // wait ends and the size comparison fails instead of timing out.
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto* out = static_cast<std::optional<std::pair<int, int>>*>(data);
        *out = texture ? std::make_pair(gdk_texture_get_width(texture), gdk_texture_get_height(texture))
                       : std::make_pair(0, 0);
        if (texture) g_object_unref(texture);
        if (error) g_error_free(error);
      },
      &captured);
  ASSERT_TRUE(SpinUntil([&] { return captured.has_value(); }));
  EXPECT_EQ(*captured, std::make_pair(content.width, content.height));

  const size_t position = PositionOf(tab);
  json::Value slept = Call("tarvok_tab_manage", {{"action", "sleep"}, {"tabId", tab}});
  EXPECT_EQ(slept, json::Value({{"ok", true}, {"tabId", tab}, {"sleeping", true}}));
  // Sleeping drops the engine and its view but keeps the tab's runtime entry, and it may finish
  // after the tool has answered.
  ASSERT_TRUE(SpinUntil([&] { return Runtime(tab) && !Runtime(tab)->browser && !Runtime(tab)->view; }));

  // A tool wakes it where it was, still in the background.
  Evaluation woken = Eval(tab, "location.pathname");
  // Nothing else asked for the tab to wake; evaluating did it by itself, and the path shows that
  // the same page was loaded again.
  ASSERT_TRUE(woken.ok) << woken.error;
  EXPECT_EQ(woken.value, "/first");
  EXPECT_EQ(PositionOf(tab), position);
  EXPECT_EQ(ws().FindTab(tab)->folder_id, browser->account);
  EXPECT_EQ(ws().active_tab_id(), active);

  // The active tab is never put to sleep, and the agent is told.
  EXPECT_EQ(ErrorOf("tarvok_tab_manage", {{"action", "sleep"}, {"tabId", active}}),
            "The active tab cannot be put to sleep: " + active);
  EXPECT_NE(Runtime(active)->browser.get(), nullptr);
}

TEST_F(AgentTabsTest, PageScriptsAnswerJsonAndQuotedTextArrivesUnchanged) {
  const std::string tab = OpenTab({{"url", Url("/first")}, {"foreground", false}});
  // Each row fixes all three parts of the result. `undefined` comes back as a successful null, a
  // promise is awaited, and a rejection or a throw gives `ok` false with the script's own message.
  struct Case {
    const char* expression;
    bool ok;
    json::Value value;
    const char* error_part;
  } cases[] = {
      {"(() => ({b: [1, 2.5], a: 'x'}))()", true, json::Value({{"a", "x"}, {"b", {1, 2.5}}}), ""},
      {"undefined", true, nullptr, ""},
      {"new Promise(resolve => setTimeout(() => resolve(7), 20))", true, 7, ""},
      {"Promise.reject(new Error('rejected here'))", false, nullptr, "rejected here"},
      {"(() => { throw new TypeError('thrown here'); })()", false, nullptr, "thrown here"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.expression);
    Evaluation result = Eval(tab, test.expression);
    EXPECT_EQ(result.ok, test.ok) << result.error;
    EXPECT_EQ(result.value, test.value);
    // Searching for an empty string succeeds at once, so rows with an empty `error_part` do not
    // check the error text.
    EXPECT_NE(result.error.find(test.error_part), std::string::npos) << result.error;
  }

  // Holds what can break a quoted script: quotes, a backslash, a line break, a control character,
  // text outside ASCII and a closing script tag.
  const std::string text = "say \"hi\"\\ \n\t\x01 ünï 日本 </script>";
  Evaluation quoted = Eval(tab, "(() => { const text = " + JsQuote(text) + "; return {text}; })()");
  ASSERT_TRUE(quoted.ok) << quoted.error;
  EXPECT_EQ(quoted.value["text"], text);
  // Numbers keep their decimal point under the decimal-comma locale this
  // test runs in.
  Evaluation sum = Eval(tab, "(() => ({sum: " + JsNumber(0.5) + " + " + JsNumber(-1250.25) + ", big: " +
                                 JsNumber(1e21) + ", odd: " + JsNumber(std::nan("")) + "}))()");
  ASSERT_TRUE(sum.ok) << sum.error;
  // 0.5 + -1250.25 = -1249.75; written with a comma, `0,5` would break the object literal. NaN has
  // no JSON form, and JsNumber writes it as 0.
  EXPECT_EQ(sum.value, json::Value({{"big", 1e21}, {"odd", 0}, {"sum", -1249.75}}));
  EXPECT_EQ(JsNumber(2.5), "2.5");
  EXPECT_EQ(JsQuote(""), "\"\"");
  EXPECT_EQ(JsQuote("a\"b\\c\nd\x1f"), "\"a\\\"b\\\\c\\nd\\u001f\"");
  // The byte 0xff cannot occur in UTF-8, so it becomes U+FFFD, which is the three bytes ef bf bd.
  EXPECT_EQ(JsQuote("bad \xff byte"), "\"bad \xef\xbf\xbd byte\"");

  // A ready tab is reported before the call returns; the empty id names the
  // active tab.
  std::string resolved = "unset";
  // There is no wait between the call and the check, so the callback must have run inside the
  // call; `unset` would remain otherwise.
  c().mcp_server()->EnsureTabBrowserReady("", 6000, [&](const std::string& id, const std::string&) { resolved = id; });
  EXPECT_EQ(resolved, ws().active_tab_id());
  std::string error;
  c().mcp_server()->EnsureTabBrowserReady("nope", 6000, [&](const std::string&, const std::string& e) { error = e; });
  EXPECT_EQ(error, "No tab found with id: nope");
}

TEST_F(AgentTabsTest, ListingAndManagingTabsReportWhatHappened) {
  const std::string tab = OpenTab({{"url", Url("/first")}, {"foreground", false}});
  const std::string in_account =
      OpenTab({{"url", Url("/second")}, {"folderId", browser->account}, {"foreground", false}});

  json::Value all = Call("tarvok_tab_list", json::Value::object());
  EXPECT_EQ(json::Arr(all, "tabs").size(), ws().data.tabs.size());
  EXPECT_EQ(all["activeTabId"], ws().active_tab_id());
  json::Value in_folder = Call("tarvok_tab_list", {{"folderId", browser->account}});
  for (const json::Value& listed : json::Arr(in_folder, "tabs")) EXPECT_EQ(listed["folderId"], browser->account);
  // The query runs from the title into the address, so the two are searched as one text joined by
  // a space. `SECOND` below finds nothing, so letter case counts.
  json::Value found = Call("tarvok_tab_list", {{"query", "Second " + Url("/sec")}});
  ASSERT_EQ(json::Arr(found, "tabs").size(), 1u) << found.dump();
  EXPECT_EQ(found["tabs"][0]["id"], in_account);
  EXPECT_EQ(found["tabs"][0]["sessionId"], browser->account);
  EXPECT_TRUE(json::Arr(Call("tarvok_tab_list", {{"query", "SECOND"}}), "tabs").empty());

  EXPECT_EQ(Call("tarvok_tab_manage", {{"action", "pin"}, {"tabId", tab}})["pinned"], true);
  EXPECT_TRUE(ws().FindTab(tab)->pinned);
  EXPECT_EQ(Call("tarvok_tab_manage", {{"action", "unpin"}, {"tabId", tab}})["pinned"], false);
  EXPECT_FALSE(ws().FindTab(tab)->pinned);

  // Requests the browser cannot carry out are refused, not reported done.
  struct Refusal {
    // The rows also fix the order of the checks: an unknown tab is reported even when the action
    // is missing, and a missing action reads as an unknown one with an empty name. A plain folder
    // is no session, so it is refused as a target for `open_in_account`.
    std::string tool;
    json::Value arguments;
    std::string error;
  } refusals[] = {
      {"tarvok_tab_manage", {{"action", "move"}, {"tabId", tab}, {"spaceId", "nope"}}, "Space not found: nope"},
      {"tarvok_tab_manage",
       {{"action", "move"}, {"tabId", tab}, {"folderId", browser->plain_other}},
       "Folder " + browser->plain_other + " is not in space " + browser->work},
      {"tarvok_tab_manage", {{"action", "open_in_account"}, {"tabId", tab}, {"targetSessionId", browser->plain_other}},
       "Unknown targetSessionId (not a workspace or account folder ID): " + browser->plain_other},
      {"tarvok_tab_manage",
       {{"action", "open_in_account"}, {"tabId", tab}},
       "Missing targetSessionId (workspace or account folder ID)"},
      {"tarvok_tab_open", {{"url", Url("/x")}, {"folderId", "nope"}}, "Folder not found: nope"},
      {"tarvok_tab_open", {{"url", Url("/x")}, {"spaceId", "nope"}}, "Space not found: nope"},
      {"tarvok_tab_manage", {{"action", "dance"}, {"tabId", tab}}, "Unknown tab action: dance"},
      {"tarvok_tab_manage", {{"tabId", tab}}, "Unknown tab action: "},
      {"tarvok_tab_manage", {{"tabId", "gone"}}, "Tab not found: gone"},
  };
  // Together with the folder check after the loop this shows that the refused requests left things
  // alone: the number of tabs is the same and `tab` did not move.
  const size_t tab_count = ws().data.tabs.size();
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.arguments.dump());
    EXPECT_EQ(ErrorOf(refusal.tool, refusal.arguments), refusal.error);
  }
  EXPECT_EQ(ws().data.tabs.size(), tab_count);
  EXPECT_EQ(ws().FindTab(tab)->folder_id, "");

  // Moving into the account reopens the page there, under a new id.
  json::Value moved = Call("tarvok_tab_manage", {{"action", "move"}, {"tabId", tab}, {"folderId", browser->account}});
  // The move changes the tab's session and makes a new tab for it, so the steps below must use
  // this id and no longer `tab`.
  const std::string moved_id = json::Str(moved, "tabId", "");
  ASSERT_NE(ws().FindTab(moved_id), nullptr) << moved.dump();
  EXPECT_EQ(moved["folderId"], browser->account);
  EXPECT_EQ(ws().FindTab(moved_id)->folder_id, browser->account);
  EXPECT_EQ(ws().FindTab(moved_id)->url, Url("/first"));

  // A copy under the other space's session.
  json::Value copied =
      Call("tarvok_tab_manage", {{"action", "open_in_account"}, {"tabId", moved_id}, {"spaceId", browser->other}});
  // The answer names the copy as the active tab. The request gave a `spaceId` where the refused
  // one gave nothing, so a space id is enough to name the target session.
  const std::string copy = json::Str(copied, "activeTabId", "");
  ASSERT_NE(ws().FindTab(copy), nullptr) << copied.dump();
  EXPECT_EQ(ws().FindTab(copy)->space_id, browser->other);
  EXPECT_EQ(ws().FindTab(copy)->url, Url("/first"));

  EXPECT_EQ(Call("tarvok_tab_manage", {{"action", "activate"}, {"tabId", in_account}})["activeTabId"], in_account);
  // Compares the view the window really shows, not just the recorded id; the copy in the other
  // space was active until now.
  EXPECT_EQ(c().window()->VisibleContentView(), Runtime(in_account)->view.get());
  json::Value duplicated = Call("tarvok_tab_manage", {{"action", "duplicate"}, {"tabId", in_account}});
  const std::string duplicate = json::Str(duplicated, "activeTabId", "");
  ASSERT_NE(ws().FindTab(duplicate), nullptr);
  EXPECT_NE(duplicate, in_account);
  EXPECT_EQ(ws().FindTab(duplicate)->folder_id, browser->account);

  // Without an address the new-tab page opens at once, whatever waitForLoad
  // says; a folder alone names its space; other text is searched for.
  json::Value blank = Call("tarvok_tab_open", {{"url", " \t\n"}, {"waitForLoad", true}, {"foreground", false}});
  // An address of nothing but whitespace counts as none.
  EXPECT_EQ(json::Obj(blank, "tab")["url"], "tarvok://newtab/") << blank.dump();
  json::Value in_other = Call("tarvok_tab_open", {{"url", Url("/in-other")}, {"folderId", browser->plain_other},
                                                  {"waitForLoad", false}, {"foreground", false}});
  EXPECT_EQ(json::Obj(in_other, "tab")["spaceId"], browser->other) << in_other.dump();
  EXPECT_EQ(json::Obj(in_other, "tab")["folderId"], browser->plain_other);
  json::Value searched =
      Call("tarvok_tab_open", {{"url", "two words"}, {"waitForLoad", false}, {"foreground", false}});
  // Takes the template up to its `%s` and adds the first word only, so the check does not depend
  // on how the space between the words is encoded.
  const std::string expected_search = c().settings().SearchTemplate().substr(0, c().settings().SearchTemplate().find("%s")) + "two";
  EXPECT_EQ(json::Str(json::Obj(searched, "tab"), "url", "").rfind(expected_search, 0), 0u) << searched.dump();

  json::Value closed = Call("tarvok_tab_manage", {{"action", "close"}, {"tabId", duplicate}});
  EXPECT_EQ(closed["closedTabId"], duplicate);
  EXPECT_TRUE(SpinUntil([&] { return ws().FindTab(duplicate) == nullptr; }));

  // A tab whose browser is kept for a running download leaves at once while
  // the browser lives on, and the answer says it has gone.
  const std::string downloading = OpenTab({{"url", Url("/file")}, {"foreground", false}});
  // A plain pointer without a reference of its own; it stays usable after the tab is closed
  // because the runtime entry keeps the view while the download is listed.
  WebKitWebView* kept = Runtime(downloading)->browser.get();
  ASSERT_NE(kept, nullptr);
  DownloadEntry download;
  download.id = 41;
  // The view's address is the key that ties a download to its browser, so the entry has to carry
  // this very pointer for the close to be held back.
  download.browser_id = reinterpret_cast<uintptr_t>(kept);
  c().downloads().AddDownloadForTesting(download);
  json::Value left = Call("tarvok_tab_manage", {{"action", "close"}, {"tabId", downloading}});
  EXPECT_EQ(left["closedTabId"], downloading);
  // `closing` is false because the tab has already left the workspace; only the runtime entry with
  // its view remains.
  EXPECT_EQ(left["closing"], false);
  EXPECT_EQ(ws().FindTab(downloading), nullptr);
  EXPECT_EQ(Runtime(downloading)->browser.get(), kept);
  // The download entry never finishes by itself, so the view is closed by force, and the runtime
  // entry then goes as well.
  c().tabs().ForceCloseBrowser(kept);
  EXPECT_TRUE(SpinUntil([&] { return Runtime(downloading) == nullptr; }));
}

}  // namespace
}  // namespace zelto
