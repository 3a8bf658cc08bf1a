#pragma once
// Program entry and the application run, plus a small helper the flows use.
// Poisoned locks: Guarded<T> (core/util/guarded.hpp) stops with "poisoned" at
// the caller's location.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnix::desktop {

// The process main function's body: decides about the console (nothing to do
// on Linux: output already goes where the parent sent it) and runs.
int program_entry(int argc, char** argv);

// Reads the start mode, builds the application and runs its event loop until
// it ends; returns the process exit status.
int run(const std::vector<std::string>& args);

// An I/O result as an optional value; the error is dropped.
template <class T, class E>
std::optional<T> io_result_ok(std::expected<T, E> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace tarnix::desktop
