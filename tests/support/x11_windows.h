// Top-level windows of the X display in $DISPLAY, seen from outside the
// program that owns them, as a window manager would see them.
#pragma once

#include <string>
#include <sys/types.h>

namespace zelto::testing {

// Windows are picked by title and by the process that owns them (the
// _NET_WM_PID property), so tests running side by side on one display never
// touch each other's windows.

// True when a mapped window of process `pid` has the title `title`.
bool X11WindowShown(const std::string& title, int pid);

// Asks every mapped window of process `pid` titled `title` to close, the way
// a window manager's close button does (WM_DELETE_WINDOW). Returns how many
// were asked.
int CloseX11Windows(const std::string& title, int pid);

// Clicks button 1 (xdotool) in the middle of the first mapped window of
// process `pid` titled `title`; false when there is none or xdotool failed.
bool ClickX11WindowMiddle(const std::string& title, int pid);

// How many windows the display shows above all others without a window
// manager's say (menus, pop-ups, drag pictures: X's override-redirect
// windows), larger than the 1x1 helper windows GTK keeps out of sight. Only
// meaningful on a display of the test's own.
int ShownPopupWindows();

}  // namespace zelto::testing
