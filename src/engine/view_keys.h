// The menu key and Shift+F10 in a web view: WebKit keeps a text view of its
// own inside each web view, whose built-in editing menu would answer these
// keys before the page sees them. They are left to the page, which opens its
// own menu (or WebKit's page menu).
#pragma once

#include <webkit/webkit.h>

namespace zelto::engine {

void LeaveMenuKeysToPage(WebKitWebView* view);

}  // namespace zelto::engine
