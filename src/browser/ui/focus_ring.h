// Tab and Shift+Tab move through the window's regions (the toolbar, the
// sidebar and the page of the active tab) as one ring, the way they move
// through the parts of any one window. Each region is a web view of its own,
// and a page that is tabbed past its last control (or back past its first)
// hands the keyboard to the window, which asks the widgets around the view
// for the next stop. The chrome box made here answers for the whole chrome:
// it gives the keyboard to the next region's view and has that page focus
// its first control (or, going back, its last), so the user lands on a
// control and never on a page with nothing focused.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <optional>

namespace zelto {

enum class RingDirection { kForward, kBackward };

// Which of `count` regions comes next from `current` (none when the focus is
// in none of them, which enters the first region going forward and the last
// going back); none when there is no region at all. The ring wraps.
std::optional<size_t> NextRingRegion(size_t count, std::optional<size_t> current, RingDirection direction);

// A vertical box that holds the chrome. Tab and Shift+Tab focus moves that
// reach it are answered by `on_tab` (true when it has placed the focus);
// other moves, and every move once `on_tab` says false, go as GTK's boxes
// make them.
GtkWidget* NewFocusRingBox(std::function<bool(RingDirection)> on_tab);

// Has the page in `view` focus its first tabbable control (forward) or its
// last one (backward). Runs in a script world of its own, so a page can
// neither see nor stop it; a page without a control keeps the focus on
// itself.
void FocusEdgeControl(WebKitWebView* view, RingDirection direction);

}  // namespace zelto
