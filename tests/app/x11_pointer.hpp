#pragma once
// Moves the real X pointer and presses its buttons through XTest, as a user's
// mouse would (kept apart: Xlib's macros clash with C++ headers).

namespace tarnix::apptest {

class X11Pointer {
 public:
  X11Pointer();
  ~X11Pointer();
  X11Pointer(const X11Pointer&) = delete;
  X11Pointer& operator=(const X11Pointer&) = delete;
  bool ok() const { return display_ != nullptr; }
  void move_to(int root_x, int root_y);
  void button(unsigned button, bool pressed);

 private:
  void* display_;
};

}  // namespace tarnix::apptest
