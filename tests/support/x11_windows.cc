/*
 * Finds windows on the X display and asks them to close, clicks them or counts them. Each public
 * call opens its own connection and closes it before returning, so no Window handle outlives a
 * call. Searches by title and process go through ForEachWindow, which walks the tree from the root
 * and hands each match to a callback while the connection is open. The pop-up count looks only at
 * the root's direct children. A display that cannot be opened gives the same answer as one without
 * matching windows.
 */
#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zelto::testing {
namespace {

std::string TitleOf(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length is counted in 32-bit units, so at most 4096 bytes are read. Xlib reports Success
  // for a missing property too and leaves data null, which leads on to the older WM_NAME below.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

long PidOf(Display* display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib hands out format 32 items as longs, even where a long has 64 bits. A window without the
    // property keeps pid 0.
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// Calls `visit` for every mapped window of `pid` titled `title`, down the
// whole tree (without a window manager, top-level windows are children of the
// root).
// Windows come and go during a walk of the tree; Xlib's default answer to a
// vanished window is to end the process.
Display* OpenDisplayForWalk() {
  // Runs once, before the first connection opens. Xlib has one error handler for the whole
  // process, so it stays in force for every other connection as well.
  static bool handler_set = [] {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return true;
  }();
  (void)handler_set;
  return XOpenDisplay(nullptr);
}

int ForEachWindow(const std::string& title, int pid, const std::function<void(Display*, Window)>& visit) {
  Display* display = OpenDisplayForWalk();
  if (!display) return 0;
  int found = 0;
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    // XQueryTree lists children from bottom to top and the last one is taken first, so upper
    // windows and all below them in the tree are visited before lower siblings.
    Window window = pending.back();
    pending.pop_back();
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
      pending.insert(pending.end(), children, children + count);
      if (children) XFree(children);
    }
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped. A window that vanished fails this call
    // and is passed over.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        TitleOf(display, window) == title && PidOf(display, window) == pid) {
      ++found;
      visit(display, window);
    }
  }
  XFlush(display);
  XCloseDisplay(display);
  return found;
}

}  // namespace

bool X11WindowShown(const std::string& title, int pid) {
  return ForEachWindow(title, pid, [](Display*, Window) {}) > 0;
}

int CloseX11Windows(const std::string& title, int pid) {
  return ForEachWindow(title, pid, [](Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    // That client decides what to do, so the window may still be there when this returns.
    XSendEvent(display, window, False, NoEventMask, &event);
  });
}

bool ClickX11WindowMiddle(const std::string& title, int pid) {
  std::string command;
  ForEachWindow(title, pid, [&](Display* display, Window window) {
    XWindowAttributes attributes;
    // Only the first match fills the command; later ones return at once.
    if (!command.empty() || !XGetWindowAttributes(display, window, &attributes)) return;
    // The position is relative to the window: one of 301 by 200 is clicked at 150, 100.
    command = "xdotool mousemove --window " + std::to_string(window) + " " +
              std::to_string(attributes.width / 2) + " " + std::to_string(attributes.height / 2) + " click 1";
  });
  return !command.empty() && std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

int ShownPopupWindows() {
  Display* display = OpenDisplayForWalk();
  if (!display) return 0;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  int shown = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // Both sides must exceed one pixel, so a 200x1 window is not counted.
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.override_redirect && attributes.width > 1 && attributes.height > 1) {
        ++shown;
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return shown;
}

}  // namespace zelto::testing
