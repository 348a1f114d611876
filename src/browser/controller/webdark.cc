// Forced dark mode for web pages: while the browser is dark, web pages get
// the dark colour-scheme preference and light pages are darkened, unless the
// user exempted their site or a probe after each load finds the page dark by
// itself. Driven through the DevTools-protocol facade of each tab browser.
#include "browser/controller/browser_controller.h"
#include "browser/controller/devtools_calls.h"
#include "browser/tabs/devtools.h"
#include "core/url_input.h"

namespace zelto {
namespace {

bool IsWebPage(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

void Ignore(bool, const json::Value&) {}

// True when the page declares a dark colour scheme or paints a dark
// background of its own (the body's, else the root's when the body's is
// missing or transparent). Runs in a world of its own, so the page cannot
// see it or change what it reads.
constexpr char kProbeScript[] =
    "(()=>{const d=document,r=d.documentElement,b=d.body;"
    "const m=d.querySelector('meta[name=\"color-scheme\"]');"
    "if(m&&/dark/.test(m.content||''))return true;"
    "for(const e of [r,b]){if(e&&/dark/.test(getComputedStyle(e).colorScheme||''))return true;}"
    "const bg=(e)=>{if(!e)return null;const c=getComputedStyle(e).backgroundColor||'';"
    "const n=(c.match(/[\\d.]+/g)||[]).map(Number);if(n.length<3)return null;"
    "if(n.length>3&&n[3]===0)return null;return n;};"
    "const c=bg(b)||bg(r);if(!c)return false;"
    "return (0.299*c[0]+0.587*c[1]+0.114*c[2])/255<0.35;})()";

}  // namespace

std::string BrowserController::WebDarkStateFor(const std::string& url) const {
  const core::Settings& settings = workspace_.data.settings;
  if (!DarkAppearance() || settings.web_dark != "auto" || !IsWebPage(url)) return "na";
  const std::string host = core::DisplayHost(url);
  for (const std::string& exception : settings.web_dark_exceptions) {
    if (exception == host) return "site-off";
  }
  return "on";
}

void BrowserController::ApplyWebDark(TabRuntime& runtime) {
  const core::Tab* tab = workspace_.FindTab(runtime.id);
  WebKitWebView* browser = runtime.browser.get();
  if (!browser || !tab) return;
  const bool dark = DarkAppearance();
  devtools_->DevToolsCall(browser, "Emulation.setEmulatedMedia",
               json::Value{{"features", json::Value::array({{{"name", "prefers-color-scheme"},
                                                             {"value", dark ? "dark" : "light"}}})}},
               Ignore);
  const bool force = WebDarkStateFor(tab->url) == "on" && !runtime.native_dark;
  devtools_->DevToolsCall(browser, "Emulation.setAutoDarkModeOverride",
               force ? json::Value{{"enabled", true}} : json::Value::object(), Ignore);
}

void BrowserController::ApplyWebDarkAll() {
  for (auto& [id, runtime] : runtimes_) ApplyWebDark(runtime);
}

void BrowserController::ProbeNativeDark(const std::string& tab_id) {
  TabRuntime* runtime = FindRuntime(tab_id);
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!runtime || !runtime->browser || !tab || WebDarkStateFor(tab->url) != "on") return;
  engine::GObjectPtr<WebKitWebView> browser = runtime->browser;
  // The answer is taken only for the page it was asked about.
  const uint64_t load = runtime->dark_probe_load;
  auto answer = [tab_id, load](bool dark) {
    BrowserController* controller = BrowserController::Get();
    if (!controller) return;
    TabRuntime* live = controller->FindRuntime(tab_id);
    if (!live || live->dark_probe_load != load || live->native_dark == dark) return;
    live->native_dark = dark;
    controller->ApplyWebDark(*live);
    controller->PushState();
  };
  devtools_->DevToolsCall(browser.get(), "Page.getFrameTree", json::Value::object(),
               [browser, answer](bool ok, const json::Value& result) {
                 const std::string frame = json::Str(json::Obj(json::Obj(result, "frameTree"), "frame"), "id", "");
                 BrowserController* controller = BrowserController::Get();
                 if (!ok || frame.empty() || !controller) return;
                 controller->devtools().DevToolsCall(
                     browser.get(), "Page.createIsolatedWorld",
                     json::Value{{"frameId", frame}, {"worldName", "zelto-dark-probe"}},
                     [browser, answer](bool ok, const json::Value& result) {
                       const json::Value* id = json::Get(result, "executionContextId");
                       BrowserController* controller = BrowserController::Get();
                       if (!ok || !id || !id->is_number() || id->get<double>() < 0 || !controller) return;
                       controller->devtools().DevToolsCall(browser.get(), "Runtime.evaluate",
                                    json::Value{{"expression", kProbeScript},
                                                {"contextId", static_cast<int32_t>(id->get<double>())},
                                                {"returnByValue", true}},
                                    [answer](bool ok, const json::Value& result) {
                                      const json::Value* value = json::Get(json::Obj(result, "result"), "value");
                                      answer(ok && value && value->is_boolean() && value->get<bool>());
                                    });
                     });
               });
}

void BrowserController::OnSystemAppearanceChanged() {
  ApplyAppearance();
  ApplyWebDarkAll();
  PushState();
}

void BrowserController::ToggleWebDarkForActiveSite() {
  const core::Tab* tab = workspace_.FindTab(workspace_.active_tab_id());
  if (!tab || !IsWebPage(tab->url)) return;
  const std::string host = core::DisplayHost(tab->url);
  std::vector<std::string>& exceptions = workspace_.data.settings.web_dark_exceptions;
  auto found = std::find(exceptions.begin(), exceptions.end(), host);
  if (found == exceptions.end()) {
    exceptions.push_back(host);
  } else {
    exceptions.erase(found);
  }
  ApplyWebDarkAll();
  ScheduleSave();
  PushState();
}

void BrowserController::RemoveWebDarkException(const std::string& host) {
  std::erase(workspace_.data.settings.web_dark_exceptions, host);
  ApplyWebDarkAll();
  ScheduleSave();
  PushState();
}

}  // namespace zelto
