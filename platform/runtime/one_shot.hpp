#pragma once
// A channel for a single value. A sender dropped without sending reads as "no
// value". The deadline form resumes at the deadline at the latest; an answer
// that is present by then wins over the time-out.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/wakeup.hpp"

namespace tarnix::platform {

namespace detail {
template <class T>
struct OneShotShared {
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;  // sent or dropped
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // False when a value was already sent or the sender is empty.
  bool send(T value) {
    if (!shared_) return false;
    {
      std::lock_guard guard(shared_->mutex);
      if (shared_->closed) return false;
      shared_->value.emplace(std::move(value));
      shared_->closed = true;
    }
    shared_->wakeup->fire();
    shared_.reset();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    {
      std::lock_guard guard(shared_->mutex);
      shared_->closed = true;
    }
    shared_->wakeup->fire();
    shared_.reset();
  }
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}

  // The value, or none when the sender was dropped without one.
  boost::asio::awaitable<std::optional<T>> receive() {
    co_await wait_for(shared_->wakeup);
    co_return take();
  }

  // As receive, but resumes at the deadline of the clock at the latest.
  boost::asio::awaitable<std::optional<T>> receive_until(Clock& clock, Clock::TimePoint deadline) {
    auto timer = clock.call_at(deadline, [w = std::weak_ptr<Wakeup>(shared_->wakeup)] {
      if (auto wakeup = w.lock()) wakeup->fire();
    });
    struct CancelTimer {
      Clock& clock;
      Clock::TimerId id;
      ~CancelTimer() { clock.cancel_timer(id); }
    } cancel_timer{clock, timer};
    co_await wait_for(shared_->wakeup);
    co_return take();
  }

  // The value if it is there now (blocking callers and tests).
  std::optional<T> try_take() { return take(); }

 private:
  std::optional<T> take() {
    std::lock_guard guard(shared_->mutex);
    std::optional<T> value = std::move(shared_->value);
    shared_->value.reset();
    return value;
  }
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto shared = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace tarnix::platform
