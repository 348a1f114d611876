// Keys that WebKit's hidden text view would answer in a web view. WebKit
// keeps a text view of its own inside each web view to turn key presses into
// editing commands, and that view still has its own key bindings: the menu
// key and Shift+F10 would open its editing menu before the page sees them,
// and F7 toggles its cursor, which ends the whole process with an assertion
// because the view is never shown. These bindings are kept from it; the keys
// themselves still reach the window's shortcuts and the page.
#pragma once

#include <gtk/gtk.h>

namespace zelto::engine {

// Guards `view` (a web view, or the developer tools' view) for its whole life.
void GuardHiddenTextViewKeys(GtkWidget* view);

}  // namespace zelto::engine
