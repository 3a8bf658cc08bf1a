#pragma once
// Program entry and the application run, plus two small helpers the flows use.

#include <cstdio>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "core/util/fatal.hpp"

namespace tarnix::desktop {

// The process main function's body: decides about the console (nothing to do
// on Linux: output already goes where the parent sent it) and runs.
int program_entry(int argc, char** argv);

// Reads the start mode, builds the application and runs its event loop until
// it ends; returns the process exit status.
int run(const std::vector<std::string>& args);

// A lock result that reports a mutex poisoned by an earlier failure.
struct Poisoned {};

// The guard of a successfully taken lock; a poisoned one is the fatal stop
// "poisoned", reported at the caller's location.
template <class Guard>
Guard expect_unpoisoned(std::expected<Guard, Poisoned> lock,
                        std::source_location where = std::source_location::current()) {
  if (!lock) {
    std::fprintf(stderr, "%s:%u: ", where.file_name(), static_cast<unsigned>(where.line()));
    fatal("poisoned");
  }
  return std::move(*lock);
}

// The same with one fixed location in the sync flows.
template <class Guard>
Guard expect_sync_state_unpoisoned(std::expected<Guard, Poisoned> lock) {
  if (!lock) {
    std::fprintf(stderr, "sync state: ");
    fatal("poisoned");
  }
  return std::move(*lock);
}

// An I/O result as an optional value; the error is dropped.
template <class T, class E>
std::optional<T> io_result_ok(std::expected<T, E> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace tarnix::desktop
