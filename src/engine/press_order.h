// Keys reach a web page after the presses that came before them. WebKit
// sends a view's next pointer event to its web process only once the page
// has handled the one before, but a key at once; so when a page is slow with
// a pointer move (a busy handler, a loaded machine), a key typed right after
// a click reaches the page before the press that focuses the field it was
// typed for, and is lost or lands elsewhere. Here a key that comes while a
// press is still on its way is taken from the window and handed to it again,
// in its order, once a script in a world of its own (pages can neither see
// nor stop it) reports that the press reached the page. A press the page
// never reports (in a frame where no script may run) cannot hold keys for
// long: a key waits at most a few seconds after its press. A key with no
// press on its way, and a key the browser kept as a shortcut, wait for
// nothing.
#pragma once

#include <webkit/webkit.h>

namespace zelto::engine {

// Installs the ordering on `view` for its whole life. The view's key
// controllers that match shortcuts must be added before this is called:
// the ordering sees only the keys they let through.
void KeepKeysBehindPresses(WebKitWebView* view);

// True for a key event that was held back and is now coming round again:
// it was matched against the shortcuts the first time.
bool IsHeldKeyComingBack(WebKitWebView* view, GdkEvent* event);

}  // namespace zelto::engine
