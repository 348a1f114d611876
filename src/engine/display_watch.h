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
//
// The toolkit can be caught inside the call that found the server gone,
// retrying on a connection that will never answer, and then never returns to
// the main loop. So `keep_now` (may be empty) runs at once, inside that call,
// when it was made on the main thread: it keeps what must not be lost, and
// touches nothing of the display. And the process ends on its own, with
// status 0, when it is still there `kLostGraceMs` after the loss.
inline constexpr int kLostGraceMs = 15000;
void WatchDisplay(std::function<void()> on_lost, std::function<void()> keep_now = {});

// Whether the watched display is gone, asking the X server once when no
// loss was seen yet (the server ends the connections of its other clients,
// the web processes, at the same moment, and this process may learn of their
// end first). A web process started without a display dies at once, and
// WebKit ends the whole browser when one does, so nothing starts one then.
// False while no display is watched.
bool DisplayLost();

}  // namespace zelto::engine
