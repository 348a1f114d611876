// Top-level windows of the X display in $DISPLAY, seen from outside the
// program that owns them, as a window manager would see them.
#pragma once

#include <string>

namespace zelto::testing {

// True when a mapped top-level window has the title `title`. `display` names
// the X display; empty means $DISPLAY.
bool X11WindowShown(const std::string& title, const std::string& display = {});

// Asks every mapped top-level window titled `title` to close, the way a
// window manager's close button does (WM_DELETE_WINDOW). Returns how many
// were asked.
int CloseX11Windows(const std::string& title, const std::string& display = {});

}  // namespace zelto::testing
