#pragma once
// The one waiting primitive of the runtime: a flag that fires once, and an
// awaitable that resumes the task when it fires or when the task is aborted.
// Sleeping, one-shot answers and blocking-pool jobs are built on it.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnix::platform {

namespace asio = boost::asio;

class Wakeup {
 public:
  using Resume = std::move_only_function<void(boost::system::error_code)>;

  // The first call wins; later calls do nothing.
  void fire(boost::system::error_code ec = {}) {
    Resume resume;
    {
      std::lock_guard guard(mutex_);
      if (fired_) return;
      fired_ = true;
      result_ = ec;
      if (!resume_) return;
      resume = std::move(*resume_);
      resume_.reset();
    }
    resume(ec);
  }

  bool fired() {
    std::lock_guard guard(mutex_);
    return fired_;
  }

  // Registers the continuation, or runs it at once when already fired.
  void on_fire(Resume resume) {
    boost::system::error_code ec;
    {
      std::lock_guard guard(mutex_);
      if (!fired_) {
        resume_ = std::move(resume);
        return;
      }
      ec = result_;
    }
    resume(ec);
  }

 private:
  std::mutex mutex_;
  bool fired_ = false;
  boost::system::error_code result_;
  std::optional<Resume> resume_;
};

// Completes when the wakeup fires; an abort of the awaiting task fires it with
// operation_aborted, which the awaiting coroutine receives as an exception.
template <class Token>
auto async_wait_wakeup(std::shared_ptr<Wakeup> wakeup, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [wakeup](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Wakeup>(wakeup)](asio::cancellation_type) {
            if (auto w = weak.lock()) w->fire(asio::error::operation_aborted);
          });
        }
        wakeup->on_fire([handler = std::move(handler), slot, executor](boost::system::error_code ec) mutable {
          // Resume on the task's own executor, never on the firing thread.
          asio::post(executor, [handler = std::move(handler), slot, ec]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(ec);
          });
        });
      },
      token);
}

inline asio::awaitable<void> wait_for(std::shared_ptr<Wakeup> wakeup) {
  co_await async_wait_wakeup(std::move(wakeup), asio::use_awaitable);
}

}  // namespace tarnix::platform
