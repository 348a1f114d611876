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

}  // namespace zelto::engine
