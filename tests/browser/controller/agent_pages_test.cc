// An agent reads and drives pages through the running browser's MCP server
// with the official client: snapshots that number a page's controls, its own
// scripts, waits, clicks, fills, key presses and screenshots, on loopback
// fixture pages whose own scripts record what reached them. One browser
// start serves every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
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

// Every event a field or button sees goes into `seen`, with whether it was
// trusted, so the test reads what the page's own script saw.
constexpr char kLoginPage[] = R"HTML(<!doctype html><title>Login</title>
<h1>Sign in</h1>
<form id=f method=post action=/submit>
<label for=user>User name</label><input id=user name=user placeholder="you@example.com">
<input id=pass name=pass type=password placeholder=Password value=preset-secret>
<select id=plan name=plan><option value=free>Free plan</option><option value=pro>Pro plan</option></select>
<label><input id=remember name=remember type=checkbox> Remember me</label>
<button id=go type=submit>Sign in</button>
</form>
<p style="display:none">hidden words <a href=/nowhere>hidden link</a></p>
<a href=/tiny style="display:inline-block;width:1px;height:1px;overflow:hidden">tiny</a>
<iframe srcdoc="<button>inside frame</button>"></iframe>
<script>
window.seen = [];
for (const type of ['input', 'change', 'keydown', 'keypress', 'keyup', 'pointerdown', 'mousedown', 'pointerup',
                    'mouseup', 'click', 'submit']) {
  document.addEventListener(type, (event) => seen.push(type + ':' + (event.target.id || event.target.tagName) +
      (event.keyCode ? ':' + event.keyCode : '')), true);
}
</script>)HTML";

// The fixed geometry gives the tests exact numbers: the button spans x 100 to 300 and y 100 to
// 160, so its centre is (200, 130). `#far` starts at y 3000, and the 6000px body leaves room to
// scroll it to the middle of the view.
constexpr char kClicksPage[] = R"HTML(<!doctype html><title>Clicks</title><body style="height:6000px">
<button id=b style="position:absolute;left:100px;top:100px;width:200px;height:60px">Press here</button>
<div id=far style="position:absolute;top:3000px;left:10px;width:100px;height:40px" onclick="seen.push('far')">Far away</div>
<script>
window.seen = [];
for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick', 'contextmenu',
                    'auxclick']) {
  document.getElementById('b').addEventListener(type, () => seen.push(type));
}
</script>)HTML";

// `#late` appears 500 ms after the script runs, which gives a wait something to wait for, while
// `#empty` is in the document from the start but has no area.
constexpr char kLaterPage[] = R"HTML(<!doctype html><title>Later</title><p>waiting</p>
<div id=empty style="width:0;height:0"></div>
<script>setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'arrived';
document.body.appendChild(p); }, 500);</script>)HTML";

// Top half pure red, bottom half pure blue, whatever the view's size.
constexpr char kColoursPage[] = R"HTML(<!doctype html><title>Colours</title>
<style>html,body{margin:0;height:100%} div{height:50%}</style>
<div style="background:#ff0000"></div><div style="background:#0000ff"></div>)HTML";

testing::AgentBrowser* browser = nullptr;

class AgentPagesTest : public testing::AgentBrowserTest {
 protected:
  // Records a failed start in `setup_error` instead of asserting here. The site has to be serving
  // before Start, because the workspace handed over already holds a tab on its `/home` address.
  static void SetUpTestSuite() {
    if (browser) return;
    browser = new testing::AgentBrowser;
    // Set before the early return below, so `setup_error` can be reached through `shared` even
    // when no browser was started.
    shared = browser;
    testing::TestDisplay();
    browser->setup_error = testing::PrivateNetworkNamespaceError();
    if (!browser->setup_error.empty() || !std::getenv("DISPLAY")) return;
    browser->site = std::make_unique<testing::TestSite>();
    testing::TestSite& site = *browser->site;
    site.Serve("/login", "text/html", kLoginPage);
    site.Serve("/clicks", "text/html", kClicksPage);
    site.Serve("/later", "text/html", kLaterPage);
    site.Serve("/colours", "text/html", kColoursPage);
    std::string long_page = "<!doctype html><title>Long</title>";
    // Every 25th block is a heading, from 0 to 575, which makes 24 headings and 576 paragraphs.
    // The empty divs and runs of spaces give the text extraction whitespace to deal with in both
    // the short and the full readings.
    for (int i = 0; i < 600; ++i) {
      const std::string n = std::to_string(i);
      long_page += i % 25 == 0 ? "<h2>Part " + n + "</h2><div></div><div></div>"
                               : "<p>line " + n + " <a href=/l" + n + ">link " + n + "</a>  and   more</p>";
    }
    site.Serve("/long", "text/html", long_page);
    site.Answer("/strict", 200, "text/html", "<!doctype html><title>Strict</title><p>no eval here",
               {{"Content-Security-Policy", "script-src 'self'"}});
    core::Workspace workspace;
    const std::string home = workspace.AddTab(workspace.data.active_space_id, site.Url("127.0.0.1", "/home"), "", "");
    workspace.SetActiveTab(home);
    workspace.data.settings.onboarded = true;
    browser->setup_error = browser->Start(workspace);
  }

  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
    shared = nullptr;
  }

  // What the page's own script evaluates `expression` to.
  static json::Value PageValue(const std::string& tab, const std::string& expression) {
    json::Value evaluated = Call("tarvok_page_eval", {{"tabId", tab}, {"expression", expression}});
    EXPECT_EQ(evaluated["ok"], true) << evaluated.dump();
    return evaluated["result"];
  }
  // Waits until the page's `seen` list holds `count` entries, then gives it.
  static json::Value SeenOnceThere(const std::string& tab, size_t count) {
    // Each poll replaces `seen`, so after a 10 second timeout the last list read is returned and
    // the caller's comparison shows what was missing. The test is `>=`, so surplus events end the
    // wait as well and then fail an exact comparison.
    json::Value seen;
    SpinUntil([&] {
      seen = PageValue(tab, "window.seen");
      return seen.is_array() && seen.size() >= count;
    }, 10000);
    return seen;
  }
  static std::string OpenTab(const std::string& path) {
    json::Value opened = Call("tarvok_tab_open", {{"url", Url(path)}, {"foreground", false}});
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    return json::Str(opened, "tabId", "");
  }
  // The ref of the first listed element with `member` equal to `value`.
  static int RefOf(const json::Value& snapshot, const std::string& member, const std::string& value) {
    // Refs count from 1, so the 0 returned after the recorded failure cannot name a real element.
    for (const json::Value& element : json::Arr(snapshot, "elements")) {
      if (json::Str(element, member.c_str(), "") == value) return json::Int(element, "ref", 0);
    }
    ADD_FAILURE() << "no element with " << member << " " << value << " in " << snapshot.dump();
    return 0;
  }
};

TEST_F(AgentPagesTest, AnAgentSignsInByRefsAndThePasswordNeverReachesIt) {
  const std::string tab = OpenTab("/login");
  // Each tool answer passed through `keep` is appended here, and the end of the test searches the
  // lot for both passwords. A new call whose answer could leak one has to go through `keep` to be
  // covered.
  std::string answers;
  auto keep = [&](const json::Value& answer) {
    answers += answer.dump();
    return answer;
  };
  json::Value snapshot = keep(Call("tarvok_page_snapshot", {{"tabId", tab}}));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["title"], "Login");
  EXPECT_EQ(snapshot["url"], Url("/login"));
  EXPECT_EQ(snapshot["tabId"], tab);
  EXPECT_EQ(snapshot["sessionId"], ws().data.active_space_id);
  // The heading as Markdown; hidden, one-pixel and framed controls are not
  // listed, and numbers have no gaps.
  EXPECT_EQ(json::Str(snapshot, "content", "").rfind("# Sign in\n", 0), 0u) << snapshot["content"];
  EXPECT_EQ(json::Str(snapshot, "content", "").find("hidden"), std::string::npos);
  // A reference into `snapshot`, read again when the second snapshot is compared with the first,
  // so `snapshot` must not be reassigned in between.
  const json::Value& elements = snapshot["elements"];
  // The five are the name field, the password field, the select, the checkbox and the button, in
  // document order, so index 0 carries ref 1 and index 4 ref 5.
  ASSERT_EQ(snapshot["elementCount"], 5) << snapshot.dump();
  for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i]["ref"], i + 1);
  EXPECT_EQ(elements[0]["label"], "User name");
  EXPECT_EQ(elements[0]["placeholder"], "you@example.com");
  EXPECT_EQ(elements[1]["placeholder"], "Password");
  // The page presets this field's value, so the missing member shows that the value is withheld,
  // not that there was none.
  EXPECT_FALSE(elements[1].contains("value"));
  EXPECT_EQ(elements[3]["checked"], false);
  EXPECT_EQ(elements[3]["value"], "on");
  EXPECT_FALSE(elements[4].contains("value"));
  EXPECT_NE(json::Str(snapshot, "content", "").find("[ref=2 input: Password]"), std::string::npos);
  EXPECT_EQ(PageValue(tab, "document.getElementById('go').dataset.tarvokRef"), "5");

  const int user = RefOf(snapshot, "placeholder", "you@example.com");
  const int pass = RefOf(snapshot, "type", "password");
  const int plan = RefOf(snapshot, "tag", "select");
  const int remember = RefOf(snapshot, "type", "checkbox");
  const int go = RefOf(snapshot, "text", "Sign in");
  json::Value filled = keep(Call("tarvok_page_fill", {{"tabId", tab}, {"ref", user}, {"value", "ada"}}));
  EXPECT_EQ(filled, json::Value({{"ok", true}, {"tabId", tab}, {"tag", "input"}, {"value", "ada"}}));
  json::Value secret = keep(Call("tarvok_page_fill", {{"tabId", tab}, {"ref", pass}, {"value", "s3cret"}}));
  // For a password field `masked` takes the place of `value`; comparing the whole object also
  // rules out the text turning up under some other member.
  EXPECT_EQ(secret, json::Value({{"ok", true}, {"tabId", tab}, {"tag", "input"}, {"masked", true}}));
  json::Value chosen =
      keep(Call("tarvok_page_action", {{"tabId", tab}, {"action", "select_option"}, {"ref", plan}, {"text", "Pro"}}));
  // `Pro` is neither the option's value `pro` nor its full text `Pro plan`, so the match is looser
  // than an exact comparison.
  EXPECT_EQ(chosen["selectedValue"], "pro");
  EXPECT_EQ(chosen["selectedText"], "Pro plan");
  json::Value ticked = keep(Call("tarvok_page_click", {{"tabId", tab}, {"ref", remember}}));
  EXPECT_EQ(ticked["alreadyClicked"], true);
  // A second click would untick the box again, so this also shows that the click took effect once
  // and not twice.
  EXPECT_EQ(PageValue(tab, "document.getElementById('remember').checked"), true);

  // The filled password is neither listed, nor shown, nor found by its text.
  json::Value again = keep(Call("tarvok_page_snapshot", {{"tabId", tab}}));
  ASSERT_EQ(again["elementCount"], 5);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(again["elements"][i]["tag"], elements[i]["tag"]);
  EXPECT_EQ(again["elements"][0]["value"], "ada");
  EXPECT_FALSE(again["elements"][1].contains("value"));
  EXPECT_EQ(keep(Call("tarvok_page_click", {{"tabId", tab}, {"text", "s3cret"}}))["error"],
            "Target element not found on page");
  // The label text matches without regard to case, and `clear` set to false appends to what is
  // there: `ada` plus `!` gives `ada!`.
  json::Value by_label = keep(Call("tarvok_page_fill", {{"tabId", tab}, {"text", "user name"}, {"value", "!"},
                                                        {"clear", false}}));
  EXPECT_EQ(by_label["value"], "ada!");

  // The page saw what a user's typing makes, and the submit reaches the
  // site with every value.
  const json::Value seen = PageValue(tab, "window.seen");
  for (const char* expected : {"input:user", "change:user", "input:pass", "change:pass", "change:plan",
                               "pointerdown:remember", "click:remember"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected << " in " << seen.dump();
  }
  // Other cases submit the same form to the same site, so the wait compares with a count taken
  // before the click.
  const int submits = site().Count("/submit");
  keep(Call("tarvok_page_click", {{"tabId", tab}, {"ref", go}}));
  ASSERT_TRUE(SpinUntil([&] { return site().Count("/submit") > submits; }, 10000));
  // Form encoding turns the `!` into `%21`. The body also proves that the real password was filled
  // in, although no answer shows it.
  EXPECT_EQ(site().Find("/submit")->body, "user=ada%21&pass=s3cret&plan=pro&remember=on");
  EXPECT_EQ(answers.find("s3cret"), std::string::npos) << answers;
  EXPECT_EQ(answers.find("preset-secret"), std::string::npos);
}

TEST_F(AgentPagesTest, EnterSubmitsAFilledFieldsFormAndKeysReachTheFocusedElement) {
  const std::string tab = OpenTab("/login");
  json::Value filled = Call("tarvok_page_fill", {{"tabId", tab}, {"selector", "#user"}, {"value", "bob"},
                                                 {"pressEnter", true}});
  EXPECT_EQ(filled["value"], "bob");
  // A submit from another case may already be recorded, so the wait is for a body that begins with
  // `user=bob`; `user` is the form's first field.
  ASSERT_TRUE(SpinUntil([&] { return site().Find("/submit") && site().Find("/submit")->body.find("user=bob") == 0; },
                        10000));

  const std::string second = OpenTab("/login");
  Call("tarvok_page_action", {{"tabId", second}, {"action", "focus"}, {"selector", "#pass"}});
  EXPECT_EQ(PageValue(second, "document.activeElement.id"), "pass");
  // Without a target the fill goes to the focused field.
  Call("tarvok_page_fill", {{"tabId", second}, {"value", "typed"}});
  EXPECT_EQ(PageValue(second, "document.getElementById('pass').value"), "typed");
  json::Value pressed = Call("tarvok_page_action", {{"tabId", second}, {"action", "press_key"}, {"key", "Escape"}});
  EXPECT_EQ(pressed["key"], "Escape");
  // The page adds `:keyCode` to an entry only when the code is not zero, so these bare names show
  // that the presses carry a key code of 0. Being the last two entries, they also show that no
  // keypress event came between.
  const json::Value seen = PageValue(second, "window.seen.slice(-2)");
  EXPECT_EQ(seen, json::Value({"keydown:pass", "keyup:pass"}));

  struct Case {
    json::Value arguments;
    std::string error;
  } cases[] = {
      {{{"action", "hover"}, {"selector", "#nothing"}}, "Target element not found"},
      {{{"action", "dance"}, {"selector", "#go"}}, "Unknown page action: dance"},
      {{{"action", "select_option"}, {"selector", "#plan"}, {"value", "gold"}}, "Option not found: gold"},
  };
  for (Case& test : cases) {
    SCOPED_TRACE(test.arguments.dump());
    test.arguments["tabId"] = second;
    EXPECT_EQ(ErrorOf("tarvok_page_action", test.arguments), test.error);
  }
  EXPECT_EQ(ErrorOf("tarvok_page_fill", {{"tabId", second}, {"selector", "#nothing"}, {"value", "x"}}),
            "Input element not found");
}

TEST_F(AgentPagesTest, EvaluationsTakeStatementsAsAConsoleDoesAlsoWhereThePageForbidsEval) {
  const std::string open_tab = OpenTab("/later");
  const std::string strict_tab = OpenTab("/strict");
  // The strict page's own policy does forbid eval.
  EXPECT_EQ(PageValue(strict_tab, "(() => { try { eval('1'); return 'allowed'; } catch (e) { return e.name; } })()"),
            "EvalError");
  // Each row has either a value or an `error_part`; a null `error_part` marks a row that must
  // succeed. Statement lists give the value of their last statement that has one: the loop adds 0,
  // 1, 2 and 3 and yields 6, and `var nothing = 1;` has no value and yields null.
  struct Case {
    const char* source;
    json::Value value;
    const char* error_part;
  } cases[] = {
      {"var x = 1; x + 1", 2, nullptr},
      {"var words = ['a', 'b'];\nwords.push('c');\nwords.join('-') // the last line", "a-b-c", nullptr},
      {"if (document.title) { 'titled' } else { 'untitled' }", "titled", nullptr},
      {"for (var i = 0, sum = 0; i < 4; ++i) sum += i;", 6, nullptr},
      {"var nothing = 1;", nullptr, nullptr},
      {"throw new Error('stopped on purpose')", nullptr, "stopped on purpose"},
      {"var broken = ;", nullptr, "SyntaxError"},
      // Expressions keep their meaning: an object, an awaited promise.
      {"{a: 1}", json::Value({{"a", 1}}), nullptr},
      {"Promise.resolve(40).then(v => v + 2)", 42, nullptr},
  };
  // Both tabs run the same rows, so a way of evaluating that needs the page's permission for eval
  // would fail on the strict one. The first row's `var x` has to remain as a global for the check
  // after the rows.
  for (const std::string& tab : {open_tab, strict_tab}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(tab + ": " + test.source);
      if (test.error_part) {
        EXPECT_NE(ErrorOf("tarvok_page_eval", {{"tabId", tab}, {"expression", test.source}}).find(test.error_part),
                  std::string::npos);
      } else {
        EXPECT_EQ(PageValue(tab, test.source), test.value);
      }
    }
    // A statement list runs in the page's own world.
    EXPECT_EQ(PageValue(tab, "typeof x"), "number");
  }
}

TEST_F(AgentPagesTest, ASnapshotsTextIsTheStartOfTheWholePagesText) {
  // The reading stops once the answer is full; what it gives is still the
  // start of the text that reading all of the page gives.
  const std::string tab = OpenTab("/long");
  const std::string whole = json::Str(Call("tarvok_page_snapshot", {{"tabId", tab}, {"maxLength", 100000}}), "content");
  // The longest part asked for below is 8000, so a text above 10000 makes sure that each limit
  // really cuts something off.
  ASSERT_GT(whole.size(), 10000u);
  for (int length : {500, 777, 8000}) {
    SCOPED_TRACE(length);
    const json::Value part = Call("tarvok_page_snapshot", {{"tabId", tab}, {"maxLength", length}});
    EXPECT_EQ(json::Str(part, "content"), whole.substr(0, static_cast<size_t>(length)));
  }
}

TEST_F(AgentPagesTest, ClicksReachListenersInTheOrderOfAUsersClick) {
  const std::string tab = OpenTab("/clicks");
  json::Value clicked = Call("tarvok_page_click", {{"tabId", tab}, {"text", "press HERE "}});
  EXPECT_EQ(clicked["tag"], "button");
  // The answer names the point clicked, the middle of the button: 100 + 200/2 = 200 and 100 + 60/2
  // = 130.
  EXPECT_EQ(clicked["x"], 200);
  EXPECT_EQ(clicked["y"], 130);
  EXPECT_EQ(SeenOnceThere(tab, 5), json::Value({"pointerdown", "mousedown", "pointerup", "mouseup", "click"}));

  // `events` is the exact list, in order. A right click makes `contextmenu` and `auxclick` and no
  // `click`; a double click is two full sequences and then `dblclick`, 5 + 5 + 1 = 11 entries. The
  // last row gives both a point on the button and the selector `#far`, and the events arriving at
  // the button show that the point wins.
  struct Case {
    json::Value arguments;
    json::Value events;
  } cases[] = {
      {{{"selector", "#b"}, {"button", "right"}},
       {"pointerdown", "mousedown", "contextmenu", "pointerup", "mouseup", "auxclick"}},
      {{{"selector", "#b"}, {"doubleClick", true}},
       {"pointerdown", "mousedown", "pointerup", "mouseup", "click", "pointerdown", "mousedown", "pointerup",
        "mouseup", "click", "dblclick"}},
      {{{"x", 150}, {"y", 110.5}, {"selector", "#far"}}, {"pointerdown", "mousedown", "pointerup", "mouseup", "click"}},
  };
  for (Case& test : cases) {
    SCOPED_TRACE(test.arguments.dump());
    PageValue(tab, "window.seen = []");
    test.arguments["tabId"] = tab;
    json::Value result = Call("tarvok_page_click", test.arguments);
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(SeenOnceThere(tab, test.events.size()), test.events);
  }
  // At a point nothing is scrolled and only the point is answered.
  EXPECT_EQ(Call("tarvok_page_click", {{"tabId", tab}, {"x", 150}, {"y", 110.5}}),
            json::Value({{"ok", true}, {"tabId", tab}, {"tag", "button"}, {"x", 150}, {"y", 110.5}}));
  // The document is 6000px tall, so a scroll would have shown here; this covers the earlier row
  // that named `#far` next to a point as well.
  EXPECT_EQ(PageValue(tab, "window.scrollY"), 0);

  // A far element is scrolled to the middle before it is clicked.
  json::Value far = Call("tarvok_page_click", {{"tabId", tab}, {"selector", "#far"}});
  EXPECT_EQ(PageValue(tab, "window.seen.includes('far')"), true);
  // The middle of `#far` is at 3000 + 40/2 = 3020, so centring it scrolls to 3020 minus half the
  // view's height. In a view 800 high that is 2620, and the bound holds for views lower than 2040.
  EXPECT_GT(PageValue(tab, "window.scrollY").get<double>(), 2000);
  // `y` is relative to the view, not the document, so it is half the view's height; the tolerance
  // of 1 absorbs rounding.
  EXPECT_NEAR(json::Num(far, "y", 0), PageValue(tab, "innerHeight / 2").get<double>(), 1.0);

  // An `x` without a `y` does not count as a point, so this call has no target at all.
  EXPECT_EQ(ErrorOf("tarvok_page_click", {{"tabId", tab}, {"x", 5}}),
            "Provide at least one target: `ref`, `selector`, `text`, or `(x, y)`");
  EXPECT_EQ(ErrorOf("tarvok_page_click", {{"tabId", tab}, {"ref", 999}}), "Target element not found on page");
  EXPECT_EQ(ErrorOf("tarvok_page_click", {{"tabId", "nope"}, {"selector", "#b"}}), "No tab found with id: nope");
}

TEST_F(AgentPagesTest, WaitsEvaluationsAndScrollingAnswerWhatThePageDid) {
  const std::string tab = OpenTab("/later");
  // Has to be read before the page's 500 ms timer fires; it shows that the wait below starts with
  // the element still missing.
  EXPECT_EQ(PageValue(tab, "document.getElementById('late')"), nullptr);
  json::Value arrived = Call("tarvok_page_wait", {{"tabId", tab}, {"selector", "#late"}, {"text", "arrived"}});
  EXPECT_EQ(arrived, json::Value({{"ok", true}, {"ready", true}, {"readyState", "complete"}, {"tabId", tab},
                                  {"title", "Later"}, {"url", Url("/later")}}));
  // A wait whose condition never holds runs to its full `timeoutMs`, so the limits are short. A
  // malformed selector is reported as a script error instead of as a timeout.
  struct Case {
    json::Value arguments;
    std::string error_part;
  } cases[] = {
      {{{"selector", "#never"}, {"timeoutMs", 300}}, "Timed out waiting for page condition"},
      // A box without size is not there yet.
      {{{"selector", "#empty"}, {"timeoutMs", 100}}, "Timed out waiting for page condition"},
      {{{"urlIncludes", "/elsewhere"}, {"timeoutMs", 100}}, "Timed out waiting for page condition"},
      {{{"selector", "[[bad"}, {"timeoutMs", 100}}, "SyntaxError"},
  };
  for (Case& test : cases) {
    SCOPED_TRACE(test.arguments.dump());
    test.arguments["tabId"] = tab;
    EXPECT_NE(ErrorOf("tarvok_page_wait", test.arguments).find(test.error_part), std::string::npos);
  }

  EXPECT_EQ(PageValue(tab, "new Promise(resolve => setTimeout(() => resolve({a: [1, 'x']}), 20))"),
            json::Value({{"a", {1, "x"}}}));
  EXPECT_EQ(Call("tarvok_page_eval", {{"tabId", tab}, {"expression", "undefined"}}),
            json::Value({{"ok", true}, {"result", nullptr}, {"tabId", tab}}));
  EXPECT_NE(ErrorOf("tarvok_page_eval", {{"tabId", tab}, {"expression", "(() => { throw new Error('boom'); })()"}})
                .find("boom"),
            std::string::npos);
  EXPECT_EQ(ErrorOf("tarvok_page_eval", {{"tabId", tab}}), "Missing 'expression'");
  EXPECT_NE(ErrorOf("tarvok_page_snapshot", {{"tabId", tab}, {"selector", "[[bad"}}).find("SyntaxError"),
            std::string::npos);

  // Makes the short page taller than the view, without which the scroll steps below would have
  // nowhere to go.
  PageValue(tab, "document.body.style.height = '5000px'");
  // The rows build on one another and must stay in this order: the default step goes from 0 to
  // 550, `up` by 100 comes back to 450, then `bottom` and `top`. `expected` is a script expression
  // because the bottom depends on the view's height.
  struct Scroll {
    json::Value arguments;
    std::string expected;
  } scrolls[] = {
      {json::Value::object(), "550"},
      {{{"direction", "up"}, {"amount", 100}}, "450"},
      {{{"direction", "bottom"}}, "document.documentElement.scrollHeight - innerHeight"},
      {{{"direction", "top"}}, "0"},
  };
  for (Scroll& scroll : scrolls) {
    SCOPED_TRACE(scroll.arguments.dump());
    scroll.arguments["tabId"] = tab;
    scroll.arguments["action"] = "scroll";
    // No `expected` expression reads the scroll position, so it makes no difference which of the
    // two calls is evaluated first.
    EXPECT_EQ(Call("tarvok_page_action", scroll.arguments)["scrollY"], PageValue(tab, scroll.expected));
  }
}

// The colour of the decoded image's pixel, as 0xRRGGBB.
uint32_t PixelAt(GdkTexture* texture, int x, int y) {
  const int width = gdk_texture_get_width(texture);
  // GDK downloads a texture as 32-bit ARGB in native byte order, so one pixel fits one guint32 and
  // a row takes width * 4 bytes.
  std::vector<guint32> pixels(static_cast<size_t>(width) * gdk_texture_get_height(texture));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), static_cast<size_t>(width) * 4);
  // Pixels lie row by row: in an image 800 wide, (5, 5) is index 5 * 800 + 5 = 4005. The mask
  // drops the alpha byte.
  return pixels[static_cast<size_t>(y) * width + x] & 0xffffff;
}

TEST_F(AgentPagesTest, ScreenshotsOfBackgroundTabsDecodeAtTheViewsSize) {
  const std::string active = ws().active_tab_id();
  const std::string tab = OpenTab("/colours");
  const Rect content = c().window()->ContentBounds();

  json::Value png = Answer("tarvok_page_screenshot", {{"tabId", tab}, {"format", "png"}});
  ASSERT_EQ(json::Arr(png, "content").size(), 2u) << png.dump().substr(0, 400);
  const json::Value& text = png["content"][0];
  const json::Value& image = png["content"][1];
  EXPECT_EQ(text["text"], "{\"mimeType\":\"image/png\",\"ok\":true,\"tabId\":\"" + tab + "\"}");
  EXPECT_EQ(image["mimeType"], "image/png");
  const std::string bytes = DecodeBase64(json::Str(image, "data", ""));
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GdkTexture* texture = gdk_texture_new_from_bytes(data, nullptr);
  g_bytes_unref(data);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(gdk_texture_get_width(texture), content.width);
  EXPECT_EQ(gdk_texture_get_height(texture), content.height);
  // Lossless: the page's colours come back exactly.
  EXPECT_EQ(PixelAt(texture, 5, 5), 0xff0000u);
  EXPECT_EQ(PixelAt(texture, content.width - 5, content.height - 5), 0x0000ffu);
  g_object_unref(texture);
  EXPECT_EQ(ws().active_tab_id(), active);

  // The default is JPEG; a file outside the browser's data is written with
  // the image's bytes, directories and all.
  const std::string path = browser->dir.Child("shots/new/page.jpg");
  json::Value jpeg = Answer("tarvok_page_screenshot", {{"tabId", tab}, {"quality", 5}, {"savePath", path}});
  EXPECT_EQ(jpeg["result"], json::Value({{"mimeType", "image/jpeg"}, {"ok", true}, {"savePath", path},
                                         {"saved", true}, {"tabId", tab}}));
  const std::string jpeg_bytes = DecodeBase64(json::Str(jpeg["content"][1], "data", ""));
  EXPECT_EQ(jpeg_bytes.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(core::ReadFile(path).value_or(""), jpeg_bytes);

  // Paths that could touch the browser's own files are refused untouched.
  const std::string mcp_json = browser->dir.Child("data/mcp.json");
  const std::string before = core::ReadFile(mcp_json).value_or("");
  // The link makes `link/new-dir/x.png` a path that lies in the data directory only once links are
  // resolved, and its `new-dir` does not exist, so the check has to resolve the part that does
  // exist.
  std::filesystem::create_symlink(browser->dir.Child("data"), browser->dir.Child("link"));
  struct Refusal {
    std::string path;
    std::string reason;
  } refusals[] = {
      {mcp_json, "savePath is inside the browser's data directory"},
      {browser->dir.Child("link/new-dir/x.png"), "savePath is inside the browser's data directory"},
      {browser->dir.Child("data/../data/mcp.json"), "savePath is inside the browser's data directory"},
      {"relative/shot.png", "savePath must be an absolute path"},
      {browser->dir.Child("shots"), "savePath names a directory"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.path);
    json::Value refused = Call("tarvok_page_screenshot", {{"tabId", tab}, {"savePath", refusal.path}});
    // A refused path does not fail the call: the screenshot itself succeeded, and `saved` and
    // `saveError` tell what became of the file.
    EXPECT_EQ(refused["ok"], true);
    EXPECT_EQ(refused["saved"], false);
    EXPECT_EQ(refused["saveError"], refusal.reason);
  }
  EXPECT_EQ(core::ReadFile(mcp_json).value_or(""), before);
  EXPECT_FALSE(std::filesystem::exists(browser->dir.Child("data/new-dir")));
  // The browser runs inside this process, so a relative path taken as it stands would have been
  // created under the test's own working directory.
  EXPECT_FALSE(std::filesystem::exists("relative"));

  EXPECT_EQ(ErrorOf("tarvok_page_screenshot", {{"tabId", "nope"}}), "No tab found with id: nope");
  EXPECT_EQ(ErrorOf("tarvok_page_screenshot", {{"tabId", ""}}), "Tab browser not ready");

  // Whitespace and surplus padding are skipped, and characters outside the standard alphabet give
  // no bytes. `YQ==` holds Y = 24 and Q = 16, which make 24 * 64 + 16 = 1552; dropping the 4 spare
  // bits leaves 97, the letter a.
  struct Decoding {
    const char* text;
    const char* bytes;
  } decodings[] = {{"YWJj", "abc"}, {"YW Jj\n", "abc"}, {"YWJj====", "abc"}, {"YQ==", "a"}, {"-_*", ""}};
  for (const Decoding& decoding : decodings) EXPECT_EQ(DecodeBase64(decoding.text), decoding.bytes) << decoding.text;
}

}  // namespace
}  // namespace zelto
