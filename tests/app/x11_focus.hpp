#pragma once
// Reads and clears the X input focus (kept apart: Xlib's macros clash with C++ headers).

namespace tarnix::apptest {

class X11Focus {
 public:
  X11Focus();
  ~X11Focus();
  bool ok() const { return display_ != nullptr; }
  // The _NET_WM_PID of the top-level window holding the input focus, 0 for none.
  long focused_pid();
  void clear_focus();

 private:
  void* display_;
};

}  // namespace tarnix::apptest
