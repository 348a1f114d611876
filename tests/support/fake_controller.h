// A stand-in for the browser controller in window and UI-page tests: it
// records what the UI clients and the main window report and answers with
// what the test sets. Header-only; only browser tests include it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/ui/main_window.h"
#include "browser/ui/ui_client.h"

namespace zelto::testing {

// Arrays are indexed by the surface's integer value, and the records are public so that tests read
// them directly. UI closes and window events share one `events` list, which lets a test check
// their order against each other.
class FakeController : public UiDelegate, public WindowDelegate {
 public:
  // UiDelegate
  void OnUiBrowserCreated(UiSurface surface, WebKitWebView* browser) override {
    created.push_back(surface);
    browsers[static_cast<int>(surface)] = browser;
  }
  bool OnUiDoClose(WebKitWebView*) override { return true; }
  void OnUiBeforeClose(WebKitWebView* browser) override {
    events.push_back("ui-closed");
    // Clears the closed view's slot, so a later region report can't hand the window a dangling
    // pointer.
    for (auto& known : browsers) {
      if (known == browser) known = nullptr;
    }
  }
  void OnUiLoadEnd(UiSurface surface, WebKitWebView*) override { ++loads[static_cast<int>(surface)]; }
  bool OnShortcut(const engine::KeyEvent& event) override {
    keys.push_back(event);
    // The key is recorded whether or not it is consumed. With no `consume_key` set, the answer is
    // false.
    return consume_key && consume_key(event);
  }
  void OnDraggableRegions(UiSurface surface, const std::vector<DraggableRegion>& list) override {
    regions[static_cast<int>(surface)] = list;
    ++region_reports;
    // Only the sidebar and toolbar regions go on to a real window, and only once the test has set
    // `window`; the rest are just recorded.
    if (window && (surface == UiSurface::kSidebar || surface == UiSurface::kToolbar)) {
      window->SetDragRegions(browsers[static_cast<int>(surface)], list);
    }
  }
  void OpenUrlFromUi(const std::string& url) override { opened.push_back(url); }
  // The width is read at each call, so a test can change `sidebar_width` and have the next query
  // return the new value.
  UiSize GetUiPreferredSize(UiSurface surface) override {
    if (surface == UiSurface::kSidebar) return {sidebar_width, 1};
    if (surface == UiSurface::kToolbar) return {1, 44};
    return {0, 0};
  }
  void OnUiFocused(UiSurface surface) override { focused.push_back(surface); }

  // WindowDelegate
  void OnWindowReady(GtkWindow*) override { events.push_back("ready"); }
  bool OnWindowCloseRequested() override {
    events.push_back("close-requested");
    // The request is logged before the callback runs; without a callback the answer is true.
    return close_request ? close_request() : true;
  }
  void OnWindowDestroyed() override { events.push_back("destroyed"); }
  void OnWindowResized() override { ++resizes; }
  void OnWindowActivated() override { ++activations; }

  std::vector<UiSurface> created;
  // Borrowed pointers, null until the surface's view is created and again after it closes.
  WebKitWebView* browsers[kUiSurfaceCount] = {};
  int loads[kUiSurfaceCount] = {};
  std::vector<DraggableRegion> regions[kUiSurfaceCount];
  int region_reports = 0;
  std::vector<engine::KeyEvent> keys;
  std::function<bool(const engine::KeyEvent&)> consume_key;
  std::vector<std::string> opened;
  std::vector<UiSurface> focused;
  std::vector<std::string> events;
  std::function<bool()> close_request;
  int sidebar_width = 240;
  int resizes = 0;
  int activations = 0;
  // Not owned. The test sets it, and must clear it if the window goes first while reports can
  // still arrive.
  MainWindow* window = nullptr;
};

}  // namespace zelto::testing
