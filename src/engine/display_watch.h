// Losing the display: the X server going away (its session ended, the server
// was stopped) ends an application inside the toolkit's own error handler
// unless it is told otherwise. Watching the display instead reports the loss
// once, from the main loop, and lets the process end in its own way.
#pragma once

#include <functional>

namespace zelto::engine {

// After the display is open: `on_lost` runs once on the main loop when the
// connection to the display is lost. Later calls replace it. Does nothing on
// a display that is not X11.
void WatchDisplay(std::function<void()> on_lost);

// Whether the watched display is gone, asking the X server once when no
// loss was seen yet (the server ends the connections of its other clients,
// the web processes, at the same moment, and this process may learn of their
// end first). A web process started without a display dies at once, and
// WebKit ends the whole browser when one does, so nothing starts one then.
// False while no display is watched.
bool DisplayLost();

}  // namespace zelto::engine
