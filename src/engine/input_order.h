// Keys and clicks reach a web view's page in the order the user made them.
// WebKit hands a view's key presses to its web process one at a time, each
// once the page has finished with the one before, but sends pointer events at
// once; so under load a click that follows fast typing reaches the page ahead
// of the last keys and moves the focus under them. Here a press of the
// primary button first tells the page how many key presses came before it,
// and a script in a world of its own holds the click's effect (the focus it
// moves, the click it makes) until the page has had those keys. A key that is
// not part of a click waits for nothing.
#pragma once

#include <webkit/webkit.h>

namespace zelto::engine {

// Installs the ordering on `view`, whose pages are served to it through
// `manager`. Lasts as long as the view.
void KeepClicksBehindKeys(WebKitWebView* view, WebKitUserContentManager* manager);

// Counts the key press `event` that was handed on to `view`'s page (a key
// the browser kept as a shortcut never reaches it). A modifier pressed alone
// is not counted, on either side.
void NoteKeyPassedToPage(WebKitWebView* view, GdkEvent* event);

}  // namespace zelto::engine
