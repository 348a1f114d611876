// The print dialog of a page. The engine's own dialog call runs a nested
// main loop until the user answers; this one is a plain window beside the
// browser instead, so nothing else waits while it is open, and the page is
// printed with the user's choices when they confirm.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace zelto::engine {

// Opens the dialog for `view` over `parent` (which may be null) and returns
// the dialog window; it closes itself when answered.
GtkWindow* ShowPrintDialog(WebKitWebView* view, GtkWindow* parent);

}  // namespace zelto::engine
