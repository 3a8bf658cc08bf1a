/*
 * Sends fake motion and button events over one X connection, kept only when the server offers
 * XTest; ok() must hold before either method is called.
 */
#include "tests/app/x11_pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tarnix::apptest {

X11Pointer::X11Pointer() {
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display && !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    display = nullptr;
  }
  display_ = display;
}

X11Pointer::~X11Pointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void X11Pointer::move_to(int root_x, int root_y) {
  auto* display = static_cast<Display*>(display_);
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  // Xlib buffers requests, so without a flush the event could sit unsent.
  XFlush(display);
}

void X11Pointer::button(unsigned button, bool pressed) {
  auto* display = static_cast<Display*>(display_);
  XTestFakeButtonEvent(display, button, pressed ? True : False, CurrentTime);
  XFlush(display);
}

}  // namespace tarnix::apptest
