// The browser's light or dark look, and forced dark mode for web pages,
// driven through the DevTools-protocol facade of each tab browser.
#include "browser/controller/appearance.h"

#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/devtools_calls.h"
#include "browser/platform/platform.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/devtools.h"
#include "browser/ui/main_window.h"
#include "browser/ui/newtab_scheme.h"
#include "core/url_input.h"

namespace zelto {
namespace {

// This dark grey backs only addresses that are neither web pages nor new-tab pages, because
// PageBackground gives web pages the light colour in both looks.
constexpr uint32_t kDarkPageBackground = 0xFF1E1E20;
constexpr uint32_t kLightPageBackground = 0xFFFFFFFF;
constexpr uint32_t kDarkNewTabBackground = 0xFF1D1D1F;
constexpr uint32_t kLightNewTabBackground = 0xFFF2F2EF;

bool IsWebPage(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Stands in where a call's outcome changes nothing here, so a refused override passes silently.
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

Appearance::Appearance(BrowserController& controller) : controller_(controller) {}

// A setting other than "dark" or "system" counts as light. The desktop is asked anew on each call
// and nothing is cached, so callers must reapply the look when the desktop changes.
bool Appearance::DarkAppearance() const {
  const std::string& appearance = controller_.workspace().data.settings.appearance;
  return appearance == "dark" || (appearance == "system" && platform::PrefersDarkMode());
}

// An empty address counts as a new-tab page, and ApplyAppearance relies on this to get the
// window's own background.
uint32_t Appearance::PageBackground(const std::string& url) const {
  const bool dark = DarkAppearance();
  if (url.empty() || newtab::IsNewTabUrl(url)) return dark ? kDarkNewTabBackground : kLightNewTabBackground;
  // A web page that paints no background of its own expects a light one:
  // forced dark darkens it inside the page, never by the view behind it, so
  // no page shows its dark text on a dark view.
  if (IsWebPage(url)) return kLightPageBackground;
  return dark ? kDarkPageBackground : kLightPageBackground;
}

// Sets only colour schemes and backgrounds. The overrides inside the pages are ApplyWebDark's
// part, so a change of look needs both, as in OnSystemAppearanceChanged.
void Appearance::ApplyAppearance() {
  const core::Workspace& workspace = controller_.workspace();
  // The profiles get the setting as stored, "system" included, not the light or dark it resolves
  // to.
  if (SpaceProfiles* profiles = controller_.space_profiles()) profiles->SetColorScheme(workspace.data.settings.appearance);
  if (MainWindow* window = controller_.window()) window->SetContentBackground(PageBackground(""));
  for (const auto& [id, runtime] : controller_.runtimes()) {
    const core::Tab* tab = workspace.FindTab(id);
    if (tab && runtime.view) SetViewBackground(runtime.view.get(), PageBackground(tab->url));
  }
}

// "na" is decided before the exceptions are read, so an exempted site shows "site-off" only while
// forced dark would otherwise apply to it.
std::string Appearance::WebDarkStateFor(const std::string& url) const {
  const core::Settings& settings = controller_.workspace().data.settings;
  if (!DarkAppearance() || settings.web_dark != "auto" || !IsWebPage(url)) return "na";
  const std::string host = core::DisplayHost(url);
  for (const std::string& exception : settings.web_dark_exceptions) {
    // Compared exactly with what DisplayHost returns. ToggleWebDarkForActiveSite stores the result
    // of the same function, and the two must stay alike or stored exceptions would stop matching.
    if (exception == host) return "site-off";
  }
  return "on";
}

// Sends the tab's full state each time instead of a difference, so it can be repeated after any
// change. A tab without a browser is passed over.
void Appearance::ApplyWebDark(const TabRuntime& runtime) {
  const core::Tab* tab = controller_.workspace().FindTab(runtime.id);
  WebKitWebView* browser = runtime.browser.get();
  if (!browser || !tab) return;
  const bool dark = DarkAppearance();
  DevToolsCalls& devtools = controller_.devtools();
  // Sent for every address and in both looks, so going back to light replaces an earlier "dark"
  // preference.
  devtools.DevToolsCall(browser, "Emulation.setEmulatedMedia",
                        json::Value{{"features", json::Value::array({{{"name", "prefers-color-scheme"},
                                                                      {"value", dark ? "dark" : "light"}}})}},
                        Ignore);
  // The probe's verdict outranks the setting: a page found dark by itself is not darkened again,
  // though WebDarkStateFor still reports "on" for it.
  const bool force = WebDarkStateFor(tab->url) == "on" && !runtime.native_dark;
  // In the DevTools protocol, leaving out "enabled" clears the override, whereas false would force
  // automatic darkening off.
  devtools.DevToolsCall(browser, "Emulation.setAutoDarkModeOverride",
                        force ? json::Value{{"enabled", true}} : json::Value::object(), Ignore);
}

void Appearance::ApplyWebDarkAll() {
  for (const auto& [id, runtime] : controller_.runtimes()) ApplyWebDark(runtime);
}

// Chains three asynchronous calls: the frame tree gives the main frame's id, that frame gets an
// isolated world, and the script runs in it. Nothing is asked unless forced dark is "on" for the
// address, so in the light look the last verdict stays as it was.
void Appearance::ProbeNativeDark(const std::string& tab_id) {
  TabRuntime* runtime = controller_.FindRuntime(tab_id);
  const core::Tab* tab = controller_.workspace().FindTab(tab_id);
  if (!runtime || !runtime->browser || !tab || WebDarkStateFor(tab->url) != "on") return;
  // The callbacks share this reference, which keeps the view alive until the last call has
  // answered, even if the tab closes meanwhile.
  engine::GObjectPtr<WebKitWebView> browser = runtime->browser;
  // The answer is taken only for the page it was asked about.
  const uint64_t load = runtime->dark_probe_load;
  // Captures the id and load number, not the runtime, which may be gone when the answer comes. An
  // answer asked for at load 7 is dropped once the record says 8, and one that matches the stored
  // verdict causes no further calls.
  auto answer = [tab_id, load](bool dark) {
    BrowserController* controller = BrowserController::Get();
    if (!controller) return;
    TabRuntime* live = controller->FindRuntime(tab_id);
    if (!live || live->dark_probe_load != load || live->native_dark == dark) return;
    live->native_dark = dark;
    controller->appearance().ApplyWebDark(*live);
    controller->PushState();
  };
  controller_.devtools().DevToolsCall(
      browser.get(), "Page.getFrameTree", json::Value::object(), [browser, answer](bool ok, const json::Value& result) {
        const std::string frame = json::Str(json::Obj(json::Obj(result, "frameTree"), "frame"), "id", "");
        BrowserController* controller = BrowserController::Get();
        // Failing here or in the next step ends the probe without an answer, so native_dark keeps
        // its value.
        if (!ok || frame.empty() || !controller) return;
        controller->devtools().DevToolsCall(
            browser.get(), "Page.createIsolatedWorld",
            json::Value{{"frameId", frame}, {"worldName", "zelto-dark-probe"}},
            [browser, answer](bool ok, const json::Value& result) {
              const json::Value* id = json::Get(result, "executionContextId");
              BrowserController* controller = BrowserController::Get();
              if (!ok || !id || !id->is_number() || id->get<double>() < 0 || !controller) return;
              // The contextId keeps the script in the isolated world. Without a declared dark
              // scheme, a body background of rgb(30, 30, 32) gives about 0.12, below 0.35, so the
              // page is dark; rgb(128, 128, 128) gives about 0.50 and is not.
              controller->devtools().DevToolsCall(browser.get(), "Runtime.evaluate",
                                                  json::Value{{"expression", kProbeScript},
                                                              {"contextId", static_cast<int32_t>(id->get<double>())},
                                                              {"returnByValue", true}},
                                                  [answer](bool ok, const json::Value& result) {
                                                    const json::Value* value =
                                                        json::Get(json::Obj(result, "result"), "value");
                                                    // Unlike the earlier steps, a failed evaluation or a
                                                    // result that is not a boolean answers false, so the
                                                    // page is treated as light.
                                                    answer(ok && value && value->is_boolean() && value->get<bool>());
                                                  });
            });
      });
}

void Appearance::OnSystemAppearanceChanged() {
  ApplyAppearance();
  ApplyWebDarkAll();
  controller_.PushState();
}

// Changes the list even while the browser is light or forced dark is off; the exception then takes
// effect once forced dark applies.
void Appearance::ToggleWebDarkForActiveSite() {
  core::Workspace& workspace = controller_.workspace();
  const core::Tab* tab = workspace.FindTab(workspace.active_tab_id());
  if (!tab || !IsWebPage(tab->url)) return;
  const std::string host = core::DisplayHost(tab->url);
  std::vector<std::string>& exceptions = workspace.data.settings.web_dark_exceptions;
  auto found = std::find(exceptions.begin(), exceptions.end(), host);
  // A host is added only when absent, so toggling makes no duplicates and erasing the one found
  // entry is enough.
  if (found == exceptions.end()) {
    exceptions.push_back(host);
  } else {
    exceptions.erase(found);
  }
  // Applied to all tabs, since others may show the same site.
  ApplyWebDarkAll();
  controller_.ScheduleSave();
  controller_.PushState();
}

// Removes every entry equal to `host`, which must be in the form DisplayHost gives. An unknown
// host leaves the list alone but still saves and pushes the state.
void Appearance::RemoveWebDarkException(const std::string& host) {
  std::erase(controller_.workspace().data.settings.web_dark_exceptions, host);
  ApplyWebDarkAll();
  controller_.ScheduleSave();
  controller_.PushState();
}

}  // namespace zelto
