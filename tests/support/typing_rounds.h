// Fast typing in the real window for live tests: one xdotool run types,
// clicks and types on while the browser's main loop keeps running, as a
// person types without waiting for the screen; and the two rounds a fast
// typist meets most (type into a field, click the next one, type on; open a
// tab with Ctrl+T and type an address at once). Used by the suites with and
// without a window manager. Header-only, since only the controller's tests
// link the controller.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/sheet_presenter.h"
#include "core/json.h"
#include "support/engine_test_support.h"
#include "support/live_window.h"
#include "support/test_site.h"
#include "support/window_input.h"

namespace zelto::testing {

// Keeps every processor of the machine busy while it lives: twice as many
// spinning threads as there are processors, so the browser's processes wait
// for their turn as they do on a heavily loaded machine, and events that can
// overtake each other on the way to a page get the chance to.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyMachine() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Runs xdotool with `args` and spins the main loop until it has ended, so
// the browser takes every event the moment the X server delivers it.
inline bool RunXdotoolLive(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"xdotool"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, nullptr)) {
    return false;
  }
  int status = -1;
  bool done = false;
  g_child_watch_add(pid, +[](GPid, gint code, gpointer data) {
    auto* result = static_cast<std::pair<bool*, int*>*>(data);
    *result->second = code;
    *result->first = true;
  }, new std::pair<bool*, int*>(&done, &status));
  SpinUntil([&] { return done; }, 60000);
  return done && g_spawn_check_wait_status(status, nullptr);
}

// Where the centre of the element `selector` matches in `view` lies in the
// X window of the view's top level, or nothing while it is not drawn.
struct WindowPoint {
  int x = 0, y = 0;
  bool found = false;
};

inline WindowPoint ElementInWindow(WebKitWebView* view, const std::string& selector) {
  const json::Value box = json::Value::parse(
      RunScript(view, "const e=document.querySelector(" + Quoted(selector) +
                          ");if(!e)return null;const r=e.getBoundingClientRect();"
                          "return r.width>0?[r.left+r.width/2,r.top+r.height/2]:null;"),
      nullptr, false);
  if (!box.is_array() || box.size() != 2) return {};
  GtkWidget* widget = GTK_WIDGET(view);
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return {};
  const graphene_point_t point = GRAPHENE_POINT_INIT(box[0].get<float>(), box[1].get<float>());
  graphene_point_t in_native;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native)) return {};
  double surface_x = 0, surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  return {static_cast<int>(in_native.x + surface_x), static_cast<int>(in_native.y + surface_y), true};
}

// The xdotool words that move the pointer to `point` of `view`'s window and
// click there.
inline std::vector<std::string> ClickWords(GtkWidget* view, const WindowPoint& point) {
  return {"mousemove", "--window", std::to_string(XWindowOf(view)), std::to_string(point.x), std::to_string(point.y),
          "click", "1"};
}

// Each field of a form typed into in turn: a click into the field, then its
// text at xdotool's own speed, the next click right after the last key.
struct FieldText {
  std::string selector;
  std::string text;
};

inline bool TypeIntoFields(WebKitWebView* view, const std::vector<FieldText>& fields) {
  std::vector<std::string> words;
  for (const FieldText& field : fields) {
    const WindowPoint point = ElementInWindow(view, field.selector);
    if (!point.found) return false;
    for (std::string& word : ClickWords(GTK_WIDGET(view), point)) words.push_back(std::move(word));
    words.insert(words.end(), {"type", "--args", "1", field.text});
  }
  return RunXdotoolLive(words);
}

// The values of the fields, in order, as a JSON array text.
inline std::string FieldValues(WebKitWebView* view, const std::vector<FieldText>& fields) {
  json::Value selectors = json::Value::array();
  for (const FieldText& field : fields) selectors.push_back(field.selector);
  return RunScript(view, "return " + selectors.dump() + ".map((s)=>document.querySelector(s)?.value ?? null);");
}

inline std::string ExpectedValues(const std::vector<FieldText>& fields) {
  json::Value values = json::Value::array();
  for (const FieldText& field : fields) values.push_back(field.text);
  return values.dump();
}

// Opens the proxy node form of the settings sheet, with empty fields.
inline bool OpenNodeForm(BrowserController& c) {
  c.sheets().ShowSheet("settings", json::Value{{"section", "proxies"}});
  if (!SheetShowsMode(c, "settings")) return false;
  WebKitWebView* sheet = c.ui_browser(UiSurface::kSheet);
  auto has = [&](const char* selector) {
    return RunScript(sheet, std::string("return !!document.querySelector('") + selector + "');") == "true";
  };
  if (!SpinUntil([&] { return has("#node-add"); })) return false;
  if (!has("#node-form") && !ClickElement(sheet, "#node-add")) return false;
  return SpinUntil([&] { return has("#node-form"); });
}

// Fifty rounds of typing into the node form's fields, each field clicked
// right after the last key of the one before; how many rounds left a letter
// in the wrong field (each is also reported as a failure).
inline int MisplacedTypingRounds(BrowserController& c, int rounds) {
  WebKitWebView* sheet = c.ui_browser(UiSurface::kSheet);
  const std::vector<FieldText> fields = {{"#node-form input[name=name]", "Local SOCKS"},
                                         {"#node-form input[name=server]", "127.0.0.1"},
                                         {"#node-form input[name=port]", "1080"}};
  const std::string expected = ExpectedValues(fields);
  int misplaced = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    RunScript(sheet,
              "for(const i of document.querySelectorAll('#node-form input[type=text]')){i.value='';"
              "i.dispatchEvent(new Event('input',{bubbles:true}));}document.activeElement?.blur();return 1;");
    EXPECT_TRUE(TypeIntoFields(sheet, fields));
    SpinUntil([&] { return FieldValues(sheet, fields) == expected; }, 5000);
    const std::string got = FieldValues(sheet, fields);
    EXPECT_EQ(got, expected);
    if (got != expected) ++misplaced;
  }
  return misplaced;
}

// One round of Ctrl+T, an address typed at once and Enter: empty when the
// site was asked for exactly `target`, else what it was asked for instead
// (a load of what the address was cut to) and where the active tab went.
inline std::string OpenTypedAddressInNewTab(BrowserController& c, TestSite& site, const std::string& target) {
  const size_t before = site.requests().size();
  const std::string address = "127.0.0.1:" + std::to_string(site.port()) + target;
  if (!RunXdotoolLive({"key", "ctrl+t", "type", "--args", "1", address, "key", "Return"})) return "xdotool failed";
  const bool loaded = SpinUntil([&] {
    const auto& requests = site.requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].target == target) return true;
    }
    return false;
  }, 8000);
  if (loaded) return "";
  std::string asked;
  for (size_t i = before; i < site.requests().size(); ++i) asked += " " + site.requests()[i].target;
  return "asked for [" + asked + " ], the tab shows " + ActiveTabUrl(c);
}

// Fifty rounds of Ctrl+T and an address; how many did not load it. Each
// round closes the tab it opened, so the window never holds fifty.
inline int WrongTypedAddressRounds(BrowserController& c, TestSite& site, int rounds) {
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::string before = c.workspace().active_tab_id();
    const std::string problem = OpenTypedAddressInNewTab(c, site, "/typed-" + std::to_string(round));
    EXPECT_EQ(problem, "");
    if (!problem.empty()) ++wrong;
    const std::string opened = c.workspace().active_tab_id();
    if (opened != before) c.CloseTab(opened, true);
  }
  return wrong;
}

}  // namespace zelto::testing
