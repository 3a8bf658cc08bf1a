#pragma once
// A mutex for tasks: waiting for it suspends the task instead of blocking a
// worker thread, so it may be held across awaits. First come, first served.
// A task aborted while it waits leaves the queue; one aborted just after the
// lock was handed to it passes the lock on.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/wakeup.hpp"

namespace tarnix::platform {

class AsyncMutex {
 public:
  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* owner) : owner_(owner) {}
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  boost::asio::awaitable<Lock> lock() {
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard guard(mutex_);
      if (!held_) {
        held_ = true;
        co_return Lock(this);
      }
      queue_.push_back(waiter);
    }
    try {
      co_await wait_for(waiter->wakeup);
    } catch (...) {
      std::unique_lock guard(mutex_);
      if (waiter->granted) {
        guard.unlock();
        unlock();
      } else {
        std::erase(queue_, waiter);
      }
      throw;
    }
    co_return Lock(this);
  }

  // Whether some task holds the lock (for tests).
  bool locked() {
    std::lock_guard guard(mutex_);
    return held_;
  }

 private:
  struct Waiter {
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    bool granted = false;
  };

  void unlock() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard guard(mutex_);
      if (queue_.empty()) {
        held_ = false;
        return;
      }
      next = queue_.front();
      queue_.pop_front();
      next->granted = true;
    }
    next->wakeup->fire();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace tarnix::platform
