// Where the mouse pointer is over a top-level window, asked of the display
// server at the moment of the call (no event needs to have arrived).
#pragma once

#include <gtk/gtk.h>

namespace zelto::engine {

// The pointer's position in the coordinates of the window's child widget
// (the window's content, below any frame GTK draws itself), when the
// pointer is over the window's surface; false otherwise, leaving `x` and
// `y` untouched.
bool PointerInWindow(GtkWindow* window, int* x, int* y);

}  // namespace zelto::engine
