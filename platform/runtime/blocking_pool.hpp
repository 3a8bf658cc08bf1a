#pragma once
// The pool for blocking work (file I/O, sealing, key derivation, network),
// awaited from a task. A job that throws ends without a result.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/runtime/wakeup.hpp"

namespace tarnix::platform {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() { join(); }

  template <class F>
  void post(F&& job) {
    boost::asio::post(pool_, std::forward<F>(job));
  }
  // Waits for the queued jobs to finish; no new job may be posted afterwards.
  void join() {
    std::call_once(joined_, [this] { pool_.wait(); });
  }

 private:
  boost::asio::thread_pool pool_;
  std::once_flag joined_;
};

// Runs `job` on the pool and resumes the awaiting task with its value, or with
// none when the job threw ("ended without a result"). The job must return a value.
// The job and its captures are destroyed on the pool thread before the task
// resumes: what they hold (note text, key copies) is gone by the time the task
// goes on, not released later beside whatever the task does next. A task
// aborted while its job runs waits for the job to end before the abort
// unwinds it.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking(BlockingPool& pool, F job) {
  using R = std::invoke_result_t<F&>;
  using Executor = boost::asio::any_io_executor;
  static_assert(!std::is_void_v<R>, "a blocking job returns a value");
  struct Shared {
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    std::shared_ptr<Wakeup> ended = std::make_shared<Wakeup>();  // fired by the job alone
    std::mutex mutex;
    std::optional<R> result;
  };
  auto shared = std::make_shared<Shared>();
  // Counted as outstanding work of the task's executor until the job has let
  // go of everything it holds: firing a wakeup leaves this thread holding the
  // task's executor for a moment after the task resumed, and the runtime must
  // not stop and free its io_context under it.
  std::optional<Executor> keep_running(
      boost::asio::prefer(co_await boost::asio::this_coro::executor, boost::asio::execution::outstanding_work.tracked));
  pool.post([shared, keep_running = std::move(keep_running), job = std::optional<F>(std::move(job))]() mutable {
    try {
      R value = (*job)();
      std::lock_guard guard(shared->mutex);
      shared->result.emplace(std::move(value));
    } catch (...) {
      // Read by the awaiting task as no result.
    }
    job.reset();
    shared->wakeup->fire();
    shared->ended->fire();
    keep_running.reset();
  });
  bool aborted = false;
  try {
    co_await wait_for(shared->wakeup);
  } catch (const boost::system::system_error& error) {
    if (error.code() != boost::asio::error::operation_aborted) throw;
    aborted = true;
  }
  if (aborted) {
    // The job cannot be stopped and may read what the awaiting frames hold
    // (jobs are often handed references to them): the abort goes on through
    // those frames only once the job has ended.
    const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await async_wait_wakeup(
        shared->ended,
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    co_await boost::asio::this_coro::throw_if_cancelled(throws);
    boost::asio::detail::throw_error(boost::asio::error::operation_aborted, "run_blocking");
  }
  std::lock_guard guard(shared->mutex);
  co_return std::move(shared->result);
}

}  // namespace tarnix::platform
