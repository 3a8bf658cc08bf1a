#pragma once
#include <string_view>

namespace tarnix {

// Prints the message to standard error and aborts. Used where continuing would
// risk the user's data or keys (a poisoned lock, a failing random generator).
[[noreturn]] void fatal(std::string_view message);

}  // namespace tarnix
