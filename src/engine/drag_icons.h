// The picture that follows the pointer while something is dragged is a
// window of its own above everything else. Now and then WebKit does not
// finish a drag of a page's selected text that is let go over the page
// itself (where nothing takes it), and that window stayed on the screen, an
// empty box above pages, sheets and menus, until the next drag replaced it.
// Here every drag picture still shown a moment after the last mouse button
// was let go is taken off the screen.
#pragma once

namespace zelto::engine {

// Starts watching the drag pictures of the whole program; once is enough,
// and a second call does nothing.
void HideStaleDragIcons();

}  // namespace zelto::engine
