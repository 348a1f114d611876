// Extensions in the real window: a fixture extension written by the test is
// added as an unpacked folder; its toolbar button is clicked with the
// pointer (xdotool) and its popup lists the login's tabs, opens one and
// closes on Escape; its background hears the tab loads of its own login
// only, injects script where its host permissions reach and is refused
// elsewhere; its options open in a tab; and removing it in the settings
// takes its button and its background away. A downloaded package is offered
// in the extension sheet, whose Install button installs it, or shows why it
// could not. The cases share one profile; each finds the fixture in place.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "engine/native_menu.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/window_input.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

// Sees every tab's title ("tabs"), may run script on loopback pages by
// address only, and keeps what its tab events said, in a background page
// the test can read.
constexpr char kListerManifest[] = R"({
  "manifest_version": 3, "name": "Tab Lister", "version": "1.0",
  "permissions": ["tabs", "scripting"], "host_permissions": ["http://127.0.0.1/*"],
  "action": {"default_popup": "popup.html", "default_title": "Tab Lister"},
  "options_page": "options.html",
  "background": {"scripts": ["bg.js"]}
})";
constexpr char kListerBackground[] = R"JS(
globalThis.loads = [];
chrome.tabs.onUpdated.addListener((id, info, tab) => {
  if (info.status === 'complete') globalThis.loads.push(tab.url);
});
chrome.action.setBadgeText({text: '7'});
chrome.action.setBadgeBackgroundColor({color: [0, 128, 0, 255]});
)JS";
constexpr char kListerPopup[] =
    "<!doctype html><meta charset=utf-8><style>body{width:260px;margin:8px;font:14px sans-serif}"
    "button{display:block;width:100%;margin:4px 0;padding:6px}</style><div id=list></div><a id=out target=_blank href=OUT>out</a><script src=popup.js></script>";
constexpr char kListerPopupScript[] = R"JS(
chrome.tabs.query({}).then((tabs) => {
  const list = document.getElementById('list');
  for (const tab of tabs) {
    const button = document.createElement('button');
    button.textContent = tab.title || '(no title)';
    button.dataset.tab = String(tab.id);
    button.onclick = () => chrome.tabs.update(tab.id, {active: true}).then(() => window.close());
    list.appendChild(button);
  }
  document.body.dataset.listed = String(tabs.length);
});
)JS";

// Only "activeTab": sees the address of the active tab alone.
constexpr char kQuietManifest[] = R"({
  "manifest_version": 3, "name": "Quiet", "version": "1.0", "permissions": ["activeTab"],
  "background": {"service_worker": "bg.js"}
})";

class ExtensionsLive : public testing::LiveSuite {
 protected:
  static std::string ListerPopup() {
    std::string page = kListerPopup;
    page.replace(page.find("OUT"), 3, site_->Url("127.0.0.1", "/alpha") + "?from-popup");
    return page;
  }
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    site_->Serve("/alpha", "text/html", "<!doctype html><title>Alpha page</title><p id=here>alpha</p>");
    site_->Serve("/beta", "text/html", "<!doctype html><title>Beta page</title><p id=here>beta</p>");
    StartBrowser();
  }


  // Writes an extension's files and adds its folder, as "Add unpacked
  // folder" does; the id, or empty when it was refused.
  static std::string AddExtension(const std::string& name, const std::string& manifest,
                                  const std::map<std::string, std::string>& files) {
    const std::string folder = dir_->Child(name);
    std::filesystem::create_directories(folder);
    testing::WriteFileForTest(folder + "/manifest.json", manifest);
    for (const auto& [file, text] : files) testing::WriteFileForTest(folder + "/" + file, text);
    std::optional<bool> added;
    c().extensions_manager()->AddFolder(folder, [&](ExtensionsManager::Result result) { added = result.ok; });
    SpinUntil([&] { return added.has_value(); });
    for (const core::ExtensionInfo& entry : c().extensions_manager()->entries()) {
      if (entry.dir == folder || std::filesystem::equivalent(entry.dir, folder)) return entry.id;
    }
    return "";
  }
  static WebKitWebView* Background(const std::string& id) {
    WebKitWebView* view = nullptr;
    SpinUntil([&] {
      view = c().extension_runtime()->BackgroundView(id, Space());
      return view && RunScript(view, "return !!globalThis.chrome && document.readyState === 'complete';") == "true";
    });
    return view;
  }
  // A call the extension's own page makes, and its answer.
  static std::string FromBackground(const std::string& id, const std::string& body) {
    return RunScript(Background(id), body);
  }
  static json::Value Call(const std::string& login, const std::string& id, const std::string& method,
                          const json::Value& args) {
    std::optional<json::Value> reply;
    c().ext_tabs().OnExtensionCall(login, id, method, args, [&](const json::Value& value) { reply = value; });
    SpinUntil([&] { return reply.has_value(); });
    return reply.value_or(json::Value());
  }
  static std::string Space() { return c().workspace().data.active_space_id; }
  // The addresses whose loads the fixture's background heard.
  static std::string Loads() {
    return json::Value::parse(FromBackground(lister_, "return JSON.stringify(globalThis.loads);"), nullptr, false)
        .get<std::string>();
  }
  static json::Value Text(const std::string& json_text) { return json::Value::parse(json_text, nullptr, false); }

  // Every case finds both extensions installed, the lister's background
  // listening, and three pages opened after it listened: the alpha page
  // and the beta page of the space, and a page of an account folder. A case
  // that removed the lister gets it back, with the pages opened again.
  void SetUp() override {
    LiveSuite::SetUp();
    if (IsSkipped()) return;
    c().sheets().HideSheet(false);
    const auto installed = [](const std::string& id) {
      return !id.empty() && c().extensions_manager()->registry().Find(id) != nullptr;
    };
    if (installed(lister_) && installed(quiet_) && c().workspace().FindFolder(account_)) return;
    lister_ = AddExtension("lister", kListerManifest,
                           {{"bg.js", kListerBackground},
                            {"popup.html", ListerPopup()},
                            {"popup.js", kListerPopupScript},
                            {"options.html", "<!doctype html><title>Lister options</title><p id=options>options</p>"}});
    if (!installed(quiet_)) {
      quiet_ = AddExtension("quiet", kQuietManifest, {{"bg.js", "chrome.tabs.onUpdated.addListener(() => {});"}});
    }
    ASSERT_FALSE(lister_.empty());
    ASSERT_FALSE(quiet_.empty());
    ASSERT_NE(Background(lister_), nullptr);
    // The listener registration goes out when the page adds its listener.
    ASSERT_TRUE(SpinUntil([&] { return c().ext_tabs().HasListeners(Space(), lister_); }));
    ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/alpha"), "#here"), nullptr);
    alpha_tab_ = c().workspace().active_tab_id();
    if (!c().workspace().FindFolder(account_)) {
      account_ = c().folders().CreateFolder(Space(), "Work", {}, true, "", "", "", "");
    }
    ASSERT_FALSE(account_.empty());
    ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/beta") + "?account", "#here", account_), nullptr);
    ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/beta"), "#here"), nullptr);
    beta_tab_ = c().workspace().active_tab_id();
  }

  inline static std::string lister_;
  inline static std::string account_;
  inline static std::string quiet_;
  inline static std::string alpha_tab_;
  inline static std::string beta_tab_;
};

TEST_F(ExtensionsLive, TabLoadsReachTheBackgroundOfTheSameLoginOnly) {
  // The fixture's pages loaded after the background had added its listener;
  // a tab of an account folder is another login, with a background of its
  // own: the space's background hears nothing of it.
  const std::string alpha = site_->Url("127.0.0.1", "/alpha");
  const std::string beta = site_->Url("127.0.0.1", "/beta");
  EXPECT_TRUE(SpinUntil([&] { return Loads().find("\"" + alpha + "\"") != std::string::npos; })) << Loads();
  EXPECT_TRUE(SpinUntil([&] { return Loads().find("\"" + beta + "\"") != std::string::npos; })) << Loads();
  EXPECT_EQ(Loads().find("?account"), std::string::npos) << Loads();

  // What each extension may see of the same tabs: titles with "tabs", and
  // with "activeTab" alone only the active tab's.
  const json::Value all = Call(Space(), lister_, "tabs.query", {{"query", json::Value::object()}});
  ASSERT_TRUE(all["ok"].is_array());
  std::string titles;
  for (const json::Value& tab : all["ok"]) titles += json::Str(tab, "title") + "|";
  EXPECT_NE(titles.find("Alpha page|"), std::string::npos) << titles;
  EXPECT_EQ(titles.find("?account"), std::string::npos) << titles;
  const json::Value quiet = Call(Space(), quiet_, "tabs.query", {{"query", json::Value::object()}});
  int shown = 0;
  for (const json::Value& tab : quiet["ok"]) shown += tab.contains("title") ? 1 : 0;
  EXPECT_EQ(shown, 1) << quiet.dump();
  EXPECT_EQ(Call(Space(), quiet_, "tabs.query", {{"query", {{"title", "*"}, {"active", true}}}})["ok"].size(), 1u);
}

TEST_F(ExtensionsLive, TheCallsAnswerTheirMessages) {
  const struct {
    const char* id;
    const char* method;
    const char* args;
    const char* reply;
  } cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", "tabs.query", "{}", R"({"error":"Unknown extension"})"},
      {"", "tabs.nothing", "{}", R"({"error":"Not supported in Tarvok: tabs.nothing"})"},
      {"", "tabs.get", R"({"tabId":9999})", R"({"error":"No tab with id: 9999."})"},
      {"", "tabs.inject", R"({"files":["../quiet/bg.js"]})", R"({"error":"Invalid file: ../quiet/bg.js"})"},
      {"", "tabs.inject", R"({"files":["//missing.js"]})", R"({"error":"Could not load file: 'missing.js'."})"},
      {"", "tabs.inject", R"({"code":""})", R"({"error":"Nothing to inject"})"},
      {"", "events.listen", R"({"name":"runtime.onStartup"})", R"({"ok":null})"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.method) + " " + item.args);
    EXPECT_EQ(Call(Space(), *item.id ? item.id : lister_, item.method, json::Value::parse(item.args)),
              json::Value::parse(item.reply));
  }
  // Another login's active tab is none of this login's.
  EXPECT_EQ(Call("no-such-login", lister_, "tabs.get", json::Value::object()), (json::Value{{"error", "No active tab"}}));
}

TEST_F(ExtensionsLive, ScriptRunsWhereTheHostPermissionReachesAndIsRefusedElsewhere) {
  ASSERT_FALSE(lister_.empty());
  c().ActivateTab(beta_tab_, true);
  auto run = [&](const std::string& pattern, const std::string& func) {
    return Text(FromBackground(lister_, "const tabs = await chrome.tabs.query({url: " + json::Value(pattern).dump() + "});"
                                   "if (!tabs.length) return 'no tab';"
                                   "return await chrome.scripting.executeScript({target: {tabId: tabs[0].id}, func: " +
                                       func + ", args: ['!']}).then((r) => JSON.stringify(r), (e) => 'refused: ' + e.message);"));
  };
  EXPECT_EQ(run("http://127.0.0.1/alpha", "(a) => document.title + a"), R"([{"frameId":0,"result":"Alpha page!"}])");

  // The same page by another name lies outside the host permission.
  ASSERT_NE(testing::OpenLivePage(c(), site_->Url("localhost", "/alpha"), "#here"), nullptr);
  EXPECT_EQ(run("http://localhost/*", "() => { document.title = 'changed'; }"), "refused: Cannot access the page");
  EXPECT_EQ(Text(FromBackground(lister_, "return await chrome.tabs.captureVisibleTab().then(() => 'taken',"
                                    " (e) => 'refused: ' + e.message);")),
            "refused: Cannot access the page");
  // Nothing ran in the page.
  EXPECT_EQ(RunScript(c().runtime(c().workspace().active_tab_id())->browser.get(), "return document.title;"),
            "\"Alpha page\"");
}

TEST_F(ExtensionsLive, TheToolbarButtonOpensThePopupThatListsOpensAndCloses) {
  ASSERT_FALSE(lister_.empty());
  c().ActivateTab(alpha_tab_, true);
  WebKitWebView* toolbar = c().ui_browser(UiSurface::kToolbar);
  const std::string button = "[data-id=\"" + lister_ + "\"]";
  // A folder added by hand comes pinned, with the badge its background set.
  ASSERT_TRUE(SpinUntil([&] { return Ui(UiSurface::kToolbar, "return !!document.querySelector('.group.end > " + button + "');") == "true"; }));
  EXPECT_EQ(Ui(UiSurface::kToolbar, "return document.querySelector('" + button + " .ext-badge').textContent;"), "\"7\"");
  const json::Value rect = Text(Ui(
      UiSurface::kToolbar, "const r = document.querySelector('" + button + "').getBoundingClientRect();"
                           "return [Math.round(r.left), Math.round(r.width)];"));
  ASSERT_TRUE(testing::ClickElement(toolbar, ".group.end > " + button));

  WebKitWebView* popup = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    popup = c().popup().view();
    return popup && RunScript(popup, "return !!(document.body && document.body.dataset.listed);") == "true";
  }));
  // Every tab of the login by its title, none of the account's.
  const std::string listed = RunScript(popup, "return [...document.querySelectorAll('button')].map((b) => b.textContent).join('|');");
  EXPECT_NE(listed.find("Alpha page"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Beta page"), std::string::npos) << listed;
  EXPECT_EQ(RunScript(popup, "return document.querySelectorAll('button').length;"),
            std::to_string(c().ext_tabs().LoginTabs(Space()).size()));

  // Below the toolbar, right-aligned with the button, at its content's width.
  graphene_rect_t bounds;
  ASSERT_TRUE(SpinUntil([&] {
    return gtk_widget_compute_bounds(GTK_WIDGET(popup), GTK_WIDGET(toolbar), &bounds) &&
           std::lround(bounds.size.width) != 320;
  }));
  const int toolbar_height = gtk_widget_get_height(GTK_WIDGET(toolbar));
  EXPECT_EQ(std::lround(bounds.origin.y), toolbar_height + 4);
  EXPECT_NEAR(bounds.origin.x + bounds.size.width, rect[0].get<double>() + rect[1].get<double>(), 1.5);
  EXPECT_NEAR(bounds.size.width, 278, 4);

  // All of its content shows: it does not scroll.
  EXPECT_TRUE(SpinUntil([&] {
    return RunScript(popup, "return document.documentElement.scrollHeight <= innerHeight && "
                            "document.documentElement.scrollWidth <= innerWidth;") == "true";
  }));
  testing::LiveScreenshot(c(), "extension_popup");
  // Escape closes it.
  ASSERT_TRUE(testing::PressKeys("Escape"));
  EXPECT_TRUE(SpinUntil([&] { return c().popup().view() == nullptr; }));

  // Unpinned in the settings, it waits in the menu of the extensions button;
  // from there its popup opens a tab and closes itself.
  c().sheets().ShowSheet("settings", {{"section", "extensions"}});
  ASSERT_TRUE(testing::SheetShowsMode(c(), "settings"));
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  ASSERT_TRUE(testing::ClickElement(sheet, "[data-id=\"" + lister_ + "\"] button[name=ext-pin]"));
  ASSERT_TRUE(SpinUntil([&] { return !c().extensions_manager()->registry().Find(lister_)->pinned; }));
  c().sheets().HideSheet(false);
  ASSERT_TRUE(SpinUntil([&] { return Ui(UiSurface::kToolbar, "return !!document.querySelector('.group.end > " + button + "');") == "false"; }));
  ASSERT_TRUE(testing::ClickElement(toolbar, ".ext-menu"));
  std::shared_ptr<engine::NativeMenu> menu;
  ASSERT_TRUE(SpinUntil([&] {
    menu = engine::NativeMenu::OpenMenu();
    return menu && menu->shown();
  }));
  const std::string described = menu->Describe();
  EXPECT_NE(described.find("Tab Lister"), std::string::npos) << described;
  EXPECT_NE(described.find("Manage Extensions"), std::string::npos) << described;
  EXPECT_EQ(described.find("Quiet"), std::string::npos) << described;
  // The menu opens with its first item under the focus; Enter chooses it.
  ASSERT_TRUE(testing::PressKeys("Return"));
  ASSERT_TRUE(SpinUntil([&] {
    popup = c().popup().view();
    return popup && RunScript(popup, "return !!(document.body && document.body.dataset.listed);") == "true";
  }));
  const std::string beta_id = std::to_string(c().ext_tabs().ExtTabId(beta_tab_));
  ASSERT_TRUE(testing::ClickElement(popup, "button[data-tab=\"" + beta_id + "\"]"));
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == beta_tab_; }));
  EXPECT_TRUE(SpinUntil([&] { return c().popup().view() == nullptr; }));
}

TEST_F(ExtensionsLive, APopupsNewWindowBecomesATabAndItsCrashClosesIt) {
  ASSERT_FALSE(lister_.empty());
  auto open_popup = [&] {
    if (!c().popup().view()) c().popup().OpenExtensionPopup(lister_, Rect{400, 4, 28, 28});
    return SpinUntil([&] {
      return c().popup().view() && RunScript(c().popup().view(), "return !!document.getElementById('out');") == "true";
    });
  };
  ASSERT_TRUE(open_popup());
  const size_t tabs = c().workspace().data.tabs.size();
  ASSERT_TRUE(testing::ClickElement(c().popup().view(), "#out"));
  EXPECT_TRUE(SpinUntil([&] {
    const core::Tab* tab = c().workspace().FindTab(c().workspace().active_tab_id());
    return c().workspace().data.tabs.size() == tabs + 1 && tab && tab->url.ends_with("?from-popup");
  }));
  c().popup().CloseExtensionPopup();

  // Sizes are kept within bounds, and a button at the left edge keeps the
  // popup on screen.
  c().popup().OpenExtensionPopup(lister_, Rect{0, 4, 30, 28});
  ASSERT_TRUE(open_popup());
  const struct {
    const char* style;  // of the popup's page, so that it wants another size
    Rect shown;
  } sizes[] = {{"body{width:30px!important}#list{height:1000px}", {8, 0, 120, 600}},
               {"body{width:1000px!important;margin:0!important}#list,#out{display:none}", {8, 0, 800, 40}}};
  WebKitWebView* toolbar = c().ui_browser(UiSurface::kToolbar);
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.style);
    RunScript(c().popup().view(), "const s = document.getElementById('test-style') || document.createElement('style');"
                                "s.id = 'test-style'; s.textContent = " + json::Value(size.style).dump() +
                                "; document.head.appendChild(s); return 1;");
    graphene_rect_t bounds;
    EXPECT_TRUE(SpinUntil([&] {
      return gtk_widget_compute_bounds(GTK_WIDGET(c().popup().view()), GTK_WIDGET(toolbar), &bounds) &&
             std::lround(bounds.size.width) == size.shown.width && std::lround(bounds.size.height) == size.shown.height;
    })) << bounds.size.width << "x" << bounds.size.height;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t origin;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(c().popup().view()), GTK_WIDGET(c().window()->window()), &zero,
                                         &origin));
    EXPECT_NEAR(origin.x, size.shown.x, 1);
  }
  c().popup().CloseExtensionPopup();
  ASSERT_TRUE(open_popup());
  webkit_web_view_terminate_web_process(c().popup().view());
  EXPECT_TRUE(SpinUntil([&] { return c().popup().view() == nullptr; }));
}

// A popup that opens under a resting pointer takes that pointer's first
// click: the tab button under it activates its tab.
TEST_F(ExtensionsLive, APopupTakesAClickOfAPointerAtRest) {
  ASSERT_FALSE(lister_.empty());
  c().ActivateTab(beta_tab_, true);
  GtkWidget* window = GTK_WIDGET(c().window()->window());
  const std::string row = "button[data-tab=\"" + std::to_string(c().ext_tabs().ExtTabId(alpha_tab_)) + "\"]";
  const char* settled = "return document.documentElement.scrollHeight <= innerHeight;";
  json::Value box;
  const auto open = [&] {
    c().popup().OpenExtensionPopup(lister_, Rect{400, 4, 28, 28});
    return SpinUntil([&] {
      WebKitWebView* popup = c().popup().view();
      if (!popup || RunScript(popup, settled) != "true") return false;
      box = Text(RunScript(popup, "const e=document.querySelector('" + row + "');if(!e)return null;"
                                  "const r=e.getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];"));
      return box.is_array() && box.size() == 2;
    });
  };
  // Where the alpha tab's button lies, taken from one opening.
  ASSERT_TRUE(open());
  const graphene_point_t in_popup = GRAPHENE_POINT_INIT(box[0].get<float>(), box[1].get<float>());
  graphene_point_t at;
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(c().popup().view()), window, &in_popup, &at));
  c().popup().CloseExtensionPopup();

  // The pointer rests over the page there when the popup opens.
  ASSERT_TRUE(testing::MovePointerTo(window, at.x, at.y));
  ASSERT_TRUE(open());
  RunScript(c().popup().view(), "await new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(r)));return 1;");
  int code = -1;
  testing::RunCommand("xdotool click 1", &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().active_tab_id() == alpha_tab_; }));
  EXPECT_TRUE(SpinUntil([&] { return c().popup().view() == nullptr; }));
}

TEST_F(ExtensionsLive, OptionsOpenInATabAndRemovingTakesTheButtonAndBackgroundAway) {
  ASSERT_FALSE(lister_.empty());
  c().sheets().ShowSheet("settings", {{"section", "extensions"}});
  ASSERT_TRUE(testing::SheetShowsMode(c(), "settings"));
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  const std::string row = "[data-id=\"" + lister_ + "\"] ";
  // The details name what it asks for.
  ASSERT_TRUE(testing::ClickElement(sheet, row + "button[name=ext-details]"));
  EXPECT_TRUE(SpinUntil([&] {
    return Ui(UiSurface::kSheet, "const d = document.querySelector('#ext-details-" + lister_ +
                                     "'); return d ? d.textContent : '';").find("http://127.0.0.1/*") != std::string::npos;
  }));
  testing::LiveScreenshot(c(), "extension_settings");
  ASSERT_TRUE(testing::ClickElement(sheet, row + "button[name=ext-options]"));
  const std::string options = "chrome-extension://" + lister_ + "/options.html";
  EXPECT_TRUE(SpinUntil([&] {
    const core::Tab* tab = c().workspace().FindTab(c().workspace().active_tab_id());
    const TabRuntime* runtime = tab ? c().runtime(tab->id) : nullptr;
    return tab && tab->url == options && runtime && runtime->browser &&
           RunScript(runtime->browser.get(), "return !!document.getElementById('options');") == "true";
  }));

  c().sheets().ShowSheet("settings", {{"section", "extensions"}});
  ASSERT_TRUE(testing::SheetShowsMode(c(), "settings"));
  ASSERT_TRUE(testing::ClickElement(sheet, row + "button[name=ext-remove]"));
  EXPECT_TRUE(SpinUntil([&] { return c().extensions_manager()->registry().Find(lister_) == nullptr; }));
  EXPECT_EQ(c().extension_runtime()->BackgroundView(lister_), nullptr);
  EXPECT_TRUE(SpinUntil([&] {
    return Ui(UiSurface::kToolbar, "return !!document.querySelector('[data-id=\"" + lister_ + "\"]');") == "false";
  }));
  EXPECT_EQ(Call(Space(), lister_, "tabs.query", json::Value::object()), (json::Value{{"error", "Unknown extension"}}));
}

TEST_F(ExtensionsLive, TheOfferOfADownloadedPackageInstallsItOrSaysWhyNot) {
  WebKitWebView* sheet = c().ui_browser(UiSurface::kSheet);
  const auto sheet_text = [&] {
    return Ui(UiSurface::kSheet, "const p = document.querySelector('.panel-extension'); return p ? p.textContent : '';");
  };
  const std::string good = dir_->Child("Night Reader.zip");
  testing::WriteFileForTest(good, testing::BuildZip({{"manifest.json", R"({"manifest_version": 3, "name": "Night Reader", "version": "2.1"})"}}));
  const auto installed = [&] {
    for (const core::ExtensionInfo& entry : c().extensions_manager()->entries()) {
      if (entry.name == "Night Reader") return true;
    }
    return false;
  };
  ASSERT_FALSE(installed());

  c().extension_installs().OfferExtensionInstall(good);
  ASSERT_TRUE(testing::SheetShowsMode(c(), "extension"));
  EXPECT_NE(sheet_text().find("Night Reader.zip"), std::string::npos) << sheet_text();
  // It opens with Install under the focus, so Enter would confirm it too.
  EXPECT_EQ(Ui(UiSurface::kSheet, "return document.activeElement.classList.contains('ext-install');"), "true");
  testing::LiveScreenshot(c(), "extension_offer");
  EXPECT_FALSE(installed());
  ASSERT_TRUE(testing::ClickElement(sheet, "button.ext-install"));
  EXPECT_TRUE(SpinUntil([&] { return installed(); }));
  EXPECT_TRUE(SpinUntil([&] { return sheet_text().find("Installed “Night Reader”") != std::string::npos; })) << sheet_text();
  // A success reads as one, not in the failure's red.
  EXPECT_EQ(Ui(UiSurface::kSheet,
               "const s = document.querySelector('.ext-install-status');"
               "const failed = document.createElement('p'); failed.className = 'message ext-install-status failed';"
               "s.parentNode.appendChild(failed); const red = getComputedStyle(failed).color; failed.remove();"
               "return s.classList.contains('succeeded') && getComputedStyle(s).color !== red;"),
            "true");
  testing::LiveScreenshot(c(), "extension_installed");
  ASSERT_TRUE(testing::ClickElement(sheet, "button.ext-install-close"));
  EXPECT_TRUE(SpinUntil([&] { return !c().window()->IsSheetVisible(); }));

  // A file that only looks like a package is refused, and the sheet says so.
  const std::string bad = dir_->Child("broken.crx");
  testing::WriteFileForTest(bad, "this is no package");
  const size_t before = c().extensions_manager()->entries().size();
  c().extension_installs().OfferExtensionInstall(bad);
  ASSERT_TRUE(testing::SheetShowsMode(c(), "extension"));
  EXPECT_NE(sheet_text().find("broken.crx"), std::string::npos) << sheet_text();
  ASSERT_TRUE(testing::ClickElement(sheet, "button.ext-install"));
  EXPECT_TRUE(SpinUntil([&] { return sheet_text().find("Extension not installed") != std::string::npos; })) << sheet_text();
  EXPECT_EQ(Ui(UiSurface::kSheet, "return !!document.querySelector('.ext-install-status.failed');"), "true");
  EXPECT_EQ(c().extensions_manager()->entries().size(), before);
  testing::LiveScreenshot(c(), "extension_failed");
  // Escape closes it.
  ASSERT_TRUE(testing::PressKeys("Escape"));
  EXPECT_TRUE(SpinUntil([&] { return !c().window()->IsSheetVisible(); }));
}

}  // namespace
}  // namespace zelto
