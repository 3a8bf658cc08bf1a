#pragma once

#include <chrono>
#include <thread>

namespace tarnix::testing {

// True once the condition holds, polling it for up to about 20 s.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tarnix::testing
