// The developer tools of a page in a window of their own. The engine's
// inspector asks to be shown; this puts its view into a plain top-level
// window with the given title and size, and closes the inspector when the
// user closes the window.
#pragma once

#include <webkit/webkit.h>

#include <string>

namespace zelto::engine {

// Shows `inspector`'s view in a new window of the given size (GTK cannot
// place top-level windows, so only the size is applied), at least 480 x 320,
// and answers true; false when the inspector has no view to show.
bool ShowInspectorWindow(WebKitWebInspector* inspector, const std::string& title, int width, int height);

}  // namespace zelto::engine
