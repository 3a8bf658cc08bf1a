#pragma once
#include <cstdio>
#include <exception>
#include <mutex>
#include <source_location>
#include <utility>

#include "core/util/fatal.hpp"

namespace tarnix {

// A value behind a mutex. A guard released while an exception unwinds marks the
// value poisoned (its invariants may be broken); any later lock is the fatal
// stop "poisoned", reported at the caller's location, rather than a read of
// half-updated state. This is the program's one poisoning mechanism.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock(std::source_location where = std::source_location::current()) {
    Lock guard(*this);
    if (poisoned_) {
      std::fprintf(stderr, "%s:%u: ", where.file_name(), static_cast<unsigned>(where.line()));
      fatal("poisoned");
    }
    return guard;
  }

  // Runs f with the value locked and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f, std::source_location where = std::source_location::current()) {
    auto guard = lock(where);
    return std::forward<F>(f)(*guard);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace tarnix
