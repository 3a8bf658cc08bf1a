/*
 * Finds the process behind the focused X window by climbing from that window to its top-level
 * ancestor and reading a property there. Both methods use the constructor's connection unchecked,
 * so ok() must hold first.
 */
#include "tests/app/x11_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnix::apptest {

X11Focus::X11Focus() : display_(XOpenDisplay(nullptr)) {}

X11Focus::~X11Focus() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

long X11Focus::focused_pid() {
  auto* display = static_cast<Display*>(display_);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window top = focus;
  // With root > frame > field and the focus on field, top moves to frame and stops, since frame's
  // parent is the root.
  while (XQueryTree(display, top, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (pid_atom != None &&
      XGetWindowProperty(display, top, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1) {
    // Xlib returns 32-bit format items as longs, even where a long has 64 bits.
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

void X11Focus::clear_focus() {
  auto* display = static_cast<Display*>(display_);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the request, so the focus is already cleared on return.
  XSync(display, False);
}

}  // namespace tarnix::apptest
