#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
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

// Windows come and go while the tree is walked; Xlib's default handler would
// end the test process on the first request about a window already gone.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Calls `visit` for every mapped window titled `title`, down the whole tree
// (without a window manager, top-level windows are children of the root).
int ForEachWindow(const std::string& title, const std::string& display_name,
                  const std::function<void(Display*, Window)>& visit) {
  XSetErrorHandler(IgnoreXErrors);
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return 0;
  int found = 0;
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    Window window = pending.back();
    pending.pop_back();
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
      pending.insert(pending.end(), children, children + count);
      if (children) XFree(children);
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        TitleOf(display, window) == title) {
      ++found;
      visit(display, window);
    }
  }
  XFlush(display);
  XCloseDisplay(display);
  return found;
}

}  // namespace

bool X11WindowShown(const std::string& title, const std::string& display) {
  return ForEachWindow(title, display, [](Display*, Window) {}) > 0;
}

int CloseX11Windows(const std::string& title, const std::string& display_name) {
  return ForEachWindow(title, display_name, [](Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  });
}

}  // namespace zelto::testing
