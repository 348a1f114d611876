// The UI commands of the window chrome: sheets, omnibox and suggestions,
// sidebar and peek, find in page, menus, focus and window controls. All
// answer null; what they change reaches the pages by events and pushes.
#include "browser/controller/browser_controller.h"
#include "browser/controller/context_menus.h"
#include "browser/controller/find_session.h"
#include "browser/controller/peek_presenter.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/suggestion_overlay.h"
#include "browser/controller/ui_bridge.h"
#include "browser/controller/window_chrome.h"

namespace zelto {
namespace {

std::string S(const json::Value& request, const char* key) { return json::Str(request, key, ""); }
// A request without a generation reads as 0, which the receiver cannot tell from a 0 that was
// sent.
int32_t Gen(const json::Value& request) { return json::Int(request, "gen", 0); }

// Any other name, the empty one included, falls back to the sidebar, so a misspelt surface opens
// its menu there and raises no error.
UiSurface MenuSurface(const std::string& name) {
  if (name == "toolbar") return UiSurface::kToolbar;
  if (name == "sheet") return UiSurface::kSheet;
  if (name == "peek") return UiSurface::kPeek;
  return UiSurface::kSidebar;
}

}  // namespace

void RegisterWindowCommands(UiCommandTable& table, BrowserController* c) {
  table.Void("sheet.show", [c](const json::Value& r) { c->sheets().ShowSheet(S(r, "mode"), json::Obj(r, "payload")); });
  // The page names the opening it closes: a close that comes late (after a
  // slow request) leaves a sheet opened since alone.
  table.Void("sheet.close", [c](const json::Value& r) {
    // Presence is tested first because Gen alone would read a missing member as 0 and take it for
    // an old opening. With sheet 7 open, a close with gen 6 is ignored, while one without gen
    // closes whatever is open.
    if (json::Get(r, "gen") && Gen(r) != c->sheets().sheet_generation()) return;
    c->sheets().HideSheet(json::Bool(r, "refocus", true));
  });
  // The generation is passed on unchecked here and in the other ready, painted and size messages;
  // of these handlers only sheet.close compares it itself.
  table.Void("sheet.ready", [c](const json::Value& r) { c->sheets().OnSheetReady(Gen(r)); });
  table.Void("sheet.painted", [c](const json::Value& r) { c->sheets().OnSheetPainted(Gen(r)); });
  table.Void("sheet.prepare", [c](const json::Value&) { c->sheets().PrepareSheet(); });

  table.Void("ui.omniboxRect", [c](const json::Value& r) {
    // Missing coordinates become 0, so an empty message sets a rectangle of no size at the origin.
    // The dlX and dlY pair travels as a separate point, outside the rectangle.
    c->chrome().SetOmniboxRect(Rect{json::Int(r, "x", 0), json::Int(r, "y", 0), json::Int(r, "w", 0), json::Int(r, "h", 0)},
                      json::Int(r, "dlX", 0), json::Int(r, "dlY", 0));
  });
  table.Void("ui.tooltip", [c](const json::Value& r) {
    c->chrome().ShowToolbarTip(S(r, "text"), Rect{json::Int(r, "x", 0), json::Int(r, "y", 0), json::Int(r, "w", 0),
                                         json::Int(r, "h", 0)});
  });
  table.Void("omnibox.ready", [c](const json::Value&) { c->chrome().OnOmniboxReady(); });
  table.Void("omnibox.suggest", [c](const json::Value& r) { c->suggestions().OmniboxSuggest(S(r, "text")); });
  table.Void("omnibox.key", [c](const json::Value& r) {
    c->suggestions().OmniboxKey(S(r, "key"), S(r, "text"), json::Bool(r, "alt", false));
  });
  table.Void("suggest.ready", [c](const json::Value& r) { c->suggestions().OnSuggestReady(Gen(r)); });
  table.Void("suggest.size", [c](const json::Value& r) {
    c->suggestions().SetSuggestHeight(Gen(r), json::Int(r, "height", 0));
  });
  table.Void("suggest.close", [c](const json::Value&) { c->suggestions().HideSuggestions(); });

  table.Void("ui.sidebarWidth", [c](const json::Value& r) {
    // A message without a width stands for 240, and "commit" counts only when sent as true.
    c->chrome().SetSidebarWidth(json::Int(r, "width", 240), json::Bool(r, "commit", false));
  });
  table.Void("ui.sidebarVisible", [c](const json::Value& r) { c->chrome().SetSidebarVisible(json::Bool(r, "value", true)); });
  table.Void("ui.peek", [c](const json::Value& r) {
    // Only a boolean true toggles; everything else shows or hides by "value".
    if (json::Bool(r, "toggle", false)) {
      // "value" is not read on this path, so a request that sends both members toggles.
      c->peek().TogglePeek();
    } else {
      // An empty request shows the peek, since "value" defaults to true.
      c->peek().SetPeekVisible(json::Bool(r, "value", true), true);
    }
  });
  table.Void("peek.ready", [c](const json::Value& r) { c->peek().OnPeekReady(Gen(r)); });

  table.Void("find.query", [c](const json::Value& r) {
    // By default a query searches forward and is not a step to the next match; the page has to
    // send "next" for that.
    c->find().FindInPage(S(r, "text"), json::Bool(r, "forward", true), json::Bool(r, "next", false));
  });
  table.Void("find.stop", [c](const json::Value&) { c->find().StopFind(); });

  table.Void("ui.menu", [c](const json::Value& r) {
    // The surface goes along with x and y, which tells ShowItemMenu which page sent the
    // coordinates.
    c->menus().ShowItemMenu(MenuSurface(S(r, "surface")), S(r, "kind"), S(r, "id"), json::Int(r, "x", 0),
                    json::Int(r, "y", 0));
  });
  table.Void("ui.mainMenu", [c](const json::Value& r) { c->menus().ShowMainMenu(json::Int(r, "x", 0), json::Int(r, "y", 0)); });
  table.Void("ui.focusContent", [c](const json::Value&) { c->chrome().FocusContent(); });
  table.Void("ui.focusBack", [c](const json::Value&) {
    // The controller can be without a window, in which case the request is dropped; window.control
    // does the same.
    if (MainWindow* window = c->window()) window->GiveFocusBackAfterToolbarClick();
  });
  table.Void("window.control", [c](const json::Value& r) {
    if (MainWindow* window = c->window()) window->WindowControl(S(r, "action"));
  });
}

}  // namespace zelto
